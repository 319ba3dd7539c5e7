// The firm vocabulary: phases and overhead categories from the preferences and the firm, the
// system processes, and the application tables under concurrent change.
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;

Names defaults_of(const auto& list) {
    return {list.begin(), list.end()};
}

// ---- Phases ---------------------------------------------------------------------------------

TEST(CorrectPhaseName, FixesTheKnownMisspellingOnlyAndLeavesEverythingElseAsGiven) {
    struct Case {
        Json phase;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"  CONSTRCUTION documents ", "Construction Documents"},
        {"constrcution documents", "Construction Documents"},
        {" Bidding ", " Bidding "},  // unknown names keep their blanks
        {"Construction Documents", "Construction Documents"},
        {5, 5},
        {nullptr, nullptr},
        {Json::array({"constrcution documents"}), Json::array({"constrcution documents"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::correct_phase_name(c.phase), c.expected) << c.phase.dump();
    }
    EXPECT_EQ(pd::correct_phase_name("constrcution documents"), "Construction Documents");
}

class PhasesTest : public ProjectDataTest {};

TEST_F(PhasesTest, OwnListIsCleanedCorrectedAndWrittenBackOnce) {
    write_prefs({{"other", 1},
                 {"global_phases",
                  {"  Schematic Design ", "constrcution documents", "Schematic Design", ""}}});
    const Names expected = {"Schematic Design", "Construction Documents"};
    EXPECT_EQ(pd::get_own_phases(), expected);
    const Json stored = read_prefs();
    EXPECT_EQ(stored["global_phases"], Json(expected));
    EXPECT_EQ(stored["other"], 1);

    const auto stamp = prefs_stamp();
    EXPECT_EQ(pd::get_own_phases(), expected);
    EXPECT_EQ(prefs_stamp(), stamp);  // already clean: nothing written
}

TEST_F(PhasesTest, NoUsableOwnListGivesTheDefaultsOrNothingAndWritesNothing) {
    const std::vector<Json> stored_values = {Json::array({"", "   "}), Json("Bidding"),
                                             Json::array(), Json(nullptr)};
    for (const Json& value : stored_values) {
        write_prefs({{"global_phases", value}});
        const auto stamp = prefs_stamp();
        EXPECT_EQ(pd::get_own_phases(true), defaults_of(pd::DEFAULT_PHASES)) << value.dump();
        EXPECT_EQ(pd::get_own_phases(false), Names{}) << value.dump();
        EXPECT_EQ(prefs_stamp(), stamp) << value.dump();
        EXPECT_EQ(read_prefs()["global_phases"], value);
    }
}

TEST_F(PhasesTest, NamesDifferingInCaseAreDistinctPhases) {
    write_prefs({{"global_phases", {"Bidding", "bidding"}}});
    EXPECT_EQ(pd::get_own_phases(), (Names{"Bidding", "bidding"}));
}

TEST_F(PhasesTest, ListInForceFromTheFirmAndTheUser) {
    struct Case {
        const char* label;
        std::optional<Json> firm;  // nullopt: no team entry
        bool locked;
        Json own;  // null: no own list
        Names expected;
        bool own_allowed;
    };
    const Names builtin = defaults_of(pd::DEFAULT_PHASES);
    const std::vector<Case> cases = {
        {"firm list first, then own additions",
         Json{"A", "B", "A"},
         false,
         Json{"B", "C"},
         {"A", "B", "C"},
         true},
        {"locked firm list alone", Json{"A", "B", "A"}, true, Json{"B", "C"}, {"A", "B"}, false},
        {"firm list without own list, no defaults added", Json{"A"}, false, nullptr, {"A"}, true},
        {"empty locked firm list counts as none", Json::array(), true, Json{"C"}, {"C"}, true},
        {"no firm entry, no own list", std::nullopt, false, nullptr, builtin, true},
        {"no firm entry, own list", std::nullopt, false, Json{"C", "D"}, {"C", "D"}, true},
        {"firm value that is no list", Json("A"), true, Json{"C"}, {"C"}, true},
    };
    for (const Case& c : cases) {
        if (c.firm) {
            firm_gives(*c.firm, c.locked);
        } else {
            pd::_set_firm_phase_source([] { return std::optional<TeamValue>(); });
        }
        write_prefs(c.own.is_null() ? Json::object() : Json{{"global_phases", c.own}});
        EXPECT_EQ(pd::get_global_phases(), c.expected) << c.label;
        EXPECT_EQ(pd::own_phases_allowed(), c.own_allowed) << c.label;
    }
}

TEST_F(PhasesTest, FirmPhasesKeepFirstOccurrencesAndTheLock) {
    firm_gives(Json{"A", "B", "A"}, true);
    EXPECT_EQ(pd::firm_phases(), std::make_pair(Names{"A", "B"}, true));
}

TEST_F(PhasesTest, TeamSettingsThatFailLeaveTheUsersListInForce) {
    pd::_set_firm_phase_source(
        []() -> std::optional<TeamValue> { throw std::runtime_error("the firm folder is gone"); });
    write_prefs({{"global_phases", {"Mine"}}});
    EXPECT_EQ(pd::firm_phases(), std::make_pair(Names{}, false));
    EXPECT_EQ(pd::get_global_phases(), Names{"Mine"});
    EXPECT_TRUE(pd::own_phases_allowed());
}

TEST_F(PhasesTest, UnreadablePreferencesGiveTheDefaultsAndStayUntouched) {
    break_prefs();
    const auto stamp = prefs_stamp();
    EXPECT_EQ(pd::get_global_phases(), defaults_of(pd::DEFAULT_PHASES));
    EXPECT_EQ(prefs_stamp(), stamp);
}

TEST_F(PhasesTest, StoringCleansWithoutCorrectingAndRemovesOnEmpty) {
    write_prefs({{"keep", true}});
    pd::set_global_phases(Names{" A ", "A", "", "B"});
    EXPECT_EQ(read_prefs()["global_phases"], Json({"A", "B"}));

    pd::set_global_phases(Names{"  ", ""});
    EXPECT_EQ(read_prefs()["global_phases"], Json(defaults_of(pd::DEFAULT_PHASES)));

    pd::set_global_phases(Names{});
    EXPECT_FALSE(read_prefs().contains("global_phases"));
    pd::set_global_phases(Names{"A"});
    pd::set_global_phases(std::nullopt);
    EXPECT_FALSE(read_prefs().contains("global_phases"));
    EXPECT_EQ(read_prefs()["keep"], true);

    pd::set_global_phases(Names{"constrcution documents"});
    EXPECT_EQ(read_prefs()["global_phases"], Json({"constrcution documents"}));
    EXPECT_EQ(pd::get_own_phases(), Names{"Construction Documents"});
    EXPECT_EQ(read_prefs()["global_phases"], Json({"Construction Documents"}));
}

// ---- Overhead categories --------------------------------------------------------------------

static_assert(&pd::OVERHEAD_CATEGORIES == &pd::DEFAULT_OVERHEAD_CATEGORIES,
              "a second name for the default list, not a copy");

class OverheadTest : public ProjectDataTest {};

TEST_F(OverheadTest, FirstReadOfANewInstallationStoresTheDefaults) {
    const Names expected = defaults_of(pd::DEFAULT_OVERHEAD_CATEGORIES);
    EXPECT_EQ(pd::get_overhead_categories(), expected);
    EXPECT_EQ(read_prefs()["overhead_categories"], Json(expected));
}

TEST_F(OverheadTest, FirstReadOfAnInstallationWithDataStoresTheOlderList) {
    struct Marker {
        const char* label;
        std::function<fs::path()> where;
    };
    const std::vector<Marker> markers = {
        {"project list", [] { return sm::PROJECTS_STORE_PATH; }},
        {"older project list", [] { return sm::PROJECTS_CSV_PATH; }},
        {"entries file", [] { return sm::LOG_ROOT / "entries_2024-03-01.json"; }},
    };
    for (const Marker& marker : markers) {
        fresh_folders();
        qb_test::write_file(marker.where(), "[]");
        EXPECT_EQ(pd::get_overhead_categories(), defaults_of(pd::LEGACY_OVERHEAD_CATEGORIES))
            << marker.label;
        EXPECT_EQ(read_prefs()["overhead_categories"],
                  Json(defaults_of(pd::LEGACY_OVERHEAD_CATEGORIES)))
            << marker.label;
    }
}

TEST_F(OverheadTest, OtherFilesInTheLogsFolderAreNoData) {
    qb_test::write_file(sm::LOG_ROOT / "entries_2024-03-01.txt", "x");
    qb_test::write_file(sm::LOG_ROOT / "tracker.log", "x");
    fs::create_directories(sm::LOG_ROOT / "entries_folder.json");
    EXPECT_FALSE(pd::_has_existing_data());
    EXPECT_EQ(pd::get_overhead_categories(), defaults_of(pd::DEFAULT_OVERHEAD_CATEGORIES));
}

TEST_F(OverheadTest, UnreadablePreferencesAreNeverReplacedByTheFirstList) {
    break_prefs();
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(pd::get_overhead_categories(), defaults_of(pd::DEFAULT_OVERHEAD_CATEGORIES));
        EXPECT_EQ(qb_test::read_file(sm::PREFS_PATH), "{not json");
    }
    // Nothing was saved, so no copy of the unreadable file was made either.
    for (const auto& entry : fs::directory_iterator(sm::PREFS_PATH.parent_path())) {
        EXPECT_EQ(entry.path(), sm::PREFS_PATH);
    }
}

