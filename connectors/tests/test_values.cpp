// The values connectors send, as tables: reply members as text, strict identifiers, the id of a
// new record, the user's label, hours to four places and whole minutes half to even, the zone's
// offset in whole minutes under several zones, and local wall times as instants through both
// daylight-saving changes of a zone that has them (the hour skipped, the hour repeated), never
// by a fixed offset; records sent back and ids in batches.
#include <gtest/gtest.h>

#include <limits>

#include "connectors/base/records.hpp"
#include "connectors/values.hpp"
#include "foundation/errors.hpp"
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
    EXPECT_EQ(connectors::values::joined_texts(row, {"name", "zero", "id"}), "Tower 1234567");
    EXPECT_EQ(connectors::values::object_of({{"a", {{"b", 1}}}}, "a"), (Json{{"b", 1}}));
    for (const Json& other : {Json(nullptr), Json("x"), Json::array()}) {
        EXPECT_EQ(connectors::values::object_of({{"a", other}}, "a"), Json::object());
    }
    const Json lists = {{"list", {1, {{"a", 1}}, "x"}}, {"map", {{"b", 2}}}};
    ASSERT_EQ(connectors::values::objects_at(lists, "list").size(), 1u);
    EXPECT_EQ(*connectors::values::objects_at(lists, "list")[0], (Json{{"a", 1}}));
    EXPECT_TRUE(connectors::values::objects_at(lists, "map").empty());
    EXPECT_TRUE(connectors::values::objects_at(lists, "absent").empty());
    EXPECT_TRUE(connectors::values::objects(nullptr).empty());
    EXPECT_EQ(connectors::values::joined_texts({{"first", "Dav"}, {"last", ""}, {"other", "x"}},
                                               {"first", "last"}),
              "Dav");
    EXPECT_EQ(
        connectors::values::joined_texts({{"first", "Dav"}, {"last", "Lee"}}, {"first", "last"}),
        "Dav Lee");
}

TEST(Values, ListsAndValuesAreReadLeniently) {
    using connectors::values::at;
    using connectors::values::objects;
    const Json reply = Json::parse(R"({"list": [1, {"a": 1}, "x", null, {"b": 2}],
        "object": {"c": 3}})");
    EXPECT_TRUE(at(Json::array({1}), "id").is_null());
    EXPECT_EQ(objects(at(reply, "list")).size(), 2u);
    EXPECT_TRUE(objects(at(reply, "object")).empty());
    EXPECT_EQ(connectors::values::object_or_empty(at(reply, "list")), Json::object());
    EXPECT_EQ(connectors::values::object_or_empty(at(reply, "object")), (Json{{"c", 3}}));
    EXPECT_EQ(connectors::values::text_of(Json(42)), "42");
    EXPECT_EQ(connectors::values::text_of(Json(0)), "");
    EXPECT_TRUE(at(reply, "absent").is_null());
    EXPECT_EQ(at(Json{{"zero", 0}}, "zero"), 0);
    EXPECT_EQ(connectors::values::object_copies(at(reply, "list")),
              (std::vector<Json>{{{"a", 1}}, {{"b", 2}}}));
    EXPECT_TRUE(connectors::values::object_copies(reply).empty()) << "an object is no list";
    EXPECT_TRUE(connectors::values::object_copies(nullptr).empty());
}

TEST(Values, IdentifiersAreReadStrictly) {
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"123", 123},
        {" 42\n", 42},
        {"-7", -7},
        {"0", 0},
        {"", {}},
        {"-", {}},
        {"+5", {}},
        {"12abc", {}},
        {"1.5", {}},
        {"1_000", {}},
        {"\u0663", {}},
        {"99999999999999999999", {}},
        {"1 2", {}},
        {"0x10", {}},
        {"9223372036854775807", INT64_MAX},
        {"007", 7},
        {"00123", 123},
        {"5 ", 5},
        {"9223372036854775808", {}},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(strict_int(text), number) << "'" << text << "'";
    }
    EXPECT_EQ(connectors::values::whole_number(" 7 "), 7);
    try {
        connectors::values::whole_number("12abc");
        ADD_FAILURE();
    } catch (const foundation::ValueError& error) {
        EXPECT_STREQ(error.what(), "invalid literal for int() with base 10: '12abc'");
    }
}

