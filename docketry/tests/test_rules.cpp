// The posting rules, the entry-row check with every one of its sentences, the day's entered
// time and the clean-up of context lines.
#include "docketry_fixture.hpp"

namespace docketry_test {
namespace {

namespace activities = outside::activities;
using quillbrook_core::project_data::Project;

// Rules as a test wants them, without asking any setting.
dk::Rules test_rules() {
    dk::Rules rules;
    rules.projects = {{"2107", Project{.number = "2107", .name = "Harbour"}},
                      {"A-1", Project{.number = "A-1", .name = "Annex"}}};
    rules.categories = {"Marketing", "Admin"};
    rules.increment = 6;
    rules.notes_required = true;
    rules.activities = {"Design", "Meeting (office)"};
    rules.activity_required = false;
    return rules;
}

Json row(const std::string& start, const std::string& end, Json extra = Json::object()) {
    Json r = {{"start", start}, {"end", end}};
    for (const auto& [key, value] : extra.items()) {
        r[key] = value;
    }
    return r;
}

TEST_F(DocketryTest, EveryRefusalOfTheEntryRowCheck) {
    struct Case {
        const char* label;
        Json row;
        std::string sentence;
        bool need_note = true;
        std::function<void(dk::Rules&)> adjust = {};
    };
    const Json project = {{"project_number", "2107"}, {"note", "Plans"}};
    const std::vector<Case> cases = {
        {"not a map", "09:00-10:00",
         "An entry must be an object with start, end, and a project or category."},
        {"no start", {{"end", "10:00"}}, "No start time was given; give one like 09:30."},
        {"bad time", row("9:00", "10:00", project), "'9:00' isn't a time like 09:30."},
        {"end not after start", row("10:00", "10:00", project),
         "10:00-10:00 ends before it starts."},
        {"off the grid, times as given", row("09:05", "0930", project),
         "09:05-0930 isn't on the user's 6-minute time grid."},
        {"off a 5-minute grid", row("09:00", "09:36", project),
         "09:00-09:36 isn't on the user's 5-minute time grid.", true,
         [](dk::Rules& r) { r.increment = 5; }},
        {"both, even with an unknown project",
         row("09:00", "10:00", {{"project_number", "9999"}, {"non_project_category", "Nope"}}),
         "09:00-10:00 has both a project and a non-project category."},
        {"unknown project before a missing note",
         row("09:00", "10:00", {{"project_number", " 2108 "}}),
         "'2108' isn't one of the user's active projects."},
        {"a number differing in case only", row("09:00", "10:00", {{"project_number", "a-1"}}),
         "'a-1' isn't one of the user's active projects."},
        {"unknown category lists them sorted",
         row("09:00", "10:00", {{"non_project_category", "Lunch"}, {"note", "x"}}),
         "'Lunch' isn't one of the user's non-project categories (Admin, Marketing)."},
        {"a quote mark in the value", row("09:00", "10:00", {{"project_number", "O'Neil"}}),
         "\"O'Neil\" isn't one of the user's active projects."},
        {"neither", row("09:00", "10:00", {{"project_number", 0}, {"note", "x"}}),
         "09:00-10:00 needs a project or a non-project category."},
        {"note of blanks and line breaks",
         row("09:00", "10:00", {{"project_number", "2107"}, {"note", " \n\t "}}),
         "09:00-10:00 needs a note (the user's notes are required)."},
        {"missing note before an unknown activity",
         row("09:00", "10:00", {{"project_number", "2107"}, {"activity", "Golf"}}),
         "09:00-10:00 needs a note (the user's notes are required)."},
        {"unknown activity",
         row("09:00", "10:00", {{"project_number", "2107"}, {"note", "x"}, {"activity", "Golf"}}),
         "'Golf' isn't one of the user's activities (Design, Meeting (office))."},
        {"an activity with no list, even without the note rule",
         row("09:00", "10:00", {{"project_number", "2107"}, {"activity", "Golf"}}),
         "'Golf' isn't one of the user's activities (they have none).", false,
         [](dk::Rules& r) { r.activities.clear(); }},
        {"activity required, none remembered", row("09:00", "10:00", project),
         "09:00-10:00 needs an activity (the user's activities are required: Design, Meeting "
         "(office)).",
         true, [](dk::Rules& r) { r.activity_required = true; }},
        {"activity required, no list", row("09:00", "10:00", project),
         "09:00-10:00 needs an activity (the user's activities are required: ).", true,
         [](dk::Rules& r) {
             r.activity_required = true;
             r.activities.clear();
         }},
        // Values that are no text are shown as they were sent, never in Python's words.
        {"a null start",
         {{"start", nullptr}, {"end", "10:00"}, {"project_number", "2107"}},
         "No start time was given; give one like 09:30."},
        {"an end of true",
         {{"start", "09:00"}, {"end", true}, {"project_number", "2107"}},
         "true isn't a time like 09:30."},
        {"a NUL in a time", row("09:00", std::string("10:00\0", 6), project),
         "'10:00\\x00' isn't a time like 09:30."},
        {"a project of true", row("09:00", "10:00", {{"project_number", true}}),
         "true isn't one of the user's active projects."},
        {"a project number sent as a number", row("09:00", "10:00", {{"project_number", 2108}}),
         "2108 isn't one of the user's active projects."},
        {"a category sent as a list",
         row("09:00", "10:00", {{"non_project_category", Json::array({"Lunch"})}}),
         "[\"Lunch\"] isn't one of the user's non-project categories (Admin, Marketing)."},
        {"an activity of true",
         row("09:00", "10:00", {{"project_number", "2107"}, {"note", "x"}, {"activity", true}}),
         "true isn't one of the user's activities (Design, Meeting (office))."},
    };
    for (const Case& c : cases) {
        dk::Rules rules = test_rules();
        if (c.adjust) {
            c.adjust(rules);
        }
        const Json before = c.row;
        EXPECT_EQ(refusal_of([&] { dk::check_row(c.row, rules, c.need_note); }), c.sentence)
            << c.label;
        EXPECT_EQ(c.row, before) << c.label;
    }
}

// A note or phase longer than the bound is refused, naming it and the bound; the bound counts
// characters of the text as stored (white space collapsed), not bytes.
TEST_F(DocketryTest, OverLongNotesAndPhasesAreRefused) {
    const dk::Rules rules = test_rules();
    const auto with = [](const char* key, const std::string& text) {
        Json r = row("09:00", "10:00", {{"project_number", "2107"}, {"note", "x"}});
        r[key] = text;
        return r;
    };
    const std::string megabyte(1'000'000, 'n');
    EXPECT_EQ(refusal_of([&] { dk::check_row(with("note", megabyte), rules); }),
              "The note of 09:00-10:00 has 1000000 characters; a note may have at most 2000.");
    EXPECT_EQ(refusal_of([&] { dk::check_row(with("note", std::string(2001, 'n')), rules); }),
              "The note of 09:00-10:00 has 2001 characters; a note may have at most 2000.");
    EXPECT_EQ(refusal_of([&] { dk::check_row(with("phase", std::string(201, 'p')), rules); }),
              "The phase of 09:00-10:00 has 201 characters; a phase may have at most 200.");
    // Also where neither note nor activity is asked for.
    EXPECT_EQ(refusal_of([&] { dk::check_row(with("note", megabyte), rules, false); }),
              "The note of 09:00-10:00 has 1000000 characters; a note may have at most 2000.");

    std::string accented;
    for (int i = 0; i < 2000; ++i) {
        accented += "\u00e9";
    }
    EXPECT_TRUE(dk::check_row(with("note", accented), rules)["note"] == accented);
    EXPECT_EQ(dk::check_row(with("note", std::string(5000, ' ') + "x"), rules)["note"], "x");
    EXPECT_TRUE(dk::check_row(with("phase", std::string(200, 'p')), rules)["phase"] ==
                std::string(200, 'p'));
}

TEST_F(DocketryTest, TheEntryRowKeepsThePostersKeysAndNormalisesTheSeven) {
    const dk::Rules rules = test_rules();
    const Json checked = dk::check_row({{"id", "t-2354"},
                                        {"end", "24:00"},
                                        {"why", "Matched"},
                                        {"start", "2354"},
                                        {"project_number", " 2107 "},
                                        {"phase", "  Design  development "},
                                        {"note", " Site\n\nvisit  "},
                                        {"activity", "meeting  (OFFICE)"}},
                                       rules);
    EXPECT_EQ(keys_of(checked),
              (std::vector<std::string>{"id", "end", "why", "start", "project_number", "phase",
                                        "note", "activity", "non_project_category"}));
    EXPECT_EQ(checked["start"], "23:54");
    EXPECT_EQ(checked["end"], "24:00");
    EXPECT_EQ(checked["project_number"], "2107");
    EXPECT_EQ(checked["non_project_category"], nullptr);
    EXPECT_EQ(checked["phase"], "Design  development");
    EXPECT_EQ(checked["note"], "Site visit");
    EXPECT_EQ(checked["activity"], "Meeting (office)");

    dk::Rules relaxed = test_rules();
    relaxed.notes_required = false;
    const Json plain = dk::check_row(
        {{"start", "09:00"}, {"end", "10:00"}, {"project_number", 2107}, {"phase", "   "}},
        relaxed);
    EXPECT_EQ(plain["project_number"], "2107");
    EXPECT_EQ(plain["phase"], nullptr);
    EXPECT_EQ(plain["note"], "");
    EXPECT_EQ(plain["activity"], nullptr);
    EXPECT_EQ(keys_of(plain),
              (std::vector<std::string>{"start", "end", "project_number", "phase",
                                        "non_project_category", "note", "activity"}));

    const Json unnoted = dk::check_row(
        {{"start", "09:00"}, {"end", "10:00"}, {"non_project_category", " Admin"}}, rules, false);
    EXPECT_EQ(unnoted["non_project_category"], "Admin");
    EXPECT_EQ(unnoted["note"], "");
}

TEST_F(DocketryTest, ARememberedActivityFillsARowWithoutOne) {
    std::vector<Json> asked;
    activities::set_backend({.remembered = [&](const auto& project, const auto& phase,
                                               const auto& category) -> std::optional<std::string> {
        asked.push_back({project ? Json(*project) : Json(), phase ? Json(*phase) : Json(),
                         category ? Json(*category) : Json()});
        return "Surveying";  // not in the list: taken as it is
    }});
    dk::Rules rules = test_rules();
    rules.activity_required = true;
    const Json checked = dk::check_row({{"start", "09:00"},
                                        {"end", "10:00"},
                                        {"project_number", "2107"},
                                        {"note", "x"},
                                        {"phase", " CD "}},
                                       rules);
    EXPECT_EQ(checked["activity"], "Surveying");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Json({"2107", "CD", nullptr}));

