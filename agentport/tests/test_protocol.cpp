// The records as listings describe them, and every reply shape of the message handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "agentport/protocol.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace {

using agentport::protocol::current_client;
using agentport::protocol::Prompt;
using agentport::protocol::Server;
using agentport::protocol::Tool;
using agentport::protocol::ToolError;
using foundation::Json;

Json no_arguments() {
    return {{"type", "object"}, {"properties", Json::object()}};
}

Tool tool(std::string name, std::function<Json(const Json&)> run, bool read_only = true) {
    return Tool{name,           "Title of " + name, "What " + name + " does.",
                no_arguments(), std::move(run),     read_only};
}

struct Call {
    std::string client, tool;
    Json args;
    bool ok;
};

// A server with one tool per result shape and a few prompts; every call-log report is kept.
class Handling : public ::testing::Test {
  protected:
    Handling()
        : server(
              "quillbrook", "Quillbrook", "1.2.3", "Read the instructions \u2014 caf\u00e9.",
              {
                  tool("echo", [](const Json& args) { return args; }),
                  tool(
                      "refuse",
                      [](const Json&) -> Json { throw ToolError("That day has no activity."); },
                      false),
                  tool("crash", [](const Json&) -> Json { throw std::runtime_error("boom"); }),
                  tool("picture",
                       [](const Json&) {
                           return Json::array(
                               {{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/jpeg"}},
                                {{"type", "text"}, {"text", "caption"}}});
                       }),
                  tool("empty_list", [](const Json&) { return Json::array(); }),
                  tool("plain_list",
                       [](const Json&) {
                           return Json::array({1, "two"});
                       }),
                  tool("number", [](const Json&) { return Json(5); }),
                  tool("accents",
                       [](const Json&) {
                           return Json{{"note", "Gr\u00fc\u00dfe \U0001F600"}, {"n", 1}};
                       }),
              },
              {
                  Prompt{"fill_in_day",
                         "Fill in a day",
                         "Propose entries for one day.",
                         "Reconstruct {date} now.",
                         {{{"name", "date"},
                           {"description", "The day, as YYYY-MM-DD"},
                           {"required", true}}}},
                  Prompt{"braces", "Braces", "Literal braces.", "Keep {{this}} and {{{date}}}."},
                  Prompt{"needs_more", "Needs more", "An undeclared placeholder.", "Hello {who}."},
                  Prompt{"lone", "Lone", "A lone brace.", "Open { never closed"},
              },
              [this](const std::string& client, const std::string& tool_name, const Json& args,
                     bool ok) {
                  calls.push_back({client, tool_name, args, ok});
              }) {}

    // The reply to one message given as JSON text, written as the serving loop writes it.
    std::string reply(const std::string& message) {
        const std::optional<Json> answer = server.handle(foundation::parse_json(message));
        return answer ? foundation::write_json(*answer) : "(none)";
    }

    Server server;
    std::vector<Call> calls;
};

TEST(Records, ToolDefinitionHintsFollowTheReadOnlyFlag) {
    const Tool reader = tool("get_day", [](const Json&) { return Json::object(); });
    EXPECT_EQ(
        foundation::write_json(reader.definition()),
        R"({"name": "get_day", "title": "Title of get_day", "description": "What get_day does.", )"
        R"("inputSchema": {"type": "object", "properties": {}}, "annotations": {"title": "Title of get_day", )"
        R"("readOnlyHint": true, "destructiveHint": false, "idempotentHint": true, "openWorldHint": false}})");
    const Tool writer = tool(
        "save_entries", [](const Json&) { return Json::object(); }, false);
    EXPECT_EQ(
        foundation::write_json(writer.definition()["annotations"]),
        R"({"title": "Title of save_entries", "readOnlyHint": false, "destructiveHint": false, )"
        R"("idempotentHint": false, "openWorldHint": false})");
}

TEST(Records, PromptDefinitionListsArgumentsOnlyWhenThereAreSome) {
    const Prompt bare{"catch_up", "Catch me up", "Find the days.", "Use {nothing}."};
    EXPECT_EQ(foundation::write_json(bare.definition()),
              R"({"name": "catch_up", "title": "Catch me up", "description": "Find the days."})");
    const Json argument = {{"name", "date"}, {"required", true}, {"extra", Json::array({1})}};
    const Prompt with{"fill_in_day", "Fill", "One day.", "{date}", {argument}};
    EXPECT_EQ(with.definition()["arguments"], Json::array({argument}));
}

TEST_F(Handling, MalformedMessagesAndNotifications) {
    struct Case {
        const char* message;
        const char* reply;
    };
    const Case cases[] = {
        // Notifications are never answered, whatever their method.
        {R"({"jsonrpc": "2.0", "method": "ping"})", "(none)"},
        {R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", "(none)"},
        {R"({"jsonrpc": "2.0", "method": "no/such"})", "(none)"},
        // A malformed message is answered even without an id.
        {R"({"jsonrpc": "1.0", "id": 7, "method": "ping"})",
         R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32600, "message": "Invalid request"}})"},
        {R"({"jsonrpc": "2.0", "method": 5})",
         R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid request"}})"},
        {R"({"jsonrpc": 2.0, "id": 1, "method": "ping"})",
         R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "Invalid request"}})"},
        {R"({"jsonrpc": "2.0", "id": 1})",
         R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "Invalid request"}})"},
        {"5",
         R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid request"}})"},
        // A batch is one invalid request; none of its requests runs.
        {R"([{"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "echo"}}])",
         R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid request"}})"},
        // Methods are compared exactly.
        {R"({"jsonrpc": "2.0", "id": 1, "method": "no/such"})",
         R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32601, "message": "Method not found: no/such"}})"},
        {R"({"jsonrpc": "2.0", "id": 1, "method": "Ping"})",
         R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32601, "message": "Method not found: Ping"}})"},
        // Ids come back unchanged, null and objects included; ping ignores its params.
        {R"({"jsonrpc": "2.0", "id": null, "method": "ping"})",
         R"({"jsonrpc": "2.0", "id": null, "result": {}})"},
        {R"({"jsonrpc": "2.0", "id": {"a": [1, "x"]}, "method": "ping", "params": [1, 2]})",
         R"({"jsonrpc": "2.0", "id": {"a": [1, "x"]}, "result": {}})"},
        {R"({"jsonrpc": "2.0", "id": "abc", "method": "ping", "params": "text"})",
         R"({"jsonrpc": "2.0", "id": "abc", "result": {}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply(c.message), c.reply) << c.message;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Handling, InitializeAgreesAVersionAndNamesTheClient) {
    EXPECT_EQ(
        reply(
            R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18", )"
            R"("capabilities": {}, "clientInfo": {"name": "claude-ai", "version": "0.14.1"}}})"),
        R"({"jsonrpc": "2.0", "id": 1, "result": {"protocolVersion": "2025-06-18", )"
        R"("capabilities": {"tools": {"listChanged": false}, "prompts": {"listChanged": false}}, )"
        R"("serverInfo": {"name": "quillbrook", "title": "Quillbrook", "version": "1.2.3"}, )"
        R"("instructions": "Read the instructions \u2014 caf\u00e9."}})");
    EXPECT_EQ(server.client, "claude-ai 0.14.1");
    EXPECT_EQ(current_client(), "claude-ai 0.14.1");

    struct Case {
        const char* params;
        const char* version;
        const char* client;
    };
    const Case cases[] = {
        {R"({"protocolVersion": "2024-11-05", "clientInfo": {"name": "claude-ai"}})", "2024-11-05",
         "claude-ai"},
        {R"({"protocolVersion": "2025-03-26", "clientInfo": {"name": "x", "version": null}})",
         "2025-03-26", "x None"},
        {R"({"protocolVersion": "1999-01-01", "clientInfo": {"version": 2}})", "2025-11-25", "2"},
        {R"({"protocolVersion": 20250618, "clientInfo": {}})", "2025-11-25", ""},
        {R"({})", "2025-11-25", ""},
        {R"(null)", "2025-11-25", ""},
    };
    for (const Case& c : cases) {
        const Json answer = *server.handle(foundation::parse_json(
            std::string(R"({"jsonrpc": "2.0", "id": 2, "method": "initialize", "params": )") +
            c.params + "}"));
        EXPECT_EQ(answer["result"]["protocolVersion"], c.version) << c.params;
        EXPECT_EQ(server.client, c.client) << c.params;
        EXPECT_EQ(current_client(), c.client) << c.params;
    }

    // Values of the wrong kind where the method reads them are internal errors.
    for (const char* params : {R"([1])", R"("text")", R"({"clientInfo": "claude"})"}) {
        const Json answer = *server.handle(foundation::parse_json(
            std::string(R"({"jsonrpc": "2.0", "id": 3, "method": "initialize", "params": )") +
            params + "}"));
        EXPECT_EQ(answer["error"]["code"], -32603) << params;
        EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("Internal error: "))
            << params;
    }
}

