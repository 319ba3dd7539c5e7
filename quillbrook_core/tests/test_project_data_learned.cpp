// The learned matches document: first use and rebuild, other format versions, unreadable files
// left alone, taking in another process's writes, the generation, pruning at the limits, and
// changes from several threads and processes that lose nothing.
#include <sstream>
#include <thread>

#include "learned_fixture.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using learned_test::drop_learned_store;
using learned_test::EvidenceWindow;
using learned_test::read_json;
using learned_test::UserScope;
using learned_test::write_json;
using DocumentSteps = quillbrook_core::learned_common::LearnedDocument::Steps;

const std::vector<EvidenceWindow> HARBOR = {{"acad.exe", "2291 Harbor View - A-101.dwg", ""}};

class LearnedStore : public ProjectDataTest {
  protected:
    void SetUp() override {
        ProjectDataTest::SetUp();
        user_ = std::make_unique<UserScope>(root_, std::nullopt, nullptr, "jsmith");
        drop_learned_store();
        path_ = pd::LEARNED_MATCHES_PATH();
    }
    void TearDown() override {
        drop_learned_store();
        user_.reset();
        ProjectDataTest::TearDown();
    }

    std::string file_bytes() const { return qb_test::read_file(path_); }
    // The texts of the learned matches' log lines, without their times.
    static std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        if (!fs::exists(pd::LEARNED_MATCHES_LOG_PATH())) {
            return lines;
        }
        std::istringstream in(qb_test::read_file(pd::LEARNED_MATCHES_LOG_PATH()));
        for (std::string line; std::getline(in, line);) {
            const std::size_t gap = line.find("  ");
            lines.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
        }
        return lines;
    }
    std::optional<foundation::files::Stamp> file_stamp() const {
        return foundation::files::stamp_of(path_);
    }

    // A version-2 document with the given sections laid over a fresh one.
    static Json document(const Json& sections) {
        Json doc = pd::LearnedMatches::Steps::_empty();
        for (const auto& [key, value] : sections.items()) {
            doc[key] = value;
        }
        return doc;
    }

    std::unique_ptr<UserScope> user_;
    fs::path path_;
};

// ---- First use, versions and the rebuild guard -------------------------------------------

TEST_F(LearnedStore, FirstUseWithoutAFileRebuildsOnceAndWritesAPlainAsciiDocument) {
    const std::int64_t epoch = pd::_learn_epoch.load();
    pd::LearnedMatches& store = pd::get_learned_matches();
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_FALSE(pd::_learned_rebuilding.load());
    EXPECT_GT(pd::_learn_epoch.load(), epoch);  // creation and the rebuild's bump
    ASSERT_TRUE(fs::exists(path_));
    const Json written = read_json(path_);
    EXPECT_EQ(written["version"], 2);
    EXPECT_GE(written["generation"].get<int>(), 1);
    EXPECT_EQ(written["titles"], Json::object());
    EXPECT_EQ(&pd::get_learned_matches(), &store);  // one store per process

    // The learned text is written as \u escapes, so the file is plain ASCII.
    EXPECT_TRUE(store.learn("24-015", {{"acad.exe", "Z\u00fcrich Bahnhof \u6771\u4eac", ""}}));
    const std::string bytes = file_bytes();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(bytes.find("z\\u00fcrich"), std::string::npos);
    EXPECT_EQ(bytes.find("\n  \"version\": 2,"), 1u);  // indent 2, the fresh key order
}

