// Unrecorded-gap detection: the window, sample gaps, awake pieces, stop cuts, grid alignment.
#include <gtest/gtest.h>

#include "lapsefinder/gaps.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"

namespace {

namespace lf = lapsefinder;
using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;
using Spans = std::vector<lf::MinuteSpan>;

using qb_test::DAY;
const LocalDateTime LATER(2024, 3, 20, 12);  // a "now" on a later day
constexpr qb_test::At at{DAY};

lf::Sample active(const std::string& clock) {
    return {at(clock), true};
}
lf::Sample idle(const std::string& clock) {
    return {at(clock), false};
}

// Awake all day.
const std::vector<lf::TimeSpan> ALL_DAY = {{at("00:00"), at("23:59:59")}};

Spans gaps(const std::vector<lf::Sample>& samples, std::optional<lf::Hours> hours,
           std::optional<lf::Hours> work = std::nullopt,
           const std::vector<lf::TimeSpan>& awake = ALL_DAY,
           const std::vector<LocalDateTime>& stops = {}, const LocalDateTime& now = LATER,
           int grid = 6) {
    return lf::find_gaps(DAY, samples, awake, hours, stops, now, grid, work);
}

TEST(FindGaps, TheWindow) {
    EXPECT_EQ(gaps({}, std::nullopt, lf::Hours{480, 1020}), Spans{});
    EXPECT_EQ(gaps({}, lf::Hours{540, 600}, lf::Hours{700, 800}), Spans{});  // no overlap
    EXPECT_EQ(gaps({}, lf::Hours{540, 540}), Spans{});
    // A past day without samples: the whole window.
    EXPECT_EQ(gaps({}, lf::Hours{540, 1020}), (Spans{{540, 1020}}));
    // Widened to the first and last active samples (idle ones do not widen it)...
    EXPECT_EQ(gaps({idle("06:00"), active("07:30"), active("17:30")}, lf::Hours{540, 1020}),
              (Spans{{450, 1050}}));
    // ...then narrowed to the working hours.
    EXPECT_EQ(gaps({active("07:30"), active("16:00")}, lf::Hours{540, 1020}, lf::Hours{480, 960}),
              (Spans{{480, 960}}));
    EXPECT_EQ(gaps({active("09:30"), active("10:00")}, lf::Hours{540, 1020}, lf::Hours{480, 960}),
              (Spans{{540, 570}, {570, 600}, {600, 960}}));  // gaps are not merged
}

TEST(FindGaps, SampleGapsAreStrictlyLongerThanThreeMinutes) {
    // Samples every three minutes leave nothing; one more second leaves a gap each time.
    std::vector<lf::Sample> every_three;
    std::vector<lf::Sample> every_three_and_a_second;
    for (int i = 0; i <= 10; ++i) {
        every_three.push_back({at("09:00") + Duration::from_seconds(180 * i), true});
        every_three_and_a_second.push_back({at("09:00") + Duration::from_seconds(181 * i), true});
    }
    EXPECT_EQ(gaps(every_three, lf::Hours{540, 570}), Spans{});
    // Each gap is too short for a question, and neighbouring gaps are never merged.
    EXPECT_EQ(gaps(every_three_and_a_second, lf::Hours{540, 570}), Spans{});
    EXPECT_EQ(gaps({active("09:00"), active("09:03"), active("09:30")}, lf::Hours{540, 570}),
              (Spans{{546, 570}}));
    // Idle samples wholly before the window give nothing; the pair that straddles its start
    // gives a gap from the start.
    EXPECT_EQ(
        gaps({idle("08:00"), idle("08:10"), idle("08:58"), active("10:00")}, lf::Hours{540, 600}),
        (Spans{{540, 600}}));
    EXPECT_EQ(gaps({idle("08:50"), idle("09:20"), active("09:22")}, lf::Hours{540, 600}),
              (Spans{{540, 558}, {564, 600}}));
}

TEST(FindGaps, TheCurrentDay) {
    const LocalDateTime now = at("15:00");
    // No samples at all: nothing.
    EXPECT_EQ(gaps({}, lf::Hours{540, 1020}, {}, ALL_DAY, {}, now), Spans{});
    // The stretch after the last sample is never a gap; one between samples ends by now.
    EXPECT_EQ(gaps({active("09:00"), active("10:00"), active("10:30")}, lf::Hours{540, 1020}, {},
                   ALL_DAY, {}, now),
              (Spans{{540, 600}, {600, 630}}));
    EXPECT_EQ(gaps({active("09:00"), active("16:00")}, lf::Hours{540, 1020}, {}, ALL_DAY, {}, now),
              (Spans{{540, 900}}));
}

TEST(FindGaps, OnlyAwakeTime) {
    const std::vector<lf::TimeSpan> awake = {{at("08:00"), at("10:00")},
                                             {at("11:00"), at("12:00")},
                                             {at("12:00"), at("13:00")},
                                             {at("16:00"), at("16:10")}};
    EXPECT_EQ(gaps({}, lf::Hours{540, 1020}, {}, awake),
              (Spans{{540, 600}, {660, 720}, {720, 780}}));
    // A span that ends where the gap starts adds nothing.
    EXPECT_EQ(gaps({}, lf::Hours{600, 660}, {}, {{at("09:00"), at("10:00")}}), Spans{});
    EXPECT_EQ(gaps({}, lf::Hours{540, 1020}, {}, {}), Spans{});
}

TEST(FindGaps, StopsCutUntilRecordingResumes) {
    // 09:58:00 (the grid makes 09:54 of it) to the next sample at 10:40:30, idle or active.
    EXPECT_EQ(gaps({idle("10:40:30")}, lf::Hours{540, 720}, {}, ALL_DAY, {at("10:00")}),
              (Spans{{540, 594}, {642, 720}}));
    // A sample exactly at the stop does not end the removal.
    EXPECT_EQ(gaps({active("10:00"), active("10:40:30")}, lf::Hours{540, 720}, {}, ALL_DAY,
                   {at("10:00")}),
              (Spans{{540, 594}, {642, 720}}));
    // No later sample: to the end of the day.
    EXPECT_EQ(gaps({}, lf::Hours{540, 720}, {}, ALL_DAY, {at("10:00")}), (Spans{{540, 594}}));
    // A stop on another day removes nothing.
    EXPECT_EQ(gaps({}, lf::Hours{540, 720}, {}, ALL_DAY, {at("10:00", DAY + Duration(1))}),
              (Spans{{540, 720}}));
}

// On 29 March 2026 the clock skips from 02:00 to 03:00 (in Berlin and in New York alike): no
// stretch covers that hour, one across it is asked about in two, and samples on either side of
// the jump lie the time that passed apart, not the hour the clock shows.
TEST(FindGaps, TheHourTheClockSkipsIsNoGap) {
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        qb_test::TzScope tz(zone);
        const Date spring =
            std::string(zone) == "Europe/Berlin" ? Date(2026, 3, 29) : Date(2026, 3, 8);
        const auto on = [&spring](int hour, int minute, int second = 0) {
            return LocalDateTime::combine(spring, foundation::Time(hour, minute, second));
        };
        const std::vector<lf::TimeSpan> awake = {{on(0, 0), on(23, 59, 59)}};
        const auto night = [&](const std::vector<lf::Sample>& samples) {
            return lf::find_gaps(spring, samples, awake, lf::Hours{0, 1439}, {},
                                 LocalDateTime(2026, 4, 1, 12), 6, lf::Hours{60, 240});
        };
        EXPECT_EQ(night({}), (Spans{{60, 120}, {180, 240}}));
        EXPECT_EQ(night({{on(0, 50), true}, {on(4, 10), true}}), (Spans{{60, 120}, {180, 240}}));
        // Recorded every 30 s through the jump: 01:59:30 and 03:00:00 lie 30 s apart.
        std::vector<lf::Sample> through;
        for (LocalDateTime t = on(1, 0); t < on(2, 0); t += Duration::from_seconds(30)) {
            through.push_back({t, true});
        }
        for (LocalDateTime t = on(3, 0); t <= on(4, 0); t += Duration::from_seconds(30)) {
            through.push_back({t, true});
        }
        EXPECT_EQ(night(through), Spans{});
        // Away from 01:40 to 03:20: forty minutes passed, in two stretches of twenty.
        std::vector<lf::Sample> away;
        for (const lf::Sample& sample : through) {
            if (sample.time <= on(1, 40) || sample.time >= on(3, 20)) {
                away.push_back(sample);
            }
        }
        EXPECT_EQ(night(away), (Spans{{102, 120}, {180, 198}}));
    }
}

TEST(FindGaps, GridAlignment) {
    const auto piece = [](const std::string& from, const std::string& to, int grid) {
        return lf::find_gaps(DAY, {}, {{at(from), at(to)}}, lf::Hours{0, 1439}, {}, LATER, grid);
    };
    EXPECT_EQ(piece("09:00", "09:15", 6), Spans{});
    EXPECT_EQ(piece("09:00", "09:18", 6), (Spans{{540, 558}}));
    EXPECT_EQ(piece("09:05", "09:26", 6), (Spans{{546, 564}}));
    EXPECT_EQ(piece("09:00", "09:15", 5), (Spans{{540, 555}}));
    EXPECT_EQ(piece("09:00:30", "09:30", 6), (Spans{{540, 570}}));
    EXPECT_THROW(piece("09:00", "10:00", 0), std::invalid_argument);
    // No piece, no alignment: a bad grid is only found out when it is needed.
    EXPECT_EQ(lf::find_gaps(DAY, {}, {}, lf::Hours{540, 600}, {}, LATER, 0), Spans{});
}

}  // namespace