TEST_F(Handling, ListsAreWholeAndInOrder) {
    const Json tools = *server.handle(foundation::parse_json(
        R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list", "params": {"cursor": "x"}})"));
    std::vector<std::string> names;
    for (const Json& definition : tools["result"]["tools"]) {
        names.push_back(definition["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "refuse", "crash", "picture", "empty_list",
                                               "plain_list", "number", "accents"}));
    EXPECT_FALSE(tools["result"].contains("nextCursor"));
    EXPECT_EQ(
        reply(R"({"jsonrpc": "2.0", "id": 1, "method": "prompts/list"})"),
        R"({"jsonrpc": "2.0", "id": 1, "result": {"prompts": [{"name": "fill_in_day", )"
        R"("title": "Fill in a day", "description": "Propose entries for one day.", )"
        R"("arguments": [{"name": "date", "description": "The day, as YYYY-MM-DD", "required": true}]}, )"
        R"({"name": "braces", "title": "Braces", "description": "Literal braces."}, )"
        R"({"name": "needs_more", "title": "Needs more", "description": "An undeclared placeholder."}, )"
        R"({"name": "lone", "title": "Lone", "description": "A lone brace."}]}})");
}

TEST(Records, ALaterRecordOfOneNameWinsInTheFirstPlace) {
    Server server("n", "t", "v", "",
                  {tool("a", [](const Json&) { return Json(1); }),
                   tool("b", [](const Json&) { return Json(2); }),
                   tool("a", [](const Json&) { return Json(3); })},
                  {});
    ASSERT_EQ(server.tools.size(), 2u);
    EXPECT_EQ(server.tools.begin()->name, "a");
    EXPECT_EQ(server.tools.find("a")->run(Json::object()), 3);
}

