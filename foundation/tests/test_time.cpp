// The time module's own contract beyond the Python table: validation of the constructors,
// replace(), ordering and hashing, exact whole-number durations, zoned texts, names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/errors.hpp"
#include "foundation/time.hpp"

namespace {

using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;
using foundation::Time;
using foundation::ValueError;

TEST(TimeFields, ConstructorsRefuseFieldsOutOfRangeWithPythonsSentence) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"year 0", [] { Date(0, 1, 1); }, "year 0 is out of range"},
        {"year 10000", [] { Date(10000, 1, 1); }, "year 10000 is out of range"},
        {"month 0", [] { Date(2024, 0, 1); }, "month must be in 1..12"},
        {"month 13", [] { Date(2024, 13, 1); }, "month must be in 1..12"},
        {"day 0", [] { Date(2024, 1, 0); }, "day is out of range for month"},
        {"29 Feb 2023", [] { Date(2023, 2, 29); }, "day is out of range for month"},
        {"29 Feb 1900", [] { Date(1900, 2, 29); }, "day is out of range for month"},
        {"31 Apr", [] { Date(2024, 4, 31); }, "day is out of range for month"},
        {"hour 24", [] { Time(24); }, "hour must be in 0..23"},
        {"hour -1", [] { Time(-1); }, "hour must be in 0..23"},
        {"minute 60", [] { Time(0, 60); }, "minute must be in 0..59"},
        {"second 60", [] { Time(0, 0, 60); }, "second must be in 0..59"},
        {"microsecond 10**6", [] { Time(0, 0, 0, 1'000'000); }, "microsecond must be in 0..999999"},
        {"date checked before time", [] { LocalDateTime(2024, 2, 30, 25); },
         "day is out of range for month"},
        {"days beyond the range", [] { Duration(1'000'000'000); },
         "days=1000000000; must have magnitude <= 999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.make();
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(Date(2000, 2, 29));
    EXPECT_NO_THROW(Date(2024, 2, 29));
    EXPECT_NO_THROW(Time(23, 59, 59, 999'999));
}

TEST(TimeFields, DefaultsAreTheMinimumValues) {
    EXPECT_EQ(Date(), Date::min());
    EXPECT_EQ(Time(), Time::min());
    EXPECT_EQ(LocalDateTime(), LocalDateTime::min());
    EXPECT_FALSE(Duration());
    EXPECT_TRUE(Duration::resolution());
    EXPECT_EQ(LocalDateTime::max().isoformat(), "9999-12-31T23:59:59.999999");
}

TEST(TimeFields, ReplaceValidatesTheWholeResult) {
    const Date jan31(2024, 1, 31);
    EXPECT_THROW(jan31.replace({.month = 2}), ValueError);
    EXPECT_EQ(jan31.replace({.month = 2, .day = 29}), Date(2024, 2, 29));
    EXPECT_THROW(Date(2024, 2, 29).replace({.year = 2023}), ValueError);

    const LocalDateTime t(2024, 3, 15, 9, 30, 15, 500'000);
    EXPECT_EQ(t.replace({.hour = 0, .minute = 0, .second = 0, .microsecond = 0}),
              LocalDateTime(2024, 3, 15));
    EXPECT_EQ(t.replace({.day = 1, .minute = 45}), LocalDateTime(2024, 3, 1, 9, 45, 15, 500'000));
    EXPECT_THROW(t.replace({.hour = 24}), ValueError);
    EXPECT_EQ(t.time().replace({.microsecond = 0}), Time(9, 30, 15));
}

TEST(TimeFields, OrderAndHashFollowTheCalendar) {
    const std::vector<LocalDateTime> sorted = {
        LocalDateTime(2023, 12, 31, 23, 59, 59, 999'999),
        LocalDateTime(2024, 1, 1),
        LocalDateTime(2024, 1, 1, 0, 0, 0, 1),
        LocalDateTime(2024, 1, 31, 23, 59),
        LocalDateTime(2024, 2, 1),
        LocalDateTime(2024, 10, 1),
    };
    std::vector<LocalDateTime> shuffled = {sorted[4], sorted[1], sorted[5],
                                           sorted[0], sorted[3], sorted[2]};
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, sorted);

    EXPECT_LT(Duration(-1, 86'399), Duration());  // -1 second
    EXPECT_LT(Duration(0, 86'399, 999'999), Duration(1));
    EXPECT_LT(Time(9, 59, 59, 999'999), Time(10));

    const std::unordered_set<LocalDateTime> set(sorted.begin(), sorted.end());
    EXPECT_EQ(set.size(), sorted.size());
    EXPECT_EQ(set.count(LocalDateTime(2024, 2, 1)), 1u);
    const std::unordered_set<Duration> spans = {Duration::from_seconds(-1), Duration(-1, 86'399)};
    EXPECT_EQ(spans.size(), 1u);
}

TEST(DurationUnits, WholeCountsAreExactWhereDoublesAreNot) {
    constexpr std::int64_t odd = (std::int64_t{1} << 53) + 1;  // not a double
    EXPECT_EQ(Duration::from_microseconds(odd), Duration(0, 0, odd));
    EXPECT_NE(Duration::from_microseconds(static_cast<double>(odd)), Duration(0, 0, odd));
    EXPECT_EQ(Duration::from_minutes(90), Duration::from_hours(1.5));
    EXPECT_EQ(Duration::from_minutes(30) * 3, 3 * Duration::from_minutes(30));
    EXPECT_EQ(Duration::from_minutes(90) / 4, Duration::from_seconds(1350));
    EXPECT_EQ(Duration::from_minutes(90) * 0.25, Duration::from_minutes(90) / 4.0);
    EXPECT_EQ(foundation::abs(Duration::from_seconds(-1)), Duration(0, 1));
    EXPECT_EQ(Duration::from_days(999'999'999), Duration(999'999'999));
    EXPECT_THROW(Duration::from_days(1'000'000'000), std::overflow_error);
    EXPECT_THROW(Duration::from_hours(std::numeric_limits<unsigned long long>::max()),
                 std::overflow_error);
    EXPECT_THROW(Duration::from_seconds(std::numeric_limits<std::int64_t>::max()),
                 std::overflow_error);
}

TEST(DurationUnits, DivisionByZeroIsRefused) {
    const Duration hour = Duration::from_hours(1);
    EXPECT_THROW(hour / std::int64_t{0}, std::domain_error);
    EXPECT_THROW(hour / 0.0, std::domain_error);
    EXPECT_THROW(hour / Duration(), std::domain_error);
    EXPECT_THROW(hour % Duration(), std::domain_error);
    EXPECT_THROW(floor_div(hour, Duration()), std::domain_error);
    EXPECT_THROW(floor_div(Duration::max(), Duration::resolution()), std::overflow_error);
    EXPECT_EQ(floor_div(Duration::from_minutes(95), Duration::from_minutes(15)), 6);
    EXPECT_EQ(Duration::from_minutes(-95) % Duration::from_minutes(15), Duration::from_minutes(10));
}

TEST(ZonedTexts, NaiveReadersRefuseAnOffsetAndTheParsedFormsConvert) {
    // The test programs run in Europe/Berlin: +01:00 in March, +02:00 in July.
    struct Case {
        const char* text;
        LocalDateTime local;
        LocalDateTime utc;
    };
    const std::vector<Case> cases = {
        {"2024-03-15T09:30:00Z", LocalDateTime(2024, 3, 15, 10, 30),
         LocalDateTime(2024, 3, 15, 9, 30)},
        {"2024-07-01T12:00:00.25-04:00", LocalDateTime(2024, 7, 1, 18, 0, 0, 250'000),
         LocalDateTime(2024, 7, 1, 16, 0, 0, 250'000)},
        {"2024-12-31T23:30+05:30", LocalDateTime(2024, 12, 31, 19, 0),
         LocalDateTime(2024, 12, 31, 18, 0)},
        // Naive: taken as local already.
        {"2024-07-01T12:00:00", LocalDateTime(2024, 7, 1, 12), LocalDateTime(2024, 7, 1, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const foundation::ParsedDateTime parsed = foundation::parse_isoformat_datetime(c.text);
        EXPECT_EQ(foundation::to_local(parsed), c.local);
        EXPECT_EQ(foundation::to_utc(parsed), c.utc);
        if (parsed.utc_offset) {
            try {
                LocalDateTime::fromisoformat(c.text);
                ADD_FAILURE() << "accepted an offset";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("Invalid isoformat string: '", 0), 0u);
                EXPECT_NE(std::string(e.what()).find("UTC offset"), std::string::npos);
            }
        } else {
            EXPECT_EQ(LocalDateTime::fromisoformat(c.text), parsed.value);
        }
    }
    EXPECT_THROW(Time::fromisoformat("09:30Z"), ValueError);
    EXPECT_EQ(foundation::parse_isoformat_time("09:30Z").utc_offset, Duration());
}

TEST(ZonedTexts, InvalidUtf8IsAnInvalidString) {
    EXPECT_THROW(Date::fromisoformat("2024-03-1\xff"), ValueError);
    EXPECT_THROW(LocalDateTime::fromisoformat("2024-03-15\xff"
                                              "09:30"),
                 ValueError);
    EXPECT_THROW(Time::fromisoformat("09:3\xc3"), ValueError);
}

TEST(TimeText, StrAndStreamsUsePythonsStr) {
    std::ostringstream out;
    out << LocalDateTime(2024, 3, 15, 9, 30) << '|' << Date(2024, 3, 15) << '|' << Time(9, 30, 0, 5)
        << '|' << Duration::from_seconds(-1);
    EXPECT_EQ(out.str(), "2024-03-15 09:30:00|2024-03-15|09:30:00.000005|-1 day, 23:59:59");
    EXPECT_THROW(LocalDateTime().isoformat('T', "second"), ValueError);
    EXPECT_THROW(Time().isoformat("Auto"), ValueError);
}

TEST(TimeText, EnglishNames) {
    EXPECT_EQ(foundation::DAY_NAME[static_cast<std::size_t>(Date(2024, 3, 15).weekday())],
              "Friday");
    EXPECT_EQ(foundation::DAY_ABBR[6], "Sun");
    EXPECT_EQ(foundation::MONTH_NAME[9], "September");
    EXPECT_EQ(foundation::MONTH_ABBR[12], "Dec");
    EXPECT_EQ(foundation::MONTH_NAME[0], "");
}

TEST(TimeText, StrptimeRefusesWhatItDoesNotSupport) {
    for (const char* format : {"%c", "%x", "%U", "%z", "%Y %Y"}) {
        SCOPED_TRACE(format);
        EXPECT_THROW(foundation::strptime("2024", format), ValueError);
    }
}

}  // namespace
