// Decisions between real processes: two programs deciding on one day at once keep each
// other's decisions and entries, and a decision holds the review day while it waits for the
// entries lock that another program holds (review day first, then entries).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/files.hpp"
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

constexpr int PER_PROCESS = 10;

std::string start_of(int process, int n) {
    return dk::hm(6 * 60 + process * 6 * 60 + n * 12);
}

class Processes : public VerdictaTest {};

TEST_F(Processes, TwoProgramsDecidingOnOneDayKeepEachOthersDecisions) {
    Json drafts = Json::array();
    for (int p = 0; p < 2; ++p) {
        for (int n = 0; n < PER_PROCESS; ++n) {
            const std::string start = start_of(p, n);
            drafts.push_back(draft("p" + std::to_string(p) + "-" + std::to_string(n), start,
                                   dk::hm(dk::minutes(start) + 12)));
        }
    }
    store(day_with(drafts));

    // One program decides draft by draft; the other accepts in pairs and rejects, and saves
    // approved rows of its own (no review lock) in between.
    const std::vector<int> codes = qb_test::run_in_children(2, [](int p) {
        const std::string prefix = "p" + std::to_string(p) + "-";
        for (int n = 0; n < PER_PROCESS; ++n) {
            const std::string id = prefix + std::to_string(n);
            if (p == 0) {
                verdicta::accept_draft(DAY, id, nullptr, false);
            } else if (n % 2 == 1) {
                const verdicta::AcceptedDrafts result =
                    verdicta::accept_drafts(DAY, {prefix + std::to_string(n - 1), id}, false);
                if (result.saved.size() != 2) {
                    return 1;
                }
                const std::string start = dk::hm(20 * 60 + n * 6);
                verdicta::save_approved(
                    DAY, Json::array({row(start, dk::hm(dk::minutes(start) + 6), nullptr)}), "AI");
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));

    const Json doc = stored();
    for (const Json& d : doc["drafts"]) {
        EXPECT_EQ(d["status"], "accepted") << d["id"];
        ASSERT_EQ(d["entry_ids"].size(), 1u) << d["id"];
    }
    EXPECT_EQ(doc["questions"].size(), 0u);
    EXPECT_EQ(logged_kinds(doc).size(), 2u * PER_PROCESS);
    const std::vector<TimeEntry> entries = tb::load_entries_for_date(DAY);
    EXPECT_EQ(entries.size(), 2u * PER_PROCESS + PER_PROCESS / 2);
    std::set<std::string> ids;
    for (const TimeEntry& entry : entries) {
        ids.insert(entry.entry_id);
    }
    for (const Json& d : doc["drafts"]) {
        EXPECT_TRUE(ids.contains(d["entry_ids"][0].get<std::string>())) << d["id"];
    }
    EXPECT_FALSE(fs::exists(dk::REVIEW_DIR() / "2024-03-15.lock"));
    EXPECT_FALSE(fs::exists(tb::LOG_DIR / "entries_2024-03-15.lock"));
}

TEST_F(Processes, AnsweringQuestionsAndResolvingTypedNotesAtOnceKeepsBoth) {
    Json questions = Json::array();
    for (int p = 0; p < 2; ++p) {
        for (int n = 0; n < PER_PROCESS; ++n) {
            const std::string start = start_of(p, n);
            Json q = question("q" + std::to_string(p) + "-" + std::to_string(n), start,
                              dk::hm(dk::minutes(start) + 12));
            if (p == 1) {
                q["status"] = dk::WAITING;
                q["typed"] = {{"text", "Harbor"}, {"at", "2024-03-15T18:00:00"}, {"was", "open"}};
            }
            questions.push_back(q);
        }
    }
    store(day_with(Json::array(), questions));

    const std::vector<int> codes = qb_test::run_in_children(2, [](int p) {
        for (int n = 0; n < PER_PROCESS; ++n) {
            const std::string id = "q" + std::to_string(p) + "-" + std::to_string(n);
            const std::string start = start_of(p, n);
            const Json rows = Json::array({row(start, dk::hm(dk::minutes(start) + 12))});
            if (p == 0) {
                verdicta::answer_question(DAY, id, std::nullopt, rows);
            } else {
                verdicta::resolve_typed(DAY, id, {.entries = rows, .source = "AI"});
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));

    const Json doc = stored();
    std::set<std::string> saved;
    for (const TimeEntry& entry : tb::load_entries_for_date(DAY)) {
        saved.insert(entry.entry_id);
    }
    EXPECT_EQ(saved.size(), 2u * PER_PROCESS);
    for (const Json& q : doc["questions"]) {
        EXPECT_EQ(q["status"], "answered") << q["id"];
        ASSERT_EQ(q["answer"]["entry_ids"].size(), 1u) << q["id"];
        EXPECT_TRUE(saved.contains(q["answer"]["entry_ids"][0].get<std::string>())) << q["id"];
    }
    EXPECT_EQ(logged_kinds(doc).size(), 2u * PER_PROCESS);
}

TEST_F(Processes, ProgramsSavingTheSameHourAtOnceAreNeverBothToldSaved) {
    // Each round, four programs enter the same hour at the same moment: two tool calls saving
    // approved rows (as the AI tools and the away-time choices do), a draft accepted alone and
    // a draft accepted in bulk. Exactly one is told it was saved; the others are refused for
    // the overlap, and the day keeps one entry there.
    enum Outcome { SAVED = 0, OVERLAP = 4, OTHER = 5 };
    constexpr int ROUNDS = 8;
    const auto hour_of = [](int round) { return dk::hm(6 * 60 + round * 60); };
    Json drafts = Json::array();
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string start = hour_of(round);
        const std::string end = dk::hm(dk::minutes(start) + 60);
        drafts.push_back(draft("one-" + std::to_string(round), start, end));
        drafts.push_back(draft("bulk-" + std::to_string(round), start, end));
    }
    store(day_with(drafts));

    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        const std::string start = hour_of(round);
        const std::string end = dk::hm(dk::minutes(start) + 60);
        const std::vector<int> codes = qb_test::run_in_children(4, [&](int program) {
            try {
                if (program == 2) {
                    verdicta::accept_draft(DAY, "one-" + std::to_string(round), nullptr, false);
                } else if (program == 3) {
                    const verdicta::AcceptedDrafts result =
                        verdicta::accept_drafts(DAY, {"bulk-" + std::to_string(round)}, false);
                    if (result.saved.empty()) {
                        return result.left.size() == 1 &&
                                       result.left[0].second.find("overlaps") != std::string::npos
                                   ? OVERLAP
                                   : OTHER;
                    }
                } else {
                    verdicta::save_approved(DAY, Json::array({row(start, end)}), "AI");
                }
                return SAVED;
            } catch (const verdicta::ApplyError& refusal) {
                if (std::string(refusal.what()).find("overlaps an entry already there") !=
                    std::string::npos) {
                    return OVERLAP;
                }
                std::fprintf(stderr, "program %d: %s\n", program, refusal.what());
                return OTHER;
            }
        });
        EXPECT_EQ(std::count(codes.begin(), codes.end(), SAVED), 1);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), OVERLAP), 3);
        int there = 0;
        for (const std::string& span : live_spans()) {
            there += span == start + "-" + end ? 1 : 0;
        }
        EXPECT_EQ(there, 1);
    }
    EXPECT_EQ(live_spans().size(), static_cast<std::size_t>(ROUNDS));
    EXPECT_FALSE(fs::exists(tb::LOG_DIR / "entries_2024-03-15.lock"));
}

