// Reading the inbox, posting drafts and questions through the tool, and the setup the assistant
// reads before it proposes anything.
#include <gtest/gtest.h>

#include "agentport/agentport.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "tools/internal.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

// The tool server as the AI client sees it, connected under the client name.
struct Connected {
    explicit Connected(const std::string& client_name) : server(agentport::build_server()) {
        Json params = Json::object();
        if (!client_name.empty()) {
            params["clientInfo"] = {{"name", client_name}, {"version", "2.1"}};
        }
        server.handle(
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}});
    }
    agentport::protocol::Server server;
};

Json typed(const std::string& text, const std::string& at_time) {
    return {{"text", text}, {"at", at_time}};
}

// A question as an AI client posts it: a project option and a not-work option.
Json ai_question(const std::string& id, const std::string& start, const std::string& end) {
    return {
        {"id", id},
        {"start", start},
        {"end", end},
        {"prompt", "Which job was this?"},
        {"options",
         {{{"label", "Harbor Museum"},
           {"outcome",
            {{"entries",
              Json::array({Json{
                  {"start", start}, {"end", end}, {"project_number", "2107"}, {"note", "CD"}}})}}}},
          {{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}}};
}

class Inbox : public ToolsTest {};

TEST_F(Inbox, ItemsAsTheAssistantSeesThem) {
    Json heads_up = question("q-1", "12:00", "12:30");
    heads_up["heads_up"] = true;
    heads_up["context"] = Json::array({"Lunch?"});
    heads_up["answer"] = {
        {"option", "o1"}, {"at", "x"}, {"entries", Json::array()}, {"resolved_by", "Claude"}};
    EXPECT_EQ(foundation::write_json(tools::_inbox_item(heads_up, "question")),
              R"({"id": "q-1", "kind": "question", "status": "open", "start": "12:00", )"
              R"("end": "12:30", "prompt": "What was this?", "options": ["2107 Harbor Museum", )"
              R"("Not work", "Skip"], "not_recorded": "Quillbrook recorded nothing in this time, )"
              R"(so there is no activity to read: only the clues listed. Never guess times; go by )"
              R"(what the user tells you.", "context": ["Lunch?"], "answer": {"option": "o1", )"
              R"("entries": []}})");

    Json bare = {{"id", "q-2"}, {"prompt", "Who?"}, {"context", Json::array()}};
    EXPECT_EQ(foundation::write_json(tools::_inbox_item(bare, "question")),
              R"({"id": "q-2", "kind": "question", "status": null, "start": null, "end": null, )"
              R"("prompt": "Who?", "options": []})");

    Json category = draft("d-1", "09:00", "09:30", Json());
    category["status"] = "waiting";
    category["typed"] = typed("It was the budget", "2024-03-15T10:00:00");
    category["context"] = Json::array({"never shown for drafts"});
    category["activity"] = "Design";
    EXPECT_EQ(foundation::write_json(tools::_inbox_item(category, "draft")),
              R"({"id": "d-1", "kind": "draft", "status": "waiting", "start": "09:00", )"
              R"("end": "09:30", "project_number": null, "non_project_category": "Marketing", )"
              R"("phase": null, "note": "Drawings", "typed_note": "It was the budget"})");
}

TEST_F(Inbox, OpenItemsByDayWaitingNotesAndAnswers) {
    const Date today = DAY;
    auto on = [&](int days_back) { return today - Duration(days_back); };
    // Open items 14 and 15 days back, a waiting draft 2 days back and one 100 and 130 days back.
    store(day_with(Json::array({draft("d-14", "09:00", "09:30")}),
                   Json::array({question("q-14", "10:00", "10:30")})),
          on(14));
    store(day_with(Json::array({draft("d-15", "09:00", "09:30")})), on(15));
    Json waiting = draft("d-w", "11:00", "11:30", "2107", dk::WAITING);
    waiting["typed"] = typed("Harbor", "2024-03-14T08:00:00");
    Json old_waiting = question("q-old", "11:00", "11:30", dk::WAITING);
    old_waiting["typed"] = typed("older", "2023-12-01T08:00:00");
    Json ancient = draft("d-anc", "11:00", "11:30", "2107", dk::WAITING);
    ancient["typed"] = typed("too old", "2023-11-01T08:00:00");
    Json answered = question("q-a", "13:00", "13:30", dk::ANSWERED);
    Json doc =
        day_with(Json::array({waiting, draft("d-acc", "08:00", "08:30", "2107", dk::ACCEPTED)}),
                 Json::array({answered}));
    doc["answers"] =
        Json::array({{{"at", "2024-03-13T09:00:00"}, {"item", "q-a"}, {"kind", "option"}}});
    store(doc, on(2));
    store(day_with(Json::array(), Json::array({old_waiting})), on(100));
    store(day_with(Json::array({ancient})), on(130));

    const Json reply = tools::get_inbox({{"days_back", 14}});
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"notes_waiting_for_you", "days",
                                                        "recent_answers", "note"}));
    ASSERT_EQ(reply["days"].size(), 1u);
    EXPECT_EQ(reply["days"][0]["date"], on(14).isoformat());
    EXPECT_EQ(reply["days"][0]["open"][0]["id"], "d-14");
    EXPECT_EQ(reply["days"][0]["open"][1]["id"], "q-14");

    ASSERT_EQ(reply["notes_waiting_for_you"].size(), 2u);
    EXPECT_EQ(reply["notes_waiting_for_you"][0]["id"], "q-old");
    EXPECT_EQ(reply["notes_waiting_for_you"][0]["kind"], "question");
    EXPECT_EQ(keys_of(reply["notes_waiting_for_you"][1])[0], "date");
    EXPECT_EQ(reply["notes_waiting_for_you"][1]["date"], on(2).isoformat());
    EXPECT_EQ(reply["notes_waiting_for_you"][1]["kind"], "draft");
    EXPECT_EQ(reply["notes_waiting_for_you"][1]["typed_note"], "Harbor");

    ASSERT_EQ(reply["recent_answers"].size(), 1u);
    EXPECT_EQ(reply["recent_answers"][0]["item"], "q-a");
    EXPECT_EQ(reply["recent_answers"][0]["item_start"], "13:00");

    EXPECT_EQ(tools::get_inbox({{"days_back", 100}})["days"].size(), 2u);
    EXPECT_EQ(tools::get_inbox({{"days_back", 0}})["days"].size(), 0u);
    EXPECT_EQ(refusal([] {
                  tools::get_inbox({{"days_back", "two weeks"}});
              }),
              "days_back must be a whole number.");
}

