// The time block record: durations and their text, the stored form and reading it back.
#include "blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

using foundation::ValueError;

tb::TimeBlock lasting(double seconds) {
    return tb::TimeBlock{.start = at(9, 0),
                         .end = at(9, 0) + Duration::from_seconds(seconds),
                         .app = "acad.exe",
                         .title = "Plan",
                         .is_idle = false};
}

TEST(TimeBlockRecord, DurationsAndTheirText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0m"},
        {30, "0m"},
        {90, "2m"},  // 1.5 minutes: half to even
        {150, "2m"},
        {59 * 60, "59m"},
        {59 * 60 + 30, "60m"},
        {60 * 60, "1h"},
        {60 * 60 + 54, "1h"},
        {119.99 * 60, "1h 59m"},
        {125 * 60, "2h 5m"},
        {61 * 60 + 59, "1h 1m"},  // seconds are cut above an hour
        {-90, "-2m"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(lasting(seconds).display_duration(), text) << seconds << " s";
    }
    EXPECT_DOUBLE_EQ(lasting(90).duration_minutes(), 1.5);
    EXPECT_DOUBLE_EQ(lasting(5400).duration_hours(), 1.5);
    EXPECT_DOUBLE_EQ(lasting(-90).duration_minutes(), -1.5);
    EXPECT_DOUBLE_EQ(lasting(0.25).duration_minutes() * 60, 0.25);
}

TEST(TimeBlockRecord, TheStoredFormHasItsKeysInOrderAndTheProjectFlattened) {
    tb::TimeBlock b{.start = LocalDateTime(2024, 3, 15, 9, 30, 0, 250000),
                    .end = at(10, 0),
                    .app = "acad.exe",
                    .title = "Site Plan.dwg",
                    .is_idle = false};
    // Set out of order on purpose.
    b.activity_mix = Json::array({{{"app", "acad.exe"},
                                   {"title", "Site Plan.dwg"},
                                   {"file_path", ""},
                                   {"seconds", 1800.0},
                                   {"percent", 100.0}}});
    b.engagement_percent = 83;
    b.match_reason = "Title names 2301";
    b.confidence = 0.8;
    b.overhead = std::nullopt;
    b.phase = "CD";
    b.project = Project{.number = "2301", .name = "Harbour Hall", .status = "Active"};
    b._activity_weights = tb::ActivityWeights{{{"acad.exe", "Site Plan.dwg", ""}, 1800.0}};

    EXPECT_EQ(foundation::write_json(b.to_dict()),
              R"({"start": "2024-03-15T09:30:00.250000", "end": "2024-03-15T10:00:00", )"
              R"("app": "acad.exe", "title": "Site Plan.dwg", "is_idle": false, "is_gap": false, )"
              R"("project_number": "2301", "project_name": "Harbour Hall", )"
              R"("project_status": "Active", "phase": "CD", "overhead": null, "confidence": 0.8, )"
              R"("match_reason": "Title names 2301", "engagement_percent": 83, )"
              R"("activity_mix": [{"app": "acad.exe", "title": "Site Plan.dwg", "file_path": "", )"
              R"("seconds": 1800.0, "percent": 100.0}]})");

    const std::vector<Project> listed = {Project{.number = "2301", .name = "Harbour Hall (new)"}};
    const tb::TimeBlock back = tb::TimeBlock::from_dict(b.to_dict(), listed);
    EXPECT_EQ(back.start, b.start);
    EXPECT_EQ(back.project->name, "Harbour Hall (new)");  // the listed record, not the stored copy
    EXPECT_EQ(back.activity_mix, b.activity_mix);
    EXPECT_EQ(back.engagement_percent, 83);
    EXPECT_EQ(back.phase, "CD");
    EXPECT_FALSE(back._activity_weights.has_value());

    b.project.reset();
    const Json bare = b.to_dict();
    EXPECT_TRUE(bare["project_number"].is_null());
    EXPECT_TRUE(bare["project_name"].is_null());
    EXPECT_TRUE(bare["project_status"].is_null());
    EXPECT_FALSE(tb::TimeBlock::from_dict(bare, listed).project.has_value());
}

