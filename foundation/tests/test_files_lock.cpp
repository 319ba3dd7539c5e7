#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;
namespace files = foundation::files;
namespace clk = foundation::clock;

namespace {

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// A lock file as another process would have left it, last touched age_seconds ago.
void leave_lock(const fs::path& path, double age_seconds) {
    qb_test::write_file(path, "{\"pid\": 1, \"time\": 0}\n");
    const auto when = static_cast<time_t>(::time(nullptr) - static_cast<time_t>(age_seconds));
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Exit codes of the children, which say what went wrong inside them.
enum ChildExit { kOk = 0, kBusy = 3, kOverlap = 4 };

// The critical section of a holder: nobody else may be inside while it is.
int hold_exclusively(const fs::path& marker, useconds_t hold_microseconds) {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return kOverlap;
    }
    ::close(fd);
    ::usleep(hold_microseconds);
    ::unlink(marker.c_str());
    return kOk;
}

}  // namespace

TEST(LockFile, ProcessesNeverHoldAtOnce) {
    const auto dir = qb_test::make_temp_dir("lock");
    const auto lock_path = dir / "doc.json.lock";
    const auto journal = dir / "journal.log";
    constexpr int kChildren = 4;
    constexpr int kRounds = 25;

    const auto codes = qb_test::run_in_children(kChildren, [&](int child) -> int {
        for (int round = 0; round < kRounds; ++round) {
            files::LockFile lock(lock_path,
                                 {.wait_seconds = 30, .poll_seconds = 0.001, .stale_seconds = 60});
            if (!lock.acquire()) {
                return kBusy;
            }
            if (const int rc = hold_exclusively(dir / "inside", 300); rc != kOk) {
                return rc;
            }
            files::append_line(journal, std::to_string(child));
        }
        return kOk;
    });

    EXPECT_EQ(codes, std::vector<int>(kChildren, kOk));
    const std::string content = qb_test::read_file(journal);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), kChildren * kRounds);
    EXPECT_FALSE(fs::exists(lock_path));
}

TEST(LockFile, WaitersRacingToBreakAStaleLockNeverShareIt) {
    const auto dir = qb_test::make_temp_dir("stale-race");
    const auto lock_path = dir / "doc.json.lock";
    // Each round starts from an abandoned lock that every child judges stale at the same time;
    // a breaker that removes the lock another waiter has just taken lets two in.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        leave_lock(lock_path, 600);
        const auto codes = qb_test::run_in_children(6, [&](int) -> int {
            files::LockFile lock(lock_path,
                                 {.wait_seconds = 30, .poll_seconds = 0.001, .stale_seconds = 30});
            if (!lock.acquire()) {
                return kBusy;
            }
            return hold_exclusively(dir / "inside", 2000);
        });
        EXPECT_EQ(codes, std::vector<int>(6, kOk));
        EXPECT_FALSE(fs::exists(lock_path));
    }
}

