// The user's working hours: which days are working days and the first and last working minute
// of such a day. Kept in the preferences under PREF_KEY as
//   {"days": [1, 2, 3, 4, 5], "start": "07:00", "end": "19:00"}
// (ISO weekdays, Monday 1 to Sunday 7; clock texts "H:MM" or "HH:MM", "24:00" for the end of
// the day), as the table of the settings takes it. A missing or unusable setting means the
// default below, so a mistyped value never silences the units that ask; what cannot be used is
// told with every other setting (quillbrook_core::screenshot_memory::setting_troubles).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory/setting_table.hpp"

namespace outside::work_hours {

// (first working minute, last working minute), counted from the day's midnight.
using Minutes = std::pair<int, int>;

inline constexpr const char* PREF_KEY = quillbrook_core::screenshot_memory::WORKING_HOURS_PREF;
inline constexpr int DEFAULT_START = quillbrook_core::screenshot_memory::WORKING_HOURS_START;
inline constexpr int DEFAULT_END = quillbrook_core::screenshot_memory::WORKING_HOURS_END;
inline constexpr const auto& DEFAULT_DAYS = quillbrook_core::screenshot_memory::WORKING_DAYS;

// The working hours of the date, or none when it is no working day.
std::optional<Minutes> minutes(const foundation::Date& date);

// The span clipped to the working hours of its start's date, or none when no part of it lies
// inside them (a day off included).
std::optional<std::pair<foundation::LocalDateTime, foundation::LocalDateTime>> inside(
    const foundation::LocalDateTime& start, const foundation::LocalDateTime& end);
// The same for a span of moments (an absence), clipped by the time that passed: the bounds are
// wall times of the start's date as the day's files read them, and a return that reads earlier
// than the start (the clock went back meanwhile) is still after it.
std::optional<std::pair<foundation::LocalInstant, foundation::LocalInstant>> inside(
    const foundation::LocalInstant& start, const foundation::LocalInstant& end);

// Housekeeping for data kept outside working hours; this platform keeps none, so nothing is
// retired. Returns how many items were retired.
int retire_outside();

// A replacement for minutes(); an empty member keeps the built-in answer.
struct Backend {
    std::function<std::optional<Minutes>(const foundation::Date&)> minutes{};
};

// Installs a backend for the whole process and returns the one it replaces; Backend{} returns
// to the built-in answer.
Backend set_backend(Backend backend);

}  // namespace outside::work_hours