TEST_F(OverheadTest, StoredListIsCleanedOnReadButNotWrittenBack) {
    // A member that is no text is not taken (and is told), the rest is cleaned.
    const Json stored = {"Marketing", " Marketing ", "", "Legal", 7};
    write_prefs({{"overhead_categories", stored}});
    const auto stamp = prefs_stamp();
    EXPECT_EQ(pd::get_overhead_categories(), (Names{"Marketing", "Legal"}));
    EXPECT_EQ(prefs_stamp(), stamp);
}

TEST_F(OverheadTest, AStoredValueThatIsNoListGetsAFirstListWithoutBeingWrittenOver) {
    write_prefs({{"overhead_categories", "Marketing"}, {"other", 1}});
    const auto stamp = prefs_stamp();
    EXPECT_EQ(pd::get_overhead_categories(), defaults_of(pd::DEFAULT_OVERHEAD_CATEGORIES));
    EXPECT_EQ(read_prefs()["overhead_categories"], "Marketing");
    EXPECT_EQ(prefs_stamp(), stamp);
}

TEST_F(OverheadTest, StoringCleansAndRemovingLetsTheNextReadChooseAgain) {
    pd::set_overhead_categories(Names{" Legal ", "Legal", "Marketing"});
    EXPECT_EQ(read_prefs()["overhead_categories"], Json({"Legal", "Marketing"}));
    pd::set_overhead_categories(Names{"  "});
    EXPECT_EQ(read_prefs()["overhead_categories"],
              Json(defaults_of(pd::DEFAULT_OVERHEAD_CATEGORIES)));

    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{}");
    pd::set_overhead_categories(Names{});
    EXPECT_FALSE(read_prefs().contains("overhead_categories"));
    EXPECT_EQ(pd::get_overhead_categories(), defaults_of(pd::LEGACY_OVERHEAD_CATEGORIES));
    pd::set_overhead_categories(std::nullopt);
    EXPECT_FALSE(read_prefs().contains("overhead_categories"));
}

