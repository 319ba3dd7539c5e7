// Creates written down before they go out, so that one whose answer was lost (a kill, a cut
// connection, a reply without an id) is looked for at the service before it is sent again.
#include <unordered_set>

#include "connectors/values.hpp"
#include "internal.hpp"

namespace connectors::sync {

namespace {

constexpr const char* MAYBE_SENT = "maybe_sent";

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
    std::unordered_set<std::string> taken;
    for (const auto& item : state.ledger.items()) {
        taken.insert(store::link_value(item.value(), "remote_id"));
    }
    for (const std::string& id : ids) {
        const Json intent = state.intents[id];
        std::optional<std::string> found;
        try {
            found = connector.find_created(values::object_of(intent, "marker"));
        } catch (const base::ConnectorError& e) {
            if (e.kind == base::AUTH) {
                throw;
            }
            unsettled.insert(id);
            continue;
        }
        if (found && !found->empty() && !taken.contains(*found)) {
            Json record = values::object_of(intent, "record");
            record["remote_id"] = *found;
            record["synced_at"] = store::now_iso();
            _store_record(state, id, std::move(record));
            taken.insert(*found);
            ++settled.found;
        } else {
            _settle(state, id);
        }
    }
    return settled;
}

std::vector<Op> _hold_unsettled(std::vector<Op> ops, const std::set<std::string>& unsettled,
                                const base::Traits& traits) {
    if (traits.at_least_once) {
        return ops;  // sent again, never held back
    }
    for (Op& o : ops) {
        if (unsettled.contains(o.entry_id) && (o.action == CREATE || o.action == UPDATE)) {
            o.action = PROBLEM;
            o.reason = Unsendable{MAYBE_SENT, traits.can_find_created
                                                  ? _unchecked_reason(traits.label)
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
