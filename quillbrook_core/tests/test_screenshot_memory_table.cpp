// The table of the settings: every key in it, given each wrong shape a hand-written prefs.json
// can hold, is told in the same sentence form with the value its getter then uses, and the file
// stays byte for byte as the user wrote it; the two privacy settings fail safe at every start;
// a key the table does not know is named with the one it is a slip for; and while prefs.json
// does not read, the settings last read from it stay in force.
#include <functional>
#include <map>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "privacy/internal.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "screenshot_memory/internal.hpp"
#include "user_settings/internal.hpp"

namespace appdata_test {
namespace {

using foundation::Json;
namespace pd = quillbrook_core::project_data;
namespace pv = quillbrook_core::privacy;
namespace us = quillbrook_core::user_settings;

class TableTest : public AppDataTest {
  protected:
    void SetUp() override {
        AppDataTest::SetUp();
        start_again();
    }
    // What a new process starts from: no memory of an earlier reading, no snapshot of the
    // never-record lists, nothing told.
    static void start_again() {
        sm::_forget_last_prefs_reading();
        sm::_reset_screenshots_on_by_default();
        pv::_reset_snapshot();
        us::reset_cache();
    }
    // prefs.json as a user writes it by hand.
    static std::string hand_written(const std::string& key, const Json& value) {
        return "{\n  \"" + key + "\": " + sm::setting_shown(value) + "\n}\n";
    }
    // The sentences told of the document as it is, by key.
    static std::map<std::string, std::string> told() {
        std::map<std::string, std::string> sentences;
        for (const sm::UnreadableFile& file : sm::setting_troubles()) {
            EXPECT_EQ(file.file, sm::PREFS_PATH);
            sentences[file.setting] += file.sentence;
        }
        return sentences;
    }
};

Json texts(const auto& list) {
    Json out = Json::array();
    for (const auto& item : list) {
        out.push_back(std::string(item));
    }
    return out;
}

Json optional_json(const auto& value) {
    if (!value) {
        return Json();
    }
    if constexpr (requires { value->isoformat(); }) {
        return value->isoformat();
    } else if constexpr (requires { value->string(); }) {
        return value->string();
    } else {
        return *value;
    }
}

// What each key's getter gives, as JSON.
const std::map<std::string, std::function<Json()>>& getters() {
    static const std::map<std::string, std::function<Json()>> table = {
        {"screenshots_enabled", [] { return Json(sm::get_screenshots_enabled()); }},
        {"screenshot_keep_days", [] { return Json(sm::get_screenshot_keep_days()); }},
        {"screenshots_paused_until",
         [] { return optional_json(sm::get_screenshots_paused_until()); }},
        {"screenshots_intro_shown", [] { return Json(sm::get_screenshots_intro_shown()); }},
        {"away_prompt_enabled", [] { return Json(sm::get_away_prompt_enabled()); }},
        {"review_launcher_path", [] { return optional_json(sm::get_review_launcher_path()); }},
        {"fresh_start_date", [] { return optional_json(sm::get_fresh_start()); }},
        {"user_identity_words", [] { return texts(sm::get_user_identity_words()); }},
        {"user_firm_labels", [] { return texts(sm::get_user_firm_labels()); }},
        {"firm_activities", [] { return us::resolve(us::PREF_FIRM_ACTIVITIES, {}, Json()); }},
        {"firm_phases", [] { return us::resolve(us::PREF_FIRM_PHASES, {}, Json()); }},
        {"activity_policy", [] { return Json(us::get_activity_policy()); }},
        {"entry_note_policy", [] { return Json(us::get_note_policy()); }},
        {"time_increment_minutes", [] { return Json(us::get_increment()); }},
        {"hours_format", [] { return Json(us::get_hours_format()); }},
        {"time_grid_minutes", [] { return Json(us::get_slot_minutes()); }},
        {"firm_name", [] { return Json(us::get_firm_name()); }},
        {"ai_thoroughness", [] { return Json(us::get_ai_thoroughness()); }},
        {"inbox_ask_level", [] { return Json(us::get_ask_level()); }},
        {"ai_permission", [] { return Json(us::get_ai_permission()); }},
        {"update_install", [] { return Json(us::get_update_install()); }},
        {"global_phases", [] { return texts(pd::get_global_phases()); }},
        {"overhead_categories", [] { return texts(pd::get_overhead_categories()); }},
        {"matcher_ignore_words", [] { return texts(pd::get_matcher_ignore_words()); }},
        {"overhead_site_words", [] { return texts(pd::get_overhead_site_words()); }},
        {"project_source_path", [] { return optional_json(pd::get_project_source_path()); }},
        {"project_source_columns", [] { return pd::get_project_source_columns(); }},
        {"project_list_mode", [] { return Json(pd::get_project_list_mode()); }},
        {"project_list_shared_path",
         [] { return optional_json(pd::get_project_list_shared_path()); }},
        {"project_list_migrated_from", [] { return Json(); }},
        {"never_record",
         [] {
             const pv::Lists lists = pv::get_lists();
             return Json{{"apps", texts(lists.apps)}, {"sites", texts(lists.sites)}};
         }},
        {"calendar_provider",
         [] { return Json(quillbrook_core::calendar_integration::get_selected_provider()); }},
        // The getters of these keys live in the units above this library, which test them over
        // the same shapes; here, what the table hands them.
        {"host_actions", [] { return sm::read_setting("host_actions").in_use; }},
        {"connections", [] { return sm::read_setting("connections").in_use; }},
        {"working_hours", [] { return sm::read_setting("working_hours").in_use; }},
        {"tallywright", [] { return sm::read_setting("tallywright").in_use; }},
        {"sticky_phases", [] { return sm::read_setting("sticky_phases").in_use; }},
        {"ai_screenshots_allowed",
         [] { return sm::read_setting("ai_screenshots_allowed").in_use; }},
    };
    return table;
}

// One value of a key: what is told of it (empty: nothing) and what its getter then gives.
struct Row {
    Json value;
    std::string told;
    Json answer;
};

struct KeyCase {
    std::string key;
    std::vector<Row> rows;
};

const Json NO_VALUES[] = {false, 0, "", Json::object(), Json::array()};

std::vector<KeyCase> every_key() {
    const std::string prefs = sm::PREFS_PATH.string();
    // The sentence of a value not taken, and of members not taken.
    const auto is = [&](const std::string& key, const Json& found, const std::string& takes,
                        const std::string& used) {
        return "The setting \"" + key + "\" in " + prefs + " is " + sm::setting_shown(found) +
               ", which Quillbrook cannot use (it takes " + takes + "), so it uses " + used + ".";
    };
    const auto holds = [&](const std::string& key, const std::string& members,
                           const std::string& takes, const std::string& used) {
        return "The setting \"" + key + "\" in " + prefs + " holds " + members +
               ", which Quillbrook cannot use (it takes " + takes + "), so it uses " + used + ".";
    };
    // A key whose wrong values all come to its default: `others`, and the no-value values that
    // are not among its own `rows`, each told with `used` and answered with `fallback`.
    const auto simple = [&](const std::string& key, const std::string& takes,
                            const std::string& used, const Json& fallback, std::vector<Json> others,
                            std::vector<Row> rows = {}) {
        KeyCase c{key, {}};
        for (const Json& empty : NO_VALUES) {
            const bool own = std::any_of(rows.begin(), rows.end(),
                                         [&](const Row& row) { return row.value == empty; });
            if (!own) {
                others.push_back(empty);
            }
        }
        for (const Json& value : others) {
            c.rows.push_back({value, is(key, value, takes, used), fallback});
        }
        c.rows.insert(c.rows.end(), rows.begin(), rows.end());
        return c;
    };
    const std::string boolean = "true or false";
    const Json phases = texts(pd::DEFAULT_PHASES);
    const Json categories = texts(pd::DEFAULT_OVERHEAD_CATEGORIES);
    const Json site_words = texts(pd::DEFAULT_OVERHEAD_SITE_WORDS);
    const Json hours = {{"days", {1, 2, 3, 4, 5}}, {"start", "07:00"}, {"end", "19:00"}};
    const std::string hours_takes =
        "an object such as {\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", \"end\": "
        "\"17:30\"}, its days 1 to 7 for Monday to Sunday and its start before its end";
    const std::string catalogue_list = "a list of at most 200 texts of 1 to 120 characters each";
    const Json admin_and_5 = {"Admin", 5};
    const std::string never_takes = R"({"apps": [...], "sites": [...]})";
    const auto privacy = [&](const std::string& what) {
        return "Privacy problem in " + prefs + ": " + what;
    };
    const Json no_lists = {{"apps", Json::array()}, {"sites", Json::array()}};

    return {
        simple("screenshots_enabled", boolean,
               "false: no screenshots are taken until it says true or false", false,
               {"false", "true", 1}, {{false, "", false}}),
        simple("screenshot_keep_days", "one of 45, 60 or 90 days", "60", 60, {"90", 30},
               {{90, "", 90}, {45.0, "", 45}}),
        simple("screenshots_paused_until",
               "a local date and time as text, such as \"2024-03-15T14:30:00\"", "no pause", Json(),
               {"tomorrow", 1710500000, "2024-03-15T14:30:00+01:00"},
               {{"2024-03-15T14:30:00", "", "2024-03-15T14:30:00"}}),
        simple("screenshots_intro_shown", boolean, "false", false, {"yes"}, {{false, "", false}}),
        simple("away_prompt_enabled", boolean, "true", true, {"false", "no"}, {{false, "", false}}),
        simple("review_launcher_path", "a program's path, as text",
               "the review program beside the tray program", Json(), {5, admin_and_5},
               {{"", "", Json()}, {"  /opt/review  ", "", "/opt/review"}}),
        simple("fresh_start_date", "a date as text, such as \"2024-03-01\"", "no fresh-start date",
               Json(), {"2024/03/01", 20240301, "2024-02-30"}, {{"2024-03-01", "", "2024-03-01"}}),
        simple("user_identity_words", "a list of words, as texts", "[]", Json::array(), {"jsmith"},
               {{Json::array(), "", Json::array()},
                {admin_and_5,
                 holds("user_identity_words", "5", "a list of words, as texts", "[\"Admin\"]"),
                 {"Admin"}}}),
        simple("user_firm_labels", "a list of labels, as texts", "[]", Json::array(), {"acme"},
               {{Json::array(), "", Json::array()},
                {admin_and_5,
                 holds("user_firm_labels", "5", "a list of labels, as texts", "[\"Admin\"]"),
                 {"Admin"}}}),
        simple("firm_activities", catalogue_list, "no value", Json(), {"Drafting", admin_and_5},
               {{Json::array(), "", Json::array()}}),
        simple("firm_phases", catalogue_list, "no value", Json(), {"Design", admin_and_5},
               {{Json::array(), "", Json::array()}}),
        simple("activity_policy", "one of \"off\", \"optional\" or \"required\"", "\"optional\"",
               "optional", {5, "Required"}),
        simple("entry_note_policy", "one of \"required\", \"recommended\" or \"optional\"",
               "\"recommended\"", "recommended", {true, "always"}),
        simple("time_increment_minutes", "one of 5, 6, 15 or 30", "6", 6, {"15", 10},
               {{15, "", 15}}),
        simple("hours_format", "one of \"decimal\" or \"hm\"", "\"decimal\"", "decimal",
               {5, "hours"}),
        simple("time_grid_minutes", "one of 6 or 5", "6", 6, {"5", 15}, {{5, "", 5}}),
        simple("firm_name", "a text of 1 to 120 characters", "no value", "", {5, "   "},
               {{"  Acme  ", "", "Acme"}}),
        simple("ai_thoroughness", "one of \"thorough\" or \"quick\"", "\"thorough\"", "thorough",
               {5, "fast"}),
        simple("inbox_ask_level", "one of \"all\", \"most\" or \"few\"", "\"most\"", "most",
               {3, "none"}),
        simple("ai_permission", "one of \"suggest\" or \"save\"", "\"suggest\"", "suggest",
               {true, "Save"}),
        simple("update_install", "one of \"click\" or \"auto\"", "\"click\"", "click",
               {1, "never"}),
        simple("global_phases", "a list of phase names, as texts", sm::setting_shown(phases),
               phases, {"Design", Json::array({5})},
               {{admin_and_5,
                 holds("global_phases", "5", "a list of phase names, as texts", "[\"Admin\"]"),
                 {"Admin"}}}),
        simple("overhead_categories", "a list of category names, as texts",
               sm::setting_shown(categories), categories, {"Admin", {5, "  "}, {"", " "}},
               {{admin_and_5,
                 holds("overhead_categories", "5", "a list of category names, as texts",
                       "[\"Admin\"]"),
                 {"Admin"}}}),
        simple("matcher_ignore_words", "a list of words, as texts", "[]", Json::array(),
               {"riverside"},
               {{Json::array(), "", Json::array()},
                {admin_and_5,
                 holds("matcher_ignore_words", "5", "a list of words, as texts", "[\"admin\"]"),
                 {"admin"}}}),
        simple("overhead_site_words", "a list of words, as texts", sm::setting_shown(site_words),
               site_words, {"slack"},
               {{Json::array(), "", Json::array()},
                {{"Slack", 5},
                 holds("overhead_site_words", "5", "a list of words, as texts", "[\"slack\"]"),
                 {"slack"}}}),
        simple("project_source_path", "the path of a .csv or .xlsx file, as text",
               "no linked spreadsheet", Json(), {5, admin_and_5}, {{"", "", Json()}}),
        simple("project_source_columns",
               "an object such as {\"project_number\": \"Job No\", \"project_name\": \"Job "
               "Name\"}",
               "the columns it guesses from the headers", Json::object(), {"Job No"},
               {{Json::object(), "", Json::object()}}),
        simple("project_list_mode", "\"local\" or \"shared\"", "\"local\"", "local",
               {5, true, "cloud"}, {{" Shared ", "", "shared"}}),
        simple("project_list_shared_path", "the path of the shared project list, as text",
               "no shared list", Json(), {5}, {{"", "", Json()}}),
        // Kept by the programs for themselves; nothing reads it.
        {"project_list_migrated_from", {{5, "", Json()}, {false, "", Json()}}},
        {"never_record",
         {{Json::array({"spotify.exe"}),
           privacy("never_record is a list, which Quillbrook can't use (it takes " + never_takes +
                   "), so spotify.exe is recorded as any other program."),
           no_lists},
          {Json{{"apps", "spotify.exe"}},
           privacy("never_record's \"apps\" is a text, which Quillbrook can't use (it takes " +
                   never_takes + "), so spotify.exe is recorded as any other program."),
           no_lists},
          {Json{{"apps", {"spotify.exe", 5}}},
           privacy("never_record's \"apps\" holds 5, which Quillbrook can't use (it takes " +
                   never_takes + "), so it keeps nothing out of the record for it."),
           {{"apps", {"spotify.exe"}}, {"sites", Json::array()}}},
          {Json{{"app", {"spotify.exe"}}, {"sites", "bank.example.com"}},
           privacy("never_record's \"app\" is not one Quillbrook knows (it takes " + never_takes +
                   "), so spotify.exe is recorded as any other program. never_record's "
                   "\"sites\" is a text, which Quillbrook can't use (it takes " +
                   never_takes + "), so bank.example.com is recorded as any other site."),
           no_lists},
          {"spotify.exe",
           privacy("never_record is a text, which Quillbrook can't use (it takes " + never_takes +
                   "), so spotify.exe is recorded as any other program."),
           no_lists},
          {false,
           privacy("never_record is false, which Quillbrook can't use (it takes " + never_takes +
                   "), so nothing is kept out of the record."),
           no_lists},
          {0,
           privacy("never_record is a number, which Quillbrook can't use (it takes " + never_takes +
                   "), so nothing is kept out of the record."),
           no_lists},
          {"",
           privacy("never_record is a text, which Quillbrook can't use (it takes " + never_takes +
                   "), so nothing is kept out of the record."),
           no_lists},
          {Json::array(),
           privacy("never_record is a list, which Quillbrook can't use (it takes " + never_takes +
                   "), so nothing is kept out of the record."),
           no_lists},
          {Json::object(), "", no_lists},
          {Json{{"apps", {"Spotify.exe"}}},
           "",
           {{"apps", {"spotify.exe"}}, {"sites", Json::array()}}}}},
        simple("calendar_provider", "one of \"microsoft\" or \"google\"", "\"microsoft\"",
               "microsoft", {5, "outlook"}, {{"google", "", "google"}}),
        simple("host_actions",
               "an object of named actions, each such as {\"label\": \"Open\", \"command\": "
               "[\"/usr/bin/program\"]}",
               "{}", Json::object(), {"open"},
               {{Json::object(), "", Json::object()},
                {Json{{"open", 5}},
                 holds("host_actions", "\"open\": 5",
                       "an object of named actions, each such as {\"label\": \"Open\", "
                       "\"command\": [\"/usr/bin/program\"]}",
                       "{}"),
                 Json::object()}}),
        simple("connections", "an object of the services' settings, each an object", "{}",
               Json::object(), {"toggl"},
               {{Json::object(), "", Json::object()},
                {Json{{"toggl", 5}, {"harvest", Json::object()}},
                 holds("connections", "\"toggl\": 5",
                       "an object of the services' settings, each an object", "{\"harvest\": {}}"),
                 Json{{"harvest", Json::object()}}}}),
        simple("working_hours", hours_takes, sm::setting_shown(hours), hours,
               {"weekdays 9 to 5", Json{{"days", {1, 8}}, {"start", "09:00"}, {"end", "17:00"}},
                Json{{"days", {1}}, {"start", "17:00"}, {"end", "09:00"}}},
               {{Json{{"days", {6}}, {"start", "9:00"}, {"end", "24:00"}, {"lunch", "12:00"}},
                 holds("working_hours", "\"lunch\": \"12:00\"", hours_takes,
                       "{\"days\": [6], \"start\": \"9:00\", \"end\": \"24:00\"}"),
                 Json{{"days", {6}}, {"start", "9:00"}, {"end", "24:00"}}}}),
        simple("tallywright", boolean, "true", true, {"off", 1}, {{false, "", false}}),
        simple(
            "sticky_phases", "an object from project number to phase, as texts", "{}",
            Json::object(), {"Design"},
            {{Json::object(), "", Json::object()},
             {Json{{"24-001", 5}, {"24-002", "Design"}},
              holds("sticky_phases", "\"24-001\": 5",
                    "an object from project number to phase, as texts", "{\"24-002\": \"Design\"}"),
              Json{{"24-002", "Design"}}}}),
        simple("ai_screenshots_allowed", boolean, "false", false, {"true", 1},
               {{false, "", false}, {true, "", true}}),
    };
}

TEST_F(TableTest, EveryKeyOfTheTableIsInTheCases) {
    std::vector<std::string> keys;
    for (const sm::Setting& setting : sm::setting_table()) {
        keys.push_back(setting.key);
    }
    std::vector<std::string> cased;
    for (const KeyCase& c : every_key()) {
        cased.push_back(c.key);
        EXPECT_TRUE(getters().contains(c.key)) << c.key;
    }
    std::sort(keys.begin(), keys.end());
    std::sort(cased.begin(), cased.end());
    EXPECT_EQ(cased, keys);
}

TEST_F(TableTest, EveryWrongShapeIsToldWithTheValueUsedAndTheFileIsLeftAsWritten) {
    for (const KeyCase& c : every_key()) {
        for (const Row& row : c.rows) {
            SCOPED_TRACE(c.key + ": " + row.value.dump());
            const std::string bytes = hand_written(c.key, row.value);
            write(sm::PREFS_PATH, bytes);
            start_again();
            EXPECT_EQ(getters().at(c.key)(), row.answer);
            const std::map<std::string, std::string> sentences = told();
            if (row.told.empty()) {
                EXPECT_TRUE(sentences.empty()) << sentences.begin()->second;
            } else {
                EXPECT_EQ(sentences, (std::map<std::string, std::string>{{c.key, row.told}}));
            }
            // Asked again, as every minute of the tray and every call of the tool server do.
            EXPECT_EQ(getters().at(c.key)(), row.answer);
            EXPECT_EQ(read(sm::PREFS_PATH), bytes);
        }
    }
}

TEST_F(TableTest, ANearMissOfEveryKeyIsToldAsUnknownWithTheKeyItStandsFor) {
    const std::string prefs = sm::PREFS_PATH.string();
    for (const KeyCase& c : every_key()) {
        // A letter left out in the middle of the name.
        std::string miss = c.key;
        miss.erase(miss.size() / 2, 1);
        write(sm::PREFS_PATH, "{}");
        start_again();
        const Json absent = getters().at(c.key)();
        const std::string bytes = hand_written(miss, "x");
        write(sm::PREFS_PATH, bytes);
        start_again();
        EXPECT_EQ(told(),
                  (std::map<std::string, std::string>{
                      {miss, "`" + miss + "` is not a setting Quillbrook knows; did you mean `" +
                                 c.key + "`? It stays in " + prefs + ", unused."}}))
            << c.key;
        EXPECT_EQ(read(sm::PREFS_PATH), bytes) << c.key;
        // The key the slip stands for has no value: its getter gives what it gives then.
        EXPECT_EQ(getters().at(c.key)(), absent) << c.key;
    }
    // The issue's own slip, case and separators, and a key far from every other.
    const std::pair<const char*, const char*> cases[] = {
        {"ai_permision", "ai_permission"},
        {"AI Permission", "ai_permission"},
        {"Screenshots-Enabled", "screenshots_enabled"},
        {"never_records", "never_record"},
        {"theme", nullptr},
    };
    for (const auto& [key, near] : cases) {
        EXPECT_EQ(sm::nearest_setting(key), near ? std::optional<std::string>(near) : std::nullopt)
            << key;
    }
    write(sm::PREFS_PATH, R"({"theme": "dark", "ai_permision": "save"})");
    EXPECT_EQ(told(), (std::map<std::string, std::string>{
                          {"theme", "`theme` is not a setting Quillbrook knows. It stays in " +
                                        prefs + ", unused."},
                          {"ai_permision",
                           "`ai_permision` is not a setting Quillbrook knows; did you mean "
                           "`ai_permission`? It stays in " +
                               prefs + ", unused."}}));
    EXPECT_EQ(us::get_ai_permission(), "suggest");
}

TEST_F(TableTest, NullIsNoValueAndTheSentencesKeepTheDocumentsOrder) {
    write(sm::PREFS_PATH, R"({"screenshot_keep_days": null, "tallywright": "off", "a_b": 1,
                              "ai_permission": "Save"})");
    std::vector<std::string> keys;
    for (const sm::UnreadableFile& file : sm::setting_troubles()) {
        keys.push_back(file.setting);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"tallywright", "a_b", "ai_permission"}));
    EXPECT_EQ(sm::get_screenshot_keep_days(), 60);
}

