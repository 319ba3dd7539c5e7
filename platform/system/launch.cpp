// Starting programs with posix_spawn: no shell, no inherited descriptors, no zombies.
#include "platform/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

bool prepare(SpawnSetup& setup, const StartOptions& options) {
    if (posix_spawn_file_actions_init(&setup.actions) != 0) {
        return false;
    }
    setup.actions_ready = true;
    if (posix_spawnattr_init(&setup.attributes) != 0) {
        return false;
    }
    setup.attributes_ready = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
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

}  // namespace

std::optional<pid_t> start_program(const std::vector<std::string>& argv,
                                   const StartOptions& options) {
    if (argv.empty() || argv.front().empty()) {
        return std::nullopt;
    }
    try {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        SpawnSetup setup;
        if (!prepare(setup, options)) {
            return std::nullopt;
        }
        pid_t pid = 0;
        if (posix_spawnp(&pid, args.front(), &setup.actions, &setup.attributes, args.data(),
                         environ) != 0) {
            return std::nullopt;
        }
        collect_when_done(pid);
        return pid;
    } catch (...) {
        return std::nullopt;
    }
}

bool open_with_desktop(const std::string& target) {
    if (target.empty() || target.front() == '-') {
        return false;
    }
    return start_program({"xdg-open", target}).has_value();
}

}  // namespace platform::launch
