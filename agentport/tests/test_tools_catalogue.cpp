// The catalogue as the server lists it, the instruction text in its six variants, the prompts,
// and the argument readers every tool shares.
#include <gtest/gtest.h>

#include "agentport/agentport.hpp"
#include "tools/internal.hpp"
#include "tools_fixture.hpp"

namespace tools_test {
namespace {

class Catalogue : public ToolsTest {};

Json listed_tools() {
    agentport::protocol::Server server = agentport::build_server();
    const auto reply = server.handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    return reply->at("result").at("tools");
}

TEST_F(Catalogue, ListsTheToolsInOrderWithTheirHints) {
    const Json tools = listed_tools();
    std::vector<std::string> names;
    for (const Json& tool : tools) {
        names.push_back(tool["name"]);
        const bool writes =
            tool["name"] == "resolve_typed_answer" || tool["name"] == "save_entries" ||
            tool["name"] == "post_drafts_and_questions" || tool["name"] == "mark_not_work";
        const Json& hints = tool["annotations"];
        EXPECT_EQ(hints["title"], tool["title"]);
        EXPECT_EQ(hints["readOnlyHint"], !writes) << tool["name"];
        EXPECT_EQ(hints["idempotentHint"], !writes) << tool["name"];
        EXPECT_EQ(hints["destructiveHint"], false);
        EXPECT_EQ(hints["openWorldHint"], false);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"find_backlog", "get_day", "get_block_screenshots",
                                               "get_screenshot", "get_setup", "get_inbox",
                                               "resolve_typed_answer", "save_entries",
                                               "post_drafts_and_questions", "mark_not_work"}));
    EXPECT_EQ(tools[0]["title"], "Find days that need time entries");
    EXPECT_EQ(tools[8]["title"], "Send drafts and questions to the inbox");
}

