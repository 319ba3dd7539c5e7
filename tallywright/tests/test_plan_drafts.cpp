// The day plan's working state and its drafts from suggestion runs.
#include "plan_fixture.hpp"

namespace tallywright_test {
namespace {

TEST_F(DayPlanTest, ConfidentRunsBecomeDraftsInSuggestionOrder) {
    set_prefs([](Json& prefs) { prefs["sticky_phases"] = {{"24-017", "CD"}}; });
    TimeBlock own_phase = matched("11:00", "11:30", P2, 0.9, "Pier Hall - Sections.dwg - AutoCAD");
    own_phase.phase = "DD";
    own_phase.match_reason = "";
    TimeBlock first = matched("09:06", "09:30", P1, 0.9, "24-017 Harbor Library - Plans");
    first.activity_mix = Json::array({{{"app", "Revit.exe"},
                                       {"title", "x"},
                                       {"file_path", "C:\\P\\Level 2.rvt"},
                                       {"percent", 100}}});
    save_blocks({own_phase, first, overhead("13:00", "13:30", "Admin"),
                 overhead("14:00", "14:30", "admin")});  // not the firm's spelling: skipped
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.drafts.size(), 3U);
    // The suggestions follow the blocks sorted by start; a draft keeps the suggestion's order.
    EXPECT_EQ(plan.drafts[0].dump(), Json({{"id", "t-0906"},
                                           {"start", "09:06"},
                                           {"end", "09:30"},
                                           {"project_number", "24-017"},
                                           {"non_project_category", nullptr},
                                           {"phase", "CD"},
                                           {"note", "Level 2"},
                                           {"why", "Title names 24-017"}})
                                         .dump());
    EXPECT_EQ(plan.drafts[1]["phase"], "DD");
    EXPECT_EQ(plan.drafts[1]["why"], "Matched from your activity");
    EXPECT_EQ(plan.drafts[1]["note"], "Pier Hall");
    EXPECT_EQ(plan.drafts[2]["project_number"], nullptr);
    EXPECT_EQ(plan.drafts[2]["non_project_category"], "Admin");
    EXPECT_EQ(plan.drafts[2]["phase"], nullptr);
    EXPECT_EQ(ids_of(plan.questions), std::vector<std::string>{"t-1400"});
}

TEST_F(DayPlanTest, TheAskLevelSetsTheDraftThreshold) {
    save_blocks({matched("09:00", "09:30", P1, 0.8)});
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"all", 0}, {"most", 1}, {"few", 1}, {"unheard of", 1}};
    for (const auto& [name, drafts] : cases) {
        const std::string level = name;
        set_prefs([&level](Json& prefs) { prefs["inbox_ask_level"] = level; });
        EXPECT_EQ(plan_day().drafts.size(), drafts) << level;
    }
}

TEST_F(DayPlanTest, DraftsEndingAfterMidnightEndAt2400AndCoveredTimeIsNotDrafted) {
    TimeBlock late = matched("23:30", "+00:30", P1);
    save_blocks({matched("09:00", "09:20", P1), matched("09:20", "09:40", P1),
                 matched("09:40", "10:00", P1), late});
    save_entries({entry("09:20", "09:40", {.project = P2})});
    const tw::DayPlan plan = plan_day();
    EXPECT_EQ(ids_of(plan.drafts), (std::vector<std::string>{"t-0900", "t-0940", "t-2330"}));
    EXPECT_EQ(plan.drafts[2]["end"], "24:00");
}

// An away entry that runs six minutes into the afternoon's block leaves the rest of it to be
// drafted; one that leaves less than the shortest draft leaves nothing to ask about either.
TEST_F(DayPlanTest, TheRestOfABlockAnEntryCoversInPartIsDrafted) {
    save_blocks({matched("12:42", "14:00", P1)});
    save_entries({entry("12:00", "12:48", {.project = P2})});
    tw::DayPlan plan = plan_day();
    ASSERT_EQ(ids_of(plan.drafts), std::vector<std::string>{"t-1248"});
    EXPECT_EQ(plan.drafts[0]["end"], "14:00");
    EXPECT_EQ(plan.drafts[0]["project_number"], "24-017");
    EXPECT_TRUE(plan.questions.empty());

    save_entries({entry("12:00", "13:54", {.project = P2})});
    plan = plan_day();
    EXPECT_TRUE(plan.drafts.empty());
    EXPECT_TRUE(plan.questions.empty());
    EXPECT_TRUE(plan.auto_items.empty());
}

TEST_F(DayPlanTest, AnUnreadableReviewDocumentDoesNotStopThePlan) {
    save_blocks({matched("09:00", "09:30", P1)});
    qb_test::write_file(dk::path_for(DAY), "{ not json");
    EXPECT_EQ(plan_day().drafts.size(), 1U);
}

}  // namespace
}  // namespace tallywright_test
