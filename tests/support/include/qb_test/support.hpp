// Shared test fixtures: the per-process temporary root and a fake clock.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.hpp"

namespace qb_test {

// The fresh folder this test process runs in; APPDATA, LOCALAPPDATA and HOME point below it.
const std::filesystem::path& temp_root();

// A new empty folder below the temporary root, unique within this process.
std::filesystem::path make_temp_dir(const std::string& name = "dir");

// Writes bytes to a file, creating its folder; reads a whole file back.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Polls the condition every few milliseconds of real time until it holds; false when it still
// does not after the timeout, which only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition, double timeout_seconds = 20.0);

// Sets the machine's time zone (TZ, then tzset) for the life of the object, and puts the one
// before back after.
class TzScope {
  public:
    explicit TzScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TzScope() {
        old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope&) = delete;
    TzScope& operator=(const TzScope&) = delete;

  private:
    std::optional<std::string> old_;
};

// --- child processes ---

// A child's end as one number: its exit code, or 128 plus the signal that ended it.
int exit_code(int wait_status);

// Waits for the child (interruptions retried) and returns its exit_code; -1 when it cannot
// be waited for.
int wait_child(pid_t pid);

// What a forked child leaves with when its body threw.
constexpr int CHILD_THREW = 125;

// Forks count children that run body(index) and leave with its result, never returning into
// the test; a child whose body returned 0 while one of its expectations failed leaves with 1,
// and one whose body threw with CHILD_THREW. The children start together, once all are forked.
// Until all have ended the parent calls watch (when given) over and over. Returns the exit
// codes in index order.
std::vector<int> run_in_children(int count, const std::function<int(int index)>& body,
                                 const std::function<void()>& watch = {});

// Runs body in a forked child until it calls the stop it is given, which tells the parent and
// blocks; the parent then kills the child with SIGKILL and waits for it. Returns whether the
// child reached stop (false when it ended, or threw, first).
bool run_child_until_killed(const std::function<void(const std::function<void()>& stop)>& body);

// The pid of a child that has already ended and been waited for: a process that no longer runs.
pid_t ended_pid();

// Starts a program (found on PATH when its name has no slash) with an argument list and this
// process's environment, less the entries that begin with one of drop_prefixes, plus extra_env
// ("NAME=value", replacing a variable of that name). Returns its pid; throws
// std::runtime_error when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
            const std::vector<std::string>& drop_prefixes = {});

// This test program, for a child that runs it again.
std::filesystem::path self_path();

// For a copy of this program started (with spawn and self_path) to play a child: when the
// environment names the variable, body runs with its value before any test, and the copy leaves
// with body's code (CHILD_THREW when it threw, the error on stderr), its temporary root removed.
// Made once per program, at namespace scope:
//     [[maybe_unused]] const bool g_child = qb_test::child_mode("QB_MY_CHILD", run_child);
bool child_mode(const char* variable, std::function<int(const std::string& value)> body);

// While it lives, the death tests of this process run in a fresh copy of this program (gtest's
// "threadsafe" style) instead of a fork of it: for what a process holds only at its start.
class FreshProcessDeathTests {
  public:
    FreshProcessDeathTests();
    ~FreshProcessDeathTests();
    FreshProcessDeathTests(const FreshProcessDeathTests&) = delete;
    FreshProcessDeathTests& operator=(const FreshProcessDeathTests&) = delete;

  private:
    std::string previous_;
};

// Installs a fake clock for the life of the object and puts the system clock back after.
class FakeClockScope {
  public:
    explicit FakeClockScope(double wall_seconds = 1'710'500'000.0);
    ~FakeClockScope();
    FakeClockScope(const FakeClockScope&) = delete;
    FakeClockScope& operator=(const FakeClockScope&) = delete;

    foundation::clock::FakeClock& clock() { return *clock_; }
    void advance(double seconds) { clock_->advance(seconds); }

  private:
    std::shared_ptr<foundation::clock::FakeClock> clock_;
    std::shared_ptr<foundation::clock::Source> previous_;
};

}  // namespace qb_test