TEST_F(Processes, ADecisionHoldsTheReviewDayWhileItWaitsForTheEntriesLock) {
    store(day_with(Json::array({draft("t-0900", "09:00", "10:00")})));
    const fs::path signals = qb_test::make_temp_dir("signals");
    const fs::path entries_lock = tb::LOG_DIR / "entries_2024-03-15.lock";
    const fs::path review_lock = dk::REVIEW_DIR() / "2024-03-15.lock";

    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Another program that holds the day's entries lock until it is told to let go.
        foundation::files::LockFile lock(
            entries_lock, {.wait_seconds = 10, .poll_seconds = 0.05, .stale_seconds = 60});
        if (!lock.acquire()) {
            ::_exit(2);
        }
        qb_test::write_file(signals / "held", "");
        if (!qb_test::eventually([&] { return fs::exists(signals / "release"); })) {
            ::_exit(3);
        }
        lock.release();
        ::_exit(0);
    }
    ASSERT_TRUE(qb_test::eventually([&] { return fs::exists(signals / "held"); }));

    std::string outcome = "running";
    std::atomic<bool> done = false;
    std::thread decision([&] {
        try {
            verdicta::accept_draft(DAY, "t-0900", nullptr, false);
            outcome = "accepted";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        done = true;
    });
    // The decision has the review day and waits for the entries: nothing is written yet.
    EXPECT_TRUE(qb_test::eventually([&] { return fs::exists(review_lock); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    EXPECT_TRUE(fs::exists(review_lock));
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "proposed");

    qb_test::write_file(signals / "release", "");
    decision.join();
    EXPECT_EQ(qb_test::wait_child(holder), 0);
    EXPECT_EQ(outcome, "accepted");
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "accepted");
    EXPECT_EQ(live_spans(), std::vector<std::string>{"09:00-10:00"});
    EXPECT_FALSE(fs::exists(review_lock));
}

}  // namespace
}  // namespace verdicta_test