// ---- The privacy settings at a second start --------------------------------------------------

TEST_F(TableTest, AScreenshotsSettingThatIsNotTrueOrFalseMeansNoneAtEveryStart) {
    write(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24-001,Riverside\n");
    const std::string bytes = "{\n  \"screenshots_enabled\": \"false\"\n}\n";
    write(sm::PREFS_PATH, bytes);
    const std::string sentence =
        "The setting \"screenshots_enabled\" in " + sm::PREFS_PATH.string() +
        " is \"false\", which Quillbrook cannot use (it takes true or false), so it uses false: "
        "no screenshots are taken until it says true or false.";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        start_again();
        quillbrook_core::notices::ToldOnce told;  // what one program tells in its life
        EXPECT_FALSE(sm::get_screenshots_enabled());
        EXPECT_FALSE(sm::take_screenshots_on_by_default());
        std::vector<std::string> sentences;
        for (const sm::UnreadableFile& file : told.untold()) {
            sentences.push_back(file.sentence);
        }
        EXPECT_EQ(sentences, std::vector<std::string>{sentence});
        EXPECT_TRUE(told.untold().empty());  // once in a start
        EXPECT_FALSE(sm::get_screenshots_enabled());
        EXPECT_EQ(read(sm::PREFS_PATH), bytes);
    }
}

