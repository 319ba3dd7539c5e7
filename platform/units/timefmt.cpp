#include "platform/units/timefmt.hpp"

namespace platform::units::timefmt {

std::string text(const foundation::LocalDateTime& when) {
    const int hour12 = when.hour() % 12 == 0 ? 12 : when.hour() % 12;
    std::string out = std::to_string(hour12);
    out += ':';
    if (when.minute() < 10) {
        out += '0';
    }
    out += std::to_string(when.minute());
    out += when.hour() < 12 ? " AM" : " PM";
    return out;
}

}  // namespace platform::units::timefmt
