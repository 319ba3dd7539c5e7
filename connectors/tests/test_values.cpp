// The values connectors send, as tables: reply members as text, strict identifiers, the user's
// label, and local wall times as instants through both daylight-saving changes of a zone that
// has them (the hour skipped, the hour repeated), never by a fixed offset.
#include <gtest/gtest.h>

#include "connectors/values.hpp"
#include "qb_test/support.hpp"

namespace {

using connectors::values::epoch_ms;
using connectors::values::strict_int;
using connectors::values::utc_text;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

TEST(Values, MembersAsText) {
    const Json row = {{"id", 1234567}, {"name", "Tower"},        {"zero", 0},
                      {"off", false},  {"none", nullptr},        {"empty", ""},
                      {"list", {1}},   {"big", 9007199254740993}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"id", "1234567"}, {"name", "Tower"}, {"zero", ""},   {"off", ""},
        {"none", ""},      {"empty", ""},     {"absent", ""}, {"big", "9007199254740993"}};
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(connectors::values::text_of(row, key), text) << key;
        EXPECT_EQ(connectors::values::present(row, key), *text != '\0') << key;
    }
    EXPECT_EQ(connectors::values::text_of(Json::array(), "id"), "");
    EXPECT_EQ(connectors::values::object_of({{"a", {{"b", 1}}}}, "a"), (Json{{"b", 1}}));
    for (const Json& other : {Json(nullptr), Json("x"), Json::array()}) {
        EXPECT_EQ(connectors::values::object_of({{"a", other}}, "a"), Json::object());
    }
}

TEST(Values, IdentifiersAreReadStrictly) {
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"123", 123},  {" 42\n", 42},  {"-7", -7},
        {"0", 0},      {"", {}},       {"-", {}},
        {"+5", {}},    {"12abc", {}},  {"1.5", {}},
        {"1_000", {}}, {"\u0663", {}}, {"99999999999999999999", {}},
        {"1 2", {}},   {"0x10", {}},   {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(strict_int(text), number) << "'" << text << "'";
    }
}

TEST(Values, TheUserIsNamedByWhatIsKnown) {
    using connectors::values::user_label;
    EXPECT_EQ(user_label("Kim", "kim@example.com", "X user"), "Kim (kim@example.com)");
    EXPECT_EQ(user_label("Kim", "", "X user"), "Kim");
    EXPECT_EQ(user_label("", "kim@example.com", "X user"), "kim@example.com");
    EXPECT_EQ(user_label("", "", "X user"), "X user");
}

struct Instant {
    LocalDateTime local;
    const char* utc;
    std::int64_t ms;
    int offset_hours;
};

TEST(Values, LocalTimesBecomeInstantsByTheRulesOfTheirDay) {
    qb_test::TzScope tz("America/New_York");
    const std::vector<Instant> cases = {
        {{2024, 1, 15, 9, 0, 0, 999000}, "2024-01-15T14:00:00Z", 1705327200999, -5},
        {{2024, 3, 9, 9}, "2024-03-09T14:00:00Z", 1709992800000, -5},
        {{2024, 3, 10, 1, 59, 59}, "2024-03-10T06:59:59Z", 1710053999000, -5},
        // 02:30 does not exist that night (no clock shows it): it takes the offset from before
        // the change, so it is the instant that reads 03:30.
        {{2024, 3, 10, 2, 30}, "2024-03-10T07:30:00Z", 1710055800000, -5},
        {{2024, 3, 10, 3, 0}, "2024-03-10T07:00:00Z", 1710054000000, -4},
        {{2024, 3, 11, 9}, "2024-03-11T13:00:00Z", 1710162000000, -4},
        {{2024, 11, 2, 9}, "2024-11-02T13:00:00Z", 1730552400000, -4},
        // 01:30 comes twice that night: the first time.
        {{2024, 11, 3, 1, 30}, "2024-11-03T05:30:00Z", 1730611800000, -4},
        {{2024, 11, 3, 2, 30}, "2024-11-03T07:30:00Z", 1730619000000, -5},
        {{2024, 11, 4, 9}, "2024-11-04T14:00:00Z", 1730728800000, -5},
        {{2024, 12, 31, 22, 30}, "2025-01-01T03:30:00Z", 1735702200000, -5},
    };
    for (const Instant& c : cases) {
        SCOPED_TRACE(c.local.isoformat());
        EXPECT_EQ(utc_text(c.local), c.utc);
        EXPECT_EQ(epoch_ms(c.local), c.ms);
        EXPECT_EQ(connectors::values::utc_offset(c.local), Duration::from_hours(c.offset_hours));
    }
    EXPECT_EQ(epoch_ms({1970, 1, 1, 0, 0, 1, 999900}) - epoch_ms({1970, 1, 1}), 1999)
        << "a fraction of a millisecond is cut off";
}

TEST(Values, ElapsedTimeCountsTheChangeOfOffset) {
    qb_test::TzScope tz("Europe/Berlin");
    using connectors::values::elapsed;
    const std::vector<std::tuple<LocalDateTime, LocalDateTime, Duration>> cases = {
        {{2024, 6, 3, 9}, {2024, 6, 3, 17, 30}, Duration::of({.hours = 8.5})},
        {{2024, 3, 31, 1}, {2024, 3, 31, 4}, Duration::from_hours(2)},
        {{2024, 10, 27, 1}, {2024, 10, 27, 4}, Duration::from_hours(4)},
        {{2024, 3, 30, 22}, {2024, 4, 1, 6}, Duration::from_hours(31)},
        {{2024, 10, 27, 4}, {2024, 10, 27, 1}, -Duration::from_hours(4)},
        {{2024, 6, 3, 9, 0, 0, 250000}, {2024, 6, 3, 9, 1, 30, 750000}, Duration(0, 90, 500000)},
    };
    for (const auto& [start, end, length] : cases) {
        EXPECT_EQ(elapsed(start, end), length) << start << " to " << end;
    }
}

}  // namespace
