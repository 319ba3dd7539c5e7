// The AI call log: the record's form, the trim, the readers, an unreadable log, the lock shared
// with other processes, and the display names of AI applications.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agentport/tools.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = agentport::tools;
using foundation::Json;

// 2024-03-15 12:53:20 in Berlin.
constexpr double NOON = 1'710'503'600.0;

// Each test starts without a log.
class CallLog : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        fs::remove_all(tools::ACTIVITY_LOG().parent_path());
    }

    static std::string log_text() { return qb_test::read_file(tools::ACTIVITY_LOG()); }

    static void write_log(const std::string& text) {
        qb_test::write_file(tools::ACTIVITY_LOG(), text);
    }

    static std::string record_line(int n, const std::string& tool = "get_day", bool ok = true) {
        return foundation::write_json(Json{{"at", "2024-03-15T10:00:00"},
                                           {"client", "claude-ai 1.0"},
                                           {"tool", tool},
                                           {"args", {{"n", n}}},
                                           {"ok", ok}});
    }

    static std::string lines(int from, int to) {
        std::string text;
        for (int n = from; n <= to; ++n) {
            text += record_line(n) + "\n";
        }
        return text;
    }

    static std::vector<int> numbers(const std::vector<Json>& records) {
        std::vector<int> out;
        for (const Json& record : records) {
            out.push_back(record["args"]["n"]);
        }
        return out;
    }

    static std::vector<fs::path> aside_files() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(tools::ACTIVITY_LOG().parent_path())) {
            if (entry.path().filename().string().starts_with("unreadable-activity-")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }
};

TEST_F(CallLog, ARecordIsOneAsciiLine) {
    qb_test::FakeClockScope clock(NOON + 0.75);
    tools::log_call("", "save_entries", {{"date", "2024-03-15"}, {"note", "Caf\u00e9 \U0001F600"}},
                    false);
    tools::log_call("claude-ai 0.14", "get_day", Json::object());
    EXPECT_EQ(tools::ACTIVITY_LOG(),
              quillbrook_core::screenshot_memory::STATE_ROOT / "agentport" / "activity.jsonl");
    EXPECT_EQ(
        log_text(),
        R"({"at": "2024-03-15T12:53:20", "client": "unknown", "tool": "save_entries", )"
        R"("args": {"date": "2024-03-15", "note": "Caf\u00e9 \ud83d\ude00"}, "ok": false})"
        "\n"
        R"({"at": "2024-03-15T12:53:20", "client": "claude-ai 0.14", "tool": "get_day", "args": {}, "ok": true})"
        "\n");
    const std::vector<Json> records = tools::recent_activity();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["args"]["note"], "Caf\u00e9 \U0001F600");
    EXPECT_EQ(tools::client_label(records[0]["client"].get<std::string>()), "An AI app");
}

TEST_F(CallLog, ARecordKeepsACutCopyOfHugeArguments) {
    qb_test::FakeClockScope clock(NOON);
    const std::string huge(10'000'000, 'x');
    Json rows = Json::array();
    for (int i = 0; i < 500; ++i) {
        rows.push_back({{"start", "09:00"}, {"end", "09:30"}, {"note", std::string(400, 'n')}});
    }
    // The date stands after the long list, and is kept all the same.
    tools::log_call(
        "claude-ai " + huge, "save_entries",
        {{"entries", rows}, {"note", huge}, {std::string(1000, 'k'), 1}, {"date", "2024-03-15"}},
        true);
    const std::string text = log_text();
    EXPECT_LT(text.size(), 20'000u);
    const std::vector<Json> records = tools::recent_activity();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].is_object() && records[0].contains("args"));
    // Compared by their first characters, so that a failure does not print megabytes.
    const auto shown = [](const Json& value) { return foundation::text::cut(value.dump(), 400); };
    const Json& record = records[0];
    const Json& args = record["args"];
    const auto quoted = [](const std::string& text) { return '"' + text + '"'; };
    EXPECT_EQ(shown(record["client"]), quoted("claude-ai " + std::string(290, 'x')));
    EXPECT_EQ(shown(args.value("note", Json())), quoted(std::string(300, 'x')));
    EXPECT_EQ(args.value(std::string(300, 'k'), Json()), 1);
    EXPECT_EQ(args.value("date", Json()), "2024-03-15");
    EXPECT_EQ(args.value("entries", Json()).size(), 500u) << "the number of rows still reads";
    EXPECT_EQ(shown(args.value("entries", Json::array({Json()}))[0].value("note", Json())),
              quoted(std::string(300, 'n')));
    EXPECT_EQ(tools::describe_call(record), "Saved 500 entries for Fri, Mar 15");

    // Arguments of an ordinary size are kept whole.
    const Json ordinary = {{"date", "2024-03-15"}, {"entries", Json::array({rows[0], rows[1]})}};
    tools::log_call("c", "save_entries", ordinary);
    Json whole = ordinary;
    whole["entries"][0]["note"] = std::string(300, 'n');
    whole["entries"][1]["note"] = std::string(300, 'n');
    EXPECT_EQ(tools::recent_activity(1)[0]["args"], whole);
}

