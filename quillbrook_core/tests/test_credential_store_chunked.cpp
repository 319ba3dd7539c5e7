// Texts of any length as a head and parts: stored forms, reading, deleting, replacing, rolling
// back, sweeping stale parts, and two processes sharing a secret through the Secret Service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "credential_store/internal.hpp"
#include "credential_store_fakes.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "qb_test/support.hpp"

namespace cs = quillbrook_core::credential_store;
using cs_test::RecordingBackend;

extern char** environ;

namespace {

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Hands out the given generations in turn (the last one again when they run out).
class GenerationScope {
  public:
    explicit GenerationScope(std::vector<std::string> generations)
        : generations_(std::move(generations)) {
        previous_ = cs::_set_generation_source([this] {
            const std::string g = generations_[std::min(next_, generations_.size() - 1)];
            ++next_;
            return g;
        });
    }
    ~GenerationScope() { cs::_set_generation_source(previous_); }
    GenerationScope(const GenerationScope&) = delete;
    GenerationScope& operator=(const GenerationScope&) = delete;

  private:
    std::vector<std::string> generations_;
    std::size_t next_ = 0;
    std::function<std::string()> previous_;
};

class Chunked : public testing::Test {
  protected:
    void SetUp() override { cs_test::start_library(); }

    // Every entry of the backend under T + "/".
    static std::vector<std::string> parts_of(RecordingBackend& b, const std::string& target) {
        std::vector<std::string> names;
        const cs::Listing listing = *b.inner.list(target + "/");
        for (const auto& [name, when] : listing) {
            names.push_back(name);
        }
        return names;
    }

    RecordingBackend backend;
    const std::string T = "App/calendar/x";
};

}  // namespace

TEST_F(Chunked, StoredFormFollowsLengthAndHeadMark) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> parts;  // characters per part; empty: stored whole
    };
    const Case cases[] = {
        {"empty text", "", {}},
        {"exactly 1200 characters", repeat('a', 1200), {}},
        {"1201 characters", repeat('a', 1201), {1200, 1}},
        {"2500 characters", repeat('b', 2500), {1200, 1200, 100}},
        {"the bare head mark", "#parts:", {7}},
        {"short text that looks like a head", "#parts:2@abcdef", {15}},
        {"1201 characters outside ASCII", cs_test::mixed_text(1201), {1200, 1}},
    };
    const std::regex head_form("#parts:([0-9]+)@([0-9a-f]{6})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBackend b;
        cs::save_text(T, c.text, &b);
        const auto entry = b.inner.read(T);
        ASSERT_TRUE(entry);
        const auto listed = *b.inner.list(T + "/");
        if (c.parts.empty()) {
            EXPECT_EQ(*entry, c.text);
            EXPECT_TRUE(listed.empty());
        } else {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(*entry, m, head_form)) << *entry;
            EXPECT_EQ(m[1].str(), std::to_string(c.parts.size()));
            const std::string generation = m[2].str();
            ASSERT_EQ(listed.size(), c.parts.size());
            std::size_t start = 0;
            for (std::size_t k = 1; k <= c.parts.size(); ++k) {
                const auto part = b.inner.read(T + "/" + generation + "/" + std::to_string(k));
                ASSERT_TRUE(part) << k;
                EXPECT_EQ(foundation::text::length(*part), c.parts[k - 1]);
                EXPECT_EQ(*part, foundation::text::slice(c.text, start, cs::CHUNK));
                start += cs::CHUNK;
            }
        }
        EXPECT_EQ(cs::load_text(T, &b), c.text);
    }
}

