// The day lock between real processes: many writers lose no update, a holder killed while it
// held the day is taken over once its lock is stale, and an outside writer that follows the
// lock protocol is waited for.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "docketry_fixture.hpp"

namespace docketry_test {
namespace {

constexpr int WRITERS = 8;
constexpr int CYCLES = 84;  // three changes each: 8 x 84 x 3 = 2,016 changes of one day

const std::string AI = "Assistant";

// Retries a change the lock refused as busy; any other failure ends the writer.
template <class Change>
void until_done(Change&& change) {
    for (;;) {
        try {
            change();
            return;
        } catch (const dk::StoreError& error) {
            if (std::string(error.what()) != dk::BUSY_MESSAGE) {
                throw;
            }
        }
    }
}

// One writer's work on the day: post its own draft again with a new note, hand it to the AI
// assistant, take it back; again and again. Every change leaves a trace a lost update would
// remove: the latest note, and two log entries per cycle.
bool write_cycles(int writer, int cycles) {
    const std::string id = "w" + std::to_string(writer);
    const std::string start = dk::hm(60 * (6 + writer));
    const std::string end = dk::hm(60 * (7 + writer));
    try {
        for (int c = 0; c < cycles; ++c) {
            const std::string note = "c" + std::to_string(c);
            until_done([&] {
                Json row = {{"id", id},
                            {"start", start},
                            {"end", end},
                            {"non_project_category", "Marketing"},
                            {"note", note}};
                const Json report = dk::post(DAY, Json::array({row}), nullptr, AI);
                if (report["refused"].size() != 0) {
                    throw std::runtime_error(report.dump());
                }
            });
            until_done([&] { dk::send_to_ai(DAY, id, note); });
            until_done([&] { dk::take_back(DAY, id); });
        }
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "writer %d: %s\n", writer, error.what());
        return false;
    }
}

void expect_every_change_kept(int writers, int cycles) {
    const Json doc = stored();  // parses: the document is whole
    ASSERT_EQ(doc["drafts"].size(), static_cast<std::size_t>(writers));
    for (int w = 0; w < writers; ++w) {
        const std::string id = "w" + std::to_string(w);
        Json copy = doc;
        const Json& d = *dk::find(copy, id).second;
        EXPECT_EQ(d["status"], "proposed") << id;
        EXPECT_EQ(d["note"], "c" + std::to_string(cycles - 1)) << id;
        std::vector<std::string> expected;
        std::vector<std::string> logged;
        for (int c = 0; c < cycles; ++c) {
            expected.push_back("text c" + std::to_string(c));
            expected.push_back("take_back");
        }
        for (const Json& entry : doc["answers"]) {
            if (entry["item"] == id) {
                logged.push_back(entry["kind"] == "text"
                                     ? "text " + entry["text"].get<std::string>()
                                     : entry["kind"].get<std::string>());
            }
        }
        EXPECT_EQ(logged, expected) << id;
    }
    EXPECT_EQ(doc["text_queue"], Json::array());
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& entry : fs::directory_iterator(dk::REVIEW_DIR())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

class Processes : public DocketryTest {
  protected:
    void SetUp() override {
        DocketryTest::SetUp();
        quillbrook_core::screenshot_memory::save_prefs(
            {{"overhead_categories", {"Internal Meetings", "Marketing"}}});
    }
};

TEST_F(Processes, EightProcessesChangingOneDayLoseNoUpdate) {
    const std::vector<int> codes = qb_test::run_in_children(
        WRITERS, [](int writer) { return write_cycles(writer, CYCLES) ? 0 : 1; });
    EXPECT_EQ(codes, std::vector<int>(WRITERS, 0));
    expect_every_change_kept(WRITERS, CYCLES);
}

TEST_F(Processes, ThreadsOfOneProcessLoseNoUpdateEither) {
    constexpr int threads_count = 4;
    constexpr int cycles = 10;
    std::vector<std::thread> threads;
    std::vector<int> ok(threads_count, 0);
    for (int w = 0; w < threads_count; ++w) {
        threads.emplace_back([w, &ok] { ok[w] = write_cycles(w, cycles) ? 1 : 0; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ok, std::vector<int>(threads_count, 1));
    expect_every_change_kept(threads_count, cycles);
}

// A planner's draft, placed from the rule-based source.
Json marketing_draft() {
    Json row = draft("d1", "09:00", "10:00", nullptr);
    row["non_project_category"] = "Marketing";
    return row;
}

TEST_F(Processes, AHolderKilledWhileHoldingTheDayIsTakenOverAtOnce) {
    const fs::path holding = qb_test::make_temp_dir("killed") / "holding";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            dk::update(DAY, [&](Json& doc) {
                doc["never"] = "written";
                qb_test::write_file(holding, "");
                for (;;) {
                    ::pause();
                }
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ASSERT_TRUE(qb_test::eventually([&] { return fs::exists(holding); }));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_EQ(qb_test::wait_child(child), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(lock_file()));

    // Its lock names a holder that is gone: no need to wait for the stale age.
    qb_test::FakeClockScope clock(static_cast<double>(::time(nullptr)));
    const Json report = dk::post(DAY, Json::array({marketing_draft()}), nullptr, dk::RULES_SOURCE);
    EXPECT_EQ(report["added"], Json::array({"d1"}));
    EXPECT_EQ(foundation::clock::monotonic(), 1000.0);  // no wait
    EXPECT_FALSE(stored().contains("never"));
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Processes, AnOutsideWriterKilledWhileHoldingTheDayIsTakenOverAfterTheStaleAge) {
    fs::create_directories(dk::REVIEW_DIR());
    const pid_t writer = qb_test::spawn(
        {"bash", "-c", "set -eC; : > \"$1\"; exec sleep 600", "outside", lock_file().string()});
    ASSERT_TRUE(qb_test::eventually([] { return fs::exists(lock_file()); }));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    EXPECT_EQ(qb_test::wait_child(writer), 128 + SIGKILL);

    {
        // Half a minute later the lock still counts as held: busy after the whole wait.
        qb_test::FakeClockScope clock(static_cast<double>(::time(nullptr)) + 30);
        EXPECT_EQ(refusal_of([] {
                      dk::post(DAY, Json::array({marketing_draft()}), nullptr, dk::RULES_SOURCE);
                  }),
                  dk::BUSY_MESSAGE);
        EXPECT_GE(foundation::clock::monotonic(), 1000.0 + dk::LOCK_WAIT);
    }
    qb_test::FakeClockScope clock(static_cast<double>(::time(nullptr)) + dk::LOCK_STALE + 2);
    const Json report = dk::post(DAY, Json::array({marketing_draft()}), nullptr, dk::RULES_SOURCE);
    EXPECT_EQ(report["added"], Json::array({"d1"}));
    EXPECT_EQ(foundation::clock::monotonic(), 1000.0);  // taken at once
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Processes, AnOutsideWriterFollowingTheLockProtocolIsWaitedFor) {
    fs::create_directories(dk::REVIEW_DIR());
    const fs::path ready = qb_test::make_temp_dir("outside") / "ready";
    // What the review program does: create the lock exclusively, replace the document, remove
    // the lock.
    const std::string script =
        "set -eC\n"
        ": > \"$1\"\n"
        ": > \"$4\"\n"
        "sleep 1\n"
        "printf '%s' '{\"format\": 1, \"date\": \"2024-03-15\", \"drafts\": [], \"questions\": "
        "[], \"answers\": [], \"outside\": true}' > \"$2.outside.tmp\"\n"
        "mv \"$2.outside.tmp\" \"$2\"\n"
        "rm \"$1\"\n";
    const std::string lock = lock_file().string();
    const std::string doc = dk::path_for(DAY).string();
    const pid_t writer =
        qb_test::spawn({"bash", "-c", script, "outside", lock, doc, "unused", ready.string()});
    ASSERT_TRUE(qb_test::eventually([&] { return fs::exists(ready); }));
    const auto started = std::chrono::steady_clock::now();
    Json row = draft("d1", "09:00", "10:00", nullptr);
    row["non_project_category"] = "Marketing";
    const Json report = dk::post(DAY, Json::array({row}), nullptr, dk::RULES_SOURCE);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(qb_test::wait_child(writer), 0);
    EXPECT_EQ(report["added"], Json::array({"d1"}));
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    const Json after = stored();
    EXPECT_EQ(after["outside"], true);
    EXPECT_EQ(after["drafts"].size(), 1u);
    EXPECT_FALSE(fs::exists(lock_file()));
}

}  // namespace
}  // namespace docketry_test