TEST(TimeBlockRecord, AnAmbiguousBlockStoresItsCandidatesLast) {
    tb::TimeBlock b = lasting(360);
    b.confidence = 0.45;
    b.match_reason = "Ambiguous (riverside): 24017, 24-017";
    b.candidates = {"24017", "24-017"};
    const Json d = b.to_dict();
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(std::prev(d.end()).key(), "candidates");
    EXPECT_EQ(d["candidates"], Json::array({"24017", "24-017"}));
    EXPECT_EQ(tb::TimeBlock::from_dict(d, {}).candidates, b.candidates);

    Json unset = d;
    unset["candidates"] = nullptr;
    EXPECT_TRUE(tb::TimeBlock::from_dict(unset, {}).candidates.empty());
    // A list of every tied project reads as the first ones a question can offer.
    Json all = d;
    all["candidates"] = {"24017", "24-017", "24-170", "24-171", "24-172"};
    EXPECT_EQ(tb::TimeBlock::from_dict(all, {}).candidates,
              (std::vector<std::string>{"24017", "24-017", "24-170", "24-171"}));
    for (const Json& wrong :
         {Json("24017"), Json::array({24017}), Json::array({"1", "2", "3", "4", "5", 6})}) {
        Json bad = d;
        bad["candidates"] = wrong;
        EXPECT_THROW(tb::TimeBlock::from_dict(bad, {}), ValueError) << wrong.dump();
    }
}

TEST(TimeBlockRecord, AStoredFormWithOnlyItsTimesReadsWithTheDefaults) {
    const tb::TimeBlock b = tb::TimeBlock::from_dict(
        {{"start", "2024-03-15T09:00:00"}, {"end", "2024-03-15T09:06:00"}}, {});
    EXPECT_EQ(b.app, "");
    EXPECT_EQ(b.title, "");
    EXPECT_FALSE(b.is_idle);
    EXPECT_FALSE(b.is_gap);
    EXPECT_FALSE(b.project || b.phase || b.overhead || b.engagement_percent);
    EXPECT_EQ(b.confidence, 0.0);
    EXPECT_EQ(b.match_reason, "");
    EXPECT_EQ(b.activity_mix, Json::array());

    Json null_mix = {{"start", "2024-03-15T09:00:00"},
                     {"end", "2024-03-15T09:06:00"},
                     {"activity_mix", nullptr},
                     {"engagement_percent", nullptr}};
    EXPECT_EQ(tb::TimeBlock::from_dict(null_mix).activity_mix, Json::array());
}

TEST(TimeBlockRecord, StoredProjectsResolveAgainstTheList) {
    const std::vector<Project> listed = {
        Project{.number = "2301", .name = "First"},
        Project{.number = "2301", .name = "Second"},
    };
    struct Case {
        Json stored;  // project keys of the stored form
        std::optional<std::string> number, name, status;
    };
    const std::vector<Case> cases = {
        {{{"project_number", "2301"}}, "2301", "First", "Active"},
        {{{"project_number", "9999"}}, "9999", "Legacy Project 9999", "Inactive"},
        {{{"project_number", "9999"}, {"project_name", "Old Hall"}, {"project_status", "Active"}},
         "9999",
         "Old Hall",
         "Active"},
        {{{"project_number", " 2301"}}, " 2301", "Legacy Project  2301", "Inactive"},
        {{{"project_number", ""}, {"project_name", "Ignored"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {{{"project_number", nullptr}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Json d = c.stored;
        d["start"] = "2024-03-15T09:00:00";
        d["end"] = "2024-03-15T09:06:00";
        const tb::TimeBlock b = tb::TimeBlock::from_dict(d, listed);
        ASSERT_EQ(b.project.has_value(), c.number.has_value()) << d.dump();
        if (b.project) {
            EXPECT_EQ(b.project->number, *c.number);
            EXPECT_EQ(b.project->name, *c.name);
            EXPECT_EQ(b.project->status, *c.status);
        }
    }
}

TEST(TimeBlockRecord, ReadingRefusesWhatIsNoStoredBlock) {
    const Json times = {{"start", "2024-03-15T09:00:00"}, {"end", "2024-03-15T09:06:00"}};
    const auto with = [&](const std::string& key, Json value) {
        Json d = times;
        d[key] = std::move(value);
        return d;
    };
    const std::vector<Json> refused = {
        Json::array(),
        {{"start", "2024-03-15T09:00:00"}},
        with("end", "yesterday"),
        with("end", 1710493560),
        with("start", "2024-03-15T09:00:00+01:00"),  // a zoned time is no local time
        with("is_idle", "yes"),
        with("confidence", "high"),
        with("engagement_percent", 62.5),
        with("activity_mix", Json::object()),
        with("app", nullptr),
    };
    for (const Json& d : refused) {
        EXPECT_THROW(tb::TimeBlock::from_dict(d, {}), ValueError) << d.dump();
    }
    // Without a list only a stored project cannot be read.
    EXPECT_THROW(tb::TimeBlock::from_dict(with("project_number", "2301")), ValueError);
    EXPECT_NO_THROW(tb::TimeBlock::from_dict(with("project_number", "")));
}

}  // namespace
}  // namespace time_blocks_test
