// The notices store: posting and re-posting, questions and answers, the readers, and a
// document that cannot be read or written.
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "notices/internal.hpp"
#include "notices_fixture.hpp"

namespace notices_test {
namespace {

using foundation::ValueError;

class NoticesStore : public NoticesTest {};

TEST_F(NoticesStore, TheFirstPostCreatesTheFileInItsForm) {
    fs::remove_all(quillbrook_core::screenshot_memory::STATE_ROOT);
    EXPECT_TRUE(nt::active_notices().empty());
    EXPECT_EQ(nt::notice_count(), 0);
    EXPECT_TRUE(nt::answered_notices().empty());

    nt::post_notice("  sync:harvest ", "Harvest\trefused\n the  token – sign in again.", "sync",
                    {.level = "info", .action_target = "settings:connections"});
    const std::string text = read(nt::NOTICES_PATH());
    EXPECT_EQ(text,
              "{\n"
              "  \"version\": 1,\n"
              "  \"notices\": {\n"
              "    \"sync:harvest\": {\n"
              "      \"key\": \"sync:harvest\",\n"
              "      \"source\": \"sync\",\n"
              "      \"message\": \"Harvest refused the token \\u2013 sign in again.\",\n"
              "      \"level\": \"info\",\n"
              "      \"action\": {\n"
              "        \"label\": \"Open\",\n"
              "        \"target\": \"settings:connections\"\n"
              "      },\n"
              "      \"posted_at\": \"2024-03-15T11:53:20\",\n"
              "      \"dismissed\": false\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_FALSE(fs::exists(nt::NOTICES_PATH().parent_path() / "notices.lock"));
    EXPECT_EQ(nt::notice_count(), 1);
}

TEST_F(NoticesStore, RepostingKeepsTheFirstTimeThePlaceAndTheDismissal) {
    nt::post_notice("a", "first", "s");
    clock_->advance(60);
    nt::post_notice("b", "second", "s");
    nt::dismiss_notice("b");
    clock_->advance(60);
    nt::post_notice("a", "first again", "other", {.level = "loud", .action_label = "Go"});
    nt::post_notice("b", "second again", "s");

    const Json a = stored("a");
    EXPECT_EQ(a["message"], "first again");
    EXPECT_EQ(a["source"], "other");
    EXPECT_EQ(a["level"], "warning");
    EXPECT_TRUE(a["action"].is_null());  // a label without a target is no action
    EXPECT_EQ(a["posted_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(stored("b")["message"], "second again");
    EXPECT_EQ(stored("b")["dismissed"], true);
    std::vector<std::string> order;
    const Json stored_now = document();
    for (const auto& item : stored_now["notices"].items()) {
        order.push_back(item.key());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(keys(nt::active_notices()), std::vector<std::string>{"a"});
    EXPECT_EQ(nt::notice_count(), 1);
}

TEST_F(NoticesStore, ARepostedQuestionKeepsAnAnswerOnlyWhileItIsAChoice) {
    nt::post_notice("q", "Send now?", "s", {.choices = std::vector<std::string>{"Yes", "No"}});
    const Json answered = nt::answer_notice("q", "Yes");
    EXPECT_EQ(answered["answer"], "Yes");
    EXPECT_EQ(answered["answered_at"], "2024-03-15T11:53:20");

    nt::post_notice("q", "Send now?", "s", {.choices = std::vector<std::string>{"No", "Yes"}});
    EXPECT_EQ(stored("q")["answer"], "Yes");
    EXPECT_EQ(stored("q")["answered_at"], "2024-03-15T11:53:20");

    nt::post_notice("q", "Send now?", "s", {.choices = std::vector<std::string>{"Later", "No"}});
    EXPECT_TRUE(stored("q")["answer"].is_null());
    EXPECT_TRUE(stored("q")["answered_at"].is_null());

    nt::post_notice("q", "Plain now", "s");
    EXPECT_EQ(stored("q").size(), 7u);
    EXPECT_FALSE(stored("q").contains("choices"));
}

TEST_F(NoticesStore, TextsAreCleanedAndCutAtTheirLengths) {
    // "é" is two bytes: a cut counts characters and never splits one.
    const std::string long_text(400, 'x');
    const auto chars = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += "é";
        }
        return s;
    };
    nt::post_notice("k", chars(301), chars(61),
                    {.action_label = chars(31),
                     .action_target = "https://example.com",
                     .choices = std::vector<std::string>{" Yes ", "Yes", "", "yes", chars(121)},
                     .confirm = "  Really\n\n" + long_text,
                     .on_answer = "host:tool:send"});
    const Json notice = stored("k");
    EXPECT_EQ(notice["message"], chars(300));
    EXPECT_EQ(notice["source"], chars(60));
    EXPECT_EQ(notice["action"]["label"], chars(30));
    EXPECT_EQ(notice["action"]["target"], "https://example.com");
    EXPECT_EQ(notice["choices"], (Json{"Yes", "yes", chars(120)}));
    EXPECT_EQ(notice["confirm"], foundation::text::cut("Really " + long_text, 300));
    EXPECT_EQ(notice["on_answer"], "host:tool:send");
    EXPECT_EQ(notice.size(), 12u);

    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) {
        thirty.push_back("c" + std::to_string(i));
    }
    EXPECT_EQ(nt::_clean_choices(thirty).size(), 30u);
    thirty.push_back("c30");
    EXPECT_THROW(nt::_clean_choices(thirty), ValueError);
}

TEST_F(NoticesStore, RefusalsComeBeforeAnythingIsRead) {
    using Choices = std::vector<std::string>;
    const struct {
        std::string key, message;
        nt::NoticeOptions options;
        std::string why;
    } cases[] = {
        {"   ", "m", {}, "A notice needs a key and a message."},
        {"k", " \t\n ", {}, "A notice needs a key and a message."},
        {"k", "m", {.action_target = ""}, "An action opens"},
        {"k", "m", {.action_target = "http://example.com"}, "An action opens"},
        {"k", "m", {.action_target = "HTTPS://example.com"}, "An action opens"},
        {"k", "m", {.choices = Choices{"", "  "}}, "A question needs 1 to 30 choices."},
        {"k", "m", {.on_answer = "host:tool"}, "on_answer is a registered host tool"},
        {"k", "m", {.choices = Choices{"a"}, .on_answer = "host:Tool"}, "on_answer is"},
        {"k", "m", {.choices = Choices{"a"}, .on_answer = "https://x"}, "on_answer is"},
    };
    for (const auto& c : cases) {
        try {
            nt::post_notice(c.key, c.message, "s", c.options);
            ADD_FAILURE() << "accepted: " << c.why;
        } catch (const ValueError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.why, 0), 0u) << error.what();
        }
    }
    EXPECT_FALSE(fs::exists(nt::NOTICES_PATH()));
    // A host tool that is not registered is fine as on_answer: only the form counts.
    nt::post_notice("k", "m", "s",
                    {.choices = std::vector<std::string>{"a"}, .on_answer = "host:unknown:w"});
}

TEST_F(NoticesStore, AnsweringChecksTheQuestionAndTheChoice) {
    nt::post_notice("plain", "p", "s");
    nt::post_notice("q", "Q?", "s", {.choices = std::vector<std::string>{"Yes", "No"}});
    EXPECT_THROW(
        {
            try {
                nt::answer_notice("plain", "Yes");
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(),
                             "That question is gone; its tool may have settled it already.");
                throw;
            }
        },
        ValueError);
    EXPECT_THROW(nt::answer_notice("missing", "Yes"), ValueError);
    EXPECT_THROW(
        {
            try {
                nt::answer_notice("q", "yes");
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(), "That isn't one of the question's choices.");
                throw;
            }
        },
        ValueError);
    EXPECT_FALSE(nt::notice_answer("q").has_value());

    nt::dismiss_notice("q");
    clock_->advance(5);
    const Json answered = nt::answer_notice("q", "No");
    EXPECT_EQ(answered["dismissed"], true);
    EXPECT_EQ(*nt::notice_answer("q"),
              (Json{{"answer", "No"}, {"answered_at", "2024-03-15T11:53:25"}}));
    EXPECT_TRUE(nt::is_answered(stored("q")));
    EXPECT_FALSE(nt::is_answered(stored("plain")));
}