TEST_F(Inbox, NoReviewFolderAndAnUnreadableDay) {
    fs::remove_all(dk::REVIEW_DIR());
    const Json reply = tools::get_inbox(Json::object());
    EXPECT_EQ(reply["notes_waiting_for_you"], Json::array());
    EXPECT_EQ(reply["days"], Json::array());
    EXPECT_EQ(reply["recent_answers"], Json::array());

    EXPECT_EQ(tools::_inbox_for_day(DAY), Json::array());
    qb_test::write_file(dk::path_for(DAY), "{broken");
    const Json items = tools::_inbox_for_day(DAY);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(keys_of(items[0]), std::vector<std::string>{"error"});
    EXPECT_TRUE(items[0]["error"].get<std::string>().starts_with(
        "The Inbox for 2024-03-15 can't be read: "));
}

class Posting : public ToolsTest {
  protected:
    static Json post(const Json& drafts, const Json& questions = Json()) {
        Json args = {{"date", "2024-03-15"}};
        if (!drafts.is_null()) {
            args["drafts"] = drafts;
        }
        if (!questions.is_null()) {
            args["questions"] = questions;
        }
        return tools::post_drafts_and_questions(args);
    }
};

TEST_F(Posting, PlacesItemsUnderTheClientsNameAndSaysWhatNext) {
    Connected client("claude-ai");
    const Json reply =
        post(Json::array({draft("d-a", "09:00", "09:30"), draft("d-b", "09:30", "10:00"),
                          draft("d-c", "10:00", "10:30", "9999")}));
    EXPECT_EQ(reply["date"], "2024-03-15");
    EXPECT_EQ(reply["added"], Json::array({"d-a", "d-b"}));
    ASSERT_EQ(reply["refused"].size(), 1u);
    EXPECT_EQ(reply["refused"][0]["id"], "d-c");
    EXPECT_EQ(keys_of(reply).front(), "date");
    EXPECT_EQ(keys_of(reply).back(), "next");
    EXPECT_TRUE(reply["next"].get<std::string>().starts_with(
        "Fix the refused items and post them again (same id), or leave them out. "));
    EXPECT_TRUE(
        reply["next"].get<std::string>().ends_with("The user answers in Quillbrook's inbox."));
    EXPECT_EQ(stored()["drafts"][0]["source"], "Claude");

    // Refining one of them: replaced only.
    Json refined = draft("d-a", "09:00", "09:30");
    refined["note"] = "Site plan";
    const Json again = post(Json::array({refined}));
    EXPECT_EQ(again["replaced"], Json::array({"d-a"}));
    EXPECT_EQ(again["next"], "The user answers in Quillbrook's inbox.");
}