TEST_F(LearnedStore, AnotherFormatVersionIsRebuiltWithTheGenerationCarriedOn) {
    for (const Json& version : {Json(1), Json(3), Json("2"), Json(nullptr)}) {
        write_json(path_, {{"version", version},
                           {"generation", 7},
                           {"titles", {{"acad.exe|old", {{"votes", Json::object()}}}}}});
        pd::LearnedMatches store(path_);
        EXPECT_TRUE(store.needs_rebuild()) << version;
        EXPECT_EQ(store.generation(), 8) << version;
        EXPECT_EQ(store.data()["titles"], Json::object());

        drop_learned_store();
        pd::LearnedMatches& rebuilt = pd::get_learned_matches();
        EXPECT_FALSE(rebuilt.needs_rebuild());
        const Json written = read_json(path_);
        EXPECT_EQ(written["version"], 2);
        EXPECT_GE(written["generation"].get<int>(), 9) << version;
        EXPECT_EQ(written["titles"], Json::object());
        drop_learned_store();
    }

    // 2.0 is the current version; sections of the wrong kind count as another format.
    write_json(path_, {{"version", 2.0}, {"generation", 3}});
    EXPECT_FALSE(pd::LearnedMatches(path_).needs_rebuild());
    write_json(path_, {{"version", 2}, {"generation", 3}, {"titles", Json::array()}});
    pd::LearnedMatches odd(path_);
    EXPECT_TRUE(odd.needs_rebuild());
    EXPECT_EQ(odd.generation(), 4);
}

TEST_F(LearnedStore, ACurrentFileIsTakenAsItIsWithMissingKeysAddedAtTheEnd) {
    const std::string bytes = R"({"generation": 4.7, "version": 2, "titles": {}, "tokens": {}})";
    qb_test::write_file(path_, bytes);
    pd::LearnedMatches store(path_);
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_EQ(store.generation(), 4);
    Json expected = Json::parse(bytes);
    expected["rejections"] = Json::array();
    EXPECT_EQ(store.data().dump(), expected.dump());  // key order included
    EXPECT_EQ(file_bytes(), bytes);                   // not written until a change

    DocumentSteps::_bump(store);
    EXPECT_EQ(read_json(path_)["generation"], 5);

    for (const auto& [stored, read] : std::vector<std::pair<Json, std::int64_t>>{
             {" 12 ", 12}, {"x", 0}, {nullptr, 0}, {Json::array(), 0}, {-3.9, -3}}) {
        write_json(path_, document({{"generation", stored}}));
        EXPECT_EQ(pd::LearnedMatches(path_).generation(), read) << stored;
    }
}

TEST_F(LearnedStore, AnUnreadableFileIsNeverOverwrittenAndIsTakenInOnceItReadsAgain) {
    for (const std::string& bytes :
         {std::string("{\"version\": 2,"), std::string("[1, 2]"),
          std::string("\xEF\xBB\xBF{\"version\": 2}"), std::string("{\"version\": \"\xFF\"}")}) {
        drop_learned_store();
        fs::remove(pd::LEARNED_MATCHES_LOG_PATH());
        qb_test::write_file(path_, bytes);
        const double before = foundation::clock::monotonic();
        pd::LearnedMatches& store = pd::get_learned_matches();
        EXPECT_NEAR(foundation::clock::monotonic() - before, 0.15, 1e-9);  // four reads
        EXPECT_TRUE(pd::LearnedMatches::Steps::_unreadable(store));
        EXPECT_FALSE(store.needs_rebuild());

        const std::int64_t generation = store.generation();
        const std::string said =
            "learned_matches.json cannot be read, so new votes are not saved until it can be; the "
            "file is left as it is.";
        EXPECT_EQ(store.status(), said);
        // Not saved, so not reported as learned; the log is told once, however many follow.
        EXPECT_FALSE(store.learn("24-015", HARBOR));
        EXPECT_FALSE(pd::learn_project_associations("24-015", HARBOR));
        EXPECT_FALSE(store.reject("24-015", HARBOR));
        EXPECT_EQ(store.generation(), generation + 3);  // memory goes on serving
        EXPECT_EQ(file_bytes(), bytes);                 // byte for byte
        EXPECT_EQ(pd::get_learned_matches().generation(), generation + 3);
        EXPECT_EQ(file_bytes(), bytes);
        EXPECT_EQ(log_lines(), std::vector<std::string>{said});

        write_json(path_, document({{"generation", 40}}));
        EXPECT_EQ(pd::get_learned_matches().generation(), 40);  // in place of what was learned
        EXPECT_FALSE(pd::LearnedMatches::Steps::_unreadable(store));
        EXPECT_EQ(store.status(), "");
        EXPECT_TRUE(store.learn("24-015", HARBOR));
        EXPECT_EQ(read_json(path_)["generation"], 41);
        EXPECT_EQ(log_lines().size(), 1u);
    }
}

