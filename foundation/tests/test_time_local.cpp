// Local time through the C library in Europe/Berlin (set by the test main): conversions around
// the summer-time changes, "now" from the injected clock, and timestamps out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "foundation/errors.hpp"
#include "foundation/time.hpp"
#include "qb_test/support.hpp"

namespace {

using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;

TEST(LocalTime, EveryHourOf2024RoundTripsExceptTheSkippedOne) {
    // 02:00-03:00 on 31 March does not exist: it maps to the instant that reads an hour later.
    const LocalDateTime gap_start(2024, 3, 31, 2);
    const LocalDateTime gap_end(2024, 3, 31, 3);
    int checked = 0;
    for (LocalDateTime t(2024, 1, 1, 0, 30, 0, 250'000); t.year() == 2024;
         t += Duration::from_hours(1)) {
        SCOPED_TRACE(to_string(t));
        const bool skipped = gap_start <= t && t < gap_end;
        const double ts = foundation::to_timestamp(t);
        const LocalDateTime back = foundation::from_timestamp(ts);
        EXPECT_EQ(back, skipped ? t + Duration::from_hours(1) : t);
        if (!skipped) {
            const LocalDateTime utc = foundation::local_to_utc(t);
            EXPECT_EQ(foundation::utc_from_timestamp(ts), utc);
            EXPECT_EQ(foundation::utc_to_local(utc), t);
            const Duration offset = t - utc;
            const bool summer =
                LocalDateTime(2024, 3, 31, 3) <= t && t < LocalDateTime(2024, 10, 27, 3);
            EXPECT_EQ(offset, Duration::from_hours(summer ? 2 : 1));
        }
        ++checked;
    }
    EXPECT_EQ(checked, 366 * 24);
}

TEST(LocalTime, TheRepeatedHourMeansItsFirstOccurrence) {
    const LocalDateTime repeated(2024, 10, 27, 2, 30);
    const double first = foundation::to_timestamp(repeated);
    EXPECT_EQ(foundation::utc_from_timestamp(first), LocalDateTime(2024, 10, 27, 0, 30));
    // An hour later the wall clock reads the same again; no fold is kept.
    EXPECT_EQ(foundation::from_timestamp(first + 3600), repeated);
}

TEST(LocalTime, TimestampsOutsideTheRangeAreRefused) {
    EXPECT_THROW(foundation::from_timestamp(std::nan("")), foundation::ValueError);
    EXPECT_THROW(foundation::from_timestamp(1e20), std::overflow_error);
    EXPECT_THROW(foundation::utc_from_timestamp(-std::numeric_limits<double>::infinity()),
                 std::overflow_error);
    try {
        foundation::from_timestamp(1e15);
        ADD_FAILURE() << "accepted";
    } catch (const foundation::ValueError& e) {
        EXPECT_STREQ(e.what(), "year 31690708 is out of range");
    }
}

// The two changes of 2026 in Berlin: on 29 March the clock skips from 02:00 to 03:00, on 25
// October it shows 02:00 to 03:00 twice (a wall time there means its first showing).
TEST(LocalTime, ElapsedTimeAndTheStretchesTheClockSkips) {
    using Stretch = std::optional<std::pair<LocalDateTime, LocalDateTime>>;
    const Stretch spring{{LocalDateTime(2026, 3, 29, 2), LocalDateTime(2026, 3, 29, 3)}};
    struct Case {
        LocalDateTime start, end;
        Duration elapsed;
        Stretch between;
    };
    const Case cases[] = {
        {{2026, 3, 29, 1, 59, 30}, {2026, 3, 29, 3}, Duration(0, 30), spring},
        {{2026, 3, 29, 1, 50},
         {2026, 3, 29, 3, 10, 0, 500'000},
         Duration(0, 1200, 500'000),
         spring},
        {{2026, 3, 29, 0, 30}, {2026, 3, 29, 4, 15}, Duration::of({.hours = 2.75}), spring},
        {{2026, 3, 28, 22}, {2026, 3, 30, 6}, Duration::from_hours(31), spring},
        {{2026, 3, 29, 3}, {2026, 3, 29, 1, 59, 30}, -Duration(0, 30), std::nullopt},
        {{2026, 3, 29, 3}, {2026, 3, 29, 4}, Duration::from_hours(1), std::nullopt},
        {{2026, 10, 25, 2, 40}, {2026, 10, 25, 3, 10}, Duration::from_minutes(90), std::nullopt},
        {{2026, 10, 25, 1}, {2026, 10, 25, 4}, Duration::from_hours(4), std::nullopt},
        {{2026, 10, 25, 4}, {2026, 10, 25, 1}, -Duration::from_hours(4), std::nullopt},
        {{2026, 6, 3, 9}, {2026, 6, 3, 17, 30}, Duration::of({.hours = 8.5}), std::nullopt},
        {{2026, 6, 3, 9, 0, 0, 250'000},
         {2026, 6, 3, 9, 1, 30, 750'000},
         Duration(0, 90, 500'000),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_string(c.start) + " to " + to_string(c.end));
        EXPECT_EQ(foundation::elapsed(c.start, c.end), c.elapsed);
        EXPECT_EQ(foundation::skipped_between(c.start, c.end), c.between);
    }

    // Every second of the skipped hour names the whole hour; its edges and the repeated hour
    // are on the clock.
    for (const LocalDateTime t :
         {LocalDateTime(2026, 3, 29, 2), LocalDateTime(2026, 3, 29, 2, 12, 0, 250'000),
          LocalDateTime(2026, 3, 29, 2, 59, 59)}) {
        EXPECT_EQ(foundation::skipped_stretch(t), spring) << to_string(t);
    }
    for (const LocalDateTime t :
         {LocalDateTime(2026, 3, 29, 1, 59, 59), LocalDateTime(2026, 3, 29, 3),
          LocalDateTime(2026, 10, 25, 2, 30), LocalDateTime(2026, 7, 1, 2, 30)}) {
        EXPECT_EQ(foundation::skipped_stretch(t), std::nullopt) << to_string(t);
    }
}

TEST(LocalTime, StrftimeEpochSecondsFollowTheZone) {
    EXPECT_EQ(foundation::strftime(LocalDateTime(2024, 3, 5, 7, 8, 9, 900'000), "%s"),
              "1709618889");
    EXPECT_EQ(foundation::strftime(LocalDateTime(2024, 7, 1, 12), "%s"), "1719828000");
}

TEST(LocalTime, NowTodayAndUtcNowReadTheInjectedClock) {
    qb_test::FakeClockScope fake(1'710'495'015.5);  // 2024-03-15 09:30:15.5 UTC
    EXPECT_EQ(foundation::clock::now(), LocalDateTime(2024, 3, 15, 10, 30, 15, 500'000));
    EXPECT_EQ(foundation::clock::utc_now(), LocalDateTime(2024, 3, 15, 9, 30, 15, 500'000));
    EXPECT_EQ(foundation::clock::today(), Date(2024, 3, 15));

    fake.clock().set_time(1'710'545'400.0);  // 2024-03-15 23:30 UTC, already the 16th in Berlin
    EXPECT_EQ(foundation::clock::today(), Date(2024, 3, 16));
    EXPECT_EQ(foundation::clock::utc_now().date(), Date(2024, 3, 15));

    fake.clock().set_time(1'719'788'400.123456);  // summer time
    EXPECT_EQ(foundation::clock::now(), LocalDateTime(2024, 7, 1, 1, 0, 0, 123'456));
}

}  // namespace