TEST_F(Handling, ToolResultShapes) {
    struct Case {
        const char* params;
        const char* result;
    };
    const Case cases[] = {
        {R"({"name": "echo", "arguments": {"date": "2025-03-04", "n": [1, 2.5]}})",
         R"({"content": [{"type": "text", "text": "{\"date\":\"2025-03-04\",\"n\":[1,2.5]}"}], )"
         R"("structuredContent": {"date": "2025-03-04", "n": [1, 2.5]}, "isError": false})"},
        // Arguments left out or null run the tool with an empty object.
        {R"({"name": "echo", "arguments": null})",
         R"({"content": [{"type": "text", "text": "{}"}], "structuredContent": {}, "isError": false})"},
        {R"({"name": "echo"})",
         R"({"content": [{"type": "text", "text": "{}"}], "structuredContent": {}, "isError": false})"},
        {R"({"name": "picture"})",
         R"({"content": [{"type": "image", "data": "AAAA", "mimeType": "image/jpeg"}, )"
         R"({"type": "text", "text": "caption"}], "isError": false})"},
        {R"({"name": "empty_list"})",
         R"({"content": [{"type": "text", "text": "[]"}], "structuredContent": {"result": []}, "isError": false})"},
        {R"({"name": "plain_list"})",
         R"({"content": [{"type": "text", "text": "[1,\"two\"]"}], "structuredContent": {"result": [1, "two"]}, "isError": false})"},
        {R"({"name": "number"})",
         R"({"content": [{"type": "text", "text": "5"}], "structuredContent": {"result": 5}, "isError": false})"},
        {R"({"name": "accents"})",
         R"({"content": [{"type": "text", "text": "{\"note\":\"Gr\\u00fc\\u00dfe \\ud83d\\ude00\",\"n\":1}"}], )"
         R"("structuredContent": {"note": "Gr\u00fc\u00dfe \ud83d\ude00", "n": 1}, "isError": false})"},
        {R"({"name": "refuse", "arguments": {"date": "2025-03-04"}})",
         R"({"content": [{"type": "text", "text": "That day has no activity."}], "isError": true})"},
        {R"({"name": "crash"})",
         R"({"content": [{"type": "text", "text": "Quillbrook couldn't do that: runtime_error: boom"}], "isError": true})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            reply(std::string(R"({"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": )") +
                  c.params + "}"),
            std::string(R"({"jsonrpc": "2.0", "id": 9, "result": )") + c.result + "}")
            << c.params;
    }
}