TEST_F(LearnedStore, AFileThatGoesAwayLeavesAnEmptyStoreThatIsRebuilt) {
    pd::LearnedMatches& store = pd::get_learned_matches();
    ASSERT_TRUE(store.learn("24-015", HARBOR));
    ASSERT_FALSE(store.data()["titles"].empty());
    fs::remove(path_);
    pd::get_learned_matches();
    EXPECT_TRUE(store.data()["titles"].empty());
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_TRUE(fs::exists(path_));  // the rebuild's one write
}

TEST_F(LearnedStore, AnotherProcessesWriteIsTakenInAndTheStoresOwnIsNot) {
    pd::LearnedMatches& store = pd::get_learned_matches();
    ASSERT_TRUE(store.learn("24-015", HARBOR));
    const std::uint64_t id = store.data_identity();
    const std::int64_t epoch = pd::_learn_epoch.load();
    pd::get_learned_matches();
    EXPECT_EQ(store.data_identity(), id);  // its own save is not read back
    EXPECT_EQ(pd::_learn_epoch.load(), epoch);

    write_json(path_, document({{"generation", 77}}));
    pd::get_learned_matches();
    EXPECT_NE(store.data_identity(), id);
    EXPECT_EQ(store.generation(), 77);
    EXPECT_EQ(pd::_learn_epoch.load(), epoch + 1);
}

TEST_F(LearnedStore, ARebuildThatCannotRunIsNotRetriedUntilTheFileIsMissingAgain) {
    // Another program keeps the lock beside the document: the rebuild cannot take it.
    fs::create_directories(path_.parent_path());
    auto other = std::make_unique<foundation::files::LockFile>(
        path_.parent_path() / "learned_matches.lock", foundation::files::LockPolicy{});
    ASSERT_TRUE(other->acquire());
    pd::LearnedMatches& store = pd::get_learned_matches();
    EXPECT_FALSE(store.needs_rebuild());
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(pd::_learned_rebuilding.load());
    EXPECT_FALSE(pd::learn_project_associations("24-015", HARBOR));  // busy: false, not thrown
    EXPECT_THROW(store.learn("24-015", HARBOR), pd::LearnedMatchesBusy);
    EXPECT_TRUE(store.data()["titles"].empty());  // nothing changed
    EXPECT_EQ(&pd::get_learned_matches(), &store);

    other.reset();
    EXPECT_TRUE(pd::learn_project_associations("24-015", HARBOR));
    EXPECT_TRUE(fs::exists(path_));
}

TEST_F(LearnedStore, ADeferredBumpCountsButWritesNothing) {
    pd::LearnedMatches& store = pd::get_learned_matches();
    const std::string bytes = file_bytes();
    const std::int64_t generation = store.generation();
    const std::int64_t epoch = pd::_learn_epoch.load();
    store.set_defer_save(true);
    EXPECT_TRUE(store.learn("24-015", HARBOR));
    DocumentSteps::_bump(store);
    EXPECT_EQ(store.generation(), generation + 2);
    EXPECT_EQ(pd::_learn_epoch.load(), epoch + 2);
    EXPECT_EQ(file_bytes(), bytes);
    store.set_defer_save(false);
    store.save();
    EXPECT_EQ(read_json(path_)["generation"], generation + 2);
}

TEST_F(LearnedStore, ResetForRebuildEmptiesTheLearnedContentOnly) {
    write_json(path_, {{"rejections", {{{"date", "2024-01-02"}}}},
                       {"titles", {{"a|b", {{"votes", Json::object()}}}}},
                       {"version", 2},
                       {"tokens", {{"harbor", Json::object()}}},
                       {"generation", 9}});
    pd::LearnedMatches store(path_);
    store.reset_for_rebuild();
    EXPECT_EQ(store.data().dump(), Json({{"rejections", {{{"date", "2024-01-02"}}}},
                                         {"titles", Json::object()},
                                         {"version", 2},
                                         {"tokens", Json::object()},
                                         {"generation", 9}})
                                       .dump());
    EXPECT_FALSE(store.needs_rebuild());
}

