#include <gtest/gtest.h>

#include "platform/units/timefmt.hpp"

namespace {

TEST(Timefmt, TwelveHourClockWithoutLeadingZero) {
    struct Case {
        int hour, minute;
        const char* text;
    };
    const Case cases[] = {{0, 0, "12:00 AM"},   {0, 7, "12:07 AM"},  {9, 5, "9:05 AM"},
                          {11, 59, "11:59 AM"}, {12, 0, "12:00 PM"}, {13, 30, "1:30 PM"},
                          {23, 59, "11:59 PM"}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            platform::units::timefmt::text(foundation::LocalDateTime(1900, 1, 1, c.hour, c.minute)),
            c.text)
            << c.hour << ":" << c.minute;
    }
}

}  // namespace
