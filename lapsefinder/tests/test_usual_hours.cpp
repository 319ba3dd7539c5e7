// The activity log reader, day spans and their cache, and the usual hours of like days.
#include "finder_fixture.hpp"

#include <cstdio>
#include <string>

namespace lapsefinder_test {
namespace {

using UsualHours = FinderTest;

TEST_F(UsualHours, SamplesOfTheLog) {
    write_log(Json::parse(R"([
        {"timestamp": "2024-03-14T09:00:30", "type": "active"},
        {"timestamp": "2024-03-14T09:00:00"},
        {"timestamp": "2024-03-14T09:00:30", "type": "idle"},
        {"timestamp": "2024-03-14T09:01:00", "type": "away"},
        {"timestamp": "2024-03-14T09:01:30+01:00", "type": "idle"},
        {"timestamp": 1710403200, "type": "active"},
        {"type": "active"},
        "sample",
        {"timestamp": "not a time"}
    ])"));
    EXPECT_EQ(lf::_samples(DAY), (std::vector<lf::Sample>{{at("09:00"), true},
                                                          {at("09:00:30"), false},
                                                          {at("09:00:30"), true},
                                                          {at("09:01"), true}}));
    qb_test::write_file(activity_log(), R"({"timestamp": "2024-03-14T09:00:00"})");
    EXPECT_TRUE(lf::_samples(DAY).empty());
    qb_test::write_file(activity_log(), "[{\"timestamp\": ");
    EXPECT_TRUE(lf::_samples(DAY).empty());
    EXPECT_TRUE(lf::_samples(DAY - Duration(1)).empty());
}

TEST_F(UsualHours, DaySpansNeedAnHourOfActiveSamplesAndAreCached) {
    // 119 active samples and idle ones around them: no span, and that is cached.
    write_log(joined({samples("07:00", "08:00", DAY, "idle"), samples("08:59:59", "09:59:29"),
                      samples("18:00", "18:30", DAY, "idle")}));
    Json cache = lf::_load_cache();
    EXPECT_EQ(lf::_day_span(DAY, cache), std::nullopt);
    ASSERT_TRUE(cache["days"].contains("2024-03-14"));
    EXPECT_TRUE(cache["days"]["2024-03-14"]["span"].is_null());
    // 120: the span, seconds dropped.
    write_log(samples("08:59:59", "09:59:59"));
    EXPECT_EQ(lf::_day_span(DAY, cache), (lf::Hours{539, 599}));
    const Json key = cache["days"]["2024-03-14"]["key"];
    ASSERT_TRUE(key.is_array());
    EXPECT_TRUE(key[1].is_number_integer());
    EXPECT_GT(key[1].get<std::int64_t>(), std::int64_t{1'700'000'000} * 1'000'000'000);
    // An unchanged log is not read again: the cached span stands.
    cache["days"]["2024-03-14"]["span"] = Json::array({1, 2});
    EXPECT_EQ(lf::_day_span(DAY, cache), (lf::Hours{1, 2}));
    // No log: none, and the cache is not touched.
    const Json before = cache;
    EXPECT_EQ(lf::_day_span(DAY - Duration(3), cache), std::nullopt);
    EXPECT_EQ(cache, before);
}

// Spans [first, last] on the weekdays before DAY, nearest first.
void write_spans(const std::vector<lf::Hours>& spans) {
    Date d = DAY;
    for (const lf::Hours& span : spans) {
        do {
            d = d - Duration(1);
        } while (d.weekday() >= 5);
        const auto clock = [](int m) {
            char hm[16];
            std::snprintf(hm, sizeof hm, "%02d:%02d", m / 60, m % 60);
            return std::string(hm);
        };
        // The first minute, an hour of activity, the last minute.
        write_log(joined({samples(clock(span.first), clock(span.first + 60), d),
                          samples(clock(span.second), clock(span.second) + ":30", d)}),
                  d);
    }
}

TEST_F(UsualHours, MediansOfLikeDays) {
    write_spans({{480, 960}, {490, 970}});
    EXPECT_EQ(lf::usual_hours(DAY), std::nullopt);  // two days are too few
    write_spans({{480, 960}, {490, 970}, {500, 980}, {510, 990}});
    EXPECT_EQ(lf::usual_hours(DAY), (lf::Hours{495, 975}));
    write_spans({{480, 960}, {480, 960}, {481, 961}, {481, 961}});
    EXPECT_EQ(lf::usual_hours(DAY), (lf::Hours{480, 960}));  // 480.5 loses its fraction
    // Three days, lo and hi from different days.
    for (const auto& item : fs::directory_iterator(tb::LOG_DIR)) {
        fs::remove(item.path());
    }
    write_spans({{470, 900}, {480, 990}, {600, 910}});
    EXPECT_EQ(lf::usual_hours(DAY), (lf::Hours{480, 910}));
    // A weekend day looks only at weekend days.
    EXPECT_EQ(lf::usual_hours(Date(2024, 3, 16)), std::nullopt);
    for (const Date& d : {Date(2024, 3, 9), Date(2024, 3, 10), Date(2024, 3, 3)}) {
        write_log(samples("10:00", "11:00", d), d);
    }
    EXPECT_EQ(lf::usual_hours(Date(2024, 3, 16)), (lf::Hours{600, 659}));
    // The date itself is never looked at, and without a cache given nothing is saved.
    EXPECT_FALSE(fs::exists(lf::CACHE_PATH()));
}

TEST_F(UsualHours, OneLookupPerDayUnderAGivenCache) {
    write_spans({{480, 960}, {490, 970}, {500, 980}});
    Json cache = lf::_load_cache();
    EXPECT_EQ(lf::usual_hours(DAY, &cache), (lf::Hours{490, 970}));
    // The weekdays among the 28 days before, those with a log.
    EXPECT_EQ(cache["days"].size(), 3u);
    lf::_save_cache(cache);
    EXPECT_EQ(lf::_load_cache(), cache);
}

TEST_F(UsualHours, TheCacheFile) {
    EXPECT_EQ(lf::_load_cache(), (Json{{"version", 4}}));
    // One line, Python's separators, the members in the order added; the folder is made.
    fs::remove_all(sm::STATE_ROOT);
    Json cache{{"version", 4}};
    cache["days"]["2024-03-13"] = {{"key", {12, 1710400000123456789}}, {"span", nullptr}};
    cache["days"]["2024-03-12"] = {{"key", {34, 1710400000000000001}}, {"span", {480, 990}}};
    lf::_save_cache(cache);
    EXPECT_EQ(
        qb_test::read_file(lf::CACHE_PATH()),
        R"({"version": 4, "days": {"2024-03-13": {"key": [12, 1710400000123456789], )"
        R"("span": null}, "2024-03-12": {"key": [34, 1710400000000000001], "span": [480, 990]}}})");
    EXPECT_EQ(lf::_load_cache(), cache);

    for (const char* text : {R"({"version": 3, "days": {}})", "not json", "[4]", "\xFF"}) {
        qb_test::write_file(lf::CACHE_PATH(), text);
        EXPECT_EQ(lf::_load_cache(), (Json{{"version", 4}})) << text;
    }
}

TEST_F(UsualHours, ADamagedCacheIsRebuiltNotKept) {
    write_spans({{480, 960}, {490, 970}, {500, 980}});
    qb_test::write_file(lf::CACHE_PATH(), R"({"version": 4, "days": {"2024-03-13": "gone", )"
                                          R"("2024-03-12": {"key": "x", "span": [1, 2]}, )"
                                          R"("2024-03-11": {"key": [1, 2], "span": "x"}, )"
                                          R"("2024-02-01": {"key": [5, 6], "span": [7, 8]}}})");
    Json cache = lf::_load_cache();
    EXPECT_EQ(cache["days"], (Json{{"2024-02-01", {{"key", {5, 6}}, {"span", {7, 8}}}}}));
    EXPECT_EQ(lf::usual_hours(DAY, &cache), (lf::Hours{490, 970}));
    // An entry damaged in memory is looked up again, not trusted.
    cache["days"]["2024-03-13"] = Json::array();
    EXPECT_EQ(lf::usual_hours(DAY, &cache), (lf::Hours{490, 970}));
    qb_test::write_file(lf::CACHE_PATH(), R"({"version": 4, "days": []})");
    EXPECT_EQ(lf::_load_cache(), (Json{{"version", 4}}));
}

}  // namespace
}  // namespace lapsefinder_test
