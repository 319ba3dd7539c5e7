// Reply members, strict identifiers, hours and minutes, the zone's offset, local wall times as
// instants, and what requests are made of.
#include "connectors/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "connectors/base/records.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"

namespace connectors::values {

const Json& at(const Json& value, std::string_view key) {
    static const Json none;
    const Json* member = foundation::find(value, key);
    return member == nullptr ? none : *member;
}

const Json& object_or_empty(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

std::string text_of(const Json& value) {
    return foundation::truthy_text(value);
}

bool present(const Json& object, std::string_view key) {
    return foundation::truthy(at(object, key));
}

std::string text_of(const Json& object, std::string_view key) {
    return foundation::truthy_member_text(object, key);
}

Json object_of(const Json& object, std::string_view key) {
    return object_or_empty(at(object, key));
}

std::string joined_texts(const Json& record, std::initializer_list<std::string_view> keys) {
    std::vector<std::string> texts;
    for (std::string_view key : keys) {
        if (std::string text = text_of(record, key); !text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    return foundation::text::join(texts, " ");
}

std::vector<const Json*> objects(const Json& list) {
    std::vector<const Json*> found;
    if (list.is_array()) {
        for (const Json& element : list) {
            if (element.is_object()) {
                found.push_back(&element);
            }
        }
    }
    return found;
}

std::vector<Json> object_copies(const Json& list) {
    std::vector<Json> copies;
    for (const Json* element : objects(list)) {
        copies.push_back(*element);
    }
    return copies;
}

std::vector<const Json*> objects_at(const Json& object, std::string_view key) {
    const Json* value = foundation::find(object, key);
    return value == nullptr ? std::vector<const Json*>() : objects(*value);
}

std::string new_record_id(const Json& reply, std::string_view key, std::string_view label) {
    std::string id = text_of(reply, key);
    if (id.empty()) {
        throw base::ConnectorError(base::REFUSED,
                                   std::string(label) + " didn't return an id for the new entry.");
    }
    return id;
}

std::string user_label(const std::string& name, const std::string& email,
                       const std::string& fallback) {
    if (!name.empty() && !email.empty()) {
        return name + " (" + email + ")";
    }
    if (!name.empty()) {
        return name;
    }
    return email.empty() ? fallback : email;
}

std::optional<std::int64_t> strict_int(std::string_view text) {
    const std::string trimmed = foundation::text::strip(text);
    const std::size_t digits_from = !trimmed.empty() && trimmed.front() == '-' ? 1 : 0;
    if (trimmed.size() == digits_from) {
        return std::nullopt;
    }
    for (std::size_t i = digits_from; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') {
            return std::nullopt;
        }
    }
    return foundation::parse_int(trimmed);  // nullopt beyond int64
}

LogId log_id(const std::string& remote_id, const std::string& label) {
    const std::size_t slash = remote_id.find('/');
    LogId id{remote_id.substr(0, slash),
             slash == std::string::npos ? std::string() : remote_id.substr(slash + 1)};
    if (id.log.empty()) {
        // Nothing to name: never a request to the time logs' own address.
        throw base::ConnectorError(base::REFUSED, "This entry's " + label +
                                                      " time log can't be found from Quillbrook. "
                                                      "Change it in " +
                                                      label + ".");
    }
    return id;
}

std::int64_t whole_number(std::string_view text) {
    if (const auto value = strict_int(text)) {
        return *value;
    }
    throw foundation::ValueError("invalid literal for int() with base 10: " +
                                 foundation::py_repr(text));
}

Json integer_or_null(std::string_view text) {
    const std::optional<std::int64_t> value = strict_int(text);
    return value ? Json(*value) : Json();
}

std::optional<std::string> numeric_id(const Json& value) {
    std::optional<std::int64_t> number;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            number = value.get<std::int64_t>();
        }
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_string()) {
        number = strict_int(value.get_ref<const std::string&>());
    }
    if (!number || *number == 0) {
        return std::nullopt;
    }
    return std::to_string(*number);
}

std::optional<std::string> record_id(const Json& value, IdForm form) {
    if (form == IdForm::signed_integer) {
        if (value.is_number_integer() && !value.is_number_unsigned() &&
            value.get<std::int64_t>() < 0) {
            return std::to_string(value.get<std::int64_t>());
        }
        return record_id(value, IdForm::integer);
    }
    if (form == IdForm::integer) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            return number > 0 && number <= static_cast<std::uint64_t>(INT64_MAX)
                       ? std::optional<std::string>(std::to_string(number))
                       : std::nullopt;
        }
        if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
            return std::to_string(value.get<std::int64_t>());
        }
        return std::nullopt;  // a fraction, a number beyond int64 (read as a fraction), a text
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > ID_MAX || foundation::text::strip(text).empty() ||
        std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    if (form == IdForm::digits) {
        const bool digits =
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::optional<std::int64_t> number =
            digits ? foundation::parse_int(text) : std::nullopt;
        return number && *number > 0 ? std::optional<std::string>(text) : std::nullopt;
    }
    return text;
}