TEST_F(Posting, ShapeRefusalsAndNothingToSend) {
    Connected client("claude-ai");
    for (const Json& nothing : {Json(), Json::array(), Json(""), Json(false)}) {
        const Json reply = post(nothing, nothing);
        EXPECT_EQ(reply, (Json{{"date", "2024-03-15"},
                               {"added", Json::array()},
                               {"replaced", Json::array()},
                               {"refused", Json::array()},
                               {"next",
                                "Nothing to send for this day, and that's fine. Go on to "
                                "the next day, if any."}}));
    }
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));
    EXPECT_EQ(refusal([] {
                  post(Json{{"start", "09:00"}});
              }),
              "Give drafts, questions, or both, as lists.");
    EXPECT_EQ(refusal([] { post(Json(), Json("a question")); }),
              "Give drafts, questions, or both, as lists.");
    EXPECT_EQ(post(Json(""), Json::array({ai_question("q-1", "09:00", "09:30")}))["added"],
              Json::array({"q-1"}));
    EXPECT_EQ(refusal([] {
                  post(Json::array({draft("d-x", "10:00", "10:30", "9999"),
                                    draft("d-y", "11:00", "11:30", "8888")}));
              }),
              "Nothing was posted: d-x: '9999' isn't one of the user's active projects; d-y: "
              "'8888' isn't one of the user's active projects.");
    // A reason of two sentences keeps its inner full stop, and the refusals still read as one.
    Json brief = ai_question("q-b", "12:00", "12:06");
    const std::string joined = refusal(
        [&] { post(Json::array({draft("d-x", "10:00", "10:30", "9999")}), Json::array({brief})); });
    EXPECT_EQ(joined,
              "Nothing was posted: d-x: '9999' isn't one of the user's active projects; q-b: "
              "12:00-12:06 is 6 minutes; the user asks only about 12 minutes or more (ask_level "
              "'most'). Leave it out, or make it part of a longer question or a draft.");
    EXPECT_EQ(refusal([&] {
                  post(Json::array(), Json::array({brief, draft("d-x", "10:00", "10:30", "9999")}));
              }).find(".;"),
              std::string::npos);
    const std::string both = refusal([] {
        post(Json::array({draft("d-x", "10:00", "10:30", "9999"), Json("not an item")}));
    });
    EXPECT_TRUE(both.ends_with(": Each draft and question must be an object.")) << both;
    EXPECT_EQ(refusal([] {
                  tools::post_drafts_and_questions({{"drafts", Json::array()}});
              }),
              "Give date as YYYY-MM-DD.");
    fs::remove_all(sm::LOG_ROOT);
    EXPECT_EQ(refusal([] { post(Json::array()); }).substr(0, 40),
              "Quillbrook hasn't recorded anything on t");
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00: what no answer could enter is
// refused by name, with the sentence save_entries gives, and the rest is posted.
TEST_F(Posting, ItemsAtATimeTheClockSkipsAreRefusedWithWhy) {
    Connected client("claude-ai");
    qb_test::TzScope tz("Europe/Berlin");
    const Json reply = tools::post_drafts_and_questions(
        {{"date", "2026-03-29"},
         {"drafts",
          Json::array({draft("d-gap", "02:12", "02:48"), draft("d-ok", "03:00", "03:30")})}});
    EXPECT_EQ(reply["added"], Json::array({"d-ok"}));
    ASSERT_EQ(reply["refused"].size(), 1u);
    EXPECT_EQ(reply["refused"][0]["id"], "d-gap");
    EXPECT_EQ(reply["refused"][0]["reason"],
              "02:12-02:48 can't be entered on 2026-03-29: that night the clock skips from 02:00 "
              "straight to 03:00.");
    EXPECT_EQ(stored(foundation::Date(2026, 3, 29))["drafts"].size(), 1u);
}