TEST(LockFile, StaleLocksAreBrokenOnlyPastTheirAge) {
    struct Case {
        const char* name;
        double age_seconds;
        double stale_seconds;
        bool taken;
    };
    const Case cases[] = {
        {"older than the stale age", 120, 30, true},
        {"younger than the stale age", 10, 30, false},
        {"breaking switched off", 100'000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lock_path = qb_test::make_temp_dir("stale") / "team.lock";
        leave_lock(lock_path, c.age_seconds);
        const auto left = inode_of(lock_path);

        files::LockFile lock(lock_path, {.wait_seconds = 0, .stale_seconds = c.stale_seconds});
        EXPECT_EQ(lock.acquire(), c.taken);
        EXPECT_EQ(lock.held(), c.taken);
        if (c.taken) {
            EXPECT_NE(qb_test::read_file(lock_path).find("\"pid\": " + std::to_string(::getpid())),
                      std::string::npos);
            lock.release();
            EXPECT_FALSE(fs::exists(lock_path));
        } else {
            EXPECT_EQ(inode_of(lock_path), left);
            EXPECT_EQ(qb_test::read_file(lock_path), "{\"pid\": 1, \"time\": 0}\n");
        }
    }
}

TEST(LockFile, WaiterGivesUpOnAFreshLockAfterItsWait) {
    qb_test::FakeClockScope fake(clk::time());
    const auto lock_path = qb_test::make_temp_dir("busy") / "doc.lock";
    files::LockFile holder(lock_path, {});
    ASSERT_TRUE(holder.acquire());
    const auto held_inode = inode_of(lock_path);

    files::LockFile waiter(lock_path,
                           {.wait_seconds = 5, .poll_seconds = 0.05, .stale_seconds = 30});
    const double start = clk::monotonic();
    EXPECT_FALSE(waiter.acquire());
    EXPECT_NEAR(clk::monotonic() - start, 5.0, 1e-6);
    EXPECT_FALSE(waiter.held());
    EXPECT_EQ(inode_of(lock_path), held_inode);
    EXPECT_TRUE(holder.held());
}

TEST(LockFile, ALiveHolderIsNeverBrokenByAge) {
    // A holder of ours that still runs keeps its lock however long a waiter waits: breaking it
    // would let two writers into one document.
    qb_test::FakeClockScope fake(clk::time());
    const auto lock_path = qb_test::make_temp_dir("aging") / "doc.lock";
    files::LockFile holder(lock_path, {});
    ASSERT_TRUE(holder.acquire());
    const auto held_inode = inode_of(lock_path);

    files::LockFile waiter(lock_path,
                           {.wait_seconds = 120, .poll_seconds = 1, .stale_seconds = 30});
    EXPECT_FALSE(waiter.acquire());
    EXPECT_EQ(inode_of(lock_path), held_inode);
    holder.release();
    EXPECT_TRUE(waiter.acquire());
}

TEST(LockFile, ALockWithoutOurMarkerAgesIntoStaleDuringALongWait) {
    // The age is the wall clock against the lock's mtime: a waiter that waits longer than the
    // stale age outlives an outside holder that never releases.
    qb_test::FakeClockScope fake(clk::time());
    const auto lock_path = qb_test::make_temp_dir("aging") / "doc.lock";
    qb_test::write_file(lock_path, "");  // the bare protocol: existence alone is the lock

    files::LockFile waiter(lock_path,
                           {.wait_seconds = 120, .poll_seconds = 1, .stale_seconds = 30});
    const double start = clk::monotonic();
    EXPECT_TRUE(waiter.acquire());
    const double waited = clk::monotonic() - start;
    EXPECT_GE(waited, 29.0);
    EXPECT_LE(waited, 32.0);
    waiter.release();
    EXPECT_FALSE(fs::exists(lock_path));
}

TEST(LockFile, TheHolderWritesItsOwnerMarker) {
    const auto lock_path = qb_test::make_temp_dir("marker") / "doc.lock";
    files::LockFile lock(lock_path, {.wait_seconds = 0});
    ASSERT_TRUE(lock.acquire());
    const foundation::Json marker = foundation::parse_json(qb_test::read_file(lock_path));
    EXPECT_EQ(marker["pid"], ::getpid());
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(marker["host"], host);
    std::string boot = qb_test::read_file("/proc/sys/kernel/random/boot_id");
    boot.erase(boot.find_last_not_of("\n ") + 1);
    EXPECT_EQ(marker["boot"], boot);
    EXPECT_EQ(marker["flock"], true);
    EXPECT_TRUE(marker["time"].is_number_float());
}

TEST(LockFile, AHolderKilledWhileHoldingIsBrokenAtOnce) {
    const auto dir = qb_test::make_temp_dir("killed");
    const auto lock_path = dir / "entries.lock";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(qb_test::run_child_until_killed([&](const std::function<void()>& stop) {
            files::LockFile lock(lock_path, {.wait_seconds = 5, .stale_seconds = 60});
            if (lock.acquire()) {
                stop();  // holds until killed
            }
        }));
        ASSERT_TRUE(fs::exists(lock_path));  // left behind, fresh

        // The killed holder's lock is one second old at most; the age rule would keep it 60 s.
        files::LockFile next(lock_path, {.wait_seconds = 1, .stale_seconds = 60});
        EXPECT_TRUE(next.acquire());
    }
}

