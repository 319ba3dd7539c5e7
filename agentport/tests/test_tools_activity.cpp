// The plain-word reading of the call log: days, one sentence per call, and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentport/tools.hpp"
#include "foundation/json.hpp"
#include "tools/internal.hpp"

namespace {

namespace tools = agentport::tools;
using foundation::Json;

TEST(DayWords, IsoDatesAsTheScreensShowThem) {
    struct Case {
        const char* raw;  // JSON text, or nullptr for an absent value
        const char* words;
    };
    const Case cases[] = {
        {R"("2025-03-04")", "Tue, Mar 4"},
        {R"("2026-01-05")", "Mon, Jan 5"},
        {R"("2025-12-25")", "Thu, Dec 25"},
        {R"("20250304")", "Tue, Mar 4"},
        {"20250304", "Tue, Mar 4"},
        {R"("2025-W10-2")", "Tue, Mar 4"},
        {R"("2025W102")", "Tue, Mar 4"},
        {R"("2025-W10")", "Mon, Mar 3"},
        {nullptr, "a day"},
        {"null", "a day"},
        {R"("yesterday")", "a day"},
        {R"("2025-3-4")", "a day"},
        {R"("2025-03-04T10:00:00")", "a day"},
        {R"(" 2025-03-04")", "a day"},
        {R"("2025-02-30")", "a day"},
        {"2025.5", "a day"},
        {"true", "a day"},
        {R"(["2025-03-04"])", "a day"},
    };
    for (const Case& c : cases) {
        const Json value = c.raw ? foundation::parse_json(c.raw) : Json();
        EXPECT_EQ(tools::_day_words(c.raw ? &value : nullptr), c.words)
            << (c.raw ? c.raw : "absent");
    }
}

std::string describe(const std::string& record) {
    return tools::describe_call(foundation::parse_json(record));
}

TEST(DescribeCall, OneSentencePerTool) {
    struct Case {
        const char* record;
        const char* sentence;
    };
    const Case cases[] = {
        {R"({"tool": "find_backlog", "ok": false})", "Checked which days still need entries"},
        {R"({"tool": "get_setup"})", "Read your projects and settings"},
        {R"({"tool": "get_day", "args": {"date": "2025-03-04"}, "ok": false})", "Read Tue, Mar 4"},
        {R"({"tool": "get_day", "args": null})", "Read a day"},
        {R"({"tool": "get_screenshot", "args": {"date": "2025-03-04"}})",
         "Opened one screenshot from Tue, Mar 4"},
        {R"({"tool": "get_inbox", "ok": false})", "Read your Inbox"},
        {R"({"tool": "save_entries", "args": {"date": "2025-03-04", "entries": [{}]}, "ok": true})",
         "Saved 1 entry for Tue, Mar 4"},
        {R"({"tool": "save_entries", "args": {"date": "2025-03-04", "entries": []}})",
         "Saved 0 entries for Tue, Mar 4"},
        {R"({"tool": "save_entries", "args": {"date": "2025-03-04", "entries": "two"}})",
         "Saved 0 entries for Tue, Mar 4"},
        {R"({"tool": "save_entries", "args": {"entries": [{}, {}]}, "ok": false})",
         "Tried to save 2 entries for a day; nothing was saved"},
        {R"({"tool": "post_drafts_and_questions", "args": {"date": "2025-03-04", "drafts": [1, 2], "questions": [3]}})",
         "Sent 2 drafts and 1 question for Tue, Mar 4 to your Inbox"},
        {R"({"tool": "post_drafts_and_questions", "args": {"date": "2025-03-04", "questions": [1, 2]}})",
         "Sent 2 questions for Tue, Mar 4 to your Inbox"},
        {R"({"tool": "post_drafts_and_questions", "args": {"date": "2025-03-04", "drafts": [1]}})",
         "Sent 1 draft for Tue, Mar 4 to your Inbox"},
        {R"({"tool": "post_drafts_and_questions", "args": {"date": "2025-03-04"}, "ok": false})",
         "Had nothing new to send for Tue, Mar 4"},
        {R"({"tool": "post_drafts_and_questions", "args": {"date": "2025-03-04", "drafts": [1, 2]}, "ok": false})",
         "Tried to send 2 drafts for Tue, Mar 4 to your Inbox"},
        {R"({"tool": "resolve_typed_answer", "args": {"date": "2025-03-04"}})",
         "Handled a note you typed for Tue, Mar 4"},
        {R"({"tool": "resolve_typed_answer", "args": {"date": "2025-03-04"}, "ok": 0})",
         "Tried to handle a note you typed for Tue, Mar 4"},
        {R"({"tool": "mark_not_work", "args": {"date": "2025-03-04", "start": "12:00", "end": "12:30"}})",
         "Marked 12:00-12:30 on Tue, Mar 4 as not work"},
        {R"({"tool": "mark_not_work", "args": {"start": "12:00", "end": "12:30"}, "ok": false})",
         "Tried to mark 12:00-12:30 on a day as not work; nothing changed"},
        {R"({"tool": "mark_not_work", "args": {"start": "9"}})", "Marked 9- on a day as not work"},
        // A time sent as no text is told as it was sent, never in another language's words.
        {R"({"tool": "mark_not_work", "args": {"start": true, "end": ["12:30"]}, "ok": false})",
         "Tried to mark true-[\"12:30\"] on a day as not work; nothing changed"},
        {R"({"tool": "list_old_things"})", "List old things"},
        {R"({"tool": "Get_day", "args": {"date": "2025-03-04"}})", "Get day"},
        {R"({"tool": "ÉCOLE_trip"})", "École trip"},
        {R"({"tool": ""})", "Connected"},
        {R"({"args": {"date": "2025-03-04"}})", "Connected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(c.record), c.sentence) << c.record;
    }
}

TEST(DescribeCall, BlockLooksBoundTheCountAndReadTheStart) {
    const auto look = [](const std::string& args) {
        return describe(
            R"({"tool": "get_block_screenshots", "ok": false, "args": {"date": "2025-03-04")" +
            args + "}}");
    };
    struct Count {
        const char* json;
        const char* shown;
    };
    const Count counts[] = {{"10", "6"},    {"0", "1"},      {"-2", "1"},        {"3", "3"},
                            {"3.9", "3"},   {R"("3")", "3"}, {R"(" -3 ")", "1"}, {R"("3.5")", "4"},
                            {R"("")", "4"}, {"null", "4"},   {"true", "1"},      {"[3]", "4"},
                            {"1e300", "6"}};
    for (const Count& c : counts) {
        EXPECT_EQ(look(std::string(R"(, "count": )") + c.json),
                  std::string("Looked at up to ") + c.shown + " screenshots from Tue, Mar 4")
            << c.json;
    }
    EXPECT_EQ(look(""), "Looked at up to 4 screenshots from Tue, Mar 4");

    struct Start {
        const char* json;
        const char* tail;
    };
    const Start starts[] = {
        {R"("9:05")", " at 9:05 AM"},
        {R"("09:05")", " at 9:05 AM"},
        {R"("13:30")", " at 1:30 PM"},
        {R"("0:0")", " at 12:00 AM"},
        {R"("24:00")", ""},
        {R"("9:60")", ""},
        {R"("9:05:00")", ""},
        {R"("9:05 ")", ""},
        {R"("9:5x")", ""},
        {R"("905")", ""},
        {R"("")", ""},
        {"null", ""},
        {"905", ""},
    };
    for (const Start& s : starts) {
        EXPECT_EQ(look(std::string(R"(, "count": 2, "start": )") + s.json),
                  std::string("Looked at up to 2 screenshots from Tue, Mar 4") + s.tail)
            << s.json;
    }
}

std::vector<Json> records(const std::vector<std::string>& texts) {
    std::vector<Json> out;
    for (const std::string& text : texts) {
        out.push_back(foundation::parse_json(text));
    }
    return out;
}

std::string look_at(const char* at, const char* client = "claude-ai 1",
                    const char* date = "2025-03-04", const char* tool = "get_screenshot") {
    return std::string(R"({"at": ")") + at + R"(", "client": ")" + client + R"(", "tool": ")" +
           tool + R"(", "args": {"date": ")" + date + R"("}, "ok": true})";
}