TEST_F(TableTest, ANeverRecordListOfAnotherShapeIsAPrivacyProblemAtEveryStart) {
    const std::string prefs = sm::PREFS_PATH.string();
    const std::pair<std::string, std::string> cases[] = {
        {"[\"spotify.exe\"]", "never_record is a list"},
        {"{\"apps\": \"spotify.exe\"}", "never_record's \"apps\" is a text"},
    };
    for (const auto& [value, what] : cases) {
        const std::string bytes = "{\n  \"never_record\": " + value + "\n}\n";
        write(sm::PREFS_PATH, bytes);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(value + " at start " + std::to_string(start));
            start_again();
            quillbrook_core::notices::ToldOnce told;
            EXPECT_FALSE(pv::is_private_app("spotify.exe"));
            const std::vector<sm::UnreadableFile> files = told.untold();
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].setting, "never_record");
            EXPECT_EQ(files[0].sentence,
                      "Privacy problem in " + prefs + ": " + what +
                          ", which Quillbrook can't use (it takes {\"apps\": [...], \"sites\": "
                          "[...]}), so spotify.exe is recorded as any other program.");
            EXPECT_EQ(read(sm::PREFS_PATH), bytes);
        }
    }
    // The form it takes keeps the program out.
    write(sm::PREFS_PATH, R"({"never_record": {"apps": ["spotify.exe"]}})");
    EXPECT_TRUE(pv::is_private_app("Spotify.exe"));
    EXPECT_TRUE(sm::setting_troubles().empty());
}