// ---- Pruning ------------------------------------------------------------------------------

// n windows, the i-th with a vote dated by date_of(i) (nullopt: a window without any `last`).
Json windows(int n, const std::function<std::optional<std::string>(int)>& date_of) {
    Json titles = Json::object();
    auto& members = titles.get_ref<Json::object_t&>();
    for (int i = 0; i < n; ++i) {
        Json vote = {{"yes", 1}, {"no", 0}};
        if (const std::optional<std::string> date = date_of(i)) {
            vote["last"] = *date;
        }
        static_cast<Json::object_t::Container&>(members).emplace_back(
            "app.exe|w" + std::to_string(i), Json{{"votes", {{"P", vote}}}});
    }
    return titles;
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) {
        out.push_back(item.key());
    }
    return out;
}

TEST_F(LearnedStore, WindowsArePrunedByTheirLatestVoteWithTiesKeepingTheirOrder) {
    // Window 0 has no date (oldest of all); windows 1 and 2 share the oldest date; the rest are
    // newer, w3 the newest.
    const auto date_of = [](int i) -> std::optional<std::string> {
        if (i == 0) {
            return std::nullopt;
        }
        if (i <= 2) {
            return "2023-01-01";
        }
        return i == 3 ? "2024-12-31" : "2024-06-01";
    };
    write_json(path_, document({{"titles", windows(2002, date_of)}}));
    pd::LearnedMatches store(path_);
    DocumentSteps::_bump(store);
    const std::vector<std::string> kept = keys(store.data()["titles"]);
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(kept.front(), "app.exe|w3");  // newest first
    EXPECT_EQ(kept[1], "app.exe|w4");
    EXPECT_EQ(kept.back(), "app.exe|w1");  // of the two oldest dates, the earlier stays
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "app.exe|w0"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "app.exe|w2"), 0);
    EXPECT_EQ(keys(read_json(path_)["titles"]), kept);

    // At the limit nothing moves.
    const Json at_limit = windows(2000, date_of);
    write_json(path_, document({{"titles", at_limit}}));
    pd::LearnedMatches full(path_);
    DocumentSteps::_bump(full);
    EXPECT_EQ(keys(full.data()["titles"]), keys(at_limit));
}

TEST_F(LearnedStore, TokensAndRejectionsArePrunedAtTheirLimits) {
    Json tokens = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(tokens.get_ref<Json::object_t&>());
    for (int i = 0; i < 5001; ++i) {
        // One token with two projects whose later date counts; token 7 has no date at all.
        Json projects = {{"A", {{"count", 1}, {"last", "2024-01-01"}}},
                         {"B", {{"count", 1}, {"last", i == 5000 ? "2024-09-09" : "2024-02-02"}}}};
        if (i == 7) {
            projects = {{"A", {{"count", 1}}}};
        }
        members.emplace_back("tok" + std::to_string(i), std::move(projects));
    }
    Json rejections = Json::array();
    for (int i = 0; i < 2001; ++i) {
        rejections.push_back({{"date", "2024-01-01"}, {"project", "P" + std::to_string(i)}});
    }
    write_json(path_, document({{"tokens", tokens}, {"rejections", rejections}}));
    pd::LearnedMatches store(path_);
    DocumentSteps::_bump(store);
    const Json data = store.data();
    const std::vector<std::string> kept = keys(data["tokens"]);
    ASSERT_EQ(kept.size(), 5000u);
    EXPECT_EQ(kept.front(), "tok5000");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "tok7"), 0);
    ASSERT_EQ(data["rejections"].size(), 2000u);
    EXPECT_EQ(data["rejections"].front()["project"], "P1");  // the first appended left
    EXPECT_EQ(data["rejections"].back()["project"], "P2000");
}

