// Starting programs and opening addresses or folders: always with an argument list, never
// through a command shell, so that nothing in an argument can change what runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

// What a program run to its end left behind.
struct RunOutput {
    int exit_code = 0;  // 128 plus the signal when a signal ended it
    std::string out;    // its standard output, as bytes
    std::string err;    // its standard error, as bytes
};

// Why run_captured has no output to give. what() is a sentence naming the program.
class RunError : public std::runtime_error {
  public:
    enum class Kind {
        not_started,  // refused by the system, or argv[0] is no absolute path
        timed_out,    // still running at the time-out; it was killed
        too_much,     // wrote more than the bound; it was killed
    };
    RunError(Kind kind, const std::string& message, int error_number = 0)
        : std::runtime_error(message), kind_(kind), error_number_(error_number) {}
    Kind kind() const noexcept { return kind_; }
    // The errno of a refused start; 0 otherwise.
    int error_number() const noexcept { return error_number_; }

  private:
    Kind kind_;
    int error_number_;
};

// Runs the program at the absolute path argv[0] (nothing is looked up on PATH or in the working
// folder) with argv as its arguments, in a session of its own, standard input /dev/null and no
// other descriptor of this process, and collects its standard output and error until it ends.
// It is given at most timeout_seconds of real time and max_output bytes of each output; past
// either it and everything it started in its session are killed. Throws RunError.
RunOutput run_captured(const std::vector<std::string>& argv, double timeout_seconds,
                       std::size_t max_output = 64u << 20);

// How long open_with_desktop waits for the opener's answer.
inline constexpr double OPENER_WAIT_SECONDS = 3.0;

// Opens a web address, a file or a folder with the desktop's opener ("xdg-open", looked up on
// PATH), given as its one argument, and waits up to OPENER_WAIT_SECONDS for its exit status. True
// when it ends with status 0, or is still running then (an opener that runs the handler in the
// foreground stays until the user closes it; it is collected when it ends). False when it could
// not be started, ended with another status (no handler for the target, as xdg-open's 3) or by a
// signal, or the target begins with "-" (the opener would read it as an option). Never throws.
bool open_with_desktop(const std::string& target);

}  // namespace platform::launch