// ---- Nothing written over ------------------------------------------------------------------

TEST_F(TableTest, GettersThatChooseADefaultStoreItOnlyInPlaceOfNoValue) {
    write(sm::LOG_ROOT / "entries_2024-03-14.json", "[]");  // a data folder in use
    // No value: chosen and stored, as before.
    write(sm::PREFS_PATH, "{}");
    EXPECT_TRUE(sm::get_screenshots_enabled());
    EXPECT_EQ(pd::get_overhead_categories().size(), pd::LEGACY_OVERHEAD_CATEGORIES.size());
    EXPECT_EQ(sm::load_prefs()["screenshots_enabled"], true);
    EXPECT_TRUE(sm::load_prefs().contains("overhead_categories"));
    // The user's values that cannot be used: the same answers, and the file stays.
    const std::string bytes =
        "{\"screenshots_enabled\": \"yes\", \"overhead_categories\": \"Admin\", "
        "\"global_phases\": [\" concept design \", 5], \"user_firm_labels\": \"acme\"}";
    write(sm::PREFS_PATH, bytes);
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_EQ(pd::get_overhead_categories().size(), pd::LEGACY_OVERHEAD_CATEGORIES.size());
    EXPECT_EQ(pd::get_global_phases().size(), 1u);
    EXPECT_TRUE(sm::get_user_firm_labels().empty());
    EXPECT_EQ(read(sm::PREFS_PATH), bytes);
    // A list taken whole is still written back cleaned, as the phases' reader does.
    write(sm::PREFS_PATH, R"({"global_phases": [" concept design "]})");
    const std::vector<std::string> cleaned = pd::get_global_phases();
    EXPECT_EQ(sm::load_prefs()["global_phases"], Json(cleaned));
}

