#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;
namespace files = foundation::files;
namespace clk = foundation::clock;

namespace {

// Every name in the folder, so a test can see that no temporary was left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Installs a rename hook for one test and takes it out again.
class RenameHookScope {
  public:
    explicit RenameHookScope(files::RenameHook hook)
        : previous_(files::set_rename_hook(std::move(hook))) {}
    ~RenameHookScope() { files::set_rename_hook(std::move(previous_)); }

  private:
    files::RenameHook previous_;
};

int real_rename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

// --- replace_atomically ---

TEST(ReplaceAtomically, WritesAndOverwritesLeavingOnlyTheTarget) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "synced" : "flushed");
        const auto dir = qb_test::make_temp_dir("replace");
        const auto target = dir / "doc.json";
        files::ReplacePolicy policy;
        policy.sync = sync;

        files::replace_atomically(target, "first, longer content", policy);
        EXPECT_EQ(qb_test::read_file(target), "first, longer content");
        // Shorter than before, with bytes that text handling would mangle.
        const std::string binary("a\0b\r\n\xff", 6);
        files::replace_atomically(target, binary, policy);
        EXPECT_EQ(qb_test::read_file(target), binary);
        files::replace_atomically(target, "", policy);
        EXPECT_EQ(qb_test::read_file(target), "");

        EXPECT_EQ(names_in(dir), std::set<std::string>{"doc.json"});
        EXPECT_EQ(fs::status(target).permissions(),
                  static_cast<fs::perms>(0666 & ~current_umask()));
    }
}

TEST(ReplaceAtomically, TemporaryIsBesideTheTargetWithPidPrefix) {
    const auto dir = qb_test::make_temp_dir("replace");
    const auto target = dir / "settings.json";
    std::vector<fs::path> temporaries;
    RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
        temporaries.push_back(from);
        EXPECT_EQ(to, target);
        EXPECT_TRUE(fs::exists(from));
        return real_rename(from, to);
    });
    files::replace_atomically(target, "one");
    files::replace_atomically(target, "two");

    ASSERT_EQ(temporaries.size(), 2u);
    const std::string prefix = "settings.json." + std::to_string(::getpid());
    for (const auto& temp : temporaries) {
        EXPECT_EQ(temp.parent_path(), dir);
        const std::string name = temp.filename().string();
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
    }
    EXPECT_NE(temporaries[0], temporaries[1]);
}

TEST(ReplaceAtomically, ALaterWriteRemovesTemporariesOfKilledWritersOfThisHost) {
    const auto dir = qb_test::make_temp_dir("leftovers");
    const auto target = dir / "entries.json";
    // This host's tag, as our own temporary's name shows it.
    std::string tag;
    {
        RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
            const std::string name = from.filename().string();
            tag = name.substr(name.rfind('-'));  // "-<tag>.tmp"
            return real_rename(from, to);
        });
        files::replace_atomically(target, "first");
    }
    ASSERT_EQ(tag.size(), std::string("-01234567.tmp").size());

    const pid_t gone = qb_test::ended_pid();
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(::getppid());
    const std::set<std::string> removed = {"entries.json." + dead + "-3" + tag};
    const std::set<std::string> kept = {
        "entries.json." + alive + "-3" + tag,        // its writer still runs
        "entries.json." + dead + "-3-89abcdef.tmp",  // another machine's, in a shared folder
        "other.json." + dead + "-3" + tag,           // another document's
        "entries.json." + dead + ".tmp",             // another program's naming
        "entries.json.x" + dead + "-3" + tag,
    };
    for (const auto& name : removed) {
        qb_test::write_file(dir / name, "half written");
    }
    for (const auto& name : kept) {
        qb_test::write_file(dir / name, "somebody's");
    }
    files::replace_atomically(target, "second");

    std::set<std::string> expected = kept;
    expected.insert("entries.json");
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(qb_test::read_file(target), "second");
}

