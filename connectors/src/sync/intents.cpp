// Creates written down before they go out, so that one whose answer was lost (a kill, a cut
// connection, a reply without an id, a journal line that does not read) is looked for at the
// service before it is sent again.
#include <unordered_set>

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

Look look_for(base::Connector& connector, const Json& marker,
              const std::unordered_set<std::string>& taken, std::string& found) {
    base::Found got;
    try {
        got = connector.find_created(marker, taken);
    } catch (const base::ConnectorError& e) {
        if (e.kind == base::AUTH) {
            throw;
        }
        return Look::failed;
    }
    switch (got.is) {
        case base::Found::Is::ours:
            if (got.id.empty() || taken.contains(got.id)) {
                return Look::unsure;  // another entry's record is never this one's
            }
            found = got.id;
            return Look::found;
        case base::Found::Is::unsure:
            return Look::unsure;
        case base::Found::Is::absent:
            break;
    }
    return Look::absent;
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

std::string _unsure_reason(std::string_view label) {
    const std::string name(label);
    return "This entry may already be at " + name +
           ": no answer came back when Quillbrook sent it, and " + name +
           " holds time just like it that Quillbrook can't tell apart, so it won't guess or "
           "send it again. Check " +
           name + " for it.";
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
        const Json intent = state.intents[id];
        if (_is_lost_intent(intent)) {
            continue;  // looked for once the plan says what its create sends
        }
        std::string found;
        switch (look_for(connector, values::object_of(intent, "marker"), taken, found)) {
            case Look::unsure:
                settled.unsure.insert(id);
                unsettled.insert(id);
                break;
            case Look::failed:
                unsettled.insert(id);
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
        switch (look_for(connector, marker, taken, found)) {
            case Look::unsure:
                settled.unsure.insert(o.entry_id);
                [[fallthrough]];
            case Look::failed:
                settled.unsettled.insert(o.entry_id);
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

std::vector<Op> _hold_unsettled(std::vector<Op> ops, const std::set<std::string>& unsettled,
                                const base::Traits& traits, const std::set<std::string>& unsure) {
    for (Op& o : ops) {
        if (unsettled.contains(o.entry_id) && (o.action == CREATE || o.action == UPDATE)) {
            o.action = PROBLEM;
            o.reason = Unsendable{MAYBE_SENT,
                                  unsure.contains(o.entry_id) ? _unsure_reason(traits.label)
                                  : traits.can_find_created   ? _unchecked_reason(traits.label)
                                                              : _maybe_sent_reason(traits.label)};
        }
    }
    return ops;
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
