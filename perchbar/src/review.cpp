// Starting the review program: the configured launcher, else the review program in the install
// folder; always with an argument list, never through a shell.
#include <unistd.h>

#include <filesystem>

#include "internal.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

namespace fs = std::filesystem;

bool launch_review_app(const std::vector<std::string>& extra_args) {
    std::vector<std::string> argv;
    if (const auto launcher = quillbrook_core::screenshot_memory::get_review_launcher_path()) {
        std::error_code error;
        if (fs::exists(*launcher, error)) {
            argv.push_back(*launcher);
        }
    }
    if (argv.empty()) {
        const fs::path installed = _install_dir() / REVIEW_PROGRAM;
        std::error_code error;
        if (fs::is_regular_file(installed, error)) {
            argv.push_back(installed.string());
        }
    }
    if (argv.empty()) {
        return false;
    }
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    if (!require(links().start_program, "process launcher")(argv)) {
        throw ReviewLaunchError("The review program " + argv.front() + " could not be started.");
    }
    return true;
}

void open_review_app(Icon& icon) {
    if (!launch_review_app()) {
        icon.notify(NO_REVIEW_PROGRAM, "Quillbrook");
    }
}

}  // namespace perchbar