TEST(LockFile, ALockOfOursIsNeverSeenWithoutItsWholeMarker) {
    // A lock that exists for a moment without its marker is what a kill turns into a lock that
    // every waiter honours for the whole stale age. Whatever instant an onlooker opens the lock
    // at, it finds the marker whole.
    const auto dir = qb_test::make_temp_dir("whole");
    const auto lock_path = dir / "notices.lock";
    int seen = 0;
    int bare = 0;
    const auto codes = qb_test::run_in_children(
        3,
        [&](int) -> int {
            for (int round = 0; round < 300; ++round) {
                files::LockFile lock(
                    lock_path, {.wait_seconds = 30, .poll_seconds = 0.0005, .stale_seconds = 60});
                if (!lock.acquire()) {
                    return kBusy;
                }
                ::usleep(100);
            }
            return kOk;
        },
        [&] {
            for (int look = 0; look < 100; ++look) {
                const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                std::array<char, 1024> buffer{};
                const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
                ::close(fd);
                ++seen;
                try {
                    const auto marker = foundation::parse_json(std::string_view(
                        buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
                    if (!marker.is_object() || !marker["pid"].is_number_integer() ||
                        !marker["flock"].is_boolean()) {
                        ++bare;
                    }
                } catch (const std::exception&) {
                    ++bare;
                }
            }
        });
    EXPECT_EQ(codes, std::vector<int>(3, kOk));
    EXPECT_GT(seen, 0);
    EXPECT_EQ(bare, 0) << "of " << seen << " looks at the lock";
    EXPECT_FALSE(fs::exists(lock_path));
    // Each lock was made beside its name and linked into place; no temporary stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST(LockFile, WritersKilledAtAnyMomentNeverStallTheOthers) {
    // Writers of one document are killed over and over at random moments, inside or outside
    // their lock, while another keeps taking it. Whatever a kill leaves, the others break it at
    // once: none waits out the stale age, so with a wait far below it none is ever refused.
    const auto dir = qb_test::make_temp_dir("kill-hammer");
    const auto lock_path = dir / "learned_matches.lock";
    const auto stop = dir / "stop";
    const files::LockPolicy policy{.wait_seconds = 10, .poll_seconds = 0.001, .stale_seconds = 60};
    const auto writer = [&](bool until_stopped) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        for (;;) {
            if (until_stopped && fs::exists(stop)) {
                ::_exit(kOk);
            }
            files::LockFile lock(lock_path, policy);
            if (!lock.acquire()) {
                ::_exit(kBusy);
            }
        }
    };

    const pid_t survivor = writer(true);
    ASSERT_GT(survivor, 0);
    std::array<pid_t, 2> victims{};
    for (pid_t& victim : victims) {
        victim = writer(false);
        ASSERT_GT(victim, 0);
    }
    std::mt19937 random(20240315);
    std::uniform_int_distribution<int> pause_microseconds(200, 3000);
    int refused = 0;
    for (int kill = 0; kill < 200; ++kill) {
        ::usleep(static_cast<useconds_t>(pause_microseconds(random)));
        pid_t& victim = victims[static_cast<std::size_t>(kill) % victims.size()];
        ::kill(victim, SIGKILL);
        const int code = qb_test::wait_child(victim);
        refused += code == kBusy ? 1 : 0;  // a victim that gave up before it was killed
        victim = writer(false);
        ASSERT_GT(victim, 0);
    }
    for (const pid_t victim : victims) {
        ::kill(victim, SIGKILL);
        refused += qb_test::wait_child(victim) == kBusy ? 1 : 0;
    }
    qb_test::write_file(stop, "");
    EXPECT_EQ(qb_test::wait_child(survivor), kOk);
    EXPECT_EQ(refused, 0);
    files::LockFile last(lock_path, policy);
    EXPECT_TRUE(last.acquire());
}

// A holder killed between making its lock's temporary and linking it leaves the temporary
// behind and no lock: the next taker of the lock removes it, and any host's that is old, but
// never the temporary of a holder that still runs.
TEST(LockFile, TheNextTakerRemovesTheTemporariesOfKilledHolders) {
    const auto dir = qb_test::make_temp_dir("lock-leftovers");
    const auto lock_path = dir / "synergy.lock";
    // This host's tag, as a temporary of ours names it.
    std::string tag;
    const files::RenameHook before =
        files::set_rename_hook([&](const fs::path& from, const fs::path& to) {
            const std::string name = from.filename().string();
            tag = name.substr(name.rfind('-'));  // "-<tag>.tmp"
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        });
    files::replace_atomically(dir / "probe", "x");
    files::set_rename_hook(before);
    fs::remove(dir / "probe");
    ASSERT_EQ(tag.size(), std::string("-01234567.tmp").size());

    const std::string dead = std::to_string(qb_test::ended_pid());
    const std::string alive = std::to_string(::getppid());
    const std::vector<std::string> removed = {"synergy.lock." + dead + "-1" + tag,
                                              "synergy.lock." + alive + "-7-89abcdef.tmp"};
    const std::vector<std::string> kept = {
        "synergy.lock." + alive + "-2" + tag,        // its holder still runs
        "synergy.lock." + dead + "-3-89abcdef.tmp",  // another machine's, a moment old
        "synergy.pass.lock." + dead + "-4" + tag,    // another lock's
    };
    for (const std::string& name : removed) {
        qb_test::write_file(dir / name, "{\"pid\": 1}\n");
    }
    for (const std::string& name : kept) {
        qb_test::write_file(dir / name, "{\"pid\": 1}\n");
    }
    // Another machine's temporary from long ago.
    const auto when = static_cast<time_t>(::time(nullptr) - 3600);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / removed[1]).c_str(), times, 0), 0);

    files::LockFile lock(lock_path, {.wait_seconds = 1, .stale_seconds = 60});
    ASSERT_TRUE(lock.acquire());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.push_back("synergy.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(LockFile, MarkersAreJudgedByTheirHostBootAndPid) {
    // Markers as other holders of ours leave them where the file system had no flock (so only
    // the pid can tell), or on other machines.
    const pid_t gone = qb_test::ended_pid();
    char host_buffer[256] = {};
    ASSERT_EQ(::gethostname(host_buffer, sizeof host_buffer - 1), 0);
    const std::string host = host_buffer;
    std::string boot = qb_test::read_file("/proc/sys/kernel/random/boot_id");
    boot.erase(boot.find_last_not_of("\n ") + 1);

    struct Case {
        const char* name;
        long pid;
        std::string host;
        std::string boot;
        double age_seconds;
        bool taken;
    };
    const Case cases[] = {
        {"this host and boot, pid gone", gone, host, boot, 0, true},
        {"this host and boot, pid alive", ::getpid(), host, boot, 0, false},
        {"this host and boot, pid alive, old", ::getpid(), host, boot, 600, false},
        {"another host, pid gone here, fresh", gone, "elsewhere", boot, 0, false},
        {"another host, old", gone, "elsewhere", boot, 600, true},
        {"another boot, fresh", gone, host, "0-earlier-boot", 0, false},
        {"another boot, old", ::getpid(), host, "0-earlier-boot", 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lock_path = qb_test::make_temp_dir("judged") / "doc.lock";
        foundation::Json marker = {
            {"pid", c.pid}, {"time", 0.0}, {"host", c.host}, {"boot", c.boot}, {"flock", false}};
        qb_test::write_file(lock_path, foundation::write_json(marker) + "\n");
        const auto when = static_cast<time_t>(::time(nullptr) - static_cast<time_t>(c.age_seconds));
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, lock_path.c_str(), times, 0), 0);

        files::LockFile lock(lock_path, {.wait_seconds = 0, .stale_seconds = 60});
        EXPECT_EQ(lock.acquire(), c.taken);
    }
}

