// Local time through the C library in Europe/Berlin (set by the test main): conversions around
// the summer-time changes, "now" from the injected clock, and timestamps out of range.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../src/time_internal.hpp"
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

// On 25 October 2026 Berlin's clock shows 02:00 to 03:00 twice: first in summer time (UTC+2),
// then, from 01:00 UTC, in winter time (UTC+1). A moment keeps its offset, so the two showings
// of one wall time stay an hour apart; the files' reading of a wall time is the first.
TEST(LocalTime, AMomentKeepsWhichShowingOfTheRepeatedHourItWas) {
    using foundation::LocalInstant;
    const LocalInstant first = LocalInstant::from_utc(LocalDateTime(2026, 10, 25, 0, 30));
    const LocalInstant second = LocalInstant::from_timestamp(first.timestamp() + 3600);
    EXPECT_EQ(first.local, LocalDateTime(2026, 10, 25, 2, 30));
    EXPECT_EQ(second.local, first.local);
    EXPECT_EQ(to_string(first), "2026-10-25 02:30:00+02:00");
    EXPECT_EQ(to_string(second), "2026-10-25 02:30:00+01:00");
    EXPECT_LT(first, second);
    EXPECT_EQ(foundation::elapsed(first, second), Duration::from_hours(1));
    EXPECT_EQ(LocalInstant::of(first.local), first);
    EXPECT_EQ(second.utc(), LocalDateTime(2026, 10, 25, 1, 30));
    // A wall time the clock skips is read as to_timestamp() reads it, and the text of an offset.
    const LocalInstant skipped = LocalInstant::of(LocalDateTime(2026, 3, 29, 2, 30));
    EXPECT_EQ(skipped.timestamp(), foundation::to_timestamp(LocalDateTime(2026, 3, 29, 2, 30)));
    EXPECT_EQ(foundation::to_instant(foundation::parse_isoformat_datetime("2026-10-25T01:10Z")),
              LocalInstant::from_utc(LocalDateTime(2026, 10, 25, 1, 10)));
    EXPECT_EQ(foundation::utc_offset_text(-Duration(0, 3 * 3600 + 1800)), "-03:30");
    EXPECT_EQ(foundation::utc_offset_text(Duration(0, 3208)), "+00:53:28");

    using Stretch = std::optional<std::pair<LocalDateTime, LocalDateTime>>;
    const Stretch autumn{{LocalDateTime(2026, 10, 25, 2), LocalDateTime(2026, 10, 25, 3)}};
    for (const LocalDateTime t :
         {LocalDateTime(2026, 10, 25, 2), LocalDateTime(2026, 10, 25, 2, 30),
          LocalDateTime(2026, 10, 25, 2, 59, 59, 500'000)}) {
        EXPECT_EQ(foundation::repeated_stretch(t), autumn) << to_string(t);
    }
    for (const LocalDateTime t :
         {LocalDateTime(2026, 10, 25, 1, 59, 59), LocalDateTime(2026, 10, 25, 3),
          LocalDateTime(2026, 3, 29, 2, 30), LocalDateTime(2026, 7, 1, 2, 30)}) {
        EXPECT_EQ(foundation::repeated_stretch(t), std::nullopt) << to_string(t);
    }
}

// A span between two moments as the day's wall times hold it: never ending before it starts,
// never counting more than passed.
struct WallSpanCase {
    const char* label;
    LocalDateTime start_utc, end_utc;
    Duration passed;
    std::pair<LocalDateTime, LocalDateTime> wall;
    Duration counted;  // what the wall times count as the files read them
};

void expect_wall_spans(const std::vector<WallSpanCase>& cases) {
    using foundation::LocalInstant;
    for (const WallSpanCase& c : cases) {
        SCOPED_TRACE(c.label);
        const LocalInstant start = LocalInstant::from_utc(c.start_utc);
        const LocalInstant end = LocalInstant::from_utc(c.end_utc);
        EXPECT_EQ(foundation::elapsed(start, end), c.passed);
        const auto wall = foundation::wall_span(start, end);
        EXPECT_EQ(wall, c.wall);
        EXPECT_EQ(foundation::elapsed(wall.first, wall.second), c.counted);
    }
}

TEST(LocalTime, ASpanOfMomentsAsTheDaysWallTimesHoldIt) {
    const auto at = [](int month, int day, int hour, int minute) {
        return LocalDateTime(2026, month, day, hour, minute);
    };
    const auto minutes = [](int n) { return Duration::from_minutes(n); };
    expect_wall_spans({
        {"a June afternoon",
         at(6, 3, 12, 5),
         at(6, 3, 13, 0),
         minutes(55),
         {at(6, 3, 14, 5), at(6, 3, 15, 0)},
         minutes(55)},
        {"across the spring jump",
         at(3, 29, 0, 55),
         at(3, 29, 1, 20),
         minutes(25),
         {at(3, 29, 1, 55), at(3, 29, 3, 20)},
         minutes(25)},
        // Back in the second showing: the return reads earlier than the start or barely later.
        {"summer 02:45 to winter 02:10",
         at(10, 25, 0, 45),
         at(10, 25, 1, 10),
         minutes(25),
         {at(10, 25, 2, 0), at(10, 25, 2, 10)},
         minutes(10)},
        {"summer 01:55 to winter 02:21",
         at(10, 24, 23, 55),
         at(10, 25, 1, 21),
         minutes(86),
         {at(10, 25, 1, 55), at(10, 25, 2, 21)},
         minutes(26)},
        {"summer 02:40 to 03:10",
         at(10, 25, 0, 40),
         at(10, 25, 2, 10),
         minutes(90),
         {at(10, 25, 2, 40), at(10, 25, 3, 10)},
         minutes(90)},
        {"winter 02:30 to 03:20",
         at(10, 25, 1, 30),
         at(10, 25, 2, 20),
         minutes(50),
         {at(10, 25, 3, 0), at(10, 25, 3, 20)},
         minutes(20)},
        {"within the second showing",
         at(10, 25, 1, 10),
         at(10, 25, 1, 50),
         minutes(40),
         {at(10, 25, 2, 10), at(10, 25, 2, 50)},
         minutes(40)},
        {"within the first showing",
         at(10, 25, 0, 10),
         at(10, 25, 0, 50),
         minutes(40),
         {at(10, 25, 2, 10), at(10, 25, 2, 50)},
         minutes(40)},
    });
}

TEST(LocalTime, ASpanOfMomentsInNewYork) {
    // On 1 November 2026 New York's clock shows 01:00 to 02:00 twice, from 06:00 UTC in EST.
    qb_test::TzScope tz("America/New_York");
    const auto at = [](int hour, int minute) { return LocalDateTime(2026, 11, 1, hour, minute); };
    expect_wall_spans({
        {"EDT 00:50 to EST 01:20",
         at(4, 50),
         at(6, 20),
         Duration::from_minutes(90),
         {at(0, 50), at(1, 20)},
         Duration::from_minutes(30)},
        {"EDT 01:45 to EST 01:15",
         at(5, 45),
         at(6, 15),
         Duration::from_minutes(30),
         {at(1, 0), at(1, 15)},
         Duration::from_minutes(15)},
    });
    EXPECT_EQ(foundation::repeated_stretch(at(1, 30)), std::pair(at(1, 0), at(2, 0)));
    EXPECT_EQ(foundation::skipped_stretch(LocalDateTime(2026, 3, 8, 2, 30)),
              std::pair(LocalDateTime(2026, 3, 8, 2), LocalDateTime(2026, 3, 8, 3)));
}

// What the clock skips: the refusal of a span that starts or ends there, and the parts of a
// span the clock shows.
TEST(LocalTime, TheSkippedHourRefusesASpanAndSplitsOne) {
    const auto at = [](int hour, int minute) { return LocalDateTime(2026, 3, 29, hour, minute); };
    const Date day(2026, 3, 29);
    const std::string skips =
        " can't be entered on 2026-03-29: that night the clock skips from 02:00 straight to 03:00.";
    EXPECT_EQ(foundation::skipped_time_refusal("02:12-02:36", day, at(2, 12), at(2, 36)),
              "02:12-02:36" + skips);
    EXPECT_EQ(foundation::skipped_time_refusal("1:30-2:30", day, at(1, 30), at(2, 30)),
              "1:30-2:30" + skips);
    EXPECT_EQ(foundation::skipped_time_refusal("02:00-03:30", day, at(2, 0), at(3, 30)),
              "02:00-03:30" + skips);
    for (const auto& [start, end] : {std::pair(at(1, 30), at(3, 30)), std::pair(at(1, 0), at(2, 0)),
                                     std::pair(at(3, 0), at(4, 0))}) {
        EXPECT_EQ(foundation::skipped_time_refusal("x", day, start, end), std::nullopt)
            << to_string(start);
    }

    using Parts = std::vector<std::pair<LocalDateTime, LocalDateTime>>;
    EXPECT_EQ(foundation::clock_parts(at(1, 0), at(4, 0)),
              (Parts{{at(1, 0), at(2, 0)}, {at(3, 0), at(4, 0)}}));
    EXPECT_EQ(foundation::clock_parts(at(2, 30), at(4, 0)), (Parts{{at(3, 0), at(4, 0)}}));
    EXPECT_EQ(foundation::clock_parts(at(1, 0), at(2, 30)), (Parts{{at(1, 0), at(2, 0)}}));
    EXPECT_EQ(foundation::clock_parts(at(1, 0), at(2, 0)), (Parts{{at(1, 0), at(2, 0)}}));
    EXPECT_EQ(foundation::clock_parts(at(2, 10), at(2, 50)), Parts{});
    EXPECT_EQ(foundation::clock_parts(at(3, 0), at(3, 0)), Parts{});
    EXPECT_EQ(foundation::clock_parts(LocalDateTime(2026, 10, 25, 1, 0),
                                      LocalDateTime(2026, 10, 25, 4, 0)),
              (Parts{{LocalDateTime(2026, 10, 25, 1, 0), LocalDateTime(2026, 10, 25, 4, 0)}}));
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

// ---- What is known of the zone answers as the C library does --------------------------------

namespace td = foundation::time_detail;
using foundation::LocalInstant;

// The epoch seconds of a local wall time as the C library alone places it, with its fraction.
double library_timestamp(const LocalDateTime& t) {
    return static_cast<double>(td::instant_from_library(t)) + t.microsecond() / 1e6;
}

// Every conversion of the wall time agrees with the C library's answer: the instant, the offset
// there, the UTC wall time, and the time that passes to a wall time 40 minutes on.
void expect_as_library(const LocalDateTime& t) {
    SCOPED_TRACE(to_string(t));
    const std::int64_t instant = td::instant_from_library(t);
    const double ts = library_timestamp(t);
    ASSERT_EQ(foundation::to_timestamp(t), ts);
    const Duration offset(0, td::offset_from_library(instant));
    EXPECT_EQ(LocalInstant::of(t).timestamp(), ts);
    EXPECT_EQ(LocalInstant::from_timestamp(ts).utc_offset, offset);
    EXPECT_EQ(foundation::local_to_utc(t), t - offset);
    const LocalDateTime later = t + Duration::from_minutes(40);
    EXPECT_EQ(foundation::elapsed(t, later), Duration(0, td::instant_from_library(later) - instant,
                                                      later.microsecond() - t.microsecond()));
}

// Each hour of the year, then each minute from three hours before to three hours after every
// change of offset the C library shows. Gives the number of changes.
std::size_t expect_year_as_library(int year) {
    const LocalDateTime first(year, 1, 1, 0, 17, 0, 250'000);
    std::vector<LocalDateTime> changes;
    std::int64_t before = td::offset_from_library(td::instant_from_library(first));
    for (LocalDateTime t = first; t.year() == year; t += Duration::from_hours(1)) {
        expect_as_library(t);
        const std::int64_t offset = td::offset_from_library(td::instant_from_library(t));
        if (offset != before) {
            changes.push_back(t);
            before = offset;
        }
    }
    for (const LocalDateTime& change : changes) {
        for (int minute = -240; minute <= 180; ++minute) {
            expect_as_library(change + Duration::from_minutes(minute));
        }
    }
    return changes.size();
}

TEST(LocalTime, KnownStretchesOfTheZoneAnswerAsTheCLibraryDoes) {
    struct Case {
        const char* zone;
        std::size_t changes;  // how many times the offset changes in each year checked
        std::vector<int> years;
    };
    // Lord Howe moves its clock by half an hour; Kolkata keeps one offset from its file's rule on;
    // right/ counts leap seconds and a POSIX rule has no file: the C library answers alone.
    const Case cases[] = {
        {"Europe/Berlin", 2, {2024, 2026, 2040}}, {"America/New_York", 2, {2024, 1970}},
        {"Australia/Lord_Howe", 2, {2024}},       {"Asia/Kolkata", 0, {2024, 2045}},
        {"right/Europe/Berlin", 2, {2024}},       {"CET-1CEST,M3.5.0,M10.5.0/3", 2, {2024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        qb_test::TzScope tz(c.zone);
        for (const int year : c.years) {
            SCOPED_TRACE(year);
            EXPECT_EQ(expect_year_as_library(year), c.changes);
        }
    }
}

TEST(LocalTime, ConversionsFollowEveryChangeOfZone) {
    const LocalDateTime summer(2024, 7, 1, 9, 30);
    const LocalDateTime winter(2024, 1, 10, 9, 30);
    EXPECT_EQ(foundation::local_to_utc(summer), LocalDateTime(2024, 7, 1, 7, 30));  // learnt
    {
        qb_test::TzScope tz("America/New_York");
        EXPECT_EQ(foundation::local_to_utc(summer), LocalDateTime(2024, 7, 1, 13, 30));
        EXPECT_EQ(foundation::elapsed(winter, summer),
                  Duration::from_days(173) - Duration::from_hours(1));
        expect_as_library(summer);
    }
    EXPECT_EQ(foundation::local_to_utc(summer), LocalDateTime(2024, 7, 1, 7, 30));
    {
        // TZ set without tzset is followed too, as it is when TZ is unset (the system's zone).
        const std::string berlin = std::getenv("TZ");
        setenv("TZ", "Asia/Tokyo", 1);
        EXPECT_EQ(foundation::local_to_utc(summer), LocalDateTime(2024, 7, 1, 0, 30));
        unsetenv("TZ");
        expect_as_library(summer);
        expect_as_library(winter);
        setenv("TZ", berlin.c_str(), 1);
        tzset();
    }
    EXPECT_EQ(foundation::local_to_utc(winter), LocalDateTime(2024, 1, 10, 8, 30));

    // A zone found through TZDIR, and one named by its path.
    const std::filesystem::path dir = qb_test::make_temp_dir("zones");
    std::filesystem::create_directories(dir / "Here");
    std::filesystem::copy_file("/usr/share/zoneinfo/America/New_York", dir / "Here" / "Zone");
    setenv("TZDIR", dir.c_str(), 1);
    {
        qb_test::TzScope tz("Here/Zone");
        unsetenv("TZDIR");  // before the zone is set back
        EXPECT_EQ(foundation::local_to_utc(summer), LocalDateTime(2024, 7, 1, 13, 30));
        EXPECT_EQ(expect_year_as_library(2024), 2);
    }
    {
        qb_test::TzScope tz((":" + (dir / "Here" / "Zone").string()).c_str());
        EXPECT_EQ(foundation::local_to_utc(winter), LocalDateTime(2024, 1, 10, 14, 30));
    }
}

TEST(LocalTime, AWallTimeWithinAKnownStretchAsksTheCLibraryNothing) {
    const LocalDateTime first(2024, 7, 1);
    const LocalDateTime last(2024, 7, 1, 23, 59, 30);
    foundation::to_timestamp(first);  // learns the summer's stretch
    const std::uint64_t reads = td::zone_library_reads();
    for (LocalDateTime t = first; t <= last; t += Duration(0, 30)) {
        EXPECT_EQ(foundation::elapsed(t, last), last - t);
        foundation::LocalInstant::of(t);
        foundation::local_to_utc(t);
    }
    EXPECT_EQ(td::zone_library_reads(), reads);
}

TEST(LocalTime, ThreadsShareWhatIsKnownOfTheZone) {
    // Each thread walks another season, so that the stretches learnt keep changing under the
    // others; every answer must still be the C library's.
    constexpr int THREADS = 4;
    std::vector<std::vector<std::pair<LocalDateTime, double>>> expected(THREADS);
    for (int i = 0; i < THREADS; ++i) {
        for (int hour = 0; hour < 600; ++hour) {
            const LocalDateTime t =
                LocalDateTime(2024, 1 + 3 * i, 20, 0, 10) + Duration::from_hours(hour);
            expected[static_cast<std::size_t>(i)].emplace_back(t, library_timestamp(t));
        }
    }
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                for (const auto& [t, ts] : expected[static_cast<std::size_t>(i)]) {
                    wrong[static_cast<std::size_t>(i)] += foundation::to_timestamp(t) != ts;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

TEST(LocalTime, AChildForkedWhileAThreadConvertsConvertsToo) {
    std::atomic<bool> stop{false};
    std::thread busy([&stop] {
        for (LocalDateTime t(2024, 1, 1); !stop; t += Duration::from_hours(7)) {
            foundation::to_timestamp(t);
        }
    });
    const std::vector<int> codes = qb_test::run_in_children(20, [](int index) {
        const LocalDateTime t = LocalDateTime(2024, 1, 1) + Duration::from_days(17 * index);
        return foundation::to_timestamp(t) == library_timestamp(t) ? 0 : 1;
    });
    stop = true;
    busy.join();
    EXPECT_EQ(codes, std::vector<int>(20, 0));
}

}  // namespace