TEST_F(Handling, EveryRunIsReportedOnceAndRefusedCallsNever) {
    reply(
        R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"clientInfo": {"name": "cursor", "version": "1"}}})");
    reply(
        R"({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "echo", "arguments": {"a": 1}}})");
    reply(R"({"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "refuse"}})");
    reply(R"({"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "crash"}})");
    // Refused before any tool runs: no such tool, arguments no object, a notification.
    EXPECT_EQ(
        reply(R"({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {"name": "nope"}})"),
        R"({"jsonrpc": "2.0", "id": 5, "error": {"code": -32602, "message": "Unknown tool: nope"}})");
    // A name left out is said to be missing; any other is shown as sent, uncut by a NUL.
    const std::pair<const char*, const char*> names[] = {
        {R"({"arguments": {}})", "No tool name was given."},
        {R"({"name": null})", "No tool name was given."},
        {R"({"name": 5})", "Unknown tool: 5"},
        {R"({"name": true})", "Unknown tool: true"},
        {R"({"name": "ec\u0000ho"})", "Unknown tool: 'ec\\\\x00ho'"},
    };
    for (const auto& [params, message] : names) {
        EXPECT_EQ(
            reply(std::string(R"({"jsonrpc": "2.0", "id": 6, "method": "tools/call", "params": )") +
                  params + "}"),
            std::string(R"({"jsonrpc": "2.0", "id": 6, "error": {"code": -32602, "message": ")") +
                message + R"("}})")
            << params;
    }
    EXPECT_EQ(
        reply(R"({"jsonrpc": "2.0", "id": 7, "method": "no\u0000such"})"),
        R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32601, "message": "Method not found: 'no\\x00such'"}})");
    // A huge name is not repeated whole.
    EXPECT_EQ(
        foundation::text::cut(reply(R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", )"
                                    R"("params": {"name": ")" +
                                    std::string(1'000'000, 'n') + R"("}})"),
                              400),
        R"({"jsonrpc": "2.0", "id": 7, "error": {"code": -32602, "message": "Unknown tool: )" +
            std::string(100, 'n') + R"(..."}})");
    // Arguments of any kind but an object are refused, empty ones too, and never run as none.
    for (const char* args : {R"([1])", R"("text")", R"(3)", R"([])", R"("")", R"(false)", R"(0)"}) {
        EXPECT_EQ(
            reply(
                std::string(
                    R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "echo", "arguments": )") +
                args + "}}"),
            R"({"jsonrpc": "2.0", "id": 8, "error": {"code": -32602, "message": "Tool arguments must be an object"}})")
            << args;
    }
    const Json odd_name = *server.handle(foundation::parse_json(
        R"({"jsonrpc": "2.0", "id": 10, "method": "tools/call", "params": {"name": ["echo"]}})"));
    EXPECT_EQ(odd_name["error"]["code"], -32603);
    reply(R"({"jsonrpc": "2.0", "method": "tools/call", "params": {"name": "echo"}})");

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].client, "cursor 1");
    EXPECT_EQ(calls[0].tool, "echo");
    EXPECT_EQ(calls[0].args, Json({{"a", 1}}));
    EXPECT_TRUE(calls[0].ok);
    EXPECT_EQ(calls[1].tool, "refuse");
    EXPECT_EQ(calls[1].args, Json::object());
    EXPECT_FALSE(calls[1].ok);
    EXPECT_EQ(calls[2].tool, "crash");
    EXPECT_FALSE(calls[2].ok);
}

TEST_F(Handling, AFailingCallLogNeverChangesTheReply) {
    server.on_call = [](const std::string&, const std::string&, const Json&, bool) {
        throw std::runtime_error("disk full");
    };
    EXPECT_EQ(
        reply(
            R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "number"}})"),
        R"({"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "5"}], )"
        R"("structuredContent": {"result": 5}, "isError": false}})");
    server.on_call = nullptr;
    EXPECT_EQ(
        reply(
            R"({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "refuse"}})"),
        R"({"jsonrpc": "2.0", "id": 2, "result": {"content": [{"type": "text", "text": "That day has no activity."}], "isError": true}})");
}