TEST(Values, OnlyAWholeNonZeroNumberNamesANewRecord) {
    using connectors::values::numeric_id;
    using connectors::values::numeric_id_at;
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {42, "42"},
        {-17, "-17"},
        {"981", "981"},
        {" 0042 ", "42"},
        {0, std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {42.0, std::nullopt},
        {"abc", std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json{{"id", 1}}, std::nullopt},
        {18446744073709551615ULL, std::nullopt},
    };
    for (const auto& [value, id] : cases) {
        EXPECT_EQ(numeric_id(value), id) << foundation::write_json(value);
        EXPECT_EQ(numeric_id_at(Json{{"id", value}}, "id"), id);
    }
    EXPECT_EQ(numeric_id_at(Json::object(), "id"), std::nullopt);
    EXPECT_EQ(numeric_id_at(nullptr, "id"), std::nullopt);
}

TEST(Values, ARecordIdIsReadInItsServicesFormOnly) {
    using connectors::values::IdForm;
    using connectors::values::record_id;
    const Json huge = foundation::parse_json("123456789012345678901234567890");
    const Json infinite = foundation::parse_json("1e400");
    struct Case {
        Json value;
        std::optional<std::string> integer, digits, text;
    };
    const std::optional<std::string> none;
    const std::vector<Case> cases = {
        // A number where the service writes a text of digits is none: QuickBooks' "Id": 7 in
        // place of "1001" names no record of ours.
        {1001, "1001", none, none},
        {Json(std::uint64_t{9223372036854775807ULL}), "9223372036854775807", none, none},
        {Json(std::uint64_t{9223372036854775808ULL}), none, none, none},
        {"1001", none, "1001", "1001"},
        {"x1001", none, none, "x1001"},
        {"5f3c9a", none, none, "5f3c9a"},
        {"0", none, none, "0"},
        {"-5", none, none, "-5"},
        {"00123", none, "00123", "00123"},
        {" 12", none, none, " 12"},
        {0, none, none, none},
        {-1, none, none, none},
        {1234.5, none, none, none},
        {1001.0, none, none, none},
        {1.2e29, none, none, none},
        {huge, none, none, none},
        {infinite, none, none, none},
        {"", none, none, none},
        {"   ", none, none, none},
        {std::string("a\nb"), none, none, none},
        {std::string(201, 'a'), none, none, none},
        {std::string(200, '7'), none, none, std::string(200, '7')},
        {nullptr, none, none, none},
        {true, none, none, none},
        {Json::array({1001}), none, none, none},
        {Json{{"id", 1001}}, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(record_id(c.value, IdForm::integer), c.integer);
        EXPECT_EQ(record_id(c.value, IdForm::digits), c.digits);
        EXPECT_EQ(record_id(c.value, IdForm::text), c.text);
    }
    EXPECT_EQ(connectors::values::record_id_at(Json::object(), "id", IdForm::text), none);
    EXPECT_EQ(connectors::values::record_id_at(nullptr, "id", IdForm::text), none);

    // A create's reply without one: refused, and the record may be there all the same.
    try {
        connectors::values::new_record_id({{"id", -1}}, "id", "Harvest", IdForm::integer);
        ADD_FAILURE() << "an id of -1 was taken";
    } catch (const connectors::base::ConnectorError& error) {
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Harvest didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
    EXPECT_EQ(connectors::values::new_record_id({{"id", 7}}, "id", "Harvest", IdForm::integer),
              "7");
}

TEST(Values, ASignedRecordIdIsAnyIntegerButZero) {
    using connectors::values::IdForm;
    using connectors::values::record_id;
    const std::optional<std::string> none;
    const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
        {1001, "1001"},
        {-17, "-17"},
        {Json(std::int64_t{INT64_MIN}), std::to_string(INT64_MIN)},
        {Json(std::uint64_t{9223372036854775808ULL}), none},
        {0, none},
        {-1.5, none},
        {-1e29, none},
        {"-17", none},
        {nullptr, none},
        {Json{{"id", -17}}, none},
    };
    for (const auto& [value, id] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(record_id(value, IdForm::signed_integer), id);
    }
}

TEST(Values, HoursReadBackOutOfRangeDoNotRead) {
    using connectors::values::minutes_read;
    EXPECT_EQ(minutes_read(1.5), 90);
    EXPECT_EQ(minutes_read(0.0), 0);
    EXPECT_EQ(minutes_read(0.375), 22);
    EXPECT_EQ(minutes_read(16666.0), 999960);
    EXPECT_EQ(minutes_read(16667.0), std::nullopt);
    for (const double wild :
         {-0.5, 9223372036854775807.0, 1e29, std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(minutes_read(wild), std::nullopt) << wild;
    }
}

TEST(Values, HoursToFourPlacesHalfToEvenOnTheBinaryValue) {
    const std::vector<std::pair<double, double>> cases = {
        {1.23456, 1.2346}, {0.03125, 0.0312}, {0.03135, 0.0314}, {0.1 + 0.2, 0.3},
        {2.5, 2.5},        {0.0, 0.0},        {7.99995, 8.0},    {1.00005, 1.0001},
    };
    for (const auto& [hours, sent] : cases) {
        EXPECT_EQ(connectors::values::hours4(hours), sent) << hours;
    }
}

TEST(Values, TheUserIsNamedByWhatIsKnown) {
    using connectors::values::user_label;
    EXPECT_EQ(user_label("Kim", "kim@example.com", "X user"), "Kim (kim@example.com)");
    EXPECT_EQ(user_label("Kim", "", "X user"), "Kim");
    EXPECT_EQ(user_label("", "kim@example.com", "X user"), "kim@example.com");
    EXPECT_EQ(user_label("", "", "X user"), "X user");
}

TEST(Values, HoursToFourPlacesTheirTextAndMinutes) {
    struct Case {
        double hours;
        double rounded;
        const char* text;
        std::int64_t minutes;
    };
    // Expected values are Python's round(h, 4), repr(round(h, 4)) and round(h * 60).
    const std::vector<Case> cases = {
        {0.03125, 0.0312, "0.0312", 2},  // half to even on the binary value
        {1.23456, 1.2346, "1.2346", 74},
        {2.0, 2.0, "2.0", 120},
        {0.25, 0.25, "0.25", 15},
        {24.0, 24.0, "24.0", 1440},
        {0.00005, 0.0001, "0.0001", 0},
        {1.0 / 3.0, 0.3333, "0.3333", 20},
        {0.1 + 0.2, 0.3, "0.3", 18},
        {0.375, 0.375, "0.375", 22},  // 22.5 minutes go to the even 22
        {0.125, 0.125, "0.125", 8},   // 7.5 to 8
        {1.0 / 120.0, 0.0083, "0.0083", 0},
        {3.0 / 120.0, 0.025, "0.025", 2},
        {0.0, 0.0, "0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(connectors::values::hours4(c.hours), c.rounded);
        EXPECT_EQ(connectors::values::hours_text(connectors::values::hours4(c.hours)), c.text);
        EXPECT_EQ(connectors::values::minutes_of(c.hours), c.minutes);
    }
}

TEST(Values, LocalTimesCarryTheOffsetOfTheirMoment) {
    struct Case {
        const char* zone;
        LocalDateTime local;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"Europe/Berlin", {2024, 3, 15, 9, 30, 0, 999999}, "2024-03-15T09:30:00+01:00"},
        {"Europe/Berlin", {2024, 7, 1, 12, 0, 5}, "2024-07-01T12:00:05+02:00"},
        {"Europe/Berlin", {2024, 10, 27, 1, 59, 59}, "2024-10-27T01:59:59+02:00"},
        {"Europe/Berlin", {2024, 10, 27, 3, 0, 0}, "2024-10-27T03:00:00+01:00"},
        // The hour skipped: the offset from before the change, the instant utc_text names.
        {"America/New_York", {2024, 3, 10, 2, 30}, "2024-03-10T02:30:00-05:00"},
        {"America/New_York", {2024, 1, 5, 23, 15}, "2024-01-05T23:15:00-05:00"},
        {"Asia/Kolkata", {2024, 1, 5, 8, 0}, "2024-01-05T08:00:00+05:30"},
        {"UTC", {2024, 1, 5, 8, 0}, "2024-01-05T08:00:00+00:00"},  // never "Z"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        qb_test::TzScope tz(c.zone);
        EXPECT_EQ(connectors::values::local_timestamp(c.local), c.text);
    }
}

TEST(Values, WholeMinutesHalfToEven) {
    using connectors::values::whole_minutes;
    const std::vector<std::pair<double, std::int64_t>> minutes = {
        {7.5, 8}, {22.5, 22}, {0.75, 1}, {0.5, 0}, {2.4999, 2}, {-0.5, 0}, {59940.4, 59940}};
    for (const auto& [in, out] : minutes) {
        EXPECT_EQ(whole_minutes(in), out) << in;
    }
    const std::vector<std::pair<int, std::int64_t>> spans = {{90, 2}, {150, 2},   {210, 4}, {20, 0},
                                                             {30, 0}, {5400, 90}, {-90, -2}};
    for (const auto& [seconds, out] : spans) {
        EXPECT_EQ(whole_minutes(Duration::from_seconds(seconds)), out) << seconds;
    }
}

TEST(Values, TheLocalOffsetInWholeMinutesRoundedDown) {
    using connectors::values::local_offset_minutes;
    constexpr double SUMMER = 1'714'550'400.0;  // 2024-05-01 08:00 UTC
    constexpr double WINTER = 1'704'096'000.0;  // 2024-01-01 08:00 UTC
    const std::vector<std::tuple<const char*, double, std::int64_t>> cases = {
        {"IST-5:30", SUMMER, 330},
        {"EST5", SUMMER, -300},
        {"UTC0", SUMMER, 0},
        {"XYZ0:00:30", SUMMER, -1},
        {"Europe/Berlin", SUMMER, 120},
        {"Europe/Berlin", WINTER, 60},
        {"America/St_Johns", WINTER, -210},
    };
    for (const auto& [zone, at, minutes] : cases) {
        qb_test::TzScope tz(zone);
        EXPECT_EQ(local_offset_minutes(at), minutes) << zone;
    }
    qb_test::TzScope tz("IST-5:30");
    const qb_test::FakeClockScope clock(SUMMER);
    EXPECT_EQ(local_offset_minutes(), 330) << "now, from the clock";
}

TEST(Values, RecordsSentBackAndIdsInBatches) {
    using connectors::values::batches;
    using connectors::values::laid_over;
    const Json stored = {{"Id", "7"}, {"SyncToken", "2"}, {"Hours", 1}};
    EXPECT_EQ(laid_over(stored, {{"Hours", 2}, {"Minutes", 5}}).dump(),
              R"({"Id":"7","SyncToken":"2","Hours":2,"Minutes":5})");
    EXPECT_EQ(laid_over(nullptr, {{"a", 1}}), (Json{{"a", 1}}));
    const std::vector<std::string> ids = {"1", "2", "3", "4", "5"};
    EXPECT_EQ(batches(ids, 2),
              (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}, {"5"}}));
    EXPECT_TRUE(batches({}, 2).empty());
    try {
        connectors::values::new_record_id({{"Id", ""}}, "Id", "QuickBooks");
        ADD_FAILURE() << "an empty id was taken";
    } catch (const connectors::base::ConnectorError& error) {
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "QuickBooks didn't return an id for the new entry.");
    }
    EXPECT_EQ(connectors::values::new_record_id({{"Id", 301}}, "Id", "QuickBooks"), "301");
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

}  // namespace