TEST_F(Chunked, HeadsAreReadAsCountAndGeneration) {
    struct Case {
        std::optional<std::string> head;
        cs::PartsHead expected;
    };
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {std::nullopt, {0, std::nullopt}},
        {"", {0, std::nullopt}},
        {"plain text", {0, std::nullopt}},
        {"#parts:3@abc123", {3, "abc123"}},
        {"#parts:3", {3, std::nullopt}},
        {"#parts:3@", {3, std::nullopt}},
        {"#parts: +3 @abc123", {3, "abc123"}},
        {"#parts:3@a@b", {3, "a@b"}},
        {"#parts:-2@abc123", {-2, "abc123"}},
        {"#parts:x@abc123", {0, std::nullopt}},
        {"#parts:3x", {0, std::nullopt}},
        {"#parts:", {0, std::nullopt}},
        {"#parts:99999999999999999999999@abc123", {big, "abc123"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.value_or("(none)"));
        EXPECT_EQ(cs::_parts(c.head), c.expected);
    }
    EXPECT_EQ(cs::_part_name("T", "abc123", 2), "T/abc123/2");
    EXPECT_EQ(cs::_part_name("T", std::nullopt, 12), "T/12");
    EXPECT_EQ(cs::_part_name("T", "", 1), "T/1");
}

TEST_F(Chunked, LoadingGivesEntriesWithoutACountBackAsTheyAre) {
    struct Case {
        const char* what;
        std::string head;
        std::vector<std::pair<std::string, std::string>> parts;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"count not a number", "#parts:x@abcdef", {}, "#parts:x@abcdef"},
        {"count 0", "#parts:0@abcdef", {}, "#parts:0@abcdef"},
        {"negative count", "#parts:-3@abcdef", {}, ""},
        {"older form", "#parts:2", {{"/1", "ab"}, {"/2", "cd"}}, "abcd"},
        {"older form with a bare @", "#parts:2@", {{"/1", "ab"}, {"/2", "cd"}}, "abcd"},
        {"empty part counts as present",
         "#parts:2@abcdef",
         {{"/abcdef/1", ""}, {"/abcdef/2", "z"}},
         "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBackend b;
        b.inner.write(T, c.head);
        for (const auto& [suffix, text] : c.parts) {
            b.inner.write(T + suffix, text);
        }
        EXPECT_EQ(cs::load_text(T, &b), c.expected);
    }
}

TEST_F(Chunked, MissingPartIsRetriedThreeTimesThenNone) {
    qb_test::FakeClockScope clock;
    cs::save_text(T, repeat('q', 2500), &backend);
    const auto head = cs::_parts(backend.inner.read(T));
    backend.inner.delete_(cs::_part_name(T, head.generation, 2));
    backend.clear_calls();
    const double before = foundation::clock::monotonic();

    EXPECT_EQ(cs::load_text(T, &backend), std::nullopt);

    std::vector<std::string> one_attempt = {"read " + T};
    for (int k = 1; k <= 3; ++k) {
        one_attempt.push_back("read " + cs::_part_name(T, head.generation, k));
    }
    std::vector<std::string> expected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        expected.insert(expected.end(), one_attempt.begin(), one_attempt.end());
    }
    EXPECT_EQ(backend.calls(), expected);
    EXPECT_NEAR(foundation::clock::monotonic() - before, 0.15, 1e-9);
}

TEST_F(Chunked, NeverWrittenIsNoneAtOnce) {
    qb_test::FakeClockScope clock;
    const double before = foundation::clock::monotonic();
    EXPECT_EQ(cs::load_text(T, &backend), std::nullopt);
    EXPECT_EQ(backend.calls(), std::vector<std::string>{"read " + T});
    EXPECT_EQ(foundation::clock::monotonic(), before);
}

TEST_F(Chunked, AbsurdPartCountNeitherHangsNorCountsUpToIt) {
    for (const std::string head :
         {"#parts:1000000000@abcdef", "#parts:99999999999999999999@abcdef"}) {
        SCOPED_TRACE(head);
        RecordingBackend b;
        b.inner.write(T, head);
        b.inner.write(T + "/abcdef/1", "a");
        b.inner.write(T + "/abcdef/7", "b");
        b.inner.write(T + "/abcdef/x", "not a part");
        b.inner.write(T + "/fedcba/1", "another generation");

        EXPECT_EQ(cs::load_text(T, &b), std::nullopt);
        EXPECT_LE(b.calls().size(), 3u);

        b.clear_calls();
        cs::delete_text(T, &b);
        EXPECT_LE(b.calls().size(), 5u);
        EXPECT_EQ(b.inner.read(T), std::nullopt);
        EXPECT_EQ(b.inner.read(T + "/abcdef/1"), std::nullopt);
        EXPECT_EQ(b.inner.read(T + "/abcdef/7"), std::nullopt);
        EXPECT_EQ(b.inner.read(T + "/abcdef/x"), "not a part");
        EXPECT_EQ(b.inner.read(T + "/fedcba/1"), "another generation");
    }

    // Saving over such a head replaces it and clears the parts it named.
    backend.inner.write(T, "#parts:1000000000@abcdef");
    backend.inner.write(T + "/abcdef/3", "old");
    cs::save_text(T, "fresh", &backend);
    EXPECT_EQ(cs::load_text(T, &backend), "fresh");
    EXPECT_EQ(backend.inner.read(T + "/abcdef/3"), std::nullopt);
}