// A folder of files written once (pictures) never sees its names written again: the sweep of a
// folder removes every file's temporaries of killed writers of this host, by the same rule.
TEST(RemoveDeadTemporariesIn, RemovesEveryFilesTemporariesOfKilledWritersOfThisHost) {
    const auto dir = qb_test::make_temp_dir("sweep");
    std::string tag;
    {
        RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
            const std::string name = from.filename().string();
            tag = name.substr(name.rfind('-'));
            return real_rename(from, to);
        });
        files::replace_atomically(dir / "sc_0a1b2c3d4e5f.jpg", "picture");
    }
    const std::string dead = std::to_string(qb_test::ended_pid());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::set<std::string> removed = {
        "sc_111111111111.jpg." + dead + "-1" + tag,
        "screenshots_2024-03-15.json." + dead + "-7" + tag,
        "day.lock." + dead + "-2" + tag,
        "a.b.c." + dead + "-3" + tag,
    };
    const std::set<std::string> kept = {
        "sc_222222222222.jpg." + alive + "-1" + tag,        // its writer still runs
        "sc_333333333333.jpg." + self + "-1" + tag,         // this process's own
        "sc_444444444444.jpg." + dead + "-1-89abcdef.tmp",  // another machine's
        "sc_555555555555.jpg." + dead + ".tmp",             // another program's naming
        "." + dead + "-1" + tag,                            // no file's name before it
        "sc_666666666666.jpg.x" + dead + "-1" + tag,
        "notes.txt",
    };
    for (const auto& name : removed) {
        qb_test::write_file(dir / name, "half written");
    }
    for (const auto& name : kept) {
        qb_test::write_file(dir / name, "somebody's");
    }

    EXPECT_EQ(files::remove_dead_temporaries_in(dir), static_cast<int>(removed.size()));
    std::set<std::string> expected = kept;
    expected.insert("sc_0a1b2c3d4e5f.jpg");
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(files::remove_dead_temporaries_in(dir), 0);
    EXPECT_EQ(files::remove_dead_temporaries_in(dir / "missing"), 0);
}

// Files written once each under a name of their own (copies kept aside under their time): the
// temporaries killed writers of this host left beside any of them go, whatever the name after
// the prefix.
TEST(RemoveDeadTemporariesIn, TemporariesOfNamesOfTheirOwnAreRemovedByPrefix) {
    const auto dir = qb_test::make_temp_dir("kept-aside");
    std::string tag;
    {
        RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
            const std::string name = from.filename().string();
            tag = name.substr(name.rfind('-'));  // "-<tag>.tmp"
            return real_rename(from, to);
        });
        files::replace_atomically(dir / "toggl.json", "state");
    }
    const std::string dead = std::to_string(qb_test::ended_pid());
    const std::string alive = std::to_string(::getppid());
    const std::set<std::string> removed = {
        "toggl.previous-2025-03-05T180000.json." + dead + "-3" + tag,
        "toggl.previous-2025-03-05T180000-2.journal." + dead + "-1" + tag,
    };
    const std::set<std::string> kept = {
        "toggl.json",
        "toggl.previous-2025-03-05T180000.json",
        "toggl.previous-2025-03-05T180000.json." + alive + "-3" + tag,  // its writer still runs
        "toggl.previous-2025-03-05T180000.json." + dead + "-3-89abcdef.tmp",  // another machine's
        "harvest.previous-2025-03-05T180000.json." + dead + "-3" + tag,       // another prefix
        "toggl.previous-2025-03-05T180000.json." + dead + ".tmp",  // another program's naming
    };
    for (const auto& name : removed) {
        qb_test::write_file(dir / name, "half written");
    }
    for (const auto& name : kept) {
        qb_test::write_file(dir / name, "somebody's");
    }
    EXPECT_EQ(files::remove_dead_temporaries_in(dir, "toggl.previous-"),
              static_cast<int>(removed.size()));
    EXPECT_EQ(names_in(dir), kept);
    EXPECT_EQ(files::remove_dead_temporaries_in(dir / "missing", "toggl.previous-"), 0);
}

