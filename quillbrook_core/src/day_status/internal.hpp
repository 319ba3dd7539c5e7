// The day status's steps that only the unit's own sources and tests use.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "quillbrook_core/day_status.hpp"

namespace quillbrook_core::day_status {

// Per item list of a review day document, the statuses that wait for the user.
struct WaitingStatuses {
    std::string_view list;
    std::array<std::string_view, 2> statuses;
};
inline constexpr std::array<WaitingStatuses, 2> _WAITING = {{
    {"drafts", {"proposed", "waiting"}},
    {"questions", {"open", "waiting"}},
}};

// Whether the whole text is 1 to 40 of a-z, 0-9 and "-".
bool _is_target(std::string_view target);

// The JSON text of the row's FINGERPRINT_FIELDS values (null for a missing key), on one line
// with ", " and ": " and every character outside ' '..'~' escaped.
std::string _canonical_line(const Json& row);

// SENT_DIR / "<target>.json". Throws foundation::ValueError (TARGET_REFUSED) for a target that
// is not valid.
std::filesystem::path _sent_path(const std::string& target);
// The target's sent document, or a fresh {"version": 1, "days": {}} when there is no usable one
// (an invalid target included). Never throws.
Json _load_sent(const std::string& target);

}  // namespace quillbrook_core::day_status