TEST_F(Chunked, DeleteRemovesThePartsInOrderThenTheHead) {
    GenerationScope generations({"0000aa"});
    cs::save_text(T, repeat('d', 2500), &backend);
    backend.clear_calls();
    cs::delete_text(T, &backend);
    EXPECT_EQ(backend.calls(),
              (std::vector<std::string>{"read " + T, "delete " + T + "/0000aa/1",
                                        "delete " + T + "/0000aa/2", "delete " + T + "/0000aa/3",
                                        "delete " + T}));
    EXPECT_TRUE(parts_of(backend, T).empty());
    EXPECT_EQ(backend.inner.read(T), std::nullopt);

    // The older form, and a target that does not exist.
    backend.inner.write(T, "#parts:2");
    backend.inner.write(T + "/1", "a");
    backend.inner.write(T + "/2", "b");
    cs::delete_text(T, &backend);
    EXPECT_TRUE(parts_of(backend, T).empty());
    EXPECT_NO_THROW(cs::delete_text(T, &backend));
}

TEST_F(Chunked, DeleteStopsAtTheFirstFailureLeavingTheHead) {
    GenerationScope generations({"0000aa"});
    cs::save_text(T, repeat('d', 2500), &backend);
    backend.fail("delete", T + "/0000aa/2");
    EXPECT_THROW(cs::delete_text(T, &backend), cs::OSError);
    EXPECT_EQ(backend.inner.read(T + "/0000aa/1"), std::nullopt);
    EXPECT_TRUE(backend.inner.read(T + "/0000aa/3"));
    EXPECT_TRUE(backend.inner.read(T));
    EXPECT_EQ(cs::load_text(T, &backend), std::nullopt);  // incomplete parts read as none
}

TEST_F(Chunked, ReplacingSwitchesTheHeadBeforeClearingOldParts) {
    struct Case {
        const char* what;
        std::string old_text;
        std::string new_text;
    };
    const Case cases[] = {
        {"short over split", repeat('o', 2500), "short"},
        {"split over split", repeat('o', 2500), repeat('n', 1300)},
        {"split over whole", "short", repeat('n', 1300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBackend b;
        GenerationScope generations({"0000aa", "0000bb"});
        cs::save_text(T, c.old_text, &b);
        b.clear_calls();
        cs::save_text(T, c.new_text, &b);
        EXPECT_EQ(cs::load_text(T, &b), c.new_text);

        const auto calls = b.calls();
        const auto head_write = std::find(calls.begin(), calls.end(), "write " + T);
        ASSERT_NE(head_write, calls.end());
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            if (it->rfind("delete ", 0) == 0) {
                EXPECT_GT(it, head_write) << *it << " before the head was switched";
            }
        }
        const auto head = cs::_parts(b.inner.read(T));
        for (const auto& name : parts_of(b, T)) {
            EXPECT_EQ(name.rfind(T + "/" + head.generation.value_or("-") + "/", 0), 0u)
                << name << " left behind";
        }
    }
}

TEST_F(Chunked, FailedSaveRollsBackItsOwnPartsOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> failing;  // (op, name)
        std::vector<std::string> left_new_parts;
    };
    const std::string n1 = T + "/0000bb/1";
    const std::string n2 = T + "/0000bb/2";
    const std::string n3 = T + "/0000bb/3";
    const Case cases[] = {
        {"part 3 refused", {{"write", n3}}, {}},
        {"head refused", {{"write", T}}, {}},
        {"a rollback deletion refused too", {{"write", T}, {"delete", n1}}, {n1}},
    };
    const std::string old_text = repeat('o', 2500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBackend b;
        GenerationScope generations({"0000aa", "0000bb"});
        cs::save_text(T, old_text, &b);
        for (const auto& [op, name] : c.failing) {
            b.fail(op, name);
        }
        b.clear_calls();
        try {
            cs::save_text(T, repeat('n', 3000), &b);
            ADD_FAILURE() << "the failure was not reported";
        } catch (const cs::OSError& e) {
            EXPECT_NE(e.message().find("refused write"), std::string::npos) << e.message();
        }
        b.heal();
        EXPECT_EQ(cs::load_text(T, &b), old_text);
        std::vector<std::string> new_parts;
        for (const auto& name : parts_of(b, T)) {
            if (name.rfind(T + "/0000bb/", 0) == 0) {
                new_parts.push_back(name);
            }
        }
        EXPECT_EQ(new_parts, c.left_new_parts);
        EXPECT_EQ(b.count("delete " + T + "/0000aa/"), 0u) << "old parts touched";
    }
}

