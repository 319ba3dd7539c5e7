// Starting programs and opening addresses or folders: always with an argument list, never
// through a command shell, so that nothing in an argument can change what runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::launch {

struct StartOptions {
    // The working folder of the program; none keeps this process's.
    std::optional<std::filesystem::path> working_dir{};
};

// Starts argv[0] (a path, or a bare name looked up on PATH) with argv as its arguments and this
// process's environment, in a session of its own. It gets no descriptor of this process: its
// standard input, output and error are /dev/null and every other descriptor is closed. It is
// not waited for; a background thread collects it when it ends, so no zombie stays behind.
// Returns its process id, or nullopt when the system refused to start it (no such program,
// not executable, a missing working folder, an empty argv). Never throws.
std::optional<pid_t> start_program(const std::vector<std::string>& argv,
                                   const StartOptions& options = {});

// Runs the program as start_program does, but with input on its standard input (closed after
// it), and waits at most timeout_seconds of real time for it to end. Its exit code; nullopt
// when it could not be started, ended by a signal, or was still running at the time-out (it is
// then killed). Never throws.
std::optional<int> run_program(const std::vector<std::string>& argv, std::string_view input,
                               double timeout_seconds);

// Opens a web address, a file or a folder with the desktop's opener ("xdg-open", looked up on
// PATH), given as its one argument. False when the opener could not be started or the target
// begins with "-" (the opener would read it as an option). Never throws.
bool open_with_desktop(const std::string& target);

}  // namespace platform::launch
