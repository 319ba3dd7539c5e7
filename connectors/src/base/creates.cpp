// Creates whose outcome is unknown.
#include "connectors/base/creates.hpp"

#include <exception>

#include "connectors/values.hpp"

namespace connectors::base {

bool outcome_unknown(const ConnectorError& error) {
    return error.kind == NETWORK || error.maybe_made;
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

foundation::Date marked_day(const Json& marker, const std::string& refusal) {
    try {
        return foundation::Date::fromisoformat(values::text_of(marker, "date"));
    } catch (const std::exception&) {
        throw ConnectorError(REFUSED, refusal);
    }
}

const std::vector<Json>& searched_rows(const Listing& found) {
    if (!found.cut_short.empty()) {
        throw ConnectorError(NETWORK, found.cut_short);
    }
    return found.rows;
}

}  // namespace connectors::base