TEST_F(Chunked, FailedWholeWriteKeepsTheOldParts) {
    const std::string old_text = repeat('o', 2500);
    cs::save_text(T, old_text, &backend);
    backend.fail("write", T);
    EXPECT_THROW(cs::save_text(T, "short", &backend), cs::OSError);
    backend.heal();
    EXPECT_EQ(cs::load_text(T, &backend), old_text);
}

TEST_F(Chunked, NewGenerationEqualToTheCurrentOneIsDrawnAgain) {
    GenerationScope generations({"abc123", "abc123", "def456"});
    cs::save_text(T, repeat('1', 1500), &backend);
    cs::save_text(T, repeat('2', 1500), &backend);
    EXPECT_EQ(cs::load_text(T, &backend), repeat('2', 1500));
    EXPECT_EQ(backend.inner.read(T), "#parts:2@def456");
    EXPECT_EQ(parts_of(backend, T), (std::vector<std::string>{T + "/def456/1", T + "/def456/2"}));
}

TEST_F(Chunked, SweepRemovesOnlyStalePartsOfGenerationsNotInUse) {
    qb_test::FakeClockScope clock(1'000'000.0);
    struct Entry {
        std::string suffix;
        double age;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {"/cccccc/1", 61, true},   {"/cccccc/2", 60, false},   // exactly 60 s stays
        {"/dddddd/12", 500, true}, {"/aaaaaa/1", 500, false},  // named by the head
        {"/bbbbbb/1", 500, false},                             // kept by the caller
        {"/1", 500, false},                                    // older form: never swept
        {"/CCCCCC/1", 500, false}, {"/ccccc/1", 500, false},    {"/cccccc/x", 500, false},
        {"/cccccc/", 500, false},  {"/cccccc/1/2", 500, false}, {"/cccccc1", 500, false},
    };
    for (const auto& e : entries) {
        clock.clock().set_time(1'000'000.0 - e.age);
        backend.inner.write(T + e.suffix, "x");
    }
    clock.clock().set_time(1'000'000.0);
    backend.inner.write(T, "#parts:1@aaaaaa");
    backend.inner.write("App/calendar/xy/cccccc/1", "another target");

    EXPECT_EQ(cs::sweep(T, std::string("bbbbbb"), &backend), 2);
    for (const auto& e : entries) {
        EXPECT_EQ(backend.inner.read(T + e.suffix).has_value(), !e.removed) << e.suffix;
    }
    EXPECT_TRUE(backend.inner.read("App/calendar/xy/cccccc/1"));
}

TEST_F(Chunked, SweepCountsOnlyRemovalsThatSucceeded) {
    qb_test::FakeClockScope clock(1'000'000.0);
    clock.clock().set_time(1'000'000.0 - 100);
    backend.inner.write(T + "/cccccc/1", "x");
    backend.inner.write(T + "/cccccc/2", "x");
    clock.clock().set_time(1'000'000.0);
    backend.fail("delete", T + "/cccccc/1");
    EXPECT_EQ(cs::sweep(T, std::nullopt, &backend), 1);
    EXPECT_TRUE(backend.inner.read(T + "/cccccc/1"));
}