TEST(LockFile, ReleaseRemovesOnlyItsOwnLock) {
    const auto lock_path = qb_test::make_temp_dir("own") / "doc.lock";
    files::LockFile first(lock_path, {.wait_seconds = 0});
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.acquire());  // already held: still one lock file
    fs::remove(lock_path);         // as a breaker would

    files::LockFile second(lock_path, {.wait_seconds = 0});
    ASSERT_TRUE(second.acquire());
    const auto second_inode = inode_of(lock_path);
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(inode_of(lock_path), second_inode);
    first.release();  // twice is harmless
    EXPECT_TRUE(fs::exists(lock_path));

    {
        files::LockFile third(lock_path, {.wait_seconds = 0});
        EXPECT_FALSE(third.acquire());
    }  // destroying a waiter that never held touches nothing
    EXPECT_EQ(inode_of(lock_path), second_inode);
    {
        files::LockFile fourth(lock_path, {.wait_seconds = 0});
        second.release();
        ASSERT_TRUE(fourth.acquire());
    }  // destruction releases
    EXPECT_FALSE(fs::exists(lock_path));
}

TEST(LockFile, ScopedLockReleasesWhatItTook) {
    const auto lock_path = qb_test::make_temp_dir("scoped") / "doc.lock";
    files::LockFile lock(lock_path, {.wait_seconds = 0});
    {
        files::ScopedLock scope(lock);
        EXPECT_TRUE(scope.held());
        EXPECT_TRUE(fs::exists(lock_path));
    }
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(fs::exists(lock_path));

    ASSERT_TRUE(lock.acquire());
    {
        files::ScopedLock scope(lock);  // already held on entry
        EXPECT_TRUE(scope);
    }
    EXPECT_TRUE(lock.held());

    files::LockFile other(lock_path, {.wait_seconds = 0});
    {
        files::ScopedLock scope(other);
        EXPECT_FALSE(scope);
    }
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(fs::exists(lock_path));
}

