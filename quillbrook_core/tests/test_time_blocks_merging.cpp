// Document names in window titles, the work-context test and the merging pass.
#include "blocks_fixture.hpp"
#include "time_blocks/internal.hpp"

namespace time_blocks_test {
namespace {

using tb::ActivityWeights;

TEST(DocumentNames, TheFirstDocumentNameOfATitleLowerCased) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Site Plan.rvt - Drafting", "site plan.rvt"},
        {"Drafting 2024 - [Level 1 Plan.rvt]", "level 1 plan.rvt"},
        {"Budget 2024.XLSX - Sheets", "budget 2024.xlsx"},
        {"Drafting - Site Plan.rvt", "drafting - site plan.rvt"},
        {"Report v2.1 final.pdf - Viewer", "1 final.pdf"},
        {"Book.xlsm", "book.xls"},
        {"Notes: Plan.pdf", " plan.pdf"},
        {"Größe Übersicht.Pdf", "größe übersicht.pdf"},
        {"Inbox - Mail", std::nullopt},
        {"notes.txt - Editor", std::nullopt},
        {"photo.jpeg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(tb::_extract_filename(title), name) << title;
    }
}

TEST(DocumentNames, ARunIsCutOnlyWhenTheWindowSwitchesDocuments) {
    struct Case {
        std::string a, b;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"Level 1 Plan.rvt - Drafting", "Level 2 Plan.rvt - Drafting", true},
        {"Inbox - Mail", "Sent Items - Mail", false},
        {"Plan.pdf", "Plan.pdf - Viewer", false},
        {"Untitled - Drafting", "Plan.rvt - Drafting", false},
        {"Plan.rvt - Drafting", "", false},
        {"", "Plan.rvt - Drafting", false},
        {"PLAN.RVT - Drafting", "plan.rvt - drafting", false},  // equal once normalised
        // The names come from the titles as given, so their blanks count.
        {"My  Plan.rvt - Drafting", "My Plan.rvt - Drafting 2", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tb::_title_changed_significantly(c.a, c.b), c.cut) << c.a << " / " << c.b;
    }
}

class Merging : public BlocksTest {};

