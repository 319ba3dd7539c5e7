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
#include <cstring>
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

// Descriptors that replace /dev/null as the program's standard input, output and error; a
// negative one keeps /dev/null.
struct Streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

bool prepare(SpawnSetup& setup, const StartOptions& options, const Streams& streams = {}) {
    if (posix_spawn_file_actions_init(&setup.actions) != 0) {
        return false;
    }
    setup.actions_ready = true;
    if (posix_spawnattr_init(&setup.attributes) != 0) {
        return false;
    }
    setup.attributes_ready = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int given = fd == STDIN_FILENO    ? streams.in
                          : fd == STDOUT_FILENO ? streams.out
                                                : streams.err;
        if (given >= 0) {
            if (posix_spawn_file_actions_adddup2(&setup.actions, given, fd) != 0) {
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

// Spawns the program; nullopt when the system refused (errno_out, when given, says why). With
// search_path false, argv[0] is taken as the path it is.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, const StartOptions& options,
                           const Streams& streams, bool search_path = true,
                           int* errno_out = nullptr) {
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
    if (!prepare(setup, options, streams)) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const int refused = search_path ? posix_spawnp(&pid, args.front(), &setup.actions,
                                                   &setup.attributes, args.data(), environ)
                                    : posix_spawn(&pid, args.front(), &setup.actions,
                                                  &setup.attributes, args.data(), environ);
    if (refused != 0) {
        if (errno_out) {
            *errno_out = refused;
        }
        return std::nullopt;
    }
    return pid;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

enum class Waited { ended, running, lost };

// Waits for the program to end until the deadline: ended (status holds its wait status), still
// running at the deadline, or lost (it cannot be waited for).
Waited wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return Waited::ended;
        }
        if (done < 0 && errno != EINTR) {
            return Waited::lost;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Waited::running;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
        const std::optional<pid_t> pid = spawn(argv, options, {});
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
        pid = spawn(argv, {}, {.in = pipe_fds[0]});
    } catch (...) {
    }
    ::close(pipe_fds[0]);
    if (!pid) {
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    feed(pipe_fds[1], input, deadline);
    int status = 0;
    switch (wait_until(*pid, deadline, status)) {
        case Waited::ended:
            break;
        case Waited::lost:
            return std::nullopt;
        case Waited::running:
            ::kill(*pid, SIGKILL);
            reap(*pid);
            return std::nullopt;
    }
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

namespace {

// Closes a descriptor once, at the end of its scope at the latest.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// Kills the program's whole session and collects the program.
void kill_session(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    reap(pid);
}

// Moves what the pipe holds now into sink; false once the writer closed it (or it failed).
bool drain(Fd& pipe, std::string& sink) {
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(pipe.fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        pipe.reset();
        return false;
    }
}

}  // namespace

RunOutput run_captured(const std::vector<std::string>& argv, double timeout_seconds,
                       std::size_t max_output) {
    using steady = std::chrono::steady_clock;
    const std::string name = argv.empty() ? std::string() : argv.front();
    if (name.empty() || name.front() != '/') {
        throw RunError(
            RunError::Kind::not_started,
            "The program \"" + name + "\" was not started: it is not given by its full path.",
            ENOENT);
    }
    const auto deadline =
        steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                            timeout_seconds > 0 ? timeout_seconds : 0));
    Fd out_read;
    Fd out_write;
    Fd err_read;
    Fd err_write;
    int out_fds[2];
    int err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) {
        throw RunError(RunError::Kind::not_started,
                       "The program " + name + " was not started: no pipe for its output.", errno);
    }
    out_read.fd = out_fds[0];
    out_write.fd = out_fds[1];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) {
        throw RunError(RunError::Kind::not_started,
                       "The program " + name + " was not started: no pipe for its output.", errno);
    }
    err_read.fd = err_fds[0];
    err_write.fd = err_fds[1];
    int refused = 0;
    const std::optional<pid_t> pid =
        spawn(argv, {}, {.out = out_write.fd, .err = err_write.fd}, false, &refused);
    out_write.reset();
    err_write.reset();
    if (!pid) {
        throw RunError(RunError::Kind::not_started,
                       "The program " + name + " could not be started: " +
                           std::string(std::strerror(refused ? refused : EINVAL)) + ".",
                       refused ? refused : EINVAL);
    }
    for (const int fd : {out_read.fd, err_read.fd}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    RunOutput result;
    int status = 0;
    bool ended = false;
    while (true) {
        if (out_read.fd >= 0) {
            drain(out_read, result.out);
        }
        if (err_read.fd >= 0) {
            drain(err_read, result.err);
        }
        if (result.out.size() > max_output || result.err.size() > max_output) {
            kill_session(*pid);
            throw RunError(RunError::Kind::too_much, "The program " + name + " wrote more than " +
                                                         std::to_string(max_output) +
                                                         " bytes and was stopped.");
        }
        if (ended) {
            break;
        }
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            // One more look at the pipes for what it wrote just before it ended.
            ended = true;
            continue;
        }
        if (done < 0 && errno != EINTR) {
            kill_session(*pid);
            throw RunError(RunError::Kind::not_started,
                           "The program " + name + " could not be waited for.", errno);
        }
        if (steady::now() >= deadline) {
            kill_session(*pid);
            throw RunError(RunError::Kind::timed_out,
                           "The program " + name + " did not finish in time and was stopped.");
        }
        pollfd watched[2];
        nfds_t count = 0;
        for (const int fd : {out_read.fd, err_read.fd}) {
            if (fd >= 0) {
                watched[count++] = {fd, POLLIN, 0};
            }
        }
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            ::poll(watched, count, 10);
        }
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool open_with_desktop(const std::string& target) {
    if (target.empty() || target.front() == '-') {
        return false;
    }
    std::optional<pid_t> pid;
    try {
        pid = spawn({"xdg-open", target}, {}, {});
    } catch (...) {
    }
    if (!pid) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(OPENER_WAIT_SECONDS));
    int status = 0;
    switch (wait_until(*pid, deadline, status)) {
        case Waited::ended:
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        case Waited::lost:
            return false;
        case Waited::running:
            // The opener stays with the program it started (a file manager run in the
            // foreground): it found one, so the target is open.
            collect_when_done(*pid);
            return true;
    }
    return false;
}

}  // namespace platform::launch
