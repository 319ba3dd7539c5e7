// The creates whose outcome is unknown, kept in the credentials.
#include "connectors/base/creates.hpp"

#include "connectors/values.hpp"

namespace connectors::base {

void note_unconfirmed(Connector& connector, const PushEntry& entry, const Json& details) {
    if (entry.entry_id.empty()) {
        return;
    }
    Json& kept = connector.credentials[UNCONFIRMED];
    if (!kept.is_object()) {
        kept = Json::object();
    }
    Json record = {{"date", entry.date.isoformat()}};
    if (details.is_object()) {
        for (const auto& [key, value] : details.items()) {
            record[key] = value;
        }
    }
    kept.erase(entry.entry_id);  // a newer attempt goes last
    kept[entry.entry_id] = std::move(record);
    while (kept.size() > UNCONFIRMED_MAX) {
        kept.erase(kept.begin());
    }
    connector.credentials_changed = true;
}

std::optional<Json> unconfirmed(const Connector& connector, const std::string& entry_id) {
    if (entry_id.empty()) {
        return std::nullopt;
    }
    const Json* kept = foundation::find(connector.credentials, UNCONFIRMED);
    const Json* record = kept == nullptr ? nullptr : foundation::find(*kept, entry_id);
    if (record == nullptr || !record->is_object()) {
        return std::nullopt;
    }
    return *record;
}

void forget_unconfirmed(Connector& connector, const std::string& entry_id) {
    auto kept = connector.credentials.find(UNCONFIRMED);
    if (kept == connector.credentials.end() || !kept->is_object() || !kept->contains(entry_id)) {
        return;
    }
    kept->erase(entry_id);
    if (kept->empty()) {
        connector.credentials.erase(kept);
    }
    connector.credentials_changed = true;
}

bool outcome_unknown(const ConnectorError& error) {
    return error.kind == NETWORK || error.maybe_made;
}

std::string create_once(Connector& connector, const PushEntry& entry, const CreateSteps& steps) {
    if (const std::optional<Json> kept = unconfirmed(connector, entry.entry_id)) {
        if (const std::optional<std::string> found = steps.find(*kept)) {
            steps.adopt(*found);
            forget_unconfirmed(connector, entry.entry_id);
            return *found;
        }
    }
    std::optional<std::string> made;
    try {
        made = steps.send();
    } catch (const ConnectorError& error) {
        if (outcome_unknown(error)) {
            note_unconfirmed(connector, entry, steps.details);
        }
        throw;
    }
    if (!made) {
        // The record may be at the service all the same: the next create looks for it first.
        note_unconfirmed(connector, entry, steps.details);
        ConnectorError error(REFUSED, steps.no_id);
        error.maybe_made = true;
        throw error;
    }
    forget_unconfirmed(connector, entry.entry_id);
    return *made;
}

std::optional<std::string> newest(const std::vector<std::string>& ids) {
    std::optional<std::int64_t> highest;
    for (const std::string& id : ids) {
        if (const auto number = values::strict_int(id); number && (!highest || *number > *highest)) {
            highest = number;
        }
    }
    if (highest) {
        return std::to_string(*highest);
    }
    // Ids that are no numbers tell no age: the service's order does.
    return ids.empty() ? std::nullopt : std::optional<std::string>(ids.back());
}

}  // namespace connectors::base