TEST_F(Merging, TheWorkContextTest) {
    const Project p2301 = project("2301");
    const auto with_project = [](tb::TimeBlock b, const std::optional<Project>& p) {
        b.project = p;
        return b;
    };
    const auto with_phase = [](tb::TimeBlock b, std::string phase) {
        b.phase = std::move(phase);
        return b;
    };
    const auto with_overhead = [](tb::TimeBlock b, std::string overhead) {
        b.overhead = std::move(overhead);
        return b;
    };
    const tb::TimeBlock plan = block("10:00", "10:06", "acad.exe", "Site Plan.dwg - AutoCAD");
    struct Case {
        tb::TimeBlock a, b;
        bool same;
        std::string why;
    };
    const std::vector<Case> cases = {
        {gap("10:00", "10:06"), gap("10:06", "10:12"), true, "two gaps"},
        {block("10:00", "10:06", "x.exe", "X", true), block("10:06", "10:12", "", "", true), true,
         "two idle blocks, whatever they show"},
        {gap("10:00", "10:06"), block("10:06", "10:12", "", "", true), false, "gap beside idle"},
        {gap("10:00", "10:06"), plan, false, "gap beside work"},
        {plan, block("10:06", "10:12", "", "Site Plan.dwg - AutoCAD"), false, "no program"},
        {plan, block("10:06", "10:12", "ACAD.EXE", "  site plan.dwg -   autocad "), true,
         "case and white space"},
        {plan, block("10:06", "10:12", "revit.exe", "Site Plan.dwg - AutoCAD"), false,
         "another program"},
        {plan, block("10:06", "10:12", "acad.exe", "Drafting - Site Plan.dwg"), false,
         "the name takes the words before it along: drafting - site plan.dwg"},
        {plan, block("10:06", "10:12", "acad.exe", "[Site Plan.dwg] AutoCAD 2024"), true,
         "a bracket ends the name"},
        {block("10:00", "10:06", "acad.exe", "AutoCAD - [Site Plan.dwg]"),
         block("10:06", "10:12", "acad.exe", "Site Plan.dwg (read only)"), true,
         "one document, other words"},
        {plan, block("10:06", "10:12", "acad.exe", "AutoCAD"), false, "only one names a file"},
        {block("10:00", "10:06", "acad.exe", ""), block("10:06", "10:12", "acad.exe", " "), true,
         "both empty"},
        {block("10:00", "10:06", "acad.exe", ""), plan, false, "one empty title"},
        {with_project(plan, p2301), with_project(plan, p2301), true, "same project"},
        {with_project(plan, p2301), plan, false, "project and none"},
        {with_project(plan, p2301), with_project(plan, project("2417")), false, "two projects"},
        {with_phase(plan, "CD"), with_phase(plan, "DD"), false, "two phases"},
        {with_overhead(plan, "Admin"), plan, false, "overhead and none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tb::_same_work_context(c.a, c.b), c.same) << c.why;
    }
}

TEST_F(Merging, APauseOfAtMostOneSlotMerges) {
    const auto pair_at = [](const std::string& second_start) {
        std::vector<tb::TimeBlock> blocks = {
            block("10:00", "10:06", "EXCEL.EXE", "Budget.xlsx"),
            block(second_start, "10:30", "excel.exe", "budget.xlsx "),
        };
        return tb::_merge_consecutive_same_app(std::move(blocks)).size();
    };
    EXPECT_EQ(pair_at("10:12:00"), 1U);
    EXPECT_EQ(pair_at("10:12:01"), 2U);
    EXPECT_EQ(pair_at("10:03:00"), 1U);  // overlapping
    use_slot(5);
    EXPECT_EQ(pair_at("10:11:00"), 1U);
    EXPECT_EQ(pair_at("10:11:01"), 2U);

    EXPECT_TRUE(tb::_merge_consecutive_same_app({}).empty());
    EXPECT_EQ(tb::_merge_consecutive_same_app({gap("10:00", "10:01")}).size(), 1U);
}

TEST_F(Merging, AChainFoldsIntoItsFirstBlock) {
    std::vector<tb::TimeBlock> blocks = {
        block("10:00", "10:06", "acad.exe", "Plan.dwg"),
        block("10:12", "10:18", "acad.exe", "Plan.dwg"),
        block("10:24", "10:30", "acad.exe", "Plan.dwg"),
        gap("10:30", "10:40"),
        gap("10:46", "10:50"),
        block("10:50", "11:00", "", "", true),
        block("10:55", "10:58", "", "", true),  // inside the block before: the end goes back
    };
    const std::vector<tb::TimeBlock> merged = tb::_merge_consecutive_same_app(std::move(blocks));
    ASSERT_EQ(merged.size(), 3U);
    EXPECT_EQ(merged[0].start, at(10, 0));
    EXPECT_EQ(merged[0].end, at(10, 30));
    EXPECT_EQ(merged[0]._activity_weights,
              (ActivityWeights{{{"acad.exe", "Plan.dwg", ""}, 1080.0}}));  // pauses not counted
    EXPECT_EQ(merged[1].start, at(10, 30));
    EXPECT_EQ(merged[1].end, at(10, 50));
    EXPECT_TRUE(merged[1].is_gap);
    EXPECT_EQ(merged[2].end, at(10, 58));
}

TEST_F(Merging, EngagementIsWeighedByLengthHalfToEven) {
    struct Case {
        int first_seconds;
        std::optional<int> first;
        int second_seconds;  // the second block follows the first directly
        std::optional<int> second;
        std::optional<int> merged;
    };
    const std::vector<Case> cases = {
        {600, 50, 300, 80, 60},
        {300, 60, 300, 65, 62},  // 62.5
        {300, 62, 300, 65, 64},  // 63.5
        {600, std::nullopt, 300, 80, 80},
        {600, 40, 300, std::nullopt, 40},
        {600, std::nullopt, 0, 80, std::nullopt},  // the one with a percent lasts 0 s
        {600, std::nullopt, 300, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const LocalDateTime middle = at(10, 0) + Duration::from_seconds(c.first_seconds);
        tb::TimeBlock a{.start = at(10, 0),
                        .end = middle,
                        .app = "acad.exe",
                        .title = "Plan.dwg",
                        .is_idle = false,
                        .engagement_percent = c.first};
        tb::TimeBlock b{.start = middle,
                        .end = middle + Duration::from_seconds(c.second_seconds),
                        .app = "acad.exe",
                        .title = "Plan.dwg",
                        .is_idle = false,
                        .engagement_percent = c.second};
        const auto merged = tb::_merge_consecutive_same_app({a, b});
        ASSERT_EQ(merged.size(), 1U);
        EXPECT_EQ(merged[0].engagement_percent, c.merged)
            << c.first_seconds << " s at " << c.first.value_or(-1) << ", " << c.second_seconds
            << " s at " << c.second.value_or(-1);
    }
}

TEST_F(Merging, WeightsAddUpAndTheHeaviestActivityNamesTheBlock) {
    // No weights, same program, one document under two titles: two entries, the longer wins.
    auto merged = tb::_merge_consecutive_same_app({
        block("10:00", "10:05", "acad.exe", "Site Plan.dwg"),
        block("10:05", "10:15", "acad.exe", "Site Plan.dwg [read only]"),
    });
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0]._activity_weights,
              (ActivityWeights{{{"acad.exe", "Site Plan.dwg", ""}, 300.0},
                               {{"acad.exe", "Site Plan.dwg [read only]", ""}, 600.0}}));
    EXPECT_EQ(merged[0].title, "Site Plan.dwg [read only]");
    EXPECT_EQ(merged[0].activity_mix.size(), 2U);
    EXPECT_EQ(merged[0].activity_mix[0]["percent"], 66.7);

    // Weight keys keep the program as sampled.
    merged = tb::_merge_consecutive_same_app({
        block("10:00:00", "10:03:20", "EXCEL.EXE", "Budget.xlsx"),
        block("10:03:20", "10:10:00", "excel.exe", "Budget.xlsx"),
    });
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0].app, "excel.exe");

    // Idle blocks with present but empty weights stay empty and keep what they showed.
    tb::TimeBlock first = block("10:00", "10:10", "", "first", true);
    first._activity_weights = ActivityWeights{};
    tb::TimeBlock second = block("10:10", "10:20", "", "second", true);
    second._activity_weights = ActivityWeights{};
    merged = tb::_merge_consecutive_same_app({first, second});
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0]._activity_weights, ActivityWeights{});
    EXPECT_EQ(merged[0].activity_mix, Json::array());
    EXPECT_EQ(merged[0].title, "first");
    EXPECT_EQ(merged[0].end, at(10, 20));

    // Idle blocks without weights: one entry per distinct program and title.
    merged = tb::_merge_consecutive_same_app({
        block("10:00", "10:10", "", "", true),
        block("10:10", "10:20", "x.exe", "X", true),
        block("10:20", "10:30", "", "", true),
    });
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(merged[0]._activity_weights,
              (ActivityWeights{{{"", "", ""}, 1200.0}, {{"x.exe", "X", ""}, 600.0}}));
}

}  // namespace
}  // namespace time_blocks_test