TEST_F(Posting, KeysForLaterWritersCannotBePresetByTheClient) {
    Connected client("claude-ai");
    Json forged = draft("d-f", "09:00", "09:30");
    forged["status"] = "accepted";
    forged["typed"] = typed("done", "2024-03-15T09:00:00");
    forged["answer"] = {{"option", "o1"}};
    forged["decided_at"] = "2024-03-15T09:00:00";
    forged["heads_up"] = true;
    forged["follows"] = "q-1";
    forged["source"] = "Quillbrook";
    ASSERT_EQ(post(Json::array({forged}))["added"], Json::array({"d-f"}));
    const Json placed = stored()["drafts"][0];
    for (const char* key : {"typed", "answer", "decided_at", "heads_up", "follows"}) {
        EXPECT_FALSE(placed.contains(key)) << key;
    }
    EXPECT_EQ(placed["status"], "proposed");
    EXPECT_EQ(placed["source"], "Claude");
}

TEST_F(Posting, AClientNamedLikeThePlannerGetsNoPlannersPrivileges) {
    // The planner's own items may be shorter than the ask level; anyone else's may not.
    Connected client("quillbrook");
    EXPECT_TRUE(refusal([] {
                    post(Json(), Json::array({ai_question("q-s", "09:00", "09:06")}));
                }).starts_with("Nothing was posted: q-s: "));
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)) && !stored()["questions"].empty());
    Connected nameless("");
    EXPECT_EQ(post(Json::array({draft("d-n", "09:00", "09:30")}))["added"], Json::array({"d-n"}));
    EXPECT_EQ(stored()["drafts"][0]["source"], "An AI app");
}

class Setup : public ToolsTest {};

// Two get_setup calls to a server started for them, as an assistant makes them, with what went
// to the log (standard error) and to standard output meanwhile.
struct TwoSetups {
    Json first;
    Json second;
    std::string log;
    std::string out;
};
TwoSetups get_setup_twice() {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Connected client("claude-ai");
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params", {{"name", "get_setup"}, {"arguments", Json::object()}}}};
    const std::optional<Json> first = client.server.handle(call);
    const std::optional<Json> second = client.server.handle(call);
    TwoSetups setups;
    setups.out = testing::internal::GetCapturedStdout();
    setups.log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first && second);
    setups.first = first ? (*first)["result"]["structuredContent"] : Json();
    setups.second = second ? (*second)["result"]["structuredContent"] : Json();
    return setups;
}