TEST(ReplaceAtomically, RefusedRenamesAreRetriedUpToTheAttempts) {
    struct Case {
        const char* name;
        int refusals;
        int attempts;
        int error_number;
        bool succeeds;
        int expected_calls;
    };
    const Case cases[] = {
        {"no refusal", 0, 1, EACCES, true, 1},
        {"refused twice, three tries", 2, 3, EACCES, true, 3},
        {"refused five times, six tries", 5, 6, EPERM, true, 6},
        {"refused as often as tried", 3, 3, EACCES, false, 3},
        {"single try refused", 1, 1, EBUSY, false, 1},
        {"attempts below one still try once", 1, 0, EACCES, false, 1},
        {"an error not in retry_on is not retried", 1, 6, EXDEV, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qb_test::FakeClockScope fake;
        const auto dir = qb_test::make_temp_dir("retry");
        const auto target = dir / "doc.json";
        qb_test::write_file(target, "old");

        int calls = 0;
        RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
            return ++calls <= c.refusals ? c.error_number : real_rename(from, to);
        });
        files::ReplacePolicy policy;
        policy.attempts = c.attempts;
        policy.delay_seconds = 0.05;
        const double start = clk::monotonic();

        if (c.succeeds) {
            files::replace_atomically(target, "new", policy);
            EXPECT_EQ(qb_test::read_file(target), "new");
        } else {
            try {
                files::replace_atomically(target, "new", policy);
                ADD_FAILURE() << "no error raised";
            } catch (const files::FileError& e) {
                EXPECT_EQ(e.error_number(), c.error_number);
                EXPECT_EQ(e.path(), target);
                EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos);
            }
            EXPECT_EQ(qb_test::read_file(target), "old");
        }
        EXPECT_EQ(calls, c.expected_calls);
        // One pause between two tries, none after the last.
        EXPECT_NEAR(clk::monotonic() - start, 0.05 * (c.expected_calls - 1), 1e-9);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"doc.json"});
    }
}

TEST(ReplaceAtomically, MissingFolderFailsCleanly) {
    const auto dir = qb_test::make_temp_dir("replace");
    const auto target = dir / "absent" / "doc.json";
    try {
        files::replace_atomically(target, "x");
        FAIL() << "no error raised";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_EQ(e.path(), target);
    }
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_TRUE(names_in(dir).empty());
}

TEST(ReplaceAtomically, ConcurrentWritersNeverCollideAndReadersSeeWholeContents) {
    const auto dir = qb_test::make_temp_dir("concurrent");
    const auto target = dir / "doc.json";
    // Large enough that a torn or interleaved write would show.
    const std::string a(200'000, 'a');
    const std::string b(150'000, 'b');
    files::replace_atomically(target, a);

    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::atomic<int> overlapped{0};
    // Every write waits, its new content complete beside the target, until the reader has read
    // the target once more: readers and writers really meet.
    RenameHookScope hook([&](const fs::path& from, const fs::path& to) {
        const int before = reads.load();
        if (qb_test::eventually([&] { return reads.load() >= before + 2; })) {
            ++overlapped;
        }
        return real_rename(from, to);
    });
    const auto writer = [&](const std::string& content) {
        for (int i = 0; i < 100; ++i) {
            try {
                files::replace_atomically(target, content);
            } catch (const files::FileError&) {
                ++errors;
            }
        }
    };
    std::thread reader([&] {
        while (!done) {
            const std::string seen = qb_test::read_file(target);
            if (seen != a && seen != b) {
                ++torn;
            }
            ++reads;
        }
    });
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();
    done = true;
    reader.join();

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(overlapped, 200);
    const std::string final_content = qb_test::read_file(target);
    EXPECT_TRUE(final_content == a || final_content == b);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"doc.json"});
}

// --- writers that fill the temporary themselves ---

TEST(FilledTemporary, ReplacesOrCreatesWithWhatTheFillWrote) {
    const auto dir = qb_test::make_temp_dir("filled");
    const auto target = dir / "copy.bin";
    const auto fill_with = [](std::string text) {
        return [text](int fd) { return ::write(fd, text.data(), text.size()) < 0 ? errno : 0; };
    };

    EXPECT_TRUE(files::create_atomically_with(target, fill_with("first")));
    EXPECT_EQ(qb_test::read_file(target), "first");
    // Never over something already there; the temporary goes away all the same.
    EXPECT_FALSE(files::create_atomically_with(target, fill_with("second")));
    EXPECT_EQ(qb_test::read_file(target), "first");
    files::replace_atomically_with(target, fill_with("third"));
    EXPECT_EQ(qb_test::read_file(target), "third");
    // A dangling link counts as something at the target.
    fs::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_FALSE(files::create_atomically_with(dir / "link", fill_with("x")));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"copy.bin", "link"}));
}