std::vector<std::string> texts(const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const Json& item : items) {
        out.push_back(item["text"]);
    }
    return out;
}

TEST(SummarizeActivity, BurstsOfLooksBecomeOneLine) {
    const std::vector<Json> three = tools::summarize_activity(records(
        {look_at("2025-03-04T10:00:00"), look_at("2025-03-04T10:10:00"),
         look_at("2025-03-04T10:25:00", "claude-ai 1", "2025-03-04", "get_block_screenshots")}));
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(foundation::write_json(three[0]),
              R"({"at": "2025-03-04T10:25:00", "client": "claude-ai 1", )"
              R"("text": "Looked at screenshots from 3 parts of Tue, Mar 4"})");

    struct Case {
        const char* name;
        std::vector<std::string> log;  // oldest first
        std::vector<std::string> summary;
    };
    const Case cases[] = {
        {"15 minutes apart merge",
         {look_at("2025-03-04T10:00:00"), look_at("2025-03-04T10:15:00")},
         {"Looked at screenshots from 2 parts of Tue, Mar 4"}},
        {"16 minutes apart do not",
         {look_at("2025-03-04T10:00:00"), look_at("2025-03-04T10:16:00")},
         {"Opened one screenshot from Tue, Mar 4", "Opened one screenshot from Tue, Mar 4"}},
        {"another client",
         {look_at("2025-03-04T10:00:00", "cursor"), look_at("2025-03-04T10:10:00")},
         {"Opened one screenshot from Tue, Mar 4", "Opened one screenshot from Tue, Mar 4"}},
        {"another day",
         {look_at("2025-03-05T10:00:00", "claude-ai 1", "2025-03-05"),
          look_at("2025-03-04T10:10:00")},
         {"Opened one screenshot from Tue, Mar 4", "Opened one screenshot from Wed, Mar 5"}},
        {"another call between",
         {look_at("2025-03-04T10:00:00"),
          R"({"at": "2025-03-04T10:01:00", "tool": "get_day", "args": {"date": "2025-03-04"}})",
          look_at("2025-03-04T10:02:00")},
         {"Opened one screenshot from Tue, Mar 4", "Read Tue, Mar 4",
          "Opened one screenshot from Tue, Mar 4"}},
        {"an unreadable time between is passed over",
         {look_at("2025-03-04T10:00:00"), R"({"at": "soon", "tool": "get_day"})",
          R"({"tool": "get_day"})", look_at("2025-03-04T10:02:00")},
         {"Looked at screenshots from 2 parts of Tue, Mar 4"}},
        {"a later look merges too",
         {look_at("2025-03-04T10:20:00"), look_at("2025-03-04T10:05:00")},
         {"Looked at screenshots from 2 parts of Tue, Mar 4"}},
        {"a date alone is its midnight",
         {R"({"at": "2025-03-04", "tool": "find_backlog"})"},
         {"Checked which days still need entries"}},
        {"no records", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(tools::summarize_activity(records(c.log))), c.summary) << c.name;
    }
}

