// Start-up of the tray program, in its fixed order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "internal.hpp"
#include "outside/housekeeping.hpp"
#include "outside/tray_status.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

std::shared_ptr<quillbrook_core::tracker::ActivityTracker> _tracker;

namespace {

// The text as one word for a POSIX shell: as it is when it holds only characters no shell
// treats specially, else in single quotes.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("/._-+,:@%", c) != nullptr);
    });
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The program a stop command names: this one's full path where it is known.
std::filesystem::path stop_program() {
    const std::filesystem::path program = _program_file();
    return program.empty() ? "perchbar" : program;
}

std::string stop_command(const std::filesystem::path& program) {
    return shell_word(program.string()) + " " + STOP_ARG;
}

}  // namespace

int main(const std::vector<std::string>& argv, const IconFactory& make_icon) {
    namespace ts = outside::tray_status;
    if (!ts::scheduled_start_wanted(argv)) {
        return 0;
    }
    bool claimed = false;
    try {
        claimed = ts::claim();
    } catch (const std::exception& e) {
        std::cerr << "perchbar: cannot start: " << e.what() << std::endl;
        return 1;
    }
    if (!claimed) {
        // Nothing failed: the program the user asked for is there, so the start ends well.
        if (ts::ask_showing() == ts::Showing::no_icon) {
            std::cout << already_running_without_icon(stop_program()) << std::endl;
        } else {
            std::cout << ALREADY_RUNNING << std::endl;
        }
        return 0;
    }
    ts::log_crashes(quillbrook_core::screenshot_memory::DATA_ROOT / "tray_crash.log");
    try {
        ts::listen_for_requests();
    } catch (const std::exception& e) {
        std::cerr << "perchbar: " << e.what() << " The " << STOP_ARG
                  << " command cannot reach this instance." << std::endl;
    }
    try {
        outside::first_run::decide();
    } catch (...) {
    }
    const bool resumed = ts::resuming_after_stop();
    try {
        ts::set_quit_by_user(false);
    } catch (const std::exception&) {
        // A status file that cannot be written must not keep the recorder from starting; the
        // mark is cleared at the next start that can write it.
    }
    const Links l = links();
    l.start_thread([] { ts::ensure_scheduled_task(); });
    l.start_thread([] { outside::install_move::on_start(); });

    _tracker = std::make_shared<quillbrook_core::tracker::ActivityTracker>(on_return_from_absence);
    _tracker->start();

    std::vector<MenuItem> menu = build_menu();
    const Picture picture = create_tray_icon(get_screenshot_mode());
    // Shared with the minute thread, which may outlive this function by a moment.
    std::shared_ptr<Icon> icon =
        make_icon("Quillbrook", picture, get_today_summary(), std::move(menu));
    // A stop asked from a command line is the menu's stop.
    ts::serve_stop_requests([icon] { quit_tracker(*icon); }, [icon] { return icon->shown(); });

    l.start_thread([resumed, icon] { refresh_tooltip(resumed, *icon); });
    l.start_thread(draft_loop);

    if (!icon->shown()) {
        // Nothing on the screen says the recorder runs: the user hears it here, and from the
        // desktop's notifications where it has them.
        _tell(*icon, no_tray_notice(stop_program()));
    }
    icon->when_shown([] { std::cout << RUNNING_IN_TRAY << std::endl; });
    std::cout << "Logs: " << quillbrook_core::tracker::LOG_DIR.string() << std::endl;
    icon->run();
    return 0;
}

std::string screenshots_on_by_default() {
    namespace sm = quillbrook_core::screenshot_memory;
    return "Quillbrook is taking screenshots: no choice about them was stored, and the data "
           "folder " +
           sm::DATA_ROOT.string() +
           " already holds a project list, time entries or screenshots, so they were turned on. "
           "To turn them off, uncheck \"Screenshots On\" in the tray menu, or set "
           "\"screenshots_enabled\": false in " +
           sm::PREFS_PATH.string() + ".";
}

std::string no_tray_notice(const std::filesystem::path& program) {
    return "This desktop has no notification area, so Quillbrook shows no icon; it is recording "
           "all the same, and its icon appears when a notification area starts. To stop "
           "recording, run: " +
           stop_command(program);
}

std::string already_running_without_icon(const std::filesystem::path& program) {
    return "Quillbrook is already running and recording, but shows no icon: this desktop has no "
           "notification area. To stop recording, run: " +
           stop_command(program);
}

int stop_running() {
    switch (outside::tray_status::request_stop()) {
        case outside::tray_status::StopAnswer::stopped:
            std::cout << STOPPED << std::endl;
            return 0;
        case outside::tray_status::StopAnswer::not_running:
            std::cout << NOT_RUNNING << std::endl;
            return 0;
        case outside::tray_status::StopAnswer::no_answer:
            break;
    }
    std::cerr << NO_STOP_ANSWER << std::endl;
    return 1;
}

}  // namespace perchbar