TEST_F(CallLog, ALongLineOfAnOlderVersionIsWrittenAgainCut) {
    const std::string older =
        foundation::write_json(Json{{"at", "2024-03-15T10:00:00"},
                                    {"client", "claude-ai 1.0"},
                                    {"tool", "get_day"},
                                    {"args", {{"n", 4}, {"pad", std::string(5'000'000, 'p')}}},
                                    {"ok", true}});
    write_log(lines(1, 3) + older + "\n" + std::string(200'000, '{') + "\n" + lines(6, 6));
    tools::log_call("c", "get_day", {{"n", 7}});
    const std::vector<std::string> kept = foundation::text::splitlines(log_text());
    ASSERT_EQ(kept.size(), 7u);
    for (const std::string& line : kept) {
        EXPECT_LT(line.size(), 20'000u);
    }
    EXPECT_TRUE(kept[4] == std::string(300, '{'));
    EXPECT_EQ(numbers(tools::recent_activity()), (std::vector<int>{1, 2, 3, 4, 6, 7}));
    EXPECT_TRUE(tools::recent_activity()[3]["args"].value("pad", "") == std::string(300, 'p'));
}

// A reader takes only the lines it needs from the end of the log: what stands before them
// (here bytes that are not even UTF-8) is never read.
TEST_F(CallLog, ReadersReadOnlyTheEndOfTheLog) {
    const std::string damaged = "\xff\xfe garbage\n";
    write_log(damaged + lines(1, 10));
    EXPECT_EQ(numbers(tools::recent_activity(3)), (std::vector<int>{8, 9, 10}));
    write_log(damaged + lines(1, 5) + record_line(6, "post_drafts_and_questions") + "\n" +
              lines(7, 9));
    ASSERT_TRUE(tools::last_catch_up().has_value());
    EXPECT_EQ((*tools::last_catch_up())["args"]["n"], 6);
    EXPECT_TRUE(aside_files().empty());

    // The writer reads back as far as a trim keeps: an older damaged line is trimmed away.
    write_log(damaged + lines(1, 2500));
    tools::log_call("c", "get_day", {{"n", 2501}});
    const std::vector<std::string> kept = foundation::text::splitlines(log_text());
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(foundation::parse_json(kept.front())["args"]["n"], 502);
    EXPECT_TRUE(aside_files().empty());
}

TEST_F(CallLog, TrimKeepsTheLastLinesOnceTheLogHoldsMoreThan2500) {
    write_log(lines(1, 2499));
    tools::log_call("c", "get_day", {{"n", 2500}});
    EXPECT_EQ(foundation::text::splitlines(log_text()).size(), 2500u);
    const auto before = foundation::files::stamp_of(tools::ACTIVITY_LOG());

    tools::log_call("c", "get_day", {{"n", 2501}});
    const std::vector<std::string> kept = foundation::text::splitlines(log_text());
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(foundation::parse_json(kept.front())["args"]["n"], 502);
    EXPECT_EQ(foundation::parse_json(kept.back())["args"]["n"], 2501);
    EXPECT_NE(foundation::files::stamp_of(tools::ACTIVITY_LOG())->inode, before->inode)
        << "the trimmed log replaces the old one whole";
    EXPECT_EQ(log_text().back(), '\n');

    // Blank and damaged lines count toward the bound too.
    write_log(std::string(2499, '\n') + "{damaged\n");
    tools::log_call("c", "get_day", {{"n", 1}});
    EXPECT_EQ(foundation::text::splitlines(log_text()).size(), 2000u);
    EXPECT_EQ(numbers(tools::recent_activity(5)), std::vector<int>{1});
}

TEST_F(CallLog, RecentActivityCountsLinesFromTheEnd) {
    write_log(lines(1, 10));
    EXPECT_EQ(numbers(tools::recent_activity(3)), (std::vector<int>{8, 9, 10}));
    EXPECT_EQ(numbers(tools::recent_activity(50)).size(), 10u);
    EXPECT_TRUE(tools::recent_activity(0).empty());
    EXPECT_TRUE(tools::recent_activity(-1).empty());

    // A damaged line is skipped without taking another's place; so is a blank one and a last
    // line caught half-written.
    write_log(lines(1, 8) + "{\"at\": \"2024\n" + lines(10, 10));
    EXPECT_EQ(numbers(tools::recent_activity(3)), (std::vector<int>{8, 10}));
    write_log(lines(1, 3) + "\n" + record_line(4).substr(0, 20));
    EXPECT_EQ(numbers(tools::recent_activity()), (std::vector<int>{1, 2, 3}));
    // Lines end at LF, CR LF or CR.
    write_log(record_line(1) + "\r\n" + record_line(2) + "\r" + record_line(3));
    EXPECT_EQ(numbers(tools::recent_activity()), (std::vector<int>{1, 2, 3}));

    fs::remove(tools::ACTIVITY_LOG());
    EXPECT_TRUE(tools::recent_activity().empty());
    EXPECT_FALSE(tools::last_catch_up().has_value());
}

TEST_F(CallLog, ALogThatIsNotUtf8CountsAsEmptyAndIsKeptAside) {
    const std::string damaged = lines(1, 3) + "\xff\xfe garbage\n";
    write_log(damaged);
    EXPECT_TRUE(tools::recent_activity().empty());
    EXPECT_FALSE(fs::exists(tools::ACTIVITY_LOG()));
    std::vector<fs::path> kept = aside_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].extension(), ".jsonl");
    EXPECT_EQ(qb_test::read_file(kept[0]), damaged);

    // The writer does the same before it appends, and the next reader finds only the new record.
    write_log(damaged + "more");
    tools::log_call("c", "get_day", {{"n", 7}});
    EXPECT_EQ(numbers(tools::recent_activity()), std::vector<int>{7});
    kept = aside_files();
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_FALSE(tools::last_catch_up().has_value());
}

TEST_F(CallLog, ARecordNeverJoinsALastLineCutShort) {
    write_log(lines(1, 2) + record_line(3).substr(0, 15));
    tools::log_call("c", "get_day", {{"n", 4}});
    EXPECT_EQ(numbers(tools::recent_activity()), (std::vector<int>{1, 2, 4}));
}

TEST_F(CallLog, LastCatchUpIsTheNewestSuccessfulPost) {
    std::string text = record_line(1, "post_drafts_and_questions") + "\n";
    text +=
        R"({"at": "2024-03-15T11:00:00", "tool": "post_drafts_and_questions", "args": {"n": 2}})"
        "\n";
    text += record_line(3, "get_day") + "\n";
    text += record_line(4, "post_drafts_and_questions", false) + "\n";
    write_log(text);
    ASSERT_TRUE(tools::last_catch_up().has_value());
    EXPECT_EQ((*tools::last_catch_up())["args"]["n"], 2) << "a record without ok counts";

    // Older than the last 2000 lines is not found.
    write_log(record_line(1, "post_drafts_and_questions") + "\n" + lines(2, 2001));
    EXPECT_FALSE(tools::last_catch_up().has_value());
    write_log(record_line(1, "post_drafts_and_questions") + "\n" + lines(2, 2000));
    EXPECT_TRUE(tools::last_catch_up().has_value());
}

TEST_F(CallLog, AnAppendWaitsForTheLockAndGivesUpWhenItStaysBusy) {
    qb_test::FakeClockScope clock(NOON);
    foundation::files::ensure_dir(tools::ACTIVITY_LOG().parent_path());
    fs::path lock_path = tools::ACTIVITY_LOG();
    lock_path += ".lock";
    foundation::files::LockFile holder(lock_path, {.wait_seconds = 1, .stale_seconds = 0});
    ASSERT_TRUE(holder.acquire());
    EXPECT_THROW(tools::log_call("c", "get_day", {{"n", 1}}), foundation::files::FileError);
    EXPECT_FALSE(fs::exists(tools::ACTIVITY_LOG()));
    holder.release();
    tools::log_call("c", "get_day", {{"n", 2}});
    EXPECT_EQ(numbers(tools::recent_activity()), std::vector<int>{2});
    EXPECT_FALSE(fs::exists(lock_path));
}

// Two processes append while the log is trimmed under them: no record is lost, and each
// process's records stay in its order.
TEST_F(CallLog, TrimmingWhileAnotherProcessAppendsLosesNothing) {
    constexpr int PREFILLED = 2450;
    constexpr int PER_CHILD = 300;
    write_log(lines(1, PREFILLED));
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                for (int n = 1; n <= PER_CHILD; ++n) {
                    // A busy log is reported, not lost: the caller may try again, as the next
                    // call of a loaded machine would. Only what was acknowledged counts.
                    for (int attempt = 1;; ++attempt) {
                        try {
                            tools::log_call("writer " + std::to_string(child), "get_day",
                                            {{"child", child}, {"n", n}});
                            break;
                        } catch (const foundation::files::FileError& error) {
                            if (error.error_number() != EBUSY || attempt == 20) {
                                throw;
                            }
                        }
                    }
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The count a lossless log ends with: trimmed to 2000 at the 2501st line, and at every 501st
    // append after.
    constexpr int TOTAL = PREFILLED + 2 * PER_CHILD;
    const std::vector<std::string> all = foundation::text::splitlines(log_text());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(2000 + (TOTAL - 2501) % 501));
    std::map<int, std::vector<int>> seen;
    for (const std::string& line : all) {
        const Json record = foundation::parse_json(line);
        if (record["args"].contains("child")) {
            seen[record["args"]["child"]].push_back(record["args"]["n"]);
        }
    }
    for (const auto& [child, ns] : seen) {
        // What is left of a child is an unbroken run ending with its last record.
        ASSERT_FALSE(ns.empty());
        EXPECT_EQ(ns.back(), PER_CHILD) << child;
        for (std::size_t i = 1; i < ns.size(); ++i) {
            ASSERT_EQ(ns[i], ns[i - 1] + 1) << "child " << child;
        }
    }
}

TEST(ClientLabel, DisplayNames) {
    struct Case {
        const char* client;
        const char* label;
    };
    const Case cases[] = {
        {"", "An AI app"},
        {"unknown", "An AI app"},
        {"   ", "An AI app"},
        {"Unknown", "Unknown"},
        {"claude-ai 0.14.1", "Claude"},
        {"Claude-Code 2.1", "Claude Code"},
        {"codex-mcp-client 0.4", "Codex"},
        {"CODEX", "Codex"},
        {"chatgpt", "ChatGPT"},
        {"cursor 1.2", "Cursor"},
        {"local-agent-mode-abc 1.0", "Claude"},
        {"Local-Agent-Mode", "Claude"},
        {"my_agent-v2 3.0", "My Agent V2"},
        {"zed", "Zed"},
        {" claude-ai", "An AI app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::client_label(c.client), c.label) << '"' << c.client << '"';
    }
}

}  // namespace
