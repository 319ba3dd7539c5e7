// Start-up of the tray program, in its fixed order.
#include <cstdio>
#include <iostream>

#include "internal.hpp"
#include "perchbar/perchbar.hpp"
#include "outside/housekeeping.hpp"
#include "outside/tray_status.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

std::shared_ptr<quillbrook_core::tracker::ActivityTracker> _tracker;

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
        std::cout << ALREADY_RUNNING << std::endl;
        return 0;
    }
    ts::log_crashes(quillbrook_core::screenshot_memory::DATA_ROOT / "tray_crash.log");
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
    std::shared_ptr<Icon> icon = make_icon("Quillbrook", picture, get_today_summary(), std::move(menu));

    l.start_thread([resumed, icon] { refresh_tooltip(resumed, *icon); });
    l.start_thread(draft_loop);

    std::cout << "Quillbrook running in system tray.\n"
              << "Logs: " << quillbrook_core::tracker::LOG_DIR.string() << std::endl;
    icon->run();
    return 0;
}

}  // namespace perchbar