TEST_F(Catalogue, SchemasKeepTheirFormsAndOrders) {
    const Json tools = listed_tools();
    // The listed tool of that name; null when there is none.
    auto tool = [&](const std::string& name) {
        for (const Json& listed : tools) {
            if (listed["name"] == name) {
                return listed;
            }
        }
        return Json();
    };
    auto schema = [&](const std::string& name) { return tool(name)["inputSchema"]; };
    EXPECT_EQ(foundation::write_json(schema("get_setup")),
              R"({"type": "object", "properties": {}})");
    // Screenshot ids are listed by get_block_screenshots only.
    EXPECT_EQ(schema("get_screenshot")["properties"]["screenshot_id"]["description"],
              "An id from get_block_screenshots.");
    EXPECT_EQ(tool("get_screenshot")["description"],
              "One screenshot from a day at full size, by an id that get_block_screenshots "
              "lists beside its contact sheet. Only available when the user has allowed AI "
              "to see screenshots.");
    EXPECT_EQ(foundation::write_json(schema("find_backlog")["properties"]["days_back"]),
              R"({"type": "integer", "minimum": 1, "maximum": 60, "default": 14, )"
              R"("description": "How many days back to look (default 14, at most 60)."})");
    EXPECT_EQ(foundation::write_json(schema("get_inbox")),
              R"({"type": "object", "properties": {"days_back": {"type": "integer", )"
              R"("minimum": 1, "maximum": 60, "default": 14}}})");
    EXPECT_EQ(schema("get_block_screenshots")["properties"]["count"]["maximum"], 6);
    EXPECT_EQ(keys_of(schema("get_block_screenshots")),
              (std::vector<std::string>{"type", "properties", "required"}));

    const Json draft = schema("post_drafts_and_questions")["properties"]["drafts"]["items"];
    EXPECT_EQ(keys_of(draft), (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_EQ(keys_of(draft["properties"]),
              (std::vector<std::string>{"start", "end", "project_number", "non_project_category",
                                        "phase", "activity", "note", "id", "why"}));
    EXPECT_EQ(draft["required"], Json::array({"start", "end"}));
    // The shared entry schema is not changed by the draft's copy of it.
    EXPECT_EQ(tools::ENTRY()["properties"].size(), 7u);

    const Json question = schema("post_drafts_and_questions")["properties"]["questions"]["items"];
    EXPECT_EQ(question["required"], Json::array({"start", "end", "prompt", "options"}));
    const Json option = question["properties"]["options"]["items"];
    EXPECT_EQ(option["properties"]["outcome"]["description"],
              "{\"entries\": [...]} or {\"resolve\": \"not_work\"}");
    EXPECT_EQ(option["properties"]["outcome"]["properties"]["resolve"]["enum"],
              Json::array({"not_work"}));
    EXPECT_EQ(schema("save_entries")["properties"]["entries"]["minItems"], 1);
    EXPECT_EQ(schema("mark_not_work")["required"], Json::array({"date", "start", "end"}));
}

TEST_F(Catalogue, InstructionsFollowTheUsersSettings) {
    const std::string step1_end = "Away blocks inside a meeting are part of the meeting.\n";
    struct Case {
        Json screenshots;
        const char* thoroughness;
        const char* permission;
        const char* step2;
    };
    const Case cases[] = {
        {false, "thorough", "save", "2. Screenshots are off for AI on this computer."},
        {Json(), "quick", "save", "2. Screenshots are off for AI on this computer."},
        {"true", "thorough", "save", "2. Screenshots are off for AI on this computer."},
        {true, "quick", "suggest", "2. The user chose quick: work mainly from titles"},
        {true, "thorough", "suggest", "2. Screenshots are the most reliable evidence"},
        {true, "sloppy", "save", "2. Screenshots are the most reliable evidence"},
    };
    for (const Case& c : cases) {
        set_pref(tools::PREF_SCREENSHOTS, c.screenshots);
        set_pref("ai_thoroughness", c.thoroughness);
        set_pref("ai_permission", c.permission);
        const std::string text = tools::instructions();
        SCOPED_TRACE(text);
        const std::size_t step2 = text.find(step1_end + c.step2);
        ASSERT_NE(step2, std::string::npos);
        EXPECT_NE(text.find(".\n3. Read sequences, not single blocks", step2), std::string::npos);
        const std::string privacy_end =
            "Don't repeat window titles or screenshot contents that look personal unless the "
            "user asks.";
        if (std::string(c.permission) == "save") {
            EXPECT_TRUE(text.ends_with(privacy_end));
        } else {
            EXPECT_TRUE(text.ends_with(
                privacy_end +
                "\n\nThis user chose suggest-only: never call save_entries or "
                "mark_not_work (they're refused). Finish every day in their inbox "
                "with post_drafts_and_questions, even when they approve in the "
                "conversation; they accept drafts in Quillbrook. Settling notes they "
                "typed to you (resolve_typed_answer) is fine: those are their own "
                "answers."));
        }
    }
}

TEST_F(Catalogue, PromptsAreListedAndFilled) {
    agentport::protocol::Server server = agentport::build_server();
    const Json listed =
        server.handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "prompts/list"}})->at("result");
    std::vector<std::string> names;
    for (const Json& prompt : listed["prompts"]) {
        names.push_back(prompt["name"]);
        EXPECT_EQ(prompt.contains("arguments"), prompt["name"] == "fill_in_day");
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"catch_up", "fill_in_day", "catch_up_to_inbox",
                                        "set_up_daily_catch_up", "answer_my_notes", "my_week"}));
    auto get = [&](const std::string& name, const Json& arguments) {
        Json params = {{"name", name}};
        if (!arguments.is_null()) {
            params["arguments"] = arguments;
        }
        return server
            .handle({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "prompts/get"}, {"params", params}})
            ->at("result")["messages"][0]["content"]["text"]
            .get<std::string>();
    };
    EXPECT_EQ(get("fill_in_day", {{"date", "2026-10-05"}}),
              "Use Quillbrook to reconstruct 2026-10-05 and propose its time entries, following "
              "the Quillbrook instructions.");
    EXPECT_EQ(get("fill_in_day", Json()),
              "Use Quillbrook to reconstruct  and propose its time entries, following the "
              "Quillbrook instructions.");
    const std::string set_up = get("set_up_daily_catch_up", Json());
    EXPECT_TRUE(set_up.starts_with(
        "Please set up a scheduled task named \u201cQuillbrook daily catch-up\u201d that runs "
        "every weekday at 7:00 AM with this prompt:\n\n" +
        std::string(tools::DAILY_CATCH_UP) + "\n\nIf you can't schedule tasks here"));
    EXPECT_EQ(get("catch_up_to_inbox", Json()), tools::DAILY_CATCH_UP);
}

class Arguments : public ToolsTest {};