TEST(FilledTemporary, AFailingFillLeavesNothingBehind) {
    const auto dir = qb_test::make_temp_dir("filled");
    const auto target = dir / "copy.bin";
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "replace");
        const auto run = [&](const files::FillTemporary& fill) {
            if (create) {
                files::create_atomically_with(target, fill);
            } else {
                files::replace_atomically_with(target, fill);
            }
        };
        try {
            run([](int fd) {
                EXPECT_EQ(::write(fd, "part", 4), 4);
                return ENOSPC;
            });
            ADD_FAILURE() << "no error raised";
        } catch (const files::FileError& e) {
            EXPECT_EQ(e.error_number(), ENOSPC);
            EXPECT_EQ(e.path(), target);
        }
        // The fill's own exception reaches the caller unchanged.
        EXPECT_THROW(run([](int) -> int { throw std::out_of_range("source gone"); }),
                     std::out_of_range);
        EXPECT_TRUE(names_in(dir).empty());
    }
}

// --- read_with_retries ---

TEST(ReadWithRetries, ReadsWholeFilesAndTellsMissingApart) {
    qb_test::FakeClockScope fake;
    const auto dir = qb_test::make_temp_dir("read");
    const std::string binary("\xef\xbb\xbf{}\0tail", 8);
    qb_test::write_file(dir / "doc.json", binary);
    qb_test::write_file(dir / "empty.json", "");
    qb_test::write_file(dir / "big.bin", std::string(300'000, 'z'));
    const double start = clk::monotonic();

    EXPECT_EQ(files::read_with_retries(dir / "doc.json"), binary);
    EXPECT_EQ(files::read_with_retries(dir / "empty.json"), std::string());
    EXPECT_EQ(files::read_with_retries(dir / "big.bin"), std::string(300'000, 'z'));
    EXPECT_EQ(files::read_with_retries(dir / "absent.json"), std::nullopt);
    EXPECT_EQ(files::read_with_retries(dir / "absent" / "doc.json"), std::nullopt);
    // A parser that reads in blocks past the end finds room there.
    for (const char* name : {"doc.json", "empty.json", "big.bin"}) {
        const std::optional<std::string> bytes = files::read_with_retries(dir / name);
        ASSERT_TRUE(bytes);
        EXPECT_GE(bytes->capacity() - bytes->size(), files::READ_SPARE_BYTES) << name;
    }
    // Missing is an answer, not a failure: no retry, no wait.
    EXPECT_EQ(clk::monotonic(), start);
}

// A pipe has no size to plan the read by: its bytes, well past one buffer, still come whole.
TEST(ReadWithRetries, ReadsAFileOfUnknownSizeWhole) {
    const auto path = qb_test::make_temp_dir("read") / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string expected;
    for (int i = 0; expected.size() < 200'000; ++i) {
        expected += std::to_string(i) + ',';
    }
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Uneven pieces, so that reads end at arbitrary places.
        for (std::size_t at = 0; at < expected.size(); at += 7'001) {
            const std::string_view piece = std::string_view(expected).substr(at, 7'001);
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
        ::close(fd);
    });
    const auto content = files::read_with_retries(path);
    writer.join();
    EXPECT_EQ(content, expected);
}

TEST(ReadWithRetries, ABoundRefusesLongerFilesWithoutReadingThemWhole) {
    const auto dir = qb_test::make_temp_dir("bounded");
    const auto exact = dir / "exact";
    qb_test::write_file(exact, std::string(1000, 'x'));
    EXPECT_EQ(files::read_with_retries(exact, 1, 0.0, 1000)->size(), 1000u);
    EXPECT_EQ(files::read_with_retries(dir / "missing", 1, 0.0, 10), std::nullopt);
    try {
        (void)files::read_with_retries(exact, 3, 0.0, 999);
        ADD_FAILURE() << "read past the bound";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), EFBIG);
    }

    // A pipe that never ends (as /dev/zero would be) is refused once past the bound.
    const auto pipe = dir / "endless";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] {
        // The reader's leaving must end this thread's writes, not the test program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string chunk(65536, 'y');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);  // the reader has gone
    });
    EXPECT_THROW((void)files::read_with_retries(pipe, 1, 0.0, 1'000'000), files::FileError);
    writer.join();
}