TEST_F(NoticesStore, CountsAndListsAnswers) {
    nt::post_notice("connector:a", "a", "s");
    nt::post_notice("connector:b", "b", "s");
    nt::post_notice("connector:q", "q", "s", {.choices = std::vector<std::string>{"Yes"}});
    nt::post_notice("connector:r", "r", "s", {.choices = std::vector<std::string>{"Yes"}});
    nt::post_notice("other:q", "q", "s", {.choices = std::vector<std::string>{"Yes"}});
    nt::dismiss_notice("connector:r");
    EXPECT_EQ(nt::notice_count(), 4);
    clock_->advance(10);
    nt::answer_notice("connector:r", "Yes");
    clock_->advance(10);
    nt::answer_notice("other:q", "Yes");
    nt::answer_notice("connector:q", "Yes");
    EXPECT_EQ(nt::notice_count(), 2);
    nt::dismiss_notice("connector:a");
    EXPECT_EQ(nt::notice_count(), 1);

    const std::vector<Json> answered = nt::answered_notices("connector:");
    EXPECT_EQ(keys(answered), (std::vector<std::string>{"connector:r", "connector:q"}));
    EXPECT_EQ(
        answered[0],
        (Json{{"key", "connector:r"}, {"answer", "Yes"}, {"answered_at", "2024-03-15T11:53:30"}}));
    EXPECT_EQ(nt::answered_notices().size(), 3u);
}

