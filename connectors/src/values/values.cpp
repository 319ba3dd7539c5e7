// Reply members, strict identifiers and local wall times as instants.
#include "connectors/values.hpp"

#include "foundation/text.hpp"

namespace connectors::values {

bool present(const Json& object, std::string_view key) {
    const Json* value = foundation::find(object, key);
    return value != nullptr && foundation::truthy(*value);
}

std::string text_of(const Json& object, std::string_view key) {
    const Json* value = foundation::find(object, key);
    if (value == nullptr || !foundation::truthy(*value)) {
        return {};
    }
    return foundation::to_text(*value);
}

Json object_of(const Json& object, std::string_view key) {
    const Json* value = foundation::find(object, key);
    return value != nullptr && value->is_object() ? *value : Json::object();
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

std::int64_t epoch_ms(const LocalDateTime& local) {
    const auto seconds =
        static_cast<std::int64_t>(foundation::to_timestamp(local.replace({.microsecond = 0})));
    return seconds * 1000 + local.microsecond() / 1000;
}

foundation::Duration elapsed(const LocalDateTime& start, const LocalDateTime& end) {
    return (end - start) - (utc_offset(end) - utc_offset(start));
}

}  // namespace connectors::values
