// Clock texts shown to the user.
#pragma once

#include <functional>
#include <string>

#include "foundation/time.hpp"

namespace outside::timefmt {

// The time of day of a local date-time as a short clock text on the 12-hour clock, without a
// leading zero: "9:05 AM", "12:30 PM", "12:00 AM" for midnight. Never throws.
std::string text(const foundation::LocalDateTime& when);

// The clock text of a minute counted from a day's midnight, in the form text() gives. Minutes
// outside the day read as the time of day they fall on: 1440 is "12:00 AM" (the next midnight),
// 1500 is "1:00 AM", -30 is "11:30 PM".
std::string of_minutes(long long minutes);

// A replacement for of_minutes; an empty member keeps the built-in answer.
struct Backend {
    std::function<std::string(long long minutes)> of_minutes{};
};

// Installs a backend for the whole process and returns the one it replaces; Backend{} returns
// to the built-in answer.
Backend set_backend(Backend backend);

}  // namespace outside::timefmt