TEST_F(Setup, TheUsersSetupInItsKeyOrder) {
    ASSERT_TRUE(pd::get_project_store()
                    .save({pd::Project{.number = "2107",
                                       .name = "Harbor Museum",
                                       .aliases = {"Harbor"},
                                       .client = "City"},
                           pd::Project{.number = "P-1", .name = "Side job", .private_ = true},
                           pd::Project{.number = "P-2",
                                       .name = "Old side job",
                                       .status = "archived",
                                       .private_ = true}})
                    .saved);
    set_pref("ai_permission", "save");
    set_pref("time_increment_minutes", 15);
    Json setup = tools::get_setup({{"anything", 1}});
    EXPECT_EQ(keys_of(setup), (std::vector<std::string>{"quillbrook_version",
                                                        "firm_name",
                                                        "time_grid_minutes",
                                                        "billing_rounding_minutes",
                                                        "hours_format",
                                                        "note_policy",
                                                        "projects",
                                                        "private_projects_note",
                                                        "inactive_project_count",
                                                        "phases",
                                                        "non_project_categories",
                                                        "activities",
                                                        "activities_required",
                                                        "calendar",
                                                        "screenshots_allowed_for_ai",
                                                        "ai_thoroughness",
                                                        "ask_level",
                                                        "can_save_entries",
                                                        "ai_permission",
                                                        "daily_catch_up"}));
    EXPECT_EQ(setup["firm_name"], Json());
    EXPECT_EQ(setup["time_grid_minutes"], 6);
    EXPECT_EQ(setup["billing_rounding_minutes"], 15);
    EXPECT_EQ(
        foundation::write_json(setup["projects"][0]),
        R"({"number": "2107", "name": "Harbor Museum", "client": "City", "aliases": ["Harbor"]})");
    std::vector<std::string> listed;
    for (const Json& project : setup["projects"]) {
        listed.push_back(project["number"]);
        EXPECT_EQ(project.contains("private"), project["number"] == "P-1");
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"2107", "2311", "P-1"}));
    EXPECT_TRUE(setup["private_projects_note"].is_string());
    EXPECT_EQ(setup["inactive_project_count"], 2);  // 1999 and P-2
    EXPECT_EQ(setup["non_project_categories"], Json::array({"Internal Meetings", "Marketing"}));
    EXPECT_EQ(setup["calendar"], Json());
    EXPECT_EQ(setup["screenshots_allowed_for_ai"], false);
    EXPECT_EQ(setup["can_save_entries"], true);
    EXPECT_EQ(setup["ai_permission"], "save");
    EXPECT_EQ(setup["daily_catch_up"], (Json{{"running", false},
                                             {"task_name", "Quillbrook daily catch-up"},
                                             {"schedule", "every weekday at 7:00 AM"},
                                             {"prompt", tools::DAILY_CATCH_UP}}));
    EXPECT_EQ(tools::get_setup(Json::object()), setup);
}

TEST_F(Setup, NoProjectsAndTheCatchUpFromTheCallLog) {
    for (const fs::path& list : {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH}) {
        fs::remove(list);
    }
    set_pref("time_increment_minutes", 6);
    Json setup = tools::get_setup(Json::object());
    EXPECT_EQ(setup["projects"], Json::array());
    EXPECT_EQ(setup["private_projects_note"], Json());
    EXPECT_EQ(setup["inactive_project_count"], 0);
    EXPECT_EQ(setup["billing_rounding_minutes"], Json());
    EXPECT_EQ(setup["can_save_entries"], false);

    tools::log_call("claude-ai 1", "post_drafts_and_questions", Json::object(), true);
    clock_.advance(60);
    tools::log_call("claude-ai 1", "post_drafts_and_questions", Json::object(), false);
    setup = tools::get_setup(Json::object());
    EXPECT_EQ(setup["daily_catch_up"]["running"], true);
    EXPECT_EQ(setup["daily_catch_up"]["last_run"], tools::recent_activity(2)[0]["at"]);
    EXPECT_EQ(keys_of(setup["daily_catch_up"]), (std::vector<std::string>{"running", "last_run"}));
}

TEST_F(Setup, FilesThatCannotBeReadAreInTheAnswerAndOnceInTheLog) {
    // Read as it was; then the README's line put last inside the braces, and a project list
    // saved as Latin-1.
    qb_test::write_file(sm::PREFS_PATH, "{\n  \"time_increment_minutes\": 15\n}\n");
    ASSERT_EQ(sm::load_prefs()["time_increment_minutes"], 15);
    qb_test::write_file(
        sm::PREFS_PATH,
        "{\n  \"time_increment_minutes\": 15,\n  \"ai_permission\": \"save\",\n}\n");
    for (const fs::path& list : {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH}) {
        fs::remove(list);
    }
    qb_test::write_file(pd::DEFAULT_CSV_PATH,
                        "Project Number,Project Name\r\n24-001,Caf\xE8 Nord\r\n");
    const std::string prefs_sentence =
        "prefs.json doesn't read (line 3: a comma after the last setting); Quillbrook keeps "
        "using the settings it last read from it. JSON puts commas only between settings: "
        "remove the one after the last setting in " +
        sm::PREFS_PATH.string() + ".";
    const std::string list_sentence =
        "The project list " + pd::DEFAULT_CSV_PATH.string() +
        " could not be read: it is not UTF-8 text: line 2 holds the byte 0xe8, which is another "
        "encoding's (Latin-1 or Windows-1252, say); save it as \"CSV UTF-8\". Until it can be "
        "read, Quillbrook has no project list and matches no time to a project.";

    const auto [setup, again, log, out] = get_setup_twice();
    EXPECT_EQ(setup.value(tools::SETUP_PROBLEMS, Json()),
              Json::array({prefs_sentence, list_sentence}));
    // The settings last read, as the sentence says: the increment, and no permission to save.
    EXPECT_EQ(setup["billing_rounding_minutes"], 15);
    EXPECT_EQ(setup["ai_permission"], "suggest");
    EXPECT_EQ(setup["projects"], Json::array());
    EXPECT_EQ(again, setup);
    // The log holds each once: the preferences from the start, the list after the call that
    // found it; the reader's own warning stays as it was.
    EXPECT_EQ(log, "agentport: " + prefs_sentence + "\nagentport: " + list_sentence + "\n");
    EXPECT_NE(out.find("Warning: Could not load CSV: 'utf-8' codec can't decode byte 0xe8"),
              std::string::npos);

    // Mended, the answer has no problems key.
    qb_test::write_file(sm::PREFS_PATH, R"({"ai_permission": "save"})");
    fs::remove(pd::DEFAULT_CSV_PATH);
    EXPECT_FALSE(tools::get_setup(Json::object()).contains(tools::SETUP_PROBLEMS));
}