TEST(ReadWithRetries, UnreadableIsRetriedThenRaised) {
    qb_test::FakeClockScope fake;
    const auto dir = qb_test::make_temp_dir("read");
    const auto path = dir / "doc.json";
    fs::create_directory(path);  // exists, cannot be read as a file
    const double start = clk::monotonic();
    try {
        (void)files::read_with_retries(path, 4, 0.1);
        FAIL() << "no error raised";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), EISDIR);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_NEAR(clk::monotonic() - start, 0.3, 1e-9);
}

// A clock whose first pause turns the unreadable folder into a readable file, as a writer that
// finishes between two tries would.
class RepairingClock : public clk::FakeClock {
  public:
    explicit RepairingClock(fs::path path) : path_(std::move(path)) {}
    void sleep(double seconds) override {
        if (++pauses == 1) {
            fs::remove(path_);
            qb_test::write_file(path_, "repaired");
        }
        FakeClock::sleep(seconds);
    }
    int pauses = 0;

  private:
    fs::path path_;
};

TEST(ReadWithRetries, SucceedsWhenALaterTryCanRead) {
    const auto path = qb_test::make_temp_dir("read") / "doc.json";
    fs::create_directory(path);
    auto clock = std::make_shared<RepairingClock>(path);
    const auto previous = clk::current_source();
    clk::set_source(clock);
    const auto content = files::read_with_retries(path, 3, 0.05);
    clk::set_source(previous);
    EXPECT_EQ(content, "repaired");
    EXPECT_EQ(clock->pauses, 1);
}

// --- Stamp ---

