// Starting programs with posix_spawn: no shell, no inherited descriptors, no zombies.
#include "platform/launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace platform::launch {
namespace {

// Frees the attributes and file actions whatever way the start ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;

    ~SpawnSetup() {
        if (actions_ready) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributes_ready) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// input_fd, when not negative, becomes the program's standard input instead of /dev/null.
bool prepare(SpawnSetup& setup, const StartOptions& options, int input_fd = -1) {
    if (posix_spawn_file_actions_init(&setup.actions) != 0) {
        return false;
    }
    setup.actions_ready = true;
    if (posix_spawnattr_init(&setup.attributes) != 0) {
        return false;
    }
    setup.attributes_ready = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd == STDIN_FILENO && input_fd >= 0) {
            if (posix_spawn_file_actions_adddup2(&setup.actions, input_fd, fd) != 0) {
                return false;
            }
            continue;
        }
        const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        if (posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0) != 0) {
            return false;
        }
    }
    if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) != 0) {
        return false;
    }
    if (options.working_dir &&
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir->c_str()) != 0) {
        return false;
    }
    // Signals this process blocks or ignores are not the program's business.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0 &&
           posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETSID) == 0;
}

void collect_when_done(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

// Spawns the program; nullopt when the system refused.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, const StartOptions& options,
                           int input_fd) {
    if (argv.empty() || argv.front().empty()) {
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    SpawnSetup setup;
    if (!prepare(setup, options, input_fd)) {
        return std::nullopt;
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, args.front(), &setup.actions, &setup.attributes, args.data(), environ) !=
        0) {
        return std::nullopt;
    }
    return pid;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Writes the input to the pipe until it is all written, the program closed its end or the
// deadline passed; then closes it.
void feed(int out, std::string_view input, std::chrono::steady_clock::time_point deadline) {
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    while (written < input.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out, POLLOUT, 0};
        const int ready = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        const ssize_t n = ::write(out, input.data() + written, input.size() - written);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(out);
}

}  // namespace

std::optional<pid_t> start_program(const std::vector<std::string>& argv,
                                   const StartOptions& options) {
    try {
        const std::optional<pid_t> pid = spawn(argv, options, -1);
        if (pid) {
            collect_when_done(*pid);
        }
        return pid;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> run_program(const std::vector<std::string>& argv, std::string_view input,
                               double timeout_seconds) {
    using steady = std::chrono::steady_clock;
    const auto deadline =
        steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                            timeout_seconds > 0 ? timeout_seconds : 0));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::optional<pid_t> pid;
    try {
        pid = spawn(argv, {}, pipe_fds[0]);
    } catch (...) {
    }
    ::close(pipe_fds[0]);
    if (!pid) {
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    feed(pipe_fds[1], input, deadline);
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (steady::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            reap(*pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

bool open_with_desktop(const std::string& target) {
    if (target.empty() || target.front() == '-') {
        return false;
    }
    return start_program({"xdg-open", target}).has_value();
}

}  // namespace platform::launch