// ---- Threads and processes ------------------------------------------------------------------

TEST_F(LearnedStore, ThreadsTeachingAndScoringAtOnceLoseNoVote) {
    pd::LearnedMatches& store = pd::get_learned_matches();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 50; ++i) {
                store.learn("24-015", HARBOR, "2024-03-15");
                (void)store.score("acad.exe", "2291 harbor view - a-101.dwg", "");
                (void)pd::get_learned_matches().generation();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const Json vote =
        store.data()["titles"]["acad.exe|2291 harbor view - a-101.dwg"]["votes"]["24-015"];
    EXPECT_EQ(vote["yes"], 200);
    EXPECT_EQ(read_json(path_)["tokens"]["harbor"]["24-015"]["count"], 200);
}

TEST_F(LearnedStore, TwoProcessesTeachingOneFileLoseNoVote) {
    clock_.reset();  // real time: the lock's waits must really wait for the other process
    constexpr int VOTES = 500;
    pd::get_learned_matches();  // the file exists, rebuilt once
    const std::vector<int> codes = qb_test::run_in_children(2, [this](int) {
        pd::LearnedMatches store(path_);  // each program has its own store
        int failed = 0;
        for (int i = 0; i < VOTES; ++i) {
            failed += store.learn("24-015", HARBOR, "2024-03-15") ? 0 : 1;
        }
        return failed == 0 ? 0 : 1;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const Json written = read_json(path_);
    EXPECT_EQ(written["titles"]["acad.exe|2291 harbor view - a-101.dwg"]["votes"]["24-015"]["yes"],
              2 * VOTES);
    EXPECT_EQ(written["tokens"]["harbor"]["24-015"]["count"], 2 * VOTES);
    EXPECT_FALSE(fs::exists(path_.parent_path() / "learned_matches.lock"));
    // This process takes the other programs' votes in.
    EXPECT_EQ(pd::get_learned_matches().data()["tokens"]["harbor"]["24-015"]["count"], 2 * VOTES);
}

TEST_F(LearnedStore, ProgramsStartingWhileOthersTeachLoseNoAcknowledgedVote) {
    // Short-lived programs (a tool call, a review decision) each make a store, read the file
    // and teach one vote, while the others do the same. A write that lands while one reads
    // must be taken in before its own write, never written over. A file of a few hundred
    // windows makes the read long enough for that to happen often.
    clock_.reset();  // real time: the lock's waits must really wait for the other processes
    Json titles = Json::object();
    for (int n = 0; n < 150; ++n) {
        titles["acad.exe|sheet " + std::to_string(n) + " - other work.dwg"] = {
            {"votes",
             {{"23-" + std::to_string(n % 97), {{"yes", 2}, {"no", 0}, {"last", "2024-01-02"}}}}}};
    }
    write_json(path_, document({{"titles", titles}}));
    const fs::path journal = root_ / "acknowledged.log";
    constexpr int PROGRAMS = 3;
    constexpr int VOTES = 16;
    const std::vector<int> codes = qb_test::run_in_children(PROGRAMS, [&](int) {
        for (int i = 0; i < VOTES; ++i) {
            pd::LearnedMatches store(path_);  // a program that starts, teaches once and ends
            if (store.learn("24-015", HARBOR, "2024-03-15")) {
                foundation::files::append_line(journal, "yes");
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(PROGRAMS, 0));
    const std::string acknowledged = qb_test::read_file(journal);
    const auto told = std::count(acknowledged.begin(), acknowledged.end(), '\n');
    EXPECT_EQ(told, PROGRAMS * VOTES);
    const Json written = read_json(path_);
    EXPECT_EQ(written["titles"]["acad.exe|2291 harbor view - a-101.dwg"]["votes"]["24-015"]["yes"],
              told);
    EXPECT_EQ(written["tokens"]["harbor"]["24-015"]["count"], told);
    EXPECT_EQ(written["titles"].size(), 151u);
}

}  // namespace
}  // namespace project_data_test