TEST_F(Chunked, SweepRemovesNothingWithoutAWorkingListingOrHead) {
    qb_test::FakeClockScope clock(1'000'000.0);
    struct Case {
        const char* what;
        std::function<void(RecordingBackend&)> arrange;
    };
    const Case cases[] = {
        {"no listing", [](RecordingBackend& b) { b.can_list = false; }},
        {"listing refused", [](RecordingBackend& b) { b.fail("list"); }},
        {"head unreadable", [this](RecordingBackend& b) { b.fail("read", T); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBackend b;
        clock.clock().set_time(1'000'000.0 - 100);
        b.inner.write(T + "/cccccc/1", "stale");
        clock.clock().set_time(1'000'000.0);
        c.arrange(b);
        EXPECT_EQ(cs::sweep(T, std::nullopt, &b), 0);
        EXPECT_TRUE(b.inner.read(T + "/cccccc/1"));
        EXPECT_EQ(b.count("delete"), 0u);
    }
}

TEST_F(Chunked, SavingSweepsWhatAnInterruptedSaveLeft) {
    qb_test::FakeClockScope clock(1'000'000.0);
    clock.clock().set_time(1'000'000.0 - 3600);
    backend.inner.write(T + "/eeeeee/1", "from a save that never wrote its head");
    clock.clock().set_time(1'000'000.0);
    cs::save_text(T, "anything", &backend);
    EXPECT_TRUE(parts_of(backend, T).empty());
}

TEST_F(Chunked, TextsThatCannotBeStoredAreRefusedBeforeAnyWrite) {
    const std::string cases[] = {
        "not UTF-8 \xFF",
        repeat('z', static_cast<std::size_t>(cs::MAX_PARTS) * cs::CHUNK + 1),
    };
    for (const auto& text : cases) {
        RecordingBackend b;
        EXPECT_THROW(cs::save_text(T, text, &b), foundation::ValueError);
        EXPECT_EQ(b.count("write"), 0u);
    }
    // The longest text allowed is still stored.
    const std::string longest = repeat('z', static_cast<std::size_t>(cs::MAX_PARTS) * cs::CHUNK);
    cs::save_text(T, longest, &backend);
    EXPECT_EQ(cs::load_text(T, &backend), longest);
}

TEST_F(Chunked, WithoutABackendArgumentTheDefaultIsUsed) {
    auto memory = std::make_shared<RecordingBackend>();
    cs_test::BackendScope scope(memory);
    cs::save_text(T, repeat('m', 1300));
    EXPECT_EQ(cs::load_text(T), repeat('m', 1300));
    EXPECT_TRUE(memory->inner.read(T));
    cs::delete_text(T);
    EXPECT_EQ(memory->inner.read(T), std::nullopt);
}

// ---- Two processes through the Secret Service ---------------------------------------------

namespace {

constexpr const char* kChildEnv = "QB_CREDSTORE_CHILD";

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// The count of reads the parent has made, from the file it keeps it in; 0 before the first.
int reads_made(const std::string& path) {
    std::ifstream in(path);
    int count = 0;
    in >> count;
    return count;
}

// The child side: "read" writes what it loads to QB_CHILD_OUT; "write" saves the texts of
// QB_CHILD_A and QB_CHILD_B in turn, QB_CHILD_ROUNDS times, and after each save but the last
// waits (up to 20 s) until the parent counts two more reads in QB_CHILD_READS, so that at least
// one read began after the save, however busy the machine.
int run_child(const std::string& mode) {
    cs_test::start_library();
    if (dynamic_cast<cs::WinCredBackend*>(cs::BACKEND().get()) == nullptr) {
        std::fprintf(stderr, "child: the default backend is not the Credential Manager\n");
        return 3;
    }
    const std::string target = env_or_empty("QB_CHILD_TARGET");
    if (mode == "read") {
        const auto text = cs::load_text(target);
        if (!text) {
            return 2;
        }
        qb_test::write_file(env_or_empty("QB_CHILD_OUT"), *text);
        return 0;
    }
    if (mode == "write") {
        const std::string texts[] = {qb_test::read_file(env_or_empty("QB_CHILD_A")),
                                     qb_test::read_file(env_or_empty("QB_CHILD_B"))};
        const int rounds = std::atoi(env_or_empty("QB_CHILD_ROUNDS").c_str());
        const std::string reads = env_or_empty("QB_CHILD_READS");
        for (int i = 0; i < rounds; ++i) {
            const int before = reads_made(reads);
            cs::save_text(target, texts[i % 2]);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (i + 1 < rounds && reads_made(reads) < before + 2 &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return 0;
    }
    return 4;
}

[[maybe_unused]] const bool g_child_mode = qb_test::child_mode(kChildEnv, run_child);

// Starts this test program as a child with the extra environment; its pid.
pid_t spawn_child(const std::vector<std::string>& extra_env) {
    return qb_test::spawn({qb_test::self_path().string()}, extra_env);
}

}  // namespace

TEST(ChunkedAcrossProcesses, AnotherProcessReadsTheWholeText) {
    REQUIRE_KEYRING();
    cs_test::start_library();
    const std::string target = cs_test::unique_target("shared");
    const std::string text = cs_test::mixed_text(5000, 3);
    cs::save_text(target, text);

    const auto out = qb_test::make_temp_dir("child") / "read.txt";
    const pid_t pid = spawn_child({std::string(kChildEnv) + "=read", "QB_CHILD_TARGET=" + target,
                                   "QB_CHILD_OUT=" + out.string()});
    ASSERT_EQ(qb_test::wait_child(pid), 0);
    EXPECT_EQ(qb_test::read_file(out), text);
}

TEST(ChunkedAcrossProcesses, ReaderNeverJoinsPartsOfTwoSaves) {
    REQUIRE_KEYRING();
    cs_test::start_library();
    const std::string target = cs_test::unique_target("busy");
    const std::string a = cs_test::mixed_text(5000, 1);  // five parts
    const std::string b = cs_test::mixed_text(3700, 2);  // four parts
    const auto dir = qb_test::make_temp_dir("texts");
    qb_test::write_file(dir / "a", a);
    qb_test::write_file(dir / "b", b);
    cs::save_text(target, a);

    const int rounds = 12;  // the writer saves b, a, b, ... and ends with a
    const pid_t pid =
        spawn_child({std::string(kChildEnv) + "=write", "QB_CHILD_TARGET=" + target,
                     "QB_CHILD_A=" + (dir / "b").string(), "QB_CHILD_B=" + (dir / "a").string(),
                     "QB_CHILD_ROUNDS=" + std::to_string(rounds),
                     "QB_CHILD_READS=" + (dir / "reads").string()});
    ASSERT_GT(pid, 0);
    int reads = 0;
    int whole = 0;
    int wrong = 0;
    int changes = 0;  // reads that found the other text than the read before
    std::optional<std::string> last;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const auto text = cs::load_text(target);
        ++reads;
        // A reader that keeps meeting a save under way may answer none after its retries; what
        // it must never do is hand out a text joined from two saves.
        if (text) {
            ++whole;
            if (*text != a && *text != b) {
                ++wrong;
            }
        }
        changes += last && text && *text != *last ? 1 : 0;
        last = text;
        qb_test::write_file(dir / "reads", std::to_string(reads));
    }
    EXPECT_EQ(qb_test::exit_code(status), 0);
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads, " << whole << " of them whole";
    EXPECT_GT(changes, 0) << "the reads never met a save, of " << reads << " reads";
    EXPECT_EQ(cs::load_text(target), a);

    // Only the parts of the last save are left.
    const auto head = cs::_parts(cs::BACKEND()->read(target));
    ASSERT_EQ(head.count, 5);
    const auto listing = cs::BACKEND()->list(target + "/");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 5u);
    for (const auto& [name, when] : *listing) {
        EXPECT_EQ(name.rfind(target + "/" + *head.generation + "/", 0), 0u) << name;
    }
    cs::delete_text(target);
}