std::optional<std::string> record_id_at(const Json& object, std::string_view key, IdForm form) {
    const Json* value = foundation::find(object, key);
    return value == nullptr ? std::nullopt : record_id(*value, form);
}

base::ConnectorError no_id(std::string_view label) {
    base::ConnectorError error(base::REFUSED,
                               std::string(label) + " didn't return an id for the new entry.");
    error.maybe_made = true;
    return error;
}

std::string new_record_id(const Json& reply, std::string_view key, std::string_view label,
                          IdForm form) {
    if (std::optional<std::string> id = record_id_at(reply, key, form)) {
        return *id;
    }
    throw no_id(label);
}

std::optional<std::int64_t> minutes_read(double hours) {
    if (!std::isfinite(hours) || hours < 0 || hours * 60.0 > static_cast<double>(MINUTES_MAX)) {
        return std::nullopt;
    }
    return whole_minutes(hours * 60.0);
}

std::optional<std::int64_t> minutes_read(const Json& hours) {
    return hours.is_number() ? minutes_read(hours.get<double>()) : std::nullopt;
}

std::optional<std::string> numeric_id_at(const Json& object, std::string_view key) {
    const Json* value = foundation::find(object, key);
    return value == nullptr ? std::nullopt : numeric_id(*value);
}

double hours4(double hours) {
    return foundation::round_half_even(hours, 4);
}

std::string hours_text(double hours) {
    std::string text = foundation::float_repr(hours);
    if (text.find_first_of("en") != std::string::npos) {
        // Only far outside any day's hours (or not a number at all): plain digits instead.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.4f", std::isfinite(hours) ? hours : 0.0);
        text = buffer;
    }
    return text;
}

std::int64_t minutes_of(double hours) {
    return whole_minutes(hours * 60.0);
}

std::int64_t whole_minutes(double minutes) {
    const double whole = foundation::round_half_even(minutes);
    if (!std::isfinite(whole)) {
        return 0;
    }
    return static_cast<std::int64_t>(
        std::clamp(whole, -9.0e18, 9.0e18));  // far beyond any entry, never undefined
}

std::int64_t whole_minutes(const foundation::Duration& span) {
    return whole_minutes(span.total_seconds() / 60.0);
}

std::int64_t local_offset_minutes(std::optional<double> epoch_seconds) {
    const double at = std::floor(epoch_seconds.value_or(foundation::clock::time()));
    const foundation::Duration offset =
        foundation::from_timestamp(at) - foundation::utc_from_timestamp(at);
    return foundation::floor_div(offset, foundation::Duration::from_minutes(1));
}

foundation::Duration utc_offset(const LocalDateTime& local) {
    const LocalDateTime whole = local.replace({.microsecond = 0});
    // Both are whole seconds well inside a double's exact range.
    const auto as_utc = static_cast<std::int64_t>(foundation::utc_to_timestamp(whole));
    const auto instant = static_cast<std::int64_t>(foundation::to_timestamp(whole));
    return foundation::Duration(0, as_utc - instant);
}

std::string utc_text(const LocalDateTime& local) {
    const LocalDateTime utc = local.replace({.microsecond = 0}) - utc_offset(local);
    return foundation::strftime(utc, "%Y-%m-%dT%H:%M:%SZ");
}

std::string local_timestamp(const LocalDateTime& local) {
    std::string text = local.replace({.microsecond = 0}).isoformat();
    try {
        const foundation::Duration offset = utc_offset(local);
        const long long seconds = static_cast<long long>(offset.days()) * 86400 + offset.seconds();
        const long long magnitude = seconds < 0 ? -seconds : seconds;
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", seconds < 0 ? '-' : '+',
                      magnitude / 3600, magnitude % 3600 / 60);
        text += zone;
    } catch (const std::exception&) {
        // The zone rules cannot place this moment: the wall time as it is, without an offset.
    }
    return text;
}

std::int64_t epoch_ms(const LocalDateTime& local) {
    const auto seconds =
        static_cast<std::int64_t>(foundation::to_timestamp(local.replace({.microsecond = 0})));
    return seconds * 1000 + local.microsecond() / 1000;
}

Json laid_over(const Json& stored, const Json& fresh) {
    Json out = stored.is_object() ? stored : Json::object();
    for (const auto& [key, value] : fresh.items()) {
        out[key] = value;
    }
    return out;
}

std::vector<std::vector<std::string>> batches(const std::vector<std::string>& items,
                                              std::size_t size) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t first = 0; first < items.size(); first += size) {
        const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
        out.emplace_back(begin,
                         begin + static_cast<std::ptrdiff_t>(std::min(size, items.size() - first)));
    }
    return out;
}

}  // namespace connectors::values