// ---- While prefs.json does not read --------------------------------------------------------

constexpr const char* GOOD =
    "{\n  \"screenshots_enabled\": false,\n  \"never_record\": {\"apps\": [\"spotify.exe\"]},\n"
    "  \"ai_permission\": \"save\"\n}\n";
// The same file after the usual slip: a setting added last, with a comma after it.
constexpr const char* SLIPPED =
    "{\n  \"screenshots_enabled\": false,\n  \"never_record\": {\"apps\": [\"spotify.exe\"]},\n"
    "  \"ai_permission\": \"save\",\n  \"hours_format\": \"hm\",\n}\n";

TEST_F(TableTest, WhilePrefsDoNotReadTheSettingsLastReadStayInUseInANewProcessToo) {
    write(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24-001,Riverside\n");
    write(sm::PREFS_PATH, GOOD);
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_TRUE(pv::is_private_app("spotify.exe"));

    write(sm::PREFS_PATH, SLIPPED);
    for (const bool new_process : {false, true}) {
        SCOPED_TRACE(new_process ? "a new process" : "the same process");
        if (new_process) {
            start_again();
        }
        EXPECT_EQ(sm::prefs_in_force().source, sm::PrefsSource::last_reading);
        EXPECT_FALSE(sm::get_screenshots_enabled());
        EXPECT_FALSE(sm::take_screenshots_on_by_default());
        EXPECT_TRUE(pv::is_private_app("spotify.exe"));
        EXPECT_FALSE(pv::is_private_app("word.exe"));
        EXPECT_EQ(us::get_ai_permission(), "save");
        EXPECT_EQ(us::get_hours_format(), "decimal");  // the slipped line is not read
        const std::optional<sm::UnreadableFile> trouble = sm::prefs_trouble();
        ASSERT_TRUE(trouble);
        EXPECT_EQ(trouble->sentence,
                  "prefs.json doesn't read (line 5: a comma after the last setting); Quillbrook "
                  "keeps using the settings it last read from it. JSON puts commas only between "
                  "settings: remove the one after the last setting in " +
                      sm::PREFS_PATH.string() + ".");
        EXPECT_EQ(read(sm::PREFS_PATH), SLIPPED);
    }

    // A menu action taken meanwhile writes its key into the settings in use, keeping the
    // never-record list, and keeps the slipped file aside first.
    sm::set_away_prompt_enabled(false);
    std::vector<std::string> kept_aside;
    for (const std::string& name : names_in(sm::CONFIG_ROOT)) {
        if (name.starts_with("prefs.unreadable-")) {
            kept_aside.push_back(read(sm::CONFIG_ROOT / name));
        }
    }
    EXPECT_EQ(kept_aside, std::vector<std::string>{SLIPPED});
    EXPECT_EQ(sm::load_prefs(), Json({{"screenshots_enabled", false},
                                      {"never_record", {{"apps", {"spotify.exe"}}}},
                                      {"ai_permission", "save"},
                                      {"away_prompt_enabled", false}}));
    EXPECT_TRUE(pv::is_private_app("spotify.exe"));
}

TEST_F(TableTest, WithNoReadingEverMadeThereAreNoScreenshotsAndNothingIsPrivate) {
    write(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24-001,Riverside\n");
    write(sm::PREFS_PATH, SLIPPED);
    EXPECT_EQ(sm::prefs_in_force().source, sm::PrefsSource::none);
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
    EXPECT_FALSE(pv::is_private_app("word.exe"));
    EXPECT_FALSE(pv::is_private("spotify.exe", "https://example.org/"));
    EXPECT_EQ(us::get_ai_permission(), "suggest");
    ASSERT_TRUE(sm::prefs_trouble());
    EXPECT_EQ(sm::prefs_trouble()->sentence,
              "prefs.json doesn't read (line 5: a comma after the last setting); Quillbrook has "
              "no earlier reading of it, so until it is mended it takes no screenshots, keeps no "
              "program or site out of the record and uses its defaults for every other setting. "
              "JSON puts commas only between settings: remove the one after the last setting "
              "in " +
                  sm::PREFS_PATH.string() + ".");
    EXPECT_EQ(read(sm::PREFS_PATH), SLIPPED);
    EXPECT_FALSE(fs::exists(sm::STATE_ROOT / "prefs_last_read.json"));

    // Mended, it is read, and kept as the last reading.
    write(sm::PREFS_PATH, GOOD);
    EXPECT_TRUE(pv::is_private_app("spotify.exe"));
    EXPECT_EQ(read(sm::STATE_ROOT / "prefs_last_read.json"), GOOD);
    EXPECT_FALSE(sm::prefs_trouble());
}

TEST_F(TableTest, TheLastReadingIsTheNewestAnyProgramMadeAndOnlyAGoodOne) {
    write(sm::PREFS_PATH, R"({"ai_permission": "save"})");
    EXPECT_EQ(us::get_ai_permission(), "save");
    // Another program read a newer one; this one's own memory is older.
    write(sm::STATE_ROOT / "prefs_last_read.json", R"({"ai_permission": "suggest"})");
    write(sm::PREFS_PATH, "{\"ai_permission\": ");
    EXPECT_EQ(us::get_ai_permission(), "suggest");
    // A copy that does not read leaves this process's memory in force.
    write(sm::STATE_ROOT / "prefs_last_read.json", "{broken");
    EXPECT_EQ(us::get_ai_permission(), "save");
    start_again();
    EXPECT_EQ(us::get_ai_permission(), "suggest");  // no reading at all now: the default
    EXPECT_EQ(sm::prefs_in_force().source, sm::PrefsSource::none);
}

}  // namespace
}  // namespace appdata_test