// Setters of different keys in several threads of one process keep each other's keys.
TEST_F(OverheadTest, SettersInSeveralThreadsLoseNoKey) {
    constexpr int ROUNDS = 40;
    std::thread phases([] {
        for (int i = 0; i < ROUNDS; ++i) {
            pd::set_global_phases(Names{"Phase " + std::to_string(i)});
        }
    });
    std::thread categories([] {
        for (int i = 0; i < ROUNDS; ++i) {
            pd::set_overhead_categories(Names{"Category " + std::to_string(i)});
        }
    });
    std::thread columns([] {
        for (int i = 0; i < ROUNDS; ++i) {
            pd::set_project_source_columns(Json{{"number", "Column " + std::to_string(i)}});
        }
    });
    phases.join();
    categories.join();
    columns.join();
    const Json prefs = read_prefs();
    const std::string last = std::to_string(ROUNDS - 1);
    EXPECT_EQ(prefs["global_phases"], Json({"Phase " + last}));
    EXPECT_EQ(prefs["overhead_categories"], Json({"Category " + last}));
    EXPECT_EQ(prefs["project_source_columns"], Json({{"number", "Column " + last}}));
}

TEST_F(OverheadTest, ResolveFindsTheEntryOrTheFirmsWordingOfAStandardName) {
    struct Case {
        Json name;
        std::optional<Names> categories;  // nullopt: the list in force (the defaults here)
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"General Overhead", std::nullopt, "Administration"},
        {"  internal MEETINGS ", std::nullopt, "Internal Meetings"},
        {" holiday", std::nullopt, "Holiday"},
        {"Admin", std::nullopt, std::nullopt},  // a synonym finds nothing by itself
        {"Internal Meetings", Names{"Staff Meetings", "Meetings"}, "Meetings"},
        {"General Overhead", Names{"Overhead", "Admin"}, "Admin"},
        {"Legal", Names{"Legal", "Other", "LEGAL"}, "LEGAL"},  // the later entry wins
        {"Legal", Names{}, std::nullopt},
        {"General Overhead", Names{}, std::nullopt},
        {"Unknown", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {7, Names{" 7 "}, " 7 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::resolve_overhead_category(c.name, c.categories), c.expected) << c.name.dump();
    }
}

TEST_F(OverheadTest, ResolveUsesTheStoredListAndReadsNothingForAnEmptyName) {
    EXPECT_EQ(pd::resolve_overhead_category(""), std::nullopt);
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
    write_prefs({{"overhead_categories", {"Office Administration", "Team Meetings"}}});
    EXPECT_EQ(pd::resolve_overhead_category("General Overhead"), "Office Administration");
    EXPECT_EQ(pd::resolve_overhead_category("internal meetings"), "Team Meetings");
}

// ---- System processes and application tables ---------------------------------------------------

TEST(IsSystemProcess, KnownNamesAndPrivateInAnyCaseButUntrimmed) {
    struct Case {
        std::optional<std::string_view> app;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"SVCHOST.EXE", true},
        {"ShellExperienceHost.exe", true},
        {"video.ui.exe", true},
        {"PRIVATE", true},
        {"private", true},
        {"explorer.exe", false},
        {" svchost.exe", false},
        {"svchost", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::is_system_process(c.app), c.expected)
            << std::string(c.app.value_or("<none>"));
    }
    for (std::string_view name : pd::SYSTEM_PROCESSES) {
        EXPECT_TRUE(pd::is_system_process(name)) << name;
    }
}