TEST(SummarizeActivity, TheLimitCountsItemsNewestFirst) {
    // The group shown last is completed; the walk stops at the first further item.
    const std::vector<Json> log =
        records({R"({"at": "2025-03-04T09:00:00", "tool": "get_inbox"})",
                 look_at("2025-03-04T10:00:00"), look_at("2025-03-04T10:05:00")});
    EXPECT_EQ(texts(tools::summarize_activity(log, 1)),
              std::vector<std::string>{"Looked at screenshots from 2 parts of Tue, Mar 4"});
    EXPECT_TRUE(tools::summarize_activity(log, 0).empty());

    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(R"({"at": "2025-03-04T10:)" + std::string(i < 10 ? "0" : "") +
                          std::to_string(i) + R"(:00", "tool": "tool_)" + std::to_string(i) +
                          R"("})");
    }
    const std::vector<Json> items = tools::summarize_activity(records(sixteen));
    ASSERT_EQ(items.size(), 15u);
    EXPECT_EQ(items.front()["text"], "Tool 15");
    EXPECT_EQ(items.back()["text"], "Tool 1");
    EXPECT_EQ(items.front()["client"], "") << "a record without a client";
    EXPECT_EQ(items.front()["at"], "2025-03-04T10:15:00");
}

}  // namespace
