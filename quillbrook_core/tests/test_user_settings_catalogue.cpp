// Which values the catalogue allows for each team setting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace {

using foundation::Json;
namespace us = quillbrook_core::user_settings;

struct ValidCase {
    const char* label;
    std::string key;
    Json value;
    bool allowed;
};

std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

Json names(std::size_t n, const std::string& name = "Design") {
    return Json(std::vector<std::string>(n, name));
}

TEST(Valid, ChoicesMatchExactlyAndNumbersByValue) {
    const std::vector<ValidCase> cases = {
        {"increment 15", us::PREF_INCREMENT, 15, true},
        {"increment 15.0", us::PREF_INCREMENT, 15.0, true},
        {"increment 15 unsigned", us::PREF_INCREMENT, Json(std::uint64_t{15}), true},
        {"increment 5, the smallest", us::PREF_INCREMENT, 5, true},
        {"increment 30, the largest", us::PREF_INCREMENT, 30, true},
        {"increment 15 as text", us::PREF_INCREMENT, "15", false},
        {"increment 10", us::PREF_INCREMENT, 10, false},
        {"increment 15.5", us::PREF_INCREMENT, 15.5, false},
        {"increment -6", us::PREF_INCREMENT, -6, false},
        {"increment NaN", us::PREF_INCREMENT, std::nan(""), false},
        {"increment true", us::PREF_INCREMENT, true, false},
        {"increment false", us::PREF_INCREMENT, false, false},
        {"increment list", us::PREF_INCREMENT, Json::array({15}), false},
        {"increment object", us::PREF_INCREMENT, Json{{"value", 15}}, false},
        {"grid 6", us::PREF_TIME_GRID, 6, true},
        {"grid 5", us::PREF_TIME_GRID, 5, true},
        {"grid 6.0", us::PREF_TIME_GRID, 6.0, true},
        {"grid 15, an increment but no grid", us::PREF_TIME_GRID, 15, false},
        {"grid true", us::PREF_TIME_GRID, true, false},
        {"hours hm", us::PREF_HOURS_FORMAT, "hm", true},
        {"hours decimal", us::PREF_HOURS_FORMAT, "decimal", true},
        {"hours HM", us::PREF_HOURS_FORMAT, "HM", false},
        {"hours blank first", us::PREF_HOURS_FORMAT, " hm", false},
        {"hours blank after", us::PREF_HOURS_FORMAT, "hm ", false},
        {"hours number", us::PREF_HOURS_FORMAT, 1, false},
        {"note recommended", us::PREF_NOTE_POLICY, "recommended", true},
        {"note Recommended", us::PREF_NOTE_POLICY, "Recommended", false},
        {"note required", us::PREF_NOTE_POLICY, us::NOTE_REQUIRED, true},
        {"activity off", us::PREF_ACTIVITY_POLICY, "off", true},
        {"activity on", us::PREF_ACTIVITY_POLICY, "on", false},
        {"activity true", us::PREF_ACTIVITY_POLICY, true, false},
        {"thoroughness quick", us::PREF_AI_THOROUGHNESS, "quick", true},
        {"thoroughness empty", us::PREF_AI_THOROUGHNESS, "", false},
        {"ask few", us::PREF_ASK_LEVEL, "few", true},
        {"ask none", us::PREF_ASK_LEVEL, "none", false},
        {"permission save", us::PREF_AI_PERMISSION, "save", true},
        {"permission null", us::PREF_AI_PERMISSION, nullptr, false},
        {"update auto", us::PREF_UPDATE_INSTALL, "auto", true},
        {"update list", us::PREF_UPDATE_INSTALL, Json::array({"auto"}), false},
        {"misspelt key", "time_increment_minute", 15, false},
        {"misspelt key, null", "time_increment_minute", nullptr, false},
        {"empty key", "", "", false},
    };
    for (const ValidCase& c : cases) {
        EXPECT_EQ(us::valid(c.key, c.value), c.allowed) << c.label;
    }
}

