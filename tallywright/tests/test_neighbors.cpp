// The planner's clock text is the clock-text unit's, unchanged, failures included.
#include <gtest/gtest.h>

#include <stdexcept>

#include "outside/timefmt.hpp"
#include "tallywright/neighbors.hpp"

namespace {

namespace timefmt = outside::timefmt;

TEST(PlannerClock, TheClockTextUnitsTextUnchanged) {
    for (const int minutes : {0, 545, 1439, 1440, 1530}) {
        EXPECT_EQ(tallywright::_clock(minutes), timefmt::of_minutes(minutes)) << minutes;
    }
    EXPECT_EQ(tallywright::_clock(545), "9:05 AM");
}

TEST(PlannerClock, AFailingClockTextReachesTheCaller) {
    timefmt::set_backend(
        {.of_minutes = [](long long) -> std::string { throw std::runtime_error("no clock"); }});
    EXPECT_THROW(tallywright::_clock(60), std::runtime_error);
    timefmt::set_backend({});
}

}  // namespace