    // Without the note rule nothing is asked and nothing demanded.
    const Json relaxed = dk::check_row(
        {{"start", "09:00"}, {"end", "10:00"}, {"project_number", "2107"}}, rules, false);
    EXPECT_EQ(relaxed["activity"], nullptr);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(DocketryTest, RulesAreReadFromTheSettingsAndTheProjectList) {
    quillbrook_core::screenshot_memory::save_prefs({{"entry_note_policy", "required"},
                                                    {"inbox_ask_level", "few"},
                                                    {"time_grid_minutes", 5},
                                                    {"firm_activities", {"Design"}},
                                                    {"activity_policy", "required"}});
    save_projects({Project{.number = "2107", .name = "Harbour"},
                   Project{.number = "2108", .name = "Closed one", .status = "closed"}});
    const dk::Rules rules;
    EXPECT_EQ(rules.projects.size(), 1u);
    EXPECT_TRUE(rules.projects.count("2107"));
    EXPECT_FALSE(rules.categories.empty());
    EXPECT_EQ(rules.increment, 5);
    EXPECT_TRUE(rules.notes_required);
    EXPECT_EQ(rules.activities, std::vector<std::string>{"Design"});
    EXPECT_TRUE(rules.activity_required);
    EXPECT_EQ(rules.ask_level, "few");
    EXPECT_EQ(rules.ask_minutes, 30);

    quillbrook_core::screenshot_memory::save_prefs(Json::object());
    const dk::Rules defaults;
    EXPECT_EQ(defaults.ask_level, "most");
    EXPECT_EQ(defaults.ask_minutes, 12);
    EXPECT_EQ(defaults.increment, 6);
    EXPECT_FALSE(defaults.notes_required);
}

TEST_F(DocketryTest, EntrySpansComeFromTheSavedEntriesAndAnUnreadableFileIsRefused) {
    EXPECT_TRUE(dk::entry_spans(DAY).empty());
    save_entries({{"09:00", "10:30"}, {"23:00", "01:00"}, {"07:15", "08:00"}});
    EXPECT_EQ(dk::entry_spans(DAY), (std::vector<dk::Span>{{435, 480}, {540, 630}, {1380, 1440}}));

    qb_test::write_file(tb::LOG_DIR / "entries_2024-03-15.json", "[{\"entry_id\": ");
    const std::string refusal = refusal_of([] { dk::entry_spans(DAY); });
    EXPECT_EQ(refusal.rfind("The time entries for 2024-03-15 can't be read: ", 0), 0u) << refusal;
}

TEST(CleanContext, LinesAreSplitCollapsedCutAndCounted) {
    EXPECT_EQ(dk::clean_context("a\n\n  b   c \n   "), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(dk::clean_context("a\r\nb\x1c"
                                "c\u2028d\x0b"
                                "e"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(dk::clean_context(Json{"1", "2", "3", "4", "5", "6", "7", "8"}),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(dk::clean_context(Json{"", " ", "x"}), std::vector<std::string>{"x"});
    const std::vector<std::string> cut = dk::clean_context(Json{std::string(249, 'x') + "é"});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], std::string(200, 'x'));
    const std::vector<std::string> blank_end =
        dk::clean_context(Json{std::string(199, 'x') + " y"});
    EXPECT_EQ(blank_end, std::vector<std::string>{std::string(199, 'x') + " "});
    EXPECT_EQ(dk::clean_context(Json{42, nullptr, "ok"}), (std::vector<std::string>{"42", "ok"}));
    for (const Json& none : {Json::object(), Json(7), Json(), Json{" ", "\n"}}) {
        EXPECT_TRUE(dk::clean_context(none).empty()) << none.dump();
    }
}

}  // namespace
}  // namespace docketry_test