TEST_F(NoticesStore, ActiveNoticesRunOldestFirstAndSkipEntriesThatAreNoMaps) {
    write(nt::NOTICES_PATH(), R"({"version": 1, "extra": [1, 2], "notices": {
        "late": {"key": "late", "posted_at": "2024-03-15T12:00:00", "dismissed": false},
        "broken": "not a notice",
        "early": {"key": "early", "posted_at": "2024-03-15T09:00:00"},
        "undated": {"key": "undated"}}})");
    EXPECT_EQ(keys(nt::active_notices()), (std::vector<std::string>{"undated", "early", "late"}));
    nt::post_notice("new", "n", "s");
    EXPECT_EQ(document()["extra"], (Json{1, 2}));  // unknown keys are written back
}

TEST_F(NoticesStore, ClearingRemovesOnlyWhatIsStored) {
    nt::post_notice("a", "a", "s");
    const std::int64_t before = mtime_ns(nt::NOTICES_PATH());
    set_mtime_ns(nt::NOTICES_PATH(), before - 1'000'000'000);
    EXPECT_FALSE(nt::clear_notice("b"));
    EXPECT_FALSE(nt::clear_notice(" a"));  // only posting trims the key
    EXPECT_EQ(mtime_ns(nt::NOTICES_PATH()), before - 1'000'000'000);
    EXPECT_TRUE(nt::clear_notice("a"));
    EXPECT_TRUE(document()["notices"].empty());
}

TEST_F(NoticesStore, AnUnreadableFileIsKeptAndAChangeIsRefused) {
    const std::string bad = "{\"version\": 1, \"notices\": {";
    write(nt::NOTICES_PATH(), bad);
    EXPECT_TRUE(nt::active_notices().empty());
    EXPECT_TRUE(nt::_unreadable());
    EXPECT_EQ(clock_->sleeps(), 3);  // four tries, three pauses
    EXPECT_THROW(nt::post_notice("k", "m", "s"), nt::NoticesUnreadable);
    EXPECT_THROW(nt::answer_notice("k", "m"), nt::NoticesUnreadable);
    EXPECT_FALSE(nt::clear_notice("k"));
    EXPECT_EQ(read(nt::NOTICES_PATH()), bad);

    write(nt::NOTICES_PATH(), R"({"version": 1, "notices": {}})");
    nt::post_notice("k", "m", "s");
    EXPECT_FALSE(nt::_unreadable());
    EXPECT_EQ(nt::notice_count(), 1);
}

TEST_F(NoticesStore, AReadThatFailsOnceIsTriedAgain) {
    write(nt::NOTICES_PATH(),
          "\xef\xbb\xbf{\"version\": 1, \"notices\": {\"k\": {\"key\": \"k\"}}}");
    clock_->on_sleep([](int) {
        write(nt::NOTICES_PATH(), R"({"version": 1, "notices": {"k": {"key": "k"}}})");
    });
    EXPECT_EQ(keys(nt::active_notices()), std::vector<std::string>{"k"});
    EXPECT_FALSE(nt::_unreadable());
}

TEST_F(NoticesStore, ADocumentOfAnotherVersionIsReplacedByTheNextPost) {
    write(nt::NOTICES_PATH(), R"({"version": 2, "notices": {"old": {"key": "old"}}})");
    EXPECT_TRUE(nt::active_notices().empty());
    nt::post_notice("new", "n", "s");
    EXPECT_EQ(document()["version"], 1);
    EXPECT_EQ(document()["notices"].size(), 1u);
    EXPECT_TRUE(document()["notices"].contains("new"));
}

TEST_F(NoticesStore, AFailedWriteIsReportedAndChangesNothing) {
    nt::post_notice("a", "a", "s");
    const std::string before = read(nt::NOTICES_PATH());
    {
        appdata_test::RenameSpy refuse([](int) { return EIO; });
        EXPECT_THROW(nt::post_notice("b", "b", "s"), foundation::files::FileError);
        EXPECT_THROW(nt::dismiss_notice("a"), foundation::files::FileError);
    }
    EXPECT_EQ(read(nt::NOTICES_PATH()), before);
    EXPECT_EQ(names_in(nt::NOTICES_PATH().parent_path()), std::vector<std::string>{"notices.json"});
}

TEST_F(NoticesStore, ABusyLockIsReportedAfterTheWait) {
    nt::post_notice("a", "a", "s");
    foundation::files::LockFile other(nt::NOTICES_PATH().parent_path() / "notices.lock",
                                      {.stale_seconds = 0});
    ASSERT_TRUE(other.acquire());
    EXPECT_THROW(nt::post_notice("b", "b", "s"), nt::NoticesBusy);
    other.release();
    nt::post_notice("b", "b", "s");
    EXPECT_EQ(nt::notice_count(), 2);
}

// Posts and answers of several processes and threads at once: every one is in the file.
TEST_F(NoticesStore, WritersInSeveralProcessesAndThreadsLoseNothing) {
    constexpr int PROCESSES = 4;
    constexpr int THREADS = 3;
    constexpr int POSTS = 5;
    nt::post_notice("q", "q", "s", {.choices = std::vector<std::string>{"Yes"}});
    foundation::clock::set_source(nullptr);  // real waits for the lock between processes
    const auto work = [](int who) {
        for (int k = 0; k < POSTS; ++k) {
            nt::post_notice("n" + std::to_string(who) + "-" + std::to_string(k), "m", "s");
        }
    };
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 0;
            try {
                work(100 + p);
            } catch (...) {
                rc = 1;
            }
            ::_exit(rc);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(work, t);
    }
    nt::answer_notice("q", "Yes");
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    foundation::clock::set_source(clock_);
    std::set<std::string> found;
    const Json stored_now = document();
    for (const auto& item : stored_now["notices"].items()) {
        found.insert(item.key());
    }
    EXPECT_EQ(found.size(), 1u + (PROCESSES + THREADS) * POSTS);
    EXPECT_EQ(stored("q")["answer"], "Yes");
}

}  // namespace
}  // namespace notices_test
