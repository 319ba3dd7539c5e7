#include <gtest/gtest.h>

#include "outside/timefmt.hpp"

namespace {

namespace timefmt = outside::timefmt;

TEST(Timefmt, TwelveHourClockWithoutLeadingZero) {
    struct Case {
        int hour, minute;
        const char* text;
    };
    const Case cases[] = {{0, 0, "12:00 AM"},   {0, 7, "12:07 AM"},  {9, 5, "9:05 AM"},
                          {11, 59, "11:59 AM"}, {12, 0, "12:00 PM"}, {13, 30, "1:30 PM"},
                          {23, 59, "11:59 PM"}};
    for (const Case& c : cases) {
        EXPECT_EQ(timefmt::text(foundation::LocalDateTime(1900, 1, 1, c.hour, c.minute)), c.text)
            << c.hour << ":" << c.minute;
        EXPECT_EQ(timefmt::of_minutes(c.hour * 60 + c.minute), c.text);
    }
}

TEST(Timefmt, MinutesBeyondTheDayReadAsTheirTimeOfDay) {
    EXPECT_EQ(timefmt::of_minutes(1440), "12:00 AM");
    EXPECT_EQ(timefmt::of_minutes(1500), "1:00 AM");
    EXPECT_EQ(timefmt::of_minutes(2 * 1440 + 754), "12:34 PM");
    EXPECT_EQ(timefmt::of_minutes(-30), "11:30 PM");
}

TEST(Timefmt, AReplacedClockAnswersUntilItIsRemoved) {
    timefmt::set_backend({.of_minutes = [](long long m) { return "m" + std::to_string(m); }});
    EXPECT_EQ(timefmt::of_minutes(75), "m75");
    timefmt::set_backend({});
    EXPECT_EQ(timefmt::of_minutes(75), "1:15 AM");
}

}  // namespace
