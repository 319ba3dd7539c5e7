// The built-in activities read the team settings and the saved entries; a backend replaces them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/clock.hpp"
#include "foundation/json.hpp"
#include "outside/activities.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace {

namespace fs = std::filesystem;
namespace activities = outside::activities;
namespace tb = quillbrook_core::time_blocks;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::project_data::Project;

class ActivitiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::create_directories(tb::LOG_DIR);
        quillbrook_core::screenshot_memory::save_prefs(Json::object());
        activities::set_backend({});
    }
    void TearDown() override { activities::set_backend({}); }

    // Saves one entry of today with the activity, at the given hour.
    static void save(int hour, const std::optional<std::string>& project,
                     const std::optional<std::string>& phase,
                     const std::optional<std::string>& overhead, const std::string& activity) {
        const foundation::Date today = foundation::clock::today();
        const LocalDateTime start = LocalDateTime::combine(today, foundation::Time(hour));
        tb::TimeEntry entry{.start = start, .end = start + foundation::Duration::from_hours(1)};
        if (project) {
            entry.project = Project{.number = *project, .name = *project};
        }
        entry.phase = phase;
        entry.overhead = overhead;
        entry.extra["activity"] = activity;
        std::vector<tb::TimeEntry> day = tb::load_entries_for_date(today);
        std::set<std::string> loaded;
        for (const tb::TimeEntry& kept : day) {
            loaded.insert(kept.entry_id);
        }
        day.push_back(entry);
        tb::save_entries_for_date(today, day, loaded);
    }
};

TEST_F(ActivitiesTest, TheListAndPolicyComeFromTheSettings) {
    EXPECT_TRUE(activities::available().empty());
    EXPECT_FALSE(activities::required());
    quillbrook_core::screenshot_memory::save_prefs(
        {{"firm_activities", {"Design", " Site visit "}}, {"activity_policy", "required"}});
    EXPECT_EQ(activities::available(), (std::vector<std::string>{"Design", "Site visit"}));
    EXPECT_TRUE(activities::required());
}

TEST_F(ActivitiesTest, RememberedIsTheLatestSavedEntryWithTheSameProjectPhaseAndCategory) {
    qb_test::FakeClockScope clock;
    EXPECT_EQ(activities::remembered("2107", std::nullopt, std::nullopt), std::nullopt);
    save(9, "2107", std::nullopt, std::nullopt, "Design");
    save(11, "2107", std::nullopt, std::nullopt, "Drafting");
    save(13, "2107", "CD", std::nullopt, "Site visit");
    save(14, std::nullopt, std::nullopt, "Admin", "Filing");
    EXPECT_EQ(activities::remembered("2107", std::nullopt, std::nullopt), "Drafting");
    EXPECT_EQ(activities::remembered("2107", "CD", std::nullopt), "Site visit");
    EXPECT_EQ(activities::remembered(std::nullopt, std::nullopt, "Admin"), "Filing");
    EXPECT_EQ(activities::remembered("2108", std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(ActivitiesTest, SetOnPutsTheActivityOnTheSavedRowAndNoneTakesItOff) {
    qb_test::FakeClockScope clock;
    const foundation::Date today = foundation::clock::today();
    const LocalDateTime nine = LocalDateTime::combine(today, foundation::Time(9));
    tb::TimeEntry entry{.start = nine, .end = nine + foundation::Duration::from_hours(1)};
    entry.project = Project{.number = "2107", .name = "Harbor"};
    entry.extra["inbox_item"] = "t-0900";
    activities::set_on(entry, "Design");
    tb::save_entries_for_date(today, {entry}, {});
    const Json row = tb::read_entry_rows(today)[0];
    EXPECT_EQ(row["activity"], "Design");
    EXPECT_EQ(row["inbox_item"], "t-0900");
    EXPECT_EQ(activities::remembered("2107", std::nullopt, std::nullopt), "Design");

    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        tb::TimeEntry bare = entry;
        activities::set_on(bare, none);
        EXPECT_FALSE(bare.extra.contains("activity"));
        EXPECT_EQ(bare.extra["inbox_item"], "t-0900");
    }
}

TEST_F(ActivitiesTest, ABackendReplacesTheAnswersUntilReset) {
    activities::set_backend({.available = [] { return std::vector<std::string>{"Meeting"}; },
                             .required = [] { return true; },
                             .remembered =
                                 [](const auto& project, const auto&, const auto&) {
                                     return project ? std::optional<std::string>("Design")
                                                    : std::nullopt;
                                 }});
    EXPECT_EQ(activities::available(), (std::vector<std::string>{"Meeting"}));
    EXPECT_TRUE(activities::required());
    EXPECT_EQ(activities::remembered("1", std::nullopt, std::nullopt), "Design");
    activities::set_backend({});
    EXPECT_TRUE(activities::available().empty());
    EXPECT_FALSE(activities::required());
}

}  // namespace
