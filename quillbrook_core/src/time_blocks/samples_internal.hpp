// Reading the members of activity samples: shared by the evidence of time entries and the
// aggregation of time blocks.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/tracker.hpp"

namespace quillbrook_core::time_blocks::samples {

using foundation::Json;
using foundation::LocalDateTime;

// A sample's member as text: absent or null read as empty, other values as str().
using foundation::member_text;

// Whether the sample's document path may stand as evidence: empty, not local, or named by the
// title. A local path the title does not name was probably another window's document.
inline bool path_trusted(const Json& sample) {
    const Json* path = foundation::find(sample, "file_path");
    if (!path || !path->is_string()) {
        return true;
    }
    const std::string& text = path->get_ref<const std::string&>();
    if (text.empty() || !tracker::is_local_path(text)) {
        return true;
    }
    return tracker::title_names_file(member_text(sample, "title"), text);
}

// (b - a) in seconds as Python's total_seconds() gives it: the microseconds, divided once.
inline double seconds_between(const LocalDateTime& a, const LocalDateTime& b) {
    const foundation::Duration d = b - a;
    const std::int64_t micros =
        (static_cast<std::int64_t>(d.days()) * 86'400 + d.seconds()) * 1'000'000 + d.microseconds();
    return static_cast<double>(micros) / 1e6;
}

// The recorder writes "YYYY-MM-DDTHH:MM:SS": read that form directly, anything else as
// fromisoformat reads it. Throws foundation::ValueError as fromisoformat does.
inline LocalDateTime read_timestamp(std::string_view text) {
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    bool plain = text.size() == shape.size();
    for (std::size_t i = 0; plain && i < shape.size(); ++i) {
        plain = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    }
    if (!plain) {
        return LocalDateTime::fromisoformat(text);
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    return LocalDateTime(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                         number(17, 2));
}

// The sample's timestamp, or none when it is missing, no text or no ISO date-time.
inline std::optional<LocalDateTime> timestamp_of(const Json& sample) {
    const Json* stamp = foundation::find(sample, "timestamp");
    if (!stamp || !stamp->is_string()) {
        return std::nullopt;
    }
    try {
        return read_timestamp(stamp->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quillbrook_core::time_blocks::samples