TEST_F(Arguments, DatesAreReadIntoDatesOrRefused) {
    struct Case {
        Json value;
        const char* result;  // a date, or the refusal
    };
    const Case cases[] = {
        {" 2026-10-05 ", "2026-10-05"},
        {20261005, "2026-10-05"},
        {"2026-W41-1", "2026-10-05"},
        {Json(), "Give date as YYYY-MM-DD."},
        {"", "Give date as YYYY-MM-DD."},
        {false, "Give date as YYYY-MM-DD."},
        {Json::array(), "Give date as YYYY-MM-DD."},
        {"2026-13-01", "date must be a date like 2026-10-05, not '2026-13-01'."},
        {"tomorrow", "date must be a date like 2026-10-05, not 'tomorrow'."},
        {"../../etc", "date must be a date like 2026-10-05, not '../../etc'."},
        {"it's", "date must be a date like 2026-10-05, not \"it's\"."},
        {"a\\b\n", "date must be a date like 2026-10-05, not 'a\\\\b'."},
        {"2026-10-05T09:00", "date must be a date like 2026-10-05, not '2026-10-05T09:00'."},
        // A value that is no text is shown as it was sent, never in Python's words.
        {true, "date must be a date like 2026-10-05, not true."},
        {5, "date must be a date like 2026-10-05, not 5."},
        {Json::array({"2026-10-05"}), "date must be a date like 2026-10-05, not [\"2026-10-05\"]."},
        {Json{{"day", 5}}, "date must be a date like 2026-10-05, not {\"day\":5}."},
        // A NUL ends no date early, nor the sentence.
        {std::string("2026-10-05\0", 11),
         "date must be a date like 2026-10-05, not '2026-10-05\\x00'."},
        {std::string("2026-W41\0", 9), "date must be a date like 2026-10-05, not '2026-W41\\x00'."},
        {std::string("20261005\0", 9), "date must be a date like 2026-10-05, not '20261005\\x00'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(foundation::write_json(c.value));
        try {
            EXPECT_EQ(tools::_date({{"date", c.value}}).isoformat(), c.result);
        } catch (const ToolError& refused) {
            EXPECT_EQ(refused.what(), std::string(c.result));
        }
    }
    EXPECT_EQ(refusal([] { tools::_date(Json::object()); }), "Give date as YYYY-MM-DD.");
}

TEST_F(Arguments, WholeNumbersAreClampedNeverRefusedForRange) {
    struct Case {
        Json value;
        std::int64_t expected;  // -1: refused
    };
    const Case cases[] = {{500, 60},           {0, 1},       {-3, 1},   {"7", 7},
                          {" 1_0 ", 10},       {7.9, 7},     {true, 1}, {false, 1},
                          {"7.5", -1},         {Json(), -1}, {"", -1},  {Json::array(), -1},
                          {Json::object(), -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(foundation::write_json(c.value));
        const Json args = {{"days_back", c.value}};
        if (c.expected < 0) {
            EXPECT_EQ(refusal([&] { tools::_int(args, "days_back", 14, 1, 60); }),
                      "days_back must be a whole number.");
        } else {
            EXPECT_EQ(tools::_int(args, "days_back", 14, 1, 60), c.expected);
        }
    }
    EXPECT_EQ(tools::_int(Json::object(), "days_back", 14, 1, 60), 14);
    EXPECT_EQ(tools::_int({{"max_width", 100}}, "max_width", 1280, 320, 2560), 320);
    EXPECT_EQ(tools::_int({{"max_width", 5000}}, "max_width", 1280, 320, 2560), 2560);
}

TEST_F(Arguments, ClockTimesAndTheRecorderCheck) {
    EXPECT_EQ(tools::_hm(std::nullopt), "");
    EXPECT_EQ(tools::_hm(LocalDateTime::fromisoformat("2024-03-15T14:07:59")), "14:07");
    EXPECT_EQ(tools::_hm(LocalDateTime::fromisoformat("2024-03-15T09:05:00")), "09:05");

    EXPECT_EQ(refusal(tools::_data_ready), "");
    fs::remove_all(sm::LOG_ROOT);
    EXPECT_EQ(refusal(tools::_data_ready),
              "Quillbrook hasn't recorded anything on this computer yet. Install Quillbrook from "
              "https://quillbrook.app and let it run for a while.");
}

TEST_F(Arguments, OnlyTheJsonTrueLetsAiSeeScreenshots) {
    EXPECT_FALSE(tools::screenshots_allowed());
    for (const Json& value : {Json("true"), Json(1), Json(), Json(false)}) {
        set_pref(tools::PREF_SCREENSHOTS, value);
        EXPECT_FALSE(tools::screenshots_allowed()) << value;
    }
    set_pref("other", "kept");
    tools::set_screenshots_allowed(true);
    EXPECT_TRUE(tools::screenshots_allowed());
    EXPECT_EQ(sm::load_prefs()["other"], "kept");
    // A file that does not read leaves the choice last read from it in force.
    qb_test::write_file(sm::PREFS_PATH, "{not json");
    EXPECT_TRUE(tools::screenshots_allowed());
}

TEST_F(Arguments, AClientNeverWritesUnderThePlannersLabel) {
    agentport::protocol::Server server = agentport::build_server();
    auto connect = [&](const std::string& name) {
        Json params = Json::object();
        if (!name.empty()) {
            params["clientInfo"] = {{"name", name}, {"version", "1.0"}};
        }
        server.handle(
            {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}});
        return tools::_source();
    };
    EXPECT_EQ(connect("claude-ai"), "Claude");
    EXPECT_EQ(connect(""), "An AI app");
    EXPECT_EQ(connect("quillbrook"), "An AI app");
    EXPECT_EQ(connect("QUILLBROOK"), "An AI app");
    EXPECT_EQ(connect("quillbrook-helper"), "Quillbrook Helper");
}

}  // namespace
}  // namespace tools_test
