// Working hours: the stored setting, and the default whenever the setting cannot be used.
#include <gtest/gtest.h>

#include "foundation/json.hpp"
#include "outside/work_hours.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace wh = outside::work_hours;
using foundation::Date;
using foundation::Json;

const Date MONDAY(2024, 3, 11);
const Date SATURDAY(2024, 3, 16);

class WorkHours : public testing::Test {
  protected:
    void SetUp() override { quillbrook_core::init(); }
    void TearDown() override { quillbrook_core::screenshot_memory::save_prefs(Json::object()); }
    static void store(const Json& setting) {
        quillbrook_core::screenshot_memory::save_prefs({{wh::PREF_KEY, setting}});
    }
};

TEST_F(WorkHours, WeekdaysFromSevenToSevenWhenNothingIsSet) {
    EXPECT_EQ(wh::minutes(MONDAY), wh::Minutes(420, 1140));
    EXPECT_EQ(wh::minutes(SATURDAY), std::nullopt);
}

TEST_F(WorkHours, TheStoredDaysAndHours) {
    store({{"days", {6, 7}}, {"start", "8:30"}, {"end", "24:00"}});
    EXPECT_EQ(wh::minutes(SATURDAY), wh::Minutes(510, 1440));
    EXPECT_EQ(wh::minutes(Date(2024, 3, 17)), wh::Minutes(510, 1440));
    EXPECT_EQ(wh::minutes(MONDAY), std::nullopt);
    store({{"days", Json::array()}, {"start", "08:00"}, {"end", "17:00"}});
    EXPECT_EQ(wh::minutes(MONDAY), std::nullopt);
}

TEST_F(WorkHours, AnUnusableSettingCountsAsTheDefault) {
    const Json bad[] = {
        "08:00-17:00",
        {{"days", {1}}, {"start", "17:00"}, {"end", "08:00"}},
        {{"days", {1}}, {"start", "8"}, {"end", "17:00"}},
        {{"days", {1}}, {"start", "08:60"}, {"end", "17:00"}},
        {{"days", {1}}, {"start", "08:00"}, {"end", "24:30"}},
        {{"days", {1}}, {"start", "08:00"}, {"end", "17:0x"}},
        {{"days", {0}}, {"start", "08:00"}, {"end", "17:00"}},
        {{"days", {true}}, {"start", "08:00"}, {"end", "17:00"}},
        {{"days", "weekdays"}, {"start", "08:00"}, {"end", "17:00"}},
        {{"start", "08:00"}, {"end", "17:00"}},
        // The values that read as no value.
        false,
        0,
        "",
        Json::object(),
        Json::array(),
    };
    for (const Json& setting : bad) {
        store(setting);
        EXPECT_EQ(wh::minutes(MONDAY), wh::Minutes(420, 1140)) << setting.dump();
        EXPECT_EQ(wh::minutes(SATURDAY), std::nullopt) << setting.dump();
    }
}

TEST_F(WorkHours, AMemberTheSettingDoesNotTakeIsLeftOutAndTheRestIsUsed) {
    store({{"days", {6}}, {"start", "09:00"}, {"end", "17:00"}, {"lunch", "12:00"}});
    EXPECT_EQ(wh::minutes(SATURDAY), wh::Minutes(540, 1020));
    const auto troubles = quillbrook_core::screenshot_memory::setting_troubles();
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].sentence.find(" holds \"lunch\": \"12:00\", which Quillbrook cannot use"),
              std::string::npos)
        << troubles[0].sentence;
}

TEST_F(WorkHours, AReplacedSourceAnswersUntilItIsRemoved) {
    wh::set_backend({.minutes = [](const Date&) { return wh::Minutes(1, 2); }});
    EXPECT_EQ(wh::minutes(SATURDAY), wh::Minutes(1, 2));
    wh::set_backend({});
    EXPECT_EQ(wh::minutes(SATURDAY), std::nullopt);
}

}  // namespace

namespace {

using foundation::LocalDateTime;

TEST_F(WorkHours, ASpanIsClippedToTheWorkingHoursOfItsStartsDate) {
    const auto on = [](const Date& date, int hour, int minute) {
        return LocalDateTime::combine(date, foundation::Time(hour, minute));
    };
    using Span = std::pair<LocalDateTime, LocalDateTime>;
    EXPECT_EQ(wh::inside(on(MONDAY, 6, 30), on(MONDAY, 8, 0)),
              Span(on(MONDAY, 7, 0), on(MONDAY, 8, 0)));
    EXPECT_EQ(wh::inside(on(MONDAY, 18, 0), on(Date(2024, 3, 12), 9, 0)),
              Span(on(MONDAY, 18, 0), on(MONDAY, 19, 0)));
    EXPECT_EQ(wh::inside(on(MONDAY, 9, 0), on(MONDAY, 9, 30)),
              Span(on(MONDAY, 9, 0), on(MONDAY, 9, 30)));
    EXPECT_EQ(wh::inside(on(MONDAY, 5, 0), on(MONDAY, 7, 0)), std::nullopt);  // touching
    EXPECT_EQ(wh::inside(on(MONDAY, 19, 0), on(MONDAY, 22, 0)), std::nullopt);
    EXPECT_EQ(wh::inside(on(SATURDAY, 9, 0), on(SATURDAY, 10, 0)), std::nullopt);
}

// An absence as the moments it began and ended is clipped by the time that passed. On 25
// October 2026 Berlin's clock shows 02:00 to 03:00 twice: a return at 02:10 winter time is
// after a start at 02:45 summer time, and a working day that ends at 02:30 ends at its first
// showing.
TEST_F(WorkHours, AnAbsenceOfMomentsIsClippedByTheTimeThatPassed) {
    qb_test::TzScope tz("Europe/Berlin");
    store({{"days", {7}}, {"start", "1:00"}, {"end", "24:00"}});
    using foundation::LocalInstant;
    const auto utc = [](int hour, int minute, int day = 25) {
        return LocalInstant::from_utc(LocalDateTime(2026, 10, day, hour, minute));
    };
    using Span = std::pair<LocalInstant, LocalInstant>;
    EXPECT_EQ(wh::inside(utc(0, 45), utc(1, 10)), Span(utc(0, 45), utc(1, 10)));
    EXPECT_EQ(wh::inside(utc(22, 0, 24), utc(22, 30, 24)), std::nullopt);  // 00:00 to 00:30
    EXPECT_EQ(wh::inside(utc(22, 30, 24), utc(1, 10)), Span(utc(23, 0, 24), utc(1, 10)));
    store({{"days", {7}}, {"start", "2:00"}, {"end", "2:30"}});
    EXPECT_EQ(wh::inside(utc(0, 10), utc(1, 20)), Span(utc(0, 10), utc(0, 30)));
    EXPECT_EQ(wh::inside(utc(0, 40), utc(1, 20)), std::nullopt);
}

}  // namespace