TEST(Stamp, MissingHasNoneAndFieldsComeFromStat) {
    const auto dir = qb_test::make_temp_dir("stamp");
    EXPECT_EQ(files::stamp_of(dir / "absent"), std::nullopt);
    EXPECT_EQ(files::stamp_of(dir / "absent" / "deeper"), std::nullopt);

    const auto path = dir / "doc.json";
    qb_test::write_file(path, "12345");
    // A time with nanoseconds, before and after 2038, to see the whole value is kept.
    for (const std::int64_t seconds : {std::int64_t{1'710'500'000}, std::int64_t{4'102'444'800}}) {
        const timespec times[2] = {{static_cast<time_t>(seconds), 123'456'789},
                                   {static_cast<time_t>(seconds), 987'654'321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto stamp = files::stamp_of(path);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->mtime_ns, seconds * 1'000'000'000 + 987'654'321);
        EXPECT_EQ(stamp->size, 5);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(stamp->inode, static_cast<std::uint64_t>(st.st_ino));
        EXPECT_EQ(stamp->device, static_cast<std::uint64_t>(st.st_dev));
    }
}

TEST(Stamp, RewritesWithinOneSecondAreSeen) {
    const auto dir = qb_test::make_temp_dir("stamp");
    const auto path = dir / "doc.json";
    // Pin the times to one second so that only the other fields can tell the writes apart.
    const auto pin_mtime = [&] {
        const timespec times[2] = {{1'710'500'000, 0}, {1'710'500'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };

    files::replace_atomically(path, "{\"a\": 1}");
    pin_mtime();
    const auto first = files::stamp_of(path);
    files::replace_atomically(path, "{\"a\": 2}");  // same size, new inode
    pin_mtime();
    const auto second = files::stamp_of(path);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size, second->size);
    EXPECT_NE(*first, *second);

    qb_test::write_file(path, "{\"a\": 10}");  // in place: same inode, new size
    pin_mtime();
    const auto third = files::stamp_of(path);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->inode, second->inode);
    EXPECT_NE(*third, *second);

    EXPECT_EQ(files::stamp_of(path), third);  // and an untouched file keeps its stamp
}

TEST(Stamp, QuickRewritesOfOneSizeNeverShareAStamp) {
    const auto dir = qb_test::make_temp_dir("stamp");
    const auto path = dir / "doc.json";
    // Back to back, so that a kernel clock of a millisecond's grain gives writes equal times,
    // and the inode freed by one write comes back for the next but one: without times of
    // their own, a write and the next but one would leave the same stamp.
    std::vector<files::Stamp> stamps;
    for (int i = 0; i < 200; ++i) {
        stamps.push_back(
            files::replace_atomically(path, "{\"a\": " + std::to_string(i % 10) + "}"));
    }
    EXPECT_EQ(files::stamp_of(path), stamps.back());
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        ASSERT_GT(stamps[i].mtime_ns, stamps[i - 1].mtime_ns) << "write " << i;
    }
}

// --- append_line and ensure_dir ---

TEST(AppendLine, CreatesTheFolderAndAppendsWholeLines) {
    const auto dir = qb_test::make_temp_dir("append");
    const auto path = dir / "logs" / "deep" / "tracker.log";
    files::append_line(path, "first");
    files::append_line(path, "");
    files::append_line(path, "third \xc3\xa9");
    EXPECT_EQ(qb_test::read_file(path), "first\n\nthird \xc3\xa9\n");
}

// A file of one writer: an append after a line cut short ends it first, so the new line stands
// on its own; without the file, an append that may not make it says so.
TEST(AppendLine, ForOneWriterItEndsACutLineFirst) {
    const auto dir = qb_test::make_temp_dir("append");
    const auto path = dir / "state.journal";
    const files::AppendOptions one_writer{.end_cut_line = true, .durable = true};
    const files::Appended made = files::append_line(path, "first", one_writer);
    EXPECT_EQ(made.before, 0);
    EXPECT_EQ(made.after, 6);
    EXPECT_EQ(made.inode, files::stamp_of(path)->inode);
    qb_test::write_file(path, "first\nsecond, cut sh");
    // The line end that comes first counts as this write's.
    const files::Appended third = files::append_line(path, "third", one_writer);
    EXPECT_EQ(third.before, 20);
    EXPECT_EQ(third.after, 27);
    EXPECT_EQ(files::append_line(path, "fourth", one_writer).before, third.after);
    EXPECT_EQ(qb_test::read_file(path), "first\nsecond, cut sh\nthird\nfourth\n");

    try {
        files::append_line(dir / "none.journal", "line", {.create = false});
        FAIL() << "no error raised";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(dir / "none.journal"));
    files::append_line(dir / "new" / "made.journal", "line", one_writer);
    EXPECT_EQ(qb_test::read_file(dir / "new" / "made.journal"), "line\n");
}

TEST(AppendLine, ConcurrentWritersDoNotInterleaveWithinALine) {
    const auto path = qb_test::make_temp_dir("append") / "shared.log";
    constexpr int kWriters = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string line(5000, static_cast<char>('a' + w));
            for (int i = 0; i < kLines; ++i) {
                files::append_line(path, line);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const std::string content = qb_test::read_file(path);
    std::size_t start = 0;
    int lines = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        ASSERT_EQ(line.size(), 5000u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line " << lines;
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, kWriters * kLines);
}

TEST(AppendLineAndEnsureDir, AFileInTheWayRaises) {
    const auto dir = qb_test::make_temp_dir("blocked");
    qb_test::write_file(dir / "blocker", "not a folder");
    EXPECT_THROW(files::append_line(dir / "blocker" / "x.log", "line"), files::FileError);
    EXPECT_THROW(files::ensure_dir(dir / "blocker" / "sub"), files::FileError);
    try {
        files::append_line(dir / "blocker", std::string());  // appending to a file works
        files::append_line(dir, "a folder is no log");
        FAIL() << "no error raised";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), EISDIR);
        EXPECT_EQ(e.path(), dir);
    }
    EXPECT_EQ(qb_test::read_file(dir / "blocker"), "not a folder\n");

    files::ensure_dir(dir / "a" / "b" / "c");
    files::ensure_dir(dir / "a" / "b" / "c");  // existing is fine
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
}

TEST(AsidePath, AFreeNameAtTheLocalTimeWithACounterWhenTaken) {
    qb_test::FakeClockScope clock(1'710'503'600.0);  // 2024-03-15 12:53:20 in Berlin
    const auto dir = qb_test::make_temp_dir("aside");
    const fs::path log = dir / "activity.jsonl";
    EXPECT_EQ(files::aside_path(log), dir / "unreadable-activity-125320.jsonl");
    qb_test::write_file(dir / "unreadable-activity-125320.jsonl", "kept");
    EXPECT_EQ(files::aside_path(log), dir / "unreadable-activity-125320-2.jsonl");
    qb_test::write_file(dir / "unreadable-activity-125320-2.jsonl", "kept");
    EXPECT_EQ(files::aside_path(log), dir / "unreadable-activity-125320-3.jsonl");
    EXPECT_EQ(files::aside_path(dir / "activity_2024-03-15.json"),
              dir / "unreadable-activity_2024-03-15-125320.json");
}
