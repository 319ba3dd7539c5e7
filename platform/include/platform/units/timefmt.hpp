// Clock texts shown to the user.
#pragma once

#include <string>

#include "foundation/time.hpp"

namespace platform::units::timefmt {

// The time of day of a local date-time as a short clock text on the 12-hour clock, without a
// leading zero: "9:05 AM", "12:30 PM", "12:00 AM" for midnight. Never throws.
std::string text(const foundation::LocalDateTime& when);

}  // namespace platform::units::timefmt
