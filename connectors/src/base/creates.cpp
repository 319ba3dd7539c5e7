// Creates whose outcome is unknown.
#include "connectors/base/creates.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>

#include "connectors/values.hpp"

namespace connectors::base {

bool outcome_unknown(const ConnectorError& error) {
    return error.kind == NETWORK || error.maybe_made;
}

namespace {

using Text = std::optional<std::string> Sighting::*;
constexpr std::array<Text, 7> TEXTS = {&Sighting::user, &Sighting::project, &Sighting::task,
                                       &Sighting::day,  &Sighting::start,   &Sighting::end,
                                       &Sighting::note};

// Whether the field of the record seen agrees with the sought one; tells (through can_tell)
// when the sought side lacks a field the record keeps.
template <typename T>
bool agrees(const std::optional<T>& sought, const std::optional<T>& seen, bool& can_tell) {
    if (!sought) {
        can_tell = can_tell && !seen;
        return true;
    }
    return seen == sought;
}

}  // namespace

Found find_ours(const Sighting& sought, const std::vector<Sighting>& seen,
                const std::unordered_set<std::string>& taken) {
    std::set<std::string> left;
    bool told = true;
    bool shared = false;
    for (const Sighting& record : seen) {
        if (record.id.empty() || taken.contains(record.id)) {
            continue;  // another entry's record
        }
        bool can_tell = !record.unsure;
        bool alike = true;
        if (sought.mark) {
            alike = record.mark == sought.mark;
        } else {
            alike = agrees(sought.length, record.length, can_tell);
            for (const Text field : TEXTS) {
                alike = agrees(sought.*field, record.*field, can_tell) && alike;
            }
        }
        if (alike) {
            left.insert(record.id);
            told = told && can_tell;
            shared = shared || record.unsure;
        }
    }
    if (left.empty()) {
        return Found::absent();
    }
    if (left.size() == 1 && told) {
        Found found = Found::ours(*left.begin());
        found.marked = sought.mark.has_value();
        return found;
    }
    Found unsure = Found::unsure();
    unsure.alike.assign(left.begin(), left.end());
    unsure.shared = shared;
    return unsure;
}

foundation::Date marked_day(const Json& marker, const std::string& refusal) {
    try {
        return foundation::Date::fromisoformat(values::text_of(marker, "date"));
    } catch (const std::exception&) {
        throw ConnectorError(REFUSED, refusal);
    }
}

std::optional<std::string> marked(const Json& marker, std::string_view key) {
    if (foundation::find(marker, key) == nullptr) {
        return std::nullopt;
    }
    return values::text_of(marker, key);
}

MarkedDays marked_days(const Json& marker, const std::string& refusal) {
    const foundation::Date day = marked_day(marker, refusal);
    return {day, day - foundation::Duration(1), day + foundation::Duration(1)};
}

std::optional<std::int64_t> whole_length(const Json& value) {
    return value.is_number_integer() ? foundation::int_value(value) : std::nullopt;
}

std::string utc_moved(std::string_view instant, int days, const std::string& refusal) {
    try {
        return foundation::strftime(
            foundation::to_utc(foundation::parse_isoformat_datetime(instant)) +
                foundation::Duration(days),
            "%Y-%m-%dT%H:%M:%SZ");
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

const std::vector<Json>& searched_rows(const std::optional<std::vector<Json>>& rows,
                                       const std::string& unreadable) {
    if (!rows ||
        std::any_of(rows->begin(), rows->end(), [](const Json& row) { return !row.is_object(); })) {
        throw ConnectorError(NETWORK, unreadable);
    }
    return *rows;
}

}  // namespace connectors::base
