// Entry rows, overlaps, the week's recent choices and remembered phases.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

namespace activities = outside::activities;

TEST_F(PlannerTest, EntryRowsKeepTheirKeyOrderAndAddARememberedActivityLast) {
    std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>>>
        asked;
    activities::set_backend(
        {.remembered = [&asked](const auto& project, const auto& phase,
                                const auto& category) -> std::optional<std::string> {
            asked.emplace_back(project, phase, category);
            if (project == "812") {
                return "Design/Drafting";
            }
            return category ? std::optional<std::string>("") : std::nullopt;
        }});
    EXPECT_EQ(tw::_entry(540, 600).dump(), Json({{"start", "09:00"},
                                                 {"end", "10:00"},
                                                 {"project_number", nullptr},
                                                 {"non_project_category", nullptr},
                                                 {"phase", nullptr},
                                                 {"note", ""}})
                                               .dump());
    const Json row = tw::_entry(1380, 1440, {.project = "812", .phase = "CD", .note = "Plans"});
    EXPECT_EQ(row.dump(), Json({{"start", "23:00"},
                                {"end", "24:00"},
                                {"project_number", "812"},
                                {"non_project_category", nullptr},
                                {"phase", "CD"},
                                {"note", "Plans"},
                                {"activity", "Design/Drafting"}})
                              .dump());
    EXPECT_FALSE(tw::_entry(0, 6, {.category = "Admin"}).contains("activity"));  // empty: none
    ASSERT_EQ(asked.size(), 3U);
    EXPECT_EQ(asked[1],
              std::make_tuple(std::optional<std::string>("812"), std::optional<std::string>("CD"),
                              std::optional<std::string>()));
    EXPECT_EQ(std::get<2>(asked[2]), "Admin");
}

TEST(OverlapsAny, TouchingIsNotOverlapping) {
    EXPECT_FALSE(tw::_overlaps_any({60, 120}, {{120, 180}}));
    EXPECT_TRUE(tw::_overlaps_any({60, 120}, {{0, 10}, {119, 180}}));
    EXPECT_FALSE(tw::_overlaps_any({60, 120}, {}));
}

TEST_F(PlannerTest, RecentChoicesSumTheWeekBeforeMostHoursFirst) {
    const Project p17 = project("17");
    const Project p18 = project("18");
    const Project unnumbered = project("");
    const auto on = [](int back) { return DAY - Duration(back); };
    save_entries({entry("09:00", "10:00", {.project = p17})}, DAY);  // the day itself never counts
    save_entries({entry("09:00", "10:00", {.project = p18, .date = on(1)}),
                  entry("10:00", "11:00", {.overhead = "Admin", .date = on(1)}),
                  entry("11:00", "12:00", {.project = unnumbered, .date = on(1)}),
                  entry("12:00", "13:00", {.overhead = "", .date = on(1)})},
                 on(1));
    save_entries({entry("09:00", "10:30", {.project = p17, .date = on(2)})}, on(2));
    save_entries({entry("09:00", "10:00", {.project = p18, .date = on(7)}),
                  entry("10:00", "10:30", {.overhead = "Admin", .date = on(7)})},
                 on(7));
    // Eight days back is too far:
    save_entries({entry("09:00", "18:00", {.project = p17, .date = on(8)})}, on(8));
    const std::vector<Project> projects = {p17, p18};
    // 18: 2 h, Admin: 1.5 h, 17: 1.5 h (first met later than Admin).
    EXPECT_EQ(tw::_recent_choices(DAY, projects),
              (std::vector<tw::CandidateKey>{{"p", "18"}, {"c", "Admin"}, {"p", "17"}}));
    EXPECT_TRUE(tw::_recent_choices(DAY - Duration(30), projects).empty());
}

TEST_F(PlannerTest, StickyPhasesComeFromThePreferences) {
    EXPECT_EQ(tw::_sticky_phase("812"), std::nullopt);
    set_prefs([](Json& prefs) { prefs["sticky_phases"] = {{"812", "CD"}, {"9", 3}}; });
    EXPECT_EQ(tw::_sticky_phase("812"), "CD");
    EXPECT_EQ(tw::_sticky_phase("813"), std::nullopt);
    EXPECT_EQ(tw::_sticky_phase("9"), std::nullopt);
    set_prefs([](Json& prefs) { prefs["sticky_phases"] = Json::array({"812"}); });
    EXPECT_EQ(tw::_sticky_phase("812"), std::nullopt);
}

}  // namespace
}  // namespace tallywright_test
