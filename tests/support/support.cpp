#include "qb_test/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qb_test {
namespace {
std::filesystem::path g_root;
std::atomic<int> g_counter{0};
}  // namespace

void set_temp_root(const std::filesystem::path& root) {
    g_root = root;
}

const std::filesystem::path& temp_root() {
    if (g_root.empty()) {
        throw std::logic_error("the test main has not set up the temporary root");
    }
    return g_root;
}

std::filesystem::path make_temp_dir(const std::string& name) {
    auto dir = temp_root() / "t" / (name + "-" + std::to_string(++g_counter));
    std::filesystem::create_directories(dir);
    return dir;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool eventually(const std::function<bool()>& condition, double timeout_seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

int exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : 128;
}

int wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            return exit_code(status);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

std::vector<int> run_in_children(int count, const std::function<int(int index)>& body,
                                 const std::function<void()>& watch) {
    int go[2];
    if (::pipe(go) != 0) {
        throw std::runtime_error("cannot make a pipe for the children");
    }
    // Nothing buffered in the parent is written twice.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(go[0]);
            int rc = CHILD_THREW;
            try {
                rc = body(i);
                if (rc == 0 && ::testing::Test::HasFailure()) {
                    rc = 1;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %d threw: %s\n", i, e.what());
            } catch (...) {
                std::fprintf(stderr, "child %d threw\n", i);
            }
            std::fflush(nullptr);
            ::_exit(rc);
        }
        if (pid < 0) {
            break;
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // end of file releases every child together

    std::vector<int> codes(children.size(), -1);
    if (watch) {
        std::vector<bool> done(children.size(), false);
        std::size_t remaining = children.size();
        while (remaining > 0) {
            watch();
            for (std::size_t i = 0; i < children.size(); ++i) {
                int status = 0;
                if (!done[i] && ::waitpid(children[i], &status, WNOHANG) == children[i]) {
                    done[i] = true;
                    codes[i] = exit_code(status);
                    --remaining;
                }
            }
        }
    } else {
        for (std::size_t i = 0; i < children.size(); ++i) {
            codes[i] = wait_child(children[i]);
        }
    }
    if (static_cast<int>(children.size()) < count) {
        throw std::runtime_error("cannot fork every child");
    }
    return codes;
}

bool run_child_until_killed(const std::function<void(const std::function<void()>& stop)>& body) {
    int ready[2];
    if (::pipe(ready) != 0) {
        throw std::runtime_error("cannot make a pipe for the child");
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork the child");
    }
    if (child == 0) {
        ::close(ready[0]);
        const std::function<void()> stop = [&] {
            const char byte = 'y';
            while (::write(ready[1], &byte, 1) < 0 && errno == EINTR) {
            }
            for (;;) {
                ::pause();  // until killed
            }
        };
        try {
            body(stop);
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (got == 1) {
        ::kill(child, SIGKILL);
    }
    wait_child(child);
    return got == 1;
}

pid_t ended_pid() {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork the child");
    }
    if (child == 0) {
        ::_exit(0);
    }
    wait_child(child);
    return child;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::vector<std::string>& drop_prefixes) {
    if (argv.empty()) {
        throw std::invalid_argument("spawn needs a program");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        for (const std::string& prefix : drop_prefixes) {
            dropped = dropped || entry.starts_with(prefix);
        }
        for (const std::string& extra : extra_env) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            dropped = dropped || entry.starts_with(name);
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (std::string& entry : env) {
        env_pointers.push_back(entry.data());
    }
    env_pointers.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, arg_pointers[0], nullptr, nullptr, arg_pointers.data(),
                                  env_pointers.data());
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

std::filesystem::path self_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

namespace {

class ChildMode : public testing::Environment {
  public:
    ChildMode(const char* variable, std::function<int(const std::string&)> body)
        : variable_(variable), body_(std::move(body)) {}
    void SetUp() override {
        const char* value = std::getenv(variable_);
        if (value == nullptr || *value == '\0') {
            return;
        }
        int rc = CHILD_THREW;
        try {
            rc = body_(value);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        std::error_code ignored;
        std::filesystem::remove_all(temp_root(), ignored);
        std::fflush(nullptr);
        std::_Exit(rc);
    }

  private:
    const char* variable_;
    std::function<int(const std::string&)> body_;
};

}  // namespace

bool child_mode(const char* variable, std::function<int(const std::string& value)> body) {
    testing::AddGlobalTestEnvironment(new ChildMode(variable, std::move(body)));
    return true;
}

FreshProcessDeathTests::FreshProcessDeathTests() : previous_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

FreshProcessDeathTests::~FreshProcessDeathTests() {
    GTEST_FLAG_SET(death_test_style, previous_);
}

FakeClockScope::FakeClockScope(double wall_seconds)
    : clock_(std::make_shared<foundation::clock::FakeClock>(wall_seconds)),
      previous_(foundation::clock::current_source()) {
    foundation::clock::set_source(clock_);
}

FakeClockScope::~FakeClockScope() {
    foundation::clock::set_source(previous_);
}

}  // namespace qb_test
