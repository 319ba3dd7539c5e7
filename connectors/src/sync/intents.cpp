// Creates written down before they go out, so that one whose answer was lost (a kill, a cut
// connection, a reply without an id, a journal line that does not read) is looked for at the
// service before it is sent again.
#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "store/internal.hpp"

namespace connectors::sync {

namespace {

constexpr const char* MAYBE_SENT = "maybe_sent";
constexpr const char* LOST = "lost";

// The remote ids the ledger sends other entries under: a record found for a lost create is
// never one of them.
std::unordered_set<std::string> taken_ids(const ConnectionState& state) {
    std::unordered_set<std::string> taken;
    for (const auto& item : state.ledger.items()) {
        taken.insert(store::link_value(item.value(), "remote_id"));
    }
    return taken;
}

// What a look at the service for a create gave.
enum class Look { found, absent, failed, unsure };

// Kept in an intent whose look found records that could each be its create's: "count" (how
// many at the last look that answered), "shared" (one of them may hold the create's time among
// other time) and "alike" (every record once seen among two or more alike).
constexpr const char* UNSURE = "unsure";

// The look's answer; nullopt when it failed. A sign-in the service refused is thrown.
std::optional<base::Found> look(base::Connector& connector, const Json& marker,
                                const std::unordered_set<std::string>& taken) {
    try {
        return connector.find_created(marker, taken);
    } catch (const base::ConnectorError& e) {
        if (e.kind == base::AUTH) {
            throw;
        }
        return std::nullopt;
    }
}

std::set<std::string> once_alike(const Json& intent) {
    std::set<std::string> ids;
    const Json* held = foundation::find(intent, UNSURE);
    const Json* alike = held != nullptr ? foundation::find(*held, "alike") : nullptr;
    if (alike != nullptr && alike->is_array()) {
        for (const Json& id : *alike) {
            if (id.is_string()) {
                ids.insert(id.get<std::string>());
            }
        }
    }
    return ids;
}

// What the answer means for the intent's create: found (its remote id in found), absent,
// failed, or unsure, which the intent keeps for the sentence of its hold.
Look judged(const std::optional<base::Found>& answer, const std::unordered_set<std::string>& taken,
            Json& intent, std::string& found) {
    if (!answer) {
        return Look::failed;
    }
    base::Found got = *answer;
    if (got.is == base::Found::Is::ours) {
        // Another entry's record is never this one's; and the last left of records once alike
        // is no more the create's than it was then, unless its mark names the entry.
        const bool anothers = got.id.empty() || taken.contains(got.id);
        if (!anothers && (got.marked || !once_alike(intent).contains(got.id))) {
            found = got.id;
            return Look::found;
        }
        got = base::Found::unsure();
        if (!anothers) {
            got.alike = {answer->id};
        }
    }
    if (got.is == base::Found::Is::absent) {
        return Look::absent;
    }
    std::set<std::string> alike = once_alike(intent);
    if (got.alike.size() > 1) {
        alike.insert(got.alike.begin(), got.alike.end());
    }
    Json held = {{"count", std::max<std::size_t>(1, got.alike.size())}, {"shared", got.shared}};
    if (!alike.empty()) {
        held["alike"] = std::vector<std::string>(alike.begin(), alike.end());
    }
    intent[UNSURE] = std::move(held);
    return Look::unsure;
}

// The intent's marker with what an earlier release did not write into it (the length, the
// activity) taken from a marker made of the push as the intent recorded it: the entry as sent,
// under the ids it went with. Nullopt where that adds nothing, or the intent recorded too
// little; where the service chose the activity of an entry that named none, the intent holds
// no record of which.
std::optional<Json> completed(base::Connector& connector, const Json& intent, const Json& marker) {
    const Json record = values::object_of(intent, "record");
    const Json* sent = foundation::find(record, "sent");
    if (sent == nullptr || !sent->is_object()) {
        return std::nullopt;
    }
    Json now;
    try {
        base::PushEntry push =
            _push(TimeEntry::from_dict(*sent), store::link_value(record, "project_id"),
                  store::link_value(record, "task_id"));
        push.activity_id = store::link_value(record, "activity_id");
        if (connector.traits().uses_activities && push.activity.empty() &&
            push.activity_id.empty()) {
            return std::nullopt;
        }
        now = connector.create_marker(push);
    } catch (const std::exception&) {
        return std::nullopt;  // a marker that cannot be made now tells nothing more
    }
    Json more = marker;
    for (const auto& item : now.items()) {
        if (!more.contains(item.key())) {
            more[item.key()] = item.value();
        }
    }
    return more == marker ? std::nullopt : std::optional<Json>(std::move(more));
}

// Looks for the intent's create by its marker, completed where that cannot tell (an earlier
// release's), and judges the answer.
Look look_for(base::Connector& connector, Json& intent,
              const std::unordered_set<std::string>& taken, std::string& found) {
    const Json marker = values::object_of(intent, "marker");
    std::optional<base::Found> answer = look(connector, marker, taken);
    if (answer && answer->is == base::Found::Is::unsure) {
        if (std::optional<Json> more = completed(connector, intent, marker)) {
            intent["marker"] = std::move(*more);
            answer = look(connector, values::object_of(intent, "marker"), taken);
        }
    }
    return judged(answer, taken, intent, found);
}

// The intent as a look left it (its marker completed, why it is unsure), touched where that
// changed it.
void keep_intent(ConnectionState& state, const std::string& entry_id, Json intent) {
    Json& stored = state.intents[entry_id];
    if (stored != intent) {
        stored = std::move(intent);
        state.touch(entry_id);
    }
}

}  // namespace

void _intend(ConnectionState& state, base::Connector& connector, const Op& o,
             const base::PushEntry& push) {
    Json record = _ledger_record(state, o, "");
    record.erase("remote_id");
    state.intents[o.entry_id] = Json{{"record", std::move(record)},
                                     {"marker", connector.create_marker(push)},
                                     {"at", store::now_iso()}};
    state.touch(o.entry_id);
}

void _settle(ConnectionState& state, const std::string& entry_id) {
    if (state.intents.erase(entry_id) != 0) {
        state.touch(entry_id);
    }
}

std::string _maybe_sent_reason(std::string_view label) {
    const std::string name(label);
    return "This entry may already be at " + name +
           ": no answer came back when Quillbrook sent it, so it won't send it again. Check " +
           name + " for it.";
}

std::string _unsure_reason(std::string_view label, long long alike, bool shared) {
    const std::string name(label);
    const std::string head =
        "This entry may already be at " + name + ": no answer came back when Quillbrook sent it";
    if (shared && alike <= 1) {
        return head + ", and " + name +
               " keeps a task's time of a day in one record, which may hold this entry's time "
               "beside other time, so Quillbrook won't guess or send it again. If the entry's "
               "time is in that record, delete the entry in Quillbrook and the record stays as "
               "it is; if it isn't, delete the entry in Quillbrook and enter it again, and "
               "Quillbrook adds the new one to the record.";
    }
    if (alike <= 1) {
        return head + ", and " + name +
               " holds a record like it that Quillbrook can't prove is the one it sent, so it "
               "won't take that record or send the entry again. Delete that record at " +
               name + " and Quillbrook sends the entry once more, or delete the entry in " +
               "Quillbrook and " + name + " keeps the record.";
    }
    return head + ", and " + name + " holds " + std::to_string(alike) +
           " records just like it that Quillbrook can't tell apart, so it won't guess or send it "
           "again. Delete the copies at " +
           name + " and Quillbrook sends the entry once more, or delete the entry in Quillbrook " +
           "and " + name + " keeps them.";
}

std::string _unchecked_reason(std::string_view label) {
    return "Quillbrook couldn't check whether this entry is already at " + std::string(label) +
           ", so it will look again before sending it.";
}

Settled _settle_intents(base::Connector& connector, ConnectionState& state) {
    Settled settled;
    std::set<std::string>& unsettled = settled.unsettled;
    if (state.intents.empty()) {
        return settled;
    }
    std::vector<std::string> ids;
    for (const auto& item : state.intents.items()) {
        ids.push_back(item.key());
    }
    const base::Traits& traits = connector.traits();
    if (!traits.can_find_created) {
        for (const std::string& id : ids) {
            if (traits.at_least_once) {
                _settle(state, id);  // sent again: the receiver takes it as the same entry
            } else {
                unsettled.insert(id);
            }
        }
        return settled;
    }
    // A record another entry is sent under is that entry's, not the lost create's.
    std::unordered_set<std::string> taken = taken_ids(state);
    for (const std::string& id : ids) {
        Json intent = state.intents[id];
        if (_is_lost_intent(intent)) {
            continue;  // looked for once the plan says what its create sends
        }
        std::string found;
        switch (look_for(connector, intent, taken, found)) {
            case Look::unsure:
            case Look::failed:
                unsettled.insert(id);
                keep_intent(state, id, std::move(intent));
                break;
            case Look::found: {
                Json record = values::object_of(intent, "record");
                record["remote_id"] = found;
                record["synced_at"] = store::now_iso();
                _store_record(state, id, std::move(record));
                taken.insert(found);
                ++settled.found;
                break;
            }
            case Look::absent:
                _settle(state, id);
                break;
        }
    }
    return settled;
}

Json _lost_intent() {
    return Json{{LOST, true}, {"at", store::now_iso()}};
}

bool _is_lost_intent(const Json& intent) {
    const Json* lost = foundation::find(intent, LOST);
    return lost != nullptr && foundation::truthy(*lost);
}

std::string _recover_torn(ConnectionState& state, const base::Traits& traits,
                          const EntriesByDate& window) {
    const store::TornJournal torn = state.torn.value_or(store::TornJournal{});
    const std::filesystem::path kept = store::keep_journal_copy(state.kind);
    std::vector<std::string> lost = torn.named;
    if (torn.unnamed) {
        for (const auto& [day, entries] : window) {
            for (const TimeEntry& e : entries) {
                if (!state.ledger.contains(e.entry_id) &&
                    std::find(lost.begin(), lost.end(), e.entry_id) == lost.end()) {
                    lost.push_back(e.entry_id);
                }
            }
        }
    }
    for (const std::string& id : lost) {
        if (!state.intents.contains(id)) {
            state.intents[id] = _lost_intent();
            state.touch(id);
        }
    }
    state.torn.reset();
    const std::string journal =
        store::_journal_path(store::_state_path(state.kind)).filename().string();
    const std::string which = torn.unnamed   ? std::string("every entry of the window not yet sent")
                              : lost.empty() ? std::string("no entry")
                                             : "the entries " + foundation::text::join(lost, ", ");
    const std::string next = traits.can_find_created ? " are looked up at " + traits.label +
                                                           " before they are sent again"
                                                     : " are sent again with their entry ids";
    foundation::files::write_log_line(
        store::_log_path(),
        journal + ": " + std::to_string(torn.lines) +
            (torn.lines == 1 ? " line cannot" : " lines cannot") + " be read (" + torn.why +
            "); the lines that read are kept, the journal as it was is kept as " +
            kept.filename().string() + ", and " + which + next);
    return "Part of Quillbrook's record of what it was sending to " + traits.label + " (" +
           journal + ") couldn't be read. It kept a copy as " + kept.filename().string() +
           (traits.can_find_created
                ? " and checks " + traits.label +
                      " for the entries it may name before sending them again."
                : " and sends the entries it may name again, each with its entry id.");
}

std::vector<Op> _look_up_lost(base::Connector& connector, ConnectionState& state,
                              std::vector<Op> ops, Settled& settled) {
    std::set<std::string> lost;
    for (const auto& item : state.intents.items()) {
        if (_is_lost_intent(item.value())) {
            lost.insert(item.key());
        }
    }
    if (lost.empty() || !connector.traits().can_find_created) {
        return ops;  // without a way to look, they stay unsettled
    }
    std::unordered_set<std::string> taken = taken_ids(state);
    std::vector<Op> kept;
    std::set<std::string> planned;
    for (Op& o : ops) {
        planned.insert(o.entry_id);
        if (!lost.contains(o.entry_id) || !o.entry || (o.action != CREATE && o.action != UPDATE)) {
            kept.push_back(std::move(o));
            continue;
        }
        std::string found;
        Json marker;
        try {
            marker = connector.create_marker(_push(*o.entry, o.project_id, o.task_id, &state));
        } catch (const base::ConnectorError& e) {
            if (e.kind == base::AUTH) {
                throw;
            }
            // This entry's problem alone (the service refuses its link, say): held back in the
            // service's words, its intent kept until a marker can be made to look with.
            o.action = PROBLEM;
            o.reason = Unsendable{base::REFUSED, connector.label() + " refused it: " + e.message};
            kept.push_back(std::move(o));
            continue;
        }
        Json intent = state.intents[o.entry_id];
        switch (judged(look(connector, marker, taken), taken, intent, found)) {
            case Look::unsure:
            case Look::failed:
                settled.unsettled.insert(o.entry_id);
                keep_intent(state, o.entry_id, std::move(intent));
                kept.push_back(std::move(o));
                break;
            case Look::found:
                _record(state, o, found);
                taken.insert(found);
                ++settled.found;
                break;
            case Look::absent:
                _settle(state, o.entry_id);
                kept.push_back(std::move(o));
                break;
        }
    }
    // No more work for those entries (deleted here, say): nothing is left to look for.
    for (const std::string& id : lost) {
        if (!planned.contains(id)) {
            _settle(state, id);
        }
    }
    return kept;
}

std::string _held_reason(const base::Traits& traits, const Json* intent) {
    if (!traits.can_find_created) {
        return _maybe_sent_reason(traits.label);
    }
    const Json* held = intent != nullptr ? foundation::find(*intent, UNSURE) : nullptr;
    if (held == nullptr || !held->is_object()) {
        return _unchecked_reason(traits.label);
    }
    const Json* shared = foundation::find(*held, "shared");
    return _unsure_reason(traits.label,
                          foundation::int_value(values::at(*held, "count")).value_or(1),
                          shared != nullptr && foundation::truthy(*shared));
}

std::vector<Op> _hold_unsettled(std::vector<Op> ops, const std::set<std::string>& unsettled,
                                const base::Traits& traits, const Json& intents) {
    for (Op& o : ops) {
        if (unsettled.contains(o.entry_id) && (o.action == CREATE || o.action == UPDATE)) {
            o.action = PROBLEM;
            o.reason =
                Unsendable{MAYBE_SENT, _held_reason(traits, foundation::find(intents, o.entry_id))};
        }
    }
    return ops;
}

std::vector<std::string> _drop_deleted_holds(ConnectionState& state, const EntriesByDate& window,
                                             const std::string& label) {
    std::set<std::string> present;
    for (const auto& [day, entries] : window) {
        for (const TimeEntry& e : entries) {
            present.insert(e.entry_id);
        }
    }
    std::vector<std::pair<std::string, std::optional<Date>>> gone;
    for (const auto& item : state.intents.items()) {
        if (foundation::find(item.value(), UNSURE) == nullptr || present.contains(item.key())) {
            continue;
        }
        // Only an entry whose day was read is gone: a day that did not read holds it still.
        std::optional<Date> day;
        try {
            const std::string text =
                store::link_value(values::object_of(item.value(), "record"), "date");
            if (!text.empty()) {
                day = Date::fromisoformat(text);
            }
        } catch (const std::exception&) {
            day.reset();
        }
        if (!day || window.contains(*day)) {
            gone.emplace_back(item.key(), day);
        }
    }
    std::vector<std::string> said;
    for (const auto& [entry_id, day] : gone) {
        _settle(state, entry_id);
        said.push_back("An entry " + (day ? "for " + _day_text(*day) + " " : std::string()) +
                       "that Quillbrook was holding back, since " + label +
                       " may already hold it, was deleted in Quillbrook. Quillbrook deleted "
                       "nothing at " +
                       label +
                       " for it: it couldn't prove which record there, if any, is the entry's. "
                       "If its time is there and shouldn't be, remove it at " +
                       label + " too.");
    }
    return said;
}

void _drop_unplanned_intents(ConnectionState& state, const std::set<std::string>& unsettled,
                             const std::vector<Op>& ops, const base::Traits& traits) {
    if (traits.can_find_created) {
        return;  // looked for again at the next pass
    }
    std::set<std::string> planned;
    for (const Op& o : ops) {
        planned.insert(o.entry_id);
    }
    // No more work for those entries (deleted here, say): nothing is left to hold back.
    for (const std::string& id : unsettled) {
        if (!planned.contains(id)) {
            _settle(state, id);
        }
    }
}

}  // namespace connectors::sync