TEST(LockFile, AMissingFolderRaises) {
    const auto lock_path = qb_test::make_temp_dir("nofolder") / "absent" / "doc.lock";
    files::LockFile lock(lock_path, {.wait_seconds = 0});
    try {
        (void)lock.acquire();
        FAIL() << "no error raised";
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_EQ(e.path(), lock_path);
    }
    EXPECT_FALSE(lock.held());
}

TEST(LockFile, AHolderWhoseLockWasTakenAwayFindsOutBeforeActing) {
    const auto dir = qb_test::make_temp_dir("taken-away");
    const auto lock_path = dir / "doc.json.lock";
    const files::LockPolicy policy{.wait_seconds = 0, .poll_seconds = 0.01, .stale_seconds = 30};
    files::LockFile slow(lock_path, policy);
    ASSERT_TRUE(slow.acquire());
    int ran = 0;
    EXPECT_TRUE(slow.run_while_held([&] { ++ran; }));
    EXPECT_THROW(slow.run_while_held([] { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    EXPECT_EQ(ran, 1);
    // Still held, flock and all: a waiter of ours cannot take it.
    files::LockFile waiter(lock_path, policy);
    EXPECT_FALSE(waiter.acquire());

    // A program that judges locks by age alone removes the slow holder's lock and takes the
    // document with a lock of its own.
    fs::remove(lock_path);
    qb_test::write_file(lock_path, "");
    EXPECT_FALSE(slow.run_while_held([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    slow.release();  // leaves the other program's lock alone
    EXPECT_TRUE(fs::exists(lock_path));
    EXPECT_FALSE(slow.run_while_held([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}