TEST(Valid, FirmNameIsOneToMaxCharactersOnceTrimmed) {
    const std::string longest = repeat("n", us::MAX_TEXT);
    const std::vector<ValidCase> cases = {
        {"blanks around", us::PREF_FIRM_NAME, "  Smith & Partners  ", true},
        {"one character", us::PREF_FIRM_NAME, "S", true},
        {"blanks only", us::PREF_FIRM_NAME, " \t\n ", false},
        {"empty", us::PREF_FIRM_NAME, "", false},
        {"exactly the longest", us::PREF_FIRM_NAME, longest, true},
        {"one too long", us::PREF_FIRM_NAME, longest + "n", false},
        {"longest with blanks around", us::PREF_FIRM_NAME, "   " + longest + "   ", true},
        {"longest with no-break spaces around", us::PREF_FIRM_NAME, "\u00a0" + longest + "\u3000",
         true},
        {"characters not bytes", us::PREF_FIRM_NAME, repeat("\u00e9", us::MAX_TEXT), true},
        {"characters not bytes, one too many", us::PREF_FIRM_NAME,
         repeat("\u00e9", us::MAX_TEXT + 1), false},
        {"a number", us::PREF_FIRM_NAME, 42, false},
        {"a list", us::PREF_FIRM_NAME, Json::array({"Acme"}), false},
        {"null", us::PREF_FIRM_NAME, nullptr, false},
    };
    for (const ValidCase& c : cases) {
        EXPECT_EQ(us::valid(c.key, c.value), c.allowed) << c.label;
    }
}

TEST(Valid, BothListSettingsShareOneRule) {
    struct ListCase {
        const char* label;
        Json value;
        bool allowed;
    };
    const std::vector<ListCase> cases = {
        {"empty list", Json::array(), true},
        {"a name twice", Json{"Design", "Design"}, true},
        {"blanks around items", Json{" Design ", "\tBuild"}, true},
        {"an empty item", Json{"Design", ""}, false},
        {"a blank item", Json{"Design", "  "}, false},
        {"a number among texts", Json{"Design", 3}, false},
        {"a null item", Json{"Design", nullptr}, false},
        {"the most items", names(us::MAX_LIST), true},
        {"one item too many", names(us::MAX_LIST + 1), false},
        {"the longest item", Json{repeat("p", us::MAX_TEXT)}, true},
        {"an item too long after trimming", Json{" " + repeat("p", us::MAX_TEXT + 1) + " "}, false},
        {"a single text", "Design", false},
        {"an object", Json{{"0", "Design"}}, false},
        {"null", nullptr, false},
    };
    for (const char* key : {us::PREF_FIRM_PHASES, us::PREF_FIRM_ACTIVITIES}) {
        for (const ListCase& c : cases) {
            EXPECT_EQ(us::valid(key, c.value), c.allowed) << key << ": " << c.label;
        }
    }
}

TEST(Valid, EveryAllowedChoiceAndDefaultPassesAndNullNeverDoes) {
    for (const us::KnownSetting& known : us::KNOWN) {
        const std::string key(known.key);
        EXPECT_FALSE(us::valid(key, nullptr)) << key;
        for (std::string_view choice : known.rule.text_choices) {
            EXPECT_TRUE(us::valid(key, std::string(choice))) << key << " " << choice;
        }
        for (int choice : known.rule.number_choices) {
            EXPECT_TRUE(us::valid(key, choice)) << key << " " << choice;
            EXPECT_TRUE(us::valid(key, static_cast<double>(choice))) << key << " " << choice;
            EXPECT_FALSE(us::valid(key, std::to_string(choice))) << key << " " << choice;
        }
    }
    const std::vector<std::pair<const char*, Json>> defaults = {
        {us::PREF_ACTIVITY_POLICY, us::DEFAULT_ACTIVITY_POLICY},
        {us::PREF_NOTE_POLICY, us::DEFAULT_NOTE_POLICY},
        {us::PREF_INCREMENT, us::DEFAULT_INCREMENT},
        {us::PREF_HOURS_FORMAT, us::DEFAULT_HOURS_FORMAT},
        {us::PREF_AI_THOROUGHNESS, us::DEFAULT_AI_THOROUGHNESS},
        {us::PREF_ASK_LEVEL, us::DEFAULT_ASK_LEVEL},
        {us::PREF_AI_PERMISSION, us::DEFAULT_AI_PERMISSION},
        {us::PREF_UPDATE_INSTALL, us::DEFAULT_UPDATE_INSTALL},
    };
    for (const auto& [key, value] : defaults) {
        EXPECT_TRUE(us::valid(key, value)) << key;
    }
}

}  // namespace
