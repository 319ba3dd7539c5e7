// Which value is in force for a setting, and the typed getters over that rule.
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "quillbrook_core/project_data/vocabulary.hpp"
#include "shared_folder_fixture.hpp"

namespace appdata_test {
namespace {

class ResolveTest : public SharedFolderTest {
  protected:
    void SetUp() override {
        SharedFolderTest::SetUp();
        share();
    }
    // The firm's document now holds these entries.
    void firm_sets(const Json& entries) {
        write_team(team_doc(entries));
        us::reset_cache();
    }
};

Json entry(const Json& value, bool locked) {
    return Json{{"value", value}, {"locked", locked}};
}

TEST_F(ResolveTest, LockedThenOwnThenUnlockedThenBuiltin) {
    struct Case {
        const char* label;
        std::string key;
        Json entries;  // the firm's "settings"
        Json own;      // the user's preferences
        Json builtin;
        Json expected;
    };
    const Json hm_locked = {{"hours_format", entry("hm", true)}};
    const Json hm_unlocked = {{"hours_format", entry("hm", false)}};
    const std::vector<Case> cases = {
        {"locked beats a valid own value",
         "hours_format",
         hm_locked,
         {{"hours_format", "decimal"}},
         "decimal",
         "hm"},
        {"a valid own value beats unlocked",
         "hours_format",
         hm_unlocked,
         {{"hours_format", "decimal"}},
         "x",
         "decimal"},
        {"unlocked beats an invalid own value",
         "hours_format",
         hm_unlocked,
         {{"hours_format", "HM"}},
         "decimal",
         "hm"},
        {"own choices are not trimmed",
         "hours_format",
         Json::object(),
         {{"hours_format", " hm "}},
         "decimal",
         "decimal"},
        {"unlocked beats a missing own value", "hours_format", hm_unlocked, Json::object(),
         "decimal", "hm"},
        {"own value without a firm entry",
         "hours_format",
         Json::object(),
         {{"hours_format", "hm"}},
         "decimal",
         "hm"},
        {"nothing anywhere, no builtin", "hours_format", Json::object(), Json::object(), nullptr,
         nullptr},
        {"a firm entry outside the catalogue counts as none",
         "hours_format",
         {{"hours_format", entry("HM", true)}},
         Json::object(),
         "decimal",
         "decimal"},
        {"own firm name trimmed",
         "firm_name",
         Json::object(),
         {{"firm_name", "  Own Firm "}},
         "",
         "Own Firm"},
        {"own firm name of blanks passed over",
         "firm_name",
         {{"firm_name", entry(" Firm ", false)}},
         {{"firm_name", "   "}},
         "",
         "Firm"},
        {"own increment as text passed over",
         "time_increment_minutes",
         Json::object(),
         {{"time_increment_minutes", "15"}},
         6,
         6},
        {"own increment true passed over",
         "time_increment_minutes",
         {{"time_increment_minutes", entry(30, false)}},
         {{"time_increment_minutes", true}},
         6,
         30},
        {"own grid false passed over",
         "time_grid_minutes",
         Json::object(),
         {{"time_grid_minutes", false}},
         nullptr,
         nullptr},
        {"own increment 15.0 kept as stored",
         "time_increment_minutes",
         Json::object(),
         {{"time_increment_minutes", 15.0}},
         6,
         15.0},
        {"own list kept as stored, items untrimmed",
         "firm_phases",
         Json::object(),
         {{"firm_phases", {" Design ", "Build"}}},
         nullptr,
         Json{" Design ", "Build"}},
        {"firm list trimmed",
         "firm_phases",
         {{"firm_phases", entry({" Design "}, false)}},
         Json::object(),
         nullptr,
         Json{"Design"}},
        {"a key outside the catalogue takes no own value",
         "firm_nmae",
         Json::object(),
         {{"firm_nmae", "Acme"}},
         "builtin",
         "builtin"},
    };
    for (const Case& c : cases) {
        firm_sets(c.entries);
        EXPECT_EQ(us::resolve(c.key, c.own, c.builtin), c.expected) << c.label << ", given";
        write_prefs(c.own);
        const Json from_file = us::resolve(c.key, std::nullopt, c.builtin);
        EXPECT_EQ(from_file, c.expected) << c.label << ", from the file";
        EXPECT_EQ(from_file.type(), c.expected.type()) << c.label;
    }
}

TEST_F(ResolveTest, ALockedValueIsReturnedWithoutReadingThePreferences) {
    firm_sets({{"hours_format", entry("hm", true)}, {"inbox_ask_level", entry("few", false)}});
    ASSERT_EQ(us::get_hours_format(), "hm");
    // Inside the window the cached team settings hold, so the broken file shows whether the
    // preferences were read.
    write(sm::PREFS_PATH, "{broken");
    EXPECT_EQ(us::resolve(us::PREF_HOURS_FORMAT, std::nullopt, "decimal"), "hm");
    EXPECT_FALSE(sm::prefs_unreadable());
    EXPECT_EQ(us::get_ask_level(), "few");
    EXPECT_TRUE(sm::prefs_unreadable());
}

TEST_F(ResolveTest, AnEmptyMappingCountsAsGivenPreferences) {
    firm_sets(Json::object());
    write_prefs({{"hours_format", "hm"}});
    EXPECT_EQ(us::resolve(us::PREF_HOURS_FORMAT, Json::object(), "decimal"), "decimal");
    EXPECT_EQ(us::resolve(us::PREF_HOURS_FORMAT, std::nullopt, "decimal"), "hm");
}

TEST_F(ResolveTest, EachGetterGivesItsDefaultTheOwnValueAndTheLockedFirmValue) {
    static_assert(std::is_same_v<decltype(us::get_increment()), int>);
    static_assert(std::is_same_v<decltype(us::get_slot_minutes()), int>);
    static_assert(std::is_same_v<decltype(us::get_billing_rounding()), int>);
    static_assert(std::is_same_v<decltype(us::get_hours_format()), std::string>);
    static_assert(std::is_same_v<decltype(us::get_firm_name()), std::string>);
    struct Case {
        std::string key;
        std::function<Json()> getter;
        Json by_default;
        Json own;
        Json expected_own;
        Json firm;
    };
    const std::vector<Case> cases = {
        {us::PREF_INCREMENT, [] { return Json(us::get_increment()); }, 6, 15.0, 15, 30},
        {us::PREF_TIME_GRID, [] { return Json(us::get_slot_minutes()); }, 6, 5, 5, 6},
        {us::PREF_HOURS_FORMAT, [] { return Json(us::get_hours_format()); }, "decimal", "hm", "hm",
         "decimal"},
        {us::PREF_NOTE_POLICY, [] { return Json(us::get_note_policy()); }, "recommended",
         "optional", "optional", "required"},
        {us::PREF_ACTIVITY_POLICY, [] { return Json(us::get_activity_policy()); }, "optional",
         "off", "off", "required"},
        {us::PREF_AI_THOROUGHNESS, [] { return Json(us::get_ai_thoroughness()); }, "thorough",
         "quick", "quick", "thorough"},
        {us::PREF_ASK_LEVEL, [] { return Json(us::get_ask_level()); }, "most", "few", "few", "all"},
        {us::PREF_AI_PERMISSION, [] { return Json(us::get_ai_permission()); }, "suggest", "save",
         "save", "suggest"},
        {us::PREF_UPDATE_INSTALL, [] { return Json(us::get_update_install()); }, "click", "auto",
         "auto", "click"},
        {us::PREF_FIRM_NAME, [] { return Json(us::get_firm_name()); }, "", " Own Firm ", "Own Firm",
         "Acme"},
    };
    for (const Case& c : cases) {
        firm_sets(Json::object());
        write_prefs(Json::object());
        EXPECT_EQ(c.getter(), c.by_default) << c.key << ", nothing set";
        write_prefs({{c.key, c.own}});
        const Json own = c.getter();
        EXPECT_EQ(own, c.expected_own) << c.key << ", own value";
        EXPECT_EQ(own.type(), c.expected_own.type()) << c.key << ", own value";
        firm_sets({{c.key, entry(c.firm, true)}});
        EXPECT_EQ(c.getter(), c.firm) << c.key << ", locked firm value";
    }
}

TEST_F(ResolveTest, SlotMinutesFallBackOnTheHoursFormatOnlyWithoutAGrid) {
    struct Case {
        const char* label;
        Json entries;
        Json own;
        int expected;
    };
    const std::vector<Case> cases = {
        {"nothing set", Json::object(), Json::object(), 6},
        {"own hours in hm", Json::object(), {{"hours_format", "hm"}}, 5},
        {"firm hours in hm", {{"hours_format", entry("hm", false)}}, Json::object(), 5},
        {"unlocked firm grid of 5", {{"time_grid_minutes", entry(5, false)}}, Json::object(), 5},
        {"firm grid of 5.0", {{"time_grid_minutes", entry(5.0, false)}}, Json::object(), 5},
        {"locked firm grid beats own",
         {{"time_grid_minutes", entry(6, true)}},
         {{"time_grid_minutes", 5}},
         6},
        {"a grid of 6 beats hours in hm",
         Json::object(),
         {{"time_grid_minutes", 6}, {"hours_format", "hm"}},
         6},
        {"an invalid own grid counts as none",
         Json::object(),
         {{"time_grid_minutes", 15}, {"hours_format", "hm"}},
         5},
        {"an own grid as text counts as none", Json::object(), {{"time_grid_minutes", "5"}}, 6},
    };
    for (const Case& c : cases) {
        firm_sets(c.entries);
        write_prefs(c.own);
        EXPECT_EQ(us::get_slot_minutes(), c.expected) << c.label;
    }
}

TEST_F(ResolveTest, BillingRoundingIsTheIncrementOnlyFor15And30) {
    struct Case {
        Json own;
        int expected;
    };
    const std::vector<Case> cases = {{15, 15}, {30, 30}, {30.0, 30},  {5, 0},
                                     {6, 0},   {10, 0},  {nullptr, 0}};
    for (const Case& c : cases) {
        write_prefs(c.own.is_null() ? Json::object() : Json{{"time_increment_minutes", c.own}});
        EXPECT_EQ(us::get_billing_rounding(), c.expected) << c.own.dump();
    }
    firm_sets({{"time_increment_minutes", entry(15, true)}});
    write_prefs({{"time_increment_minutes", 30}});
    EXPECT_EQ(us::get_billing_rounding(), 15);
}

TEST_F(ResolveTest, LocksAndFirmDefaultsComeOnlyFromValidEntries) {
    firm_sets({{"hours_format", entry("hm", true)},
               {"inbox_ask_level", entry("few", false)},
               {"entry_note_policy", entry("Required", true)},
               {"firm_nmae", entry("Acme", true)}});
    EXPECT_EQ(us::get(us::PREF_HOURS_FORMAT), (us::TeamValue{"hm", true}));
    EXPECT_EQ(us::get(us::PREF_NOTE_POLICY), std::nullopt);
    EXPECT_EQ(us::get("firm_nmae"), std::nullopt);

    EXPECT_TRUE(us::is_locked(us::PREF_HOURS_FORMAT));
    EXPECT_FALSE(us::is_locked(us::PREF_ASK_LEVEL));
    EXPECT_FALSE(us::is_locked(us::PREF_NOTE_POLICY));
    EXPECT_FALSE(us::is_locked("firm_nmae"));
    EXPECT_FALSE(us::is_locked(us::PREF_INCREMENT));

    EXPECT_EQ(us::firm_default(us::PREF_HOURS_FORMAT), std::nullopt) << "locked";
    EXPECT_EQ(us::firm_default(us::PREF_ASK_LEVEL), Json("few"));
    EXPECT_EQ(us::firm_default(us::PREF_NOTE_POLICY), std::nullopt);
    EXPECT_EQ(us::firm_default("firm_nmae"), std::nullopt);
    EXPECT_EQ(us::firm_default(us::PREF_INCREMENT), std::nullopt);
}

TEST_F(ResolveTest, TheFirmsPhasesAndNameReachTheirReaders) {
    namespace pd = quillbrook_core::project_data;
    using Names = std::vector<std::string>;
    firm_sets({{"firm_phases", entry({" Concept ", "Build"}, true)},
               {"firm_name", entry(" Acme ", true)}});
    write_prefs({{"global_phases", {"Mine"}}, {"firm_name", "Own"}});
    EXPECT_EQ(pd::get_global_phases(), (Names{"Concept", "Build"}));
    EXPECT_EQ(sm::get_firm_name(), "Acme");

    firm_sets({{"firm_phases", entry({"Concept"}, false)}});
    EXPECT_EQ(pd::get_global_phases(), (Names{"Concept", "Mine"}));
    EXPECT_EQ(sm::get_firm_name(), "Own");
}

// The user's own value the catalogue refuses is named with the value in force, as its typed
// getter gives it; so is an empty value, which no choice of the catalogue is.
TEST_F(ResolveTest, AnOwnValueTheCatalogueRefusesIsToldWithTheValueInForce) {
    struct Case {
        std::string key;
        Json own;
        std::string told;  // after the value; empty: nothing to tell
    };
    const std::vector<Case> cases = {
        {"ai_permission", 5, "(it takes one of \"suggest\" or \"save\"), so it uses \"suggest\"."},
        {"ai_permission", "Save",
         "(it takes one of \"suggest\" or \"save\"), so it uses \"suggest\"."},
        {"ai_permission", "save", ""},
        {"ai_permission", "", "(it takes one of \"suggest\" or \"save\"), so it uses \"suggest\"."},
        {"ai_permission", false,
         "(it takes one of \"suggest\" or \"save\"), so it uses \"suggest\"."},
        {"ai_permission", nullptr, ""},
        {"time_increment_minutes", "15", "(it takes one of 5, 6, 15 or 30), so it uses 6."},
        {"time_increment_minutes", 15.0, ""},
        {"inbox_ask_level", true,
         "(it takes one of \"all\", \"most\" or \"few\"), so it uses \"most\"."},
        // The grid's default follows the hours format, as get_slot_minutes has it.
        {"time_grid_minutes", 10, "(it takes one of 6 or 5), so it uses 6."},
        {"firm_name", Json::array({"Acme"}),
         "(it takes a text of 1 to 120 characters), so it uses no value."},
        {"firm_phases", "Design",
         "(it takes a list of at most 200 texts of 1 to 120 characters each), so it uses no "
         "value."},
    };
    for (const Case& c : cases) {
        write_prefs({{c.key, c.own}});
        std::vector<std::string> told;
        for (const sm::UnreadableFile& file : sm::setting_troubles()) {
            told.push_back(file.sentence);
        }
        if (c.told.empty()) {
            EXPECT_EQ(told, std::vector<std::string>{}) << c.key << " " << c.own;
            continue;
        }
        foundation::WriteOptions options;
        options.ensure_ascii = false;
        EXPECT_EQ(told, std::vector<std::string>{"The setting \"" + c.key + "\" in " +
                                                 sm::PREFS_PATH.string() + " is " +
                                                 foundation::write_json(c.own, options) +
                                                 ", which Quillbrook cannot use " + c.told})
            << c.key << " " << c.own;
    }
    // What is in force may be the firm's.
    firm_sets({{"ai_permission", entry("save", true)}});
    write_prefs({{"ai_permission", "Save"}});
    ASSERT_EQ(sm::setting_troubles().size(), 1u);
    EXPECT_TRUE(sm::setting_troubles()[0].sentence.ends_with(", so it uses \"save\"."));
}

}  // namespace
}  // namespace appdata_test