TEST_F(Handling, PromptsAreFilledByName) {
    struct Case {
        const char* params;
        const char* outcome;  // the filled text, or the error reply's code and message
    };
    const Case cases[] = {
        {R"({"name": "fill_in_day", "arguments": {"date": "2025-03-04"}})",
         "Reconstruct 2025-03-04 now."},
        {R"({"name": "fill_in_day"})", "Reconstruct  now."},
        {R"({"name": "fill_in_day", "arguments": {"date": 20250304, "other": "ignored"}})",
         "Reconstruct 20250304 now."},
        // A value that is no text goes in as JSON writes it.
        {R"({"name": "fill_in_day", "arguments": {"date": true}})", "Reconstruct true now."},
        {R"({"name": "fill_in_day", "arguments": {"date": [1, null]}})",
         "Reconstruct [1,null] now."},
        {R"({"name": "braces", "arguments": {"date": "x"}})", "Keep {this} and {x}."},
        {R"({"name": "needs_more", "arguments": {"who": "Ann"}})", "Hello Ann."},
        {R"({"name": "needs_more"})", "-32602 'who'"},
        {R"({"name": "lone"})", "-32602 Single '{' encountered in format string"},
        {R"({"name": "nope"})", "-32602 Unknown prompt: nope"},
        {R"({"arguments": {}})", "-32602 No prompt name was given."},
        {R"({"name": null})", "-32602 No prompt name was given."},
        {R"({"name": false})", "-32602 Unknown prompt: false"},
    };
    for (const Case& c : cases) {
        const Json answer = *server.handle(foundation::parse_json(
            std::string(R"({"jsonrpc": "2.0", "id": 4, "method": "prompts/get", "params": )") +
            c.params + "}"));
        if (answer.contains("error")) {
            EXPECT_EQ(std::to_string(answer["error"]["code"].get<int>()) + " " +
                          answer["error"]["message"].get<std::string>(),
                      c.outcome)
                << c.params;
        } else {
            EXPECT_EQ(answer["result"]["messages"][0]["content"]["text"], c.outcome) << c.params;
        }
    }
    EXPECT_EQ(
        reply(
            R"({"jsonrpc": "2.0", "id": 5, "method": "prompts/get", "params": {"name": "fill_in_day", "arguments": {"date": "2025-03-04"}}})"),
        R"({"jsonrpc": "2.0", "id": 5, "result": {"description": "Propose entries for one day.", )"
        R"("messages": [{"role": "user", "content": {"type": "text", "text": "Reconstruct 2025-03-04 now."}}]}})");
    const Json odd = *server.handle(foundation::parse_json(
        R"({"jsonrpc": "2.0", "id": 6, "method": "prompts/get", "params": {"name": "fill_in_day", "arguments": ["2025-03-04"]}})"));
    EXPECT_EQ(odd["error"]["code"], -32603);
}

TEST(Client, EachServerKeepsItsOwnClientAndTheLatestIsTheProcesss) {
    Server first("n", "t", "v", "", {}, {});
    Server second("n", "t", "v", "", {}, {});
    const auto initialize = [](Server& server, const char* name) {
        server.handle({{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "initialize"},
                       {"params", {{"clientInfo", {{"name", name}, {"version", " 2.0 "}}}}}});
    };
    initialize(first, "claude-code");
    initialize(second, "codex");
    EXPECT_EQ(first.client, "claude-code  2.0");
    EXPECT_EQ(second.client, "codex  2.0");
    EXPECT_EQ(current_client(), "codex  2.0");
    initialize(first, "cursor");
    EXPECT_EQ(current_client(), "cursor  2.0");
    EXPECT_EQ(second.client, "codex  2.0");
    // A notification changes nothing.
    first.handle({{"jsonrpc", "2.0"},
                  {"method", "initialize"},
                  {"params", {{"clientInfo", {{"name", "other"}}}}}});
    EXPECT_EQ(first.client, "cursor  2.0");
}

}  // namespace
