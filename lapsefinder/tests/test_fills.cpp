// Fill options: the clues' projects by count, then the nearest entries' projects and categories.
#include "finder_fixture.hpp"

namespace lapsefinder_test {
namespace {

using Fills = FinderTest;

const Project A = project("1001", "Alpha");
const Project B = project("1002", "Beta");
const Project C = project("1003", "Gamma");
const Project D = project("1004", "Delta");
const Project CLOSED = project("1009", "Closed", "Closed");
const std::vector<Project> PROJECTS = {A, B, C, D, CLOSED};

lf::RecentClue clue(const std::string& clock, const std::optional<Project>& p,
                    const std::string& name = "Plan.dwg") {
    return {at(clock), name, "C:\\x\\" + name, p};
}

// The gap 10:00 to 11:00.
std::vector<Json> fills(const std::vector<lf::RecentClue>& clues,
                        const std::vector<TimeEntry>& entries = {},
                        const std::vector<Project>& projects = PROJECTS) {
    return lf::_fills(DAY, 600, 660, clues, entries, projects);
}

TEST_F(Fills, CluesByCountThenFirstSeen) {
    EXPECT_TRUE(fills({}).empty());
    EXPECT_EQ(fills({clue("10:01", B, "Beta.dwg"), clue("10:02", A, "Alpha one.xlsx"),
                     clue("10:03", A, "Alpha two.xlsx")}),
              (std::vector<Json>{{{"project_number", "1001"}, {"note", "Alpha one"}},
                                 {{"project_number", "1002"}, {"note", "Beta"}}}));
    EXPECT_EQ(fills({clue("10:01", B, "b"), clue("10:02", A, "a")}),
              (std::vector<Json>{{{"project_number", "1002"}, {"note", "b"}},
                                 {{"project_number", "1001"}, {"note", "a"}}}));
    // Three projects named: the three most often, and no entry at all.
    const std::vector<Json> many =
        fills({clue("10:01", D), clue("10:02", C), clue("10:03", C), clue("10:04", B),
               clue("10:05", B), clue("10:06", A), clue("10:07", A), clue("10:08", A)},
              {entry("09:00", "10:00", {.project = project("1009"), .overhead = "Admin"})});
    EXPECT_EQ(many.size(), 3u);
    EXPECT_EQ(many[0]["project_number"], "1001");
    EXPECT_EQ(many[1]["project_number"], "1003");  // seen before 1002, as often
    EXPECT_EQ(many[2]["project_number"], "1002");
    // A clue without a project, of an inactive one or of one not in the list counts for nothing.
    EXPECT_TRUE(
        fills({clue("10:01", std::nullopt), clue("10:02", CLOSED), clue("10:03", project("7777"))})
            .empty());
}

TEST_F(Fills, NotesLoseTheirExtension) {
    EXPECT_EQ(lf::_without_extension("Budget.v2.xlsx"), "Budget.v2");
    EXPECT_EQ(lf::_without_extension("Budget"), "Budget");
    EXPECT_EQ(lf::_without_extension(".profile"), ".profile");
    EXPECT_EQ(lf::_without_extension("..profile"), "..profile");
    EXPECT_EQ(lf::_without_extension("Budget."), "Budget");
    const std::string long_name(100, 'n');
    EXPECT_EQ(fills({clue("10:01", A, long_name)})[0]["note"], std::string(80, 'n'));
}

TEST_F(Fills, NearbyEntriesClosestFirst) {
    const std::vector<TimeEntry> entries = {
        entry("08:00", "08:59", {.project = B}),  // 61 minutes away: the walk stops
        entry("08:30", "09:00", {.project = A, .phase = "Design"}),  // 60 minutes: still taken
        entry("11:00", "11:30", {.project = C, .phase = "Site"}),    // 0 minutes
        entry("09:50", "09:55", {.project = A, .phase = "CD"}),      // closer than the 08:30 one
    };
    EXPECT_EQ(fills({}, entries),
              (std::vector<Json>{{{"project_number", "1003"}, {"phase", "Site"}},
                                 {{"project_number", "1001"}, {"phase", "CD"}}}));
    // A project a clue proposed keeps the clue's fill.
    EXPECT_EQ(fills({clue("10:05", A, "a.dwg")},
                    {entry("09:00", "10:00", {.project = A, .phase = "SD"})}),
              (std::vector<Json>{{{"project_number", "1001"}, {"note", "a"}}}));
    // Equal distances keep the entries' order.
    EXPECT_EQ(fills({}, {entry("09:00", "10:00", {.project = A, .phase = "SD"}),
                         entry("11:00", "12:00", {.project = A, .phase = "DD"})}),
              (std::vector<Json>{{{"project_number", "1001"}, {"phase", "SD"}}}));
    EXPECT_EQ(fills({}, {entry("09:00", "10:00", {.project = A})}),
              (std::vector<Json>{{{"project_number", "1001"}, {"phase", nullptr}}}));
}

TEST_F(Fills, CategoriesOfNearbyEntries) {
    EXPECT_EQ(fills({}, {entry("09:00", "10:00", {.project = CLOSED, .overhead = "Admin"})}),
              (std::vector<Json>{{{"non_project_category", "Admin"}}}));
    EXPECT_EQ(fills({}, {entry("09:00", "10:00", {.project = A, .overhead = "Admin"})}),
              (std::vector<Json>{{{"project_number", "1001"}, {"phase", nullptr}}}));
    EXPECT_TRUE(fills({}, {entry("09:00", "10:00", {.overhead = "admin"}),
                           entry("09:00", "10:00", {.overhead = "Lunch"})})
                    .empty());
    EXPECT_EQ(fills({}, {entry("09:00", "10:00", {.overhead = "Admin"}),
                         entry("11:00", "11:10", {.overhead = "Admin"})}),
              (std::vector<Json>{{{"non_project_category", "Admin"}}}));
}

TEST_F(Fills, AnEntryInsideTheGapIsMeasuredFromItsEnds) {
    // 10:20 to 10:30 inside 10:00 to 11:00: 30 minutes from its start to the gap's end.
    EXPECT_EQ(fills({}, {entry("10:20", "10:30", {.project = A}),
                         entry("09:30", "09:35", {.project = B})}),
              (std::vector<Json>{{{"project_number", "1002"}, {"phase", nullptr}},
                                 {{"project_number", "1001"}, {"phase", nullptr}}}));
}

}  // namespace
}  // namespace lapsefinder_test