TEST_F(Setup, SettingsThatCannotBeUsedAndACopyKeptAsideAreProblemsOfEveryAnswer) {
    const std::string prefs = sm::PREFS_PATH.string();
    qb_test::write_file(sm::PREFS_PATH,
                        R"({"ai_permission": "Save", "working_hours": "weekdays 9 to 5", )"
                        R"("screenshots_enabled": "yes", "ai_screenshots_allowed": "yes"})");
    // Kept aside by a toggle of the tray's, an earlier run of another program.
    qb_test::write_file(sm::CONFIG_ROOT / "prefs.unreadable-20240301-090000.json",
                        "{\n  \"ai_permission\": \"save\",\n}\n");
    const auto setting = [&](const std::string& key, const std::string& found,
                             const std::string& rest) {
        return "The setting \"" + key + "\" in " + prefs + " is " + found +
               ", which Quillbrook cannot use (it takes " + rest + ".";
    };
    const Json problems = Json::array(
        {"Quillbrook could not read its preferences file " + prefs +
             " (line 2: a comma after the last setting), so it kept it as "
             "prefs.unreadable-20240301-090000.json beside it and wrote a new one: the settings "
             "of the old file no longer apply. To have them back, mend the kept copy and put it "
             "in place of prefs.json; to keep the settings now in use, delete the copy.",
         setting("ai_permission", "\"Save\"",
                 "one of \"suggest\" or \"save\"), so it uses \"suggest\""),
         setting("working_hours", "\"weekdays 9 to 5\"",
                 "an object such as {\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", \"end\": "
                 "\"17:30\"}, its days 1 to 7 for Monday to Sunday and its start before its end), "
                 "so it uses {\"days\": [1, 2, 3, 4, 5], \"start\": \"07:00\", \"end\": "
                 "\"19:00\"}"),
         setting("screenshots_enabled", "\"yes\"",
                 "true or false), so it uses false: no screenshots are taken until it says true "
                 "or false"),
         setting("ai_screenshots_allowed", "\"yes\"", "true or false), so it uses false")});

    // The server's start puts its keys' tests in place.
    const auto [setup, again, log, out] = get_setup_twice();
    EXPECT_EQ(setup.value(tools::SETUP_PROBLEMS, Json()), problems);
    EXPECT_EQ(again, setup);
    EXPECT_EQ(setup["ai_permission"], "suggest");
    EXPECT_EQ(setup["screenshots_allowed_for_ai"], false);
    // The log has each once.
    std::string expected_log;
    for (const Json& problem : problems) {
        expected_log += "agentport: " + problem.get<std::string>() + "\n";
    }
    EXPECT_EQ(log, expected_log);

    // Deleted, the copy is no problem; mended, the settings are none either.
    fs::remove(sm::CONFIG_ROOT / "prefs.unreadable-20240301-090000.json");
    qb_test::write_file(sm::PREFS_PATH,
                        R"({"ai_permission": "save", "screenshots_enabled": true})");
    EXPECT_FALSE(tools::get_setup(Json::object()).contains(tools::SETUP_PROBLEMS));
}

}  // namespace
}  // namespace tools_test