class AppTablesTest : public ProjectDataTest {};

TEST_F(AppTablesTest, BuiltInTablesSuggestByContainedKeyInTableOrder) {
    const auto tables = pd::app_tables();
    ASSERT_EQ(tables->BILLABLE_APPS.size(), 17u);
    ASSERT_EQ(tables->OVERHEAD_APPS.size(), 12u);
    EXPECT_EQ(tables->BILLABLE_APPS.front().first, "REVIT.EXE");
    EXPECT_EQ(tables->BILLABLE_APPS.back().first, "SpecLink.exe");
    EXPECT_EQ(tables->OVERHEAD_APPS.front().first, "OUTLOOK.EXE");
    EXPECT_EQ(tables->OVERHEAD_APPS.back().first, "ChatGPT.exe");
    const auto is_activity = [](const std::optional<std::string>& activity) {
        return !activity || std::find(pd::ACTIVITIES.begin(), pd::ACTIVITIES.end(), *activity) !=
                                pd::ACTIVITIES.end();
    };
    for (const auto& [key, suggestion] : tables->BILLABLE_APPS) {
        EXPECT_TRUE(suggestion.activity && is_activity(suggestion.activity)) << key;
        EXPECT_FALSE(suggestion.overhead) << key;
    }
    for (const auto& [key, suggestion] : tables->OVERHEAD_APPS) {
        EXPECT_TRUE(is_activity(suggestion.activity)) << key;
        EXPECT_TRUE(!suggestion.overhead || *suggestion.overhead == "General Overhead" ||
                    *suggestion.overhead == "Internal Meetings")
            << key;
    }

    struct Case {
        const char* app;
        pd::AppSuggestion expected;
    };
    const std::vector<Case> cases = {
        {"Revit.exe", {"Design/Drafting", std::nullopt}},
        {"WINWORD.EXE", {"Specifications", std::nullopt}},  // contains "word.exe"
        {"Photoshop.exe", {"Renderings", std::nullopt}},
        {"outlook.exe", {"Administration", "General Overhead"}},
        {"ms-teams.exe", {"Meeting (office)", "Internal Meetings"}},
        {"chrome.exe", {std::nullopt, std::nullopt}},
        {"notepad.exe", {std::nullopt, std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tables->suggest(c.app), c.expected) << c.app;
    }
}

TEST_F(AppTablesTest, RegisteringReplacesAnExactKeyInPlaceAndAppendsANewOne) {
    pd::register_app_activities(pd::AppTable{{"REVIT.EXE", {"Renderings", std::nullopt}}});
    auto tables = pd::app_tables();
    ASSERT_EQ(tables->BILLABLE_APPS.size(), 17u);
    EXPECT_EQ(tables->BILLABLE_APPS[0].first, "REVIT.EXE");
    EXPECT_EQ(tables->suggest("Revit.exe").activity, "Renderings");

    pd::_reset_app_tables();
    pd::register_app_activities(pd::AppTable{{"revit.exe", {"Renderings", std::nullopt}}},
                                pd::AppTable{{"Slack.exe", {"Administration", "General Overhead"}},
                                             {"Zoom.exe", {std::nullopt, std::nullopt}}});
    tables = pd::app_tables();
    ASSERT_EQ(tables->BILLABLE_APPS.size(), 18u);
    EXPECT_EQ(tables->BILLABLE_APPS.back().first, "revit.exe");
    EXPECT_EQ(tables->suggest("revit.exe").activity, "Design/Drafting");  // entry 1 still wins
    ASSERT_EQ(tables->OVERHEAD_APPS.size(), 13u);
    EXPECT_EQ(tables->OVERHEAD_APPS[4].first, "Zoom.exe");
    EXPECT_EQ(tables->suggest("zoom.exe"), (pd::AppSuggestion{}));
    EXPECT_EQ(tables->suggest("slack.exe").overhead, "General Overhead");
}

TEST_F(AppTablesTest, EmptyOrAbsentMappingsChangeNothing) {
    const auto before = pd::app_tables();
    pd::register_app_activities();
    pd::register_app_activities(pd::AppTable{}, pd::AppTable{});
    pd::register_app_activities(std::nullopt, pd::AppTable{});
    EXPECT_EQ(pd::app_tables(), before);
}

TEST_F(AppTablesTest, AHeldSnapshotNeverChangesUnderItsReader) {
    const auto held = pd::app_tables();
    const pd::AppTables copy = *held;
    pd::register_app_activities(pd::AppTable{{"REVIT.EXE", {"Renderings", std::nullopt}},
                                             {"Max.exe", {"Renderings", std::nullopt}}});
    EXPECT_EQ(held->BILLABLE_APPS, copy.BILLABLE_APPS);
    EXPECT_EQ(held->suggest("revit.exe").activity, "Design/Drafting");
    EXPECT_EQ(pd::app_tables()->suggest("revit.exe").activity, "Renderings");
    EXPECT_EQ(pd::app_tables()->BILLABLE_APPS.size(), 18u);
}

TEST_F(AppTablesTest, ReadersSeeWholeStatesWhileAnotherThreadRegisters) {
    constexpr int additions = 300;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<std::size_t> largest{0};  // the largest state a reader has seen
    const auto reader = [&] {
        while (!done.load()) {
            const auto tables = pd::app_tables();
            // Appended keys arrive in order and one at a time: a whole state holds k0..k(n-1).
            const std::size_t size = tables->BILLABLE_APPS.size();
            for (std::size_t seen = largest.load(); seen < size;) {
                if (largest.compare_exchange_weak(seen, size)) {
                    break;
                }
            }
            for (std::size_t i = 17; i < size; ++i) {
                if (tables->BILLABLE_APPS[i].first != "k" + std::to_string(i - 17) ||
                    tables->suggest("k" + std::to_string(i - 17)).activity != "Research") {
                    torn.fetch_add(1);
                }
            }
            if (tables->BILLABLE_APPS.size() != size) {
                torn.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back(reader);
    }
    // Each state is read before the next one is made, so that readers meet every change.
    int met = 0;
    for (int i = 0; i < additions; ++i) {
        pd::register_app_activities(
            pd::AppTable{{"k" + std::to_string(i), {"Research", std::nullopt}}});
        const std::size_t made = 17u + static_cast<std::size_t>(i) + 1;
        met += qb_test::eventually([&] { return largest.load() >= made; }) ? 1 : 0;
    }
    done.store(true);
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(met, additions);
    EXPECT_EQ(pd::app_tables()->BILLABLE_APPS.size(), 17u + additions);
}

}  // namespace
}  // namespace project_data_test
