// The tray menu, its handlers and the tray refresh.
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "internal.hpp"
#include "outside/auto_update.hpp"
#include "outside/tray_status.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

namespace sm = quillbrook_core::screenshot_memory;
namespace au = outside::auto_update;

namespace {

void stop_program(Icon& icon) {
    if (_tracker) {
        _tracker->stop();
    }
    icon.stop();
}

}  // namespace

std::vector<MenuItem> build_menu() {
    std::vector<MenuItem> menu(9);
    menu[0].text = "\U0001F4CB Review Today's Time";
    menu[0].action = open_review_app;
    menu[0].is_default = true;
    menu[1].text = "\U0001F4CA Today So Far";
    menu[1].action = show_status;
    menu[2].text = "\U0001F4F8 Screenshots On";
    menu[2].action = toggle_screenshots;
    menu[2].checked = screenshots_enabled_checked;
    menu[3].label = pause_label;
    menu[3].action = toggle_pause_screenshots;
    menu[3].enabled = pause_enabled;
    menu[4].text = "\U0001F4AC Ask About Away Time";
    menu[4].action = toggle_away_prompts;
    menu[4].checked = away_prompts_checked;
    menu[5].text = "\U0001F4C1 Open Data Folder";
    menu[5].action = open_log_folder;
    menu[6].label = update_item_label;
    menu[6].action = restart_to_update;
    menu[6].visible = update_item_visible;
    menu[7].separator = true;
    menu[8].text = "\u23F9 Stop Recording Until Tomorrow";
    menu[8].action = quit_tracker;
    return menu;
}

void open_log_folder(Icon& icon) {
    foundation::files::ensure_dir(quillbrook_core::tracker::LOG_DIR);
    if (!require(links().open_folder, "folder opener")(quillbrook_core::tracker::LOG_DIR)) {
        // A desktop without a folder handler shows nothing: the user still learns where it is.
        icon.notify(folder_not_opened(quillbrook_core::tracker::LOG_DIR), "Quillbrook");
    }
}

void toggle_screenshots(Icon& icon) {
    const bool enabled = !sm::get_screenshots_enabled();
    sm::set_screenshots_enabled(enabled);
    if (!enabled) {
        sm::set_screenshots_paused_until(std::nullopt);
    }
    // A change saved over preferences that could not be read kept them aside: said at once.
    _tell_unreadable_files(icon);
    refresh_tray_state(icon);
}

bool screenshots_enabled_checked() {
    return sm::get_screenshots_enabled();
}

void toggle_pause_screenshots(Icon& icon) {
    if (sm::screenshots_are_paused()) {
        sm::set_screenshots_paused_until(std::nullopt);
    } else {
        sm::set_screenshots_paused_until(foundation::clock::now() +
                                         foundation::Duration::from_minutes(30));
    }
    _tell_unreadable_files(icon);
    refresh_tray_state(icon);
}

std::string pause_label() {
    return sm::screenshots_are_paused() ? "Resume Screenshots" : "Pause Screenshots (30 min)";
}

bool pause_enabled() {
    return sm::get_screenshots_enabled() || sm::screenshots_are_paused();
}

void toggle_away_prompts(Icon& icon) {
    sm::set_away_prompt_enabled(!sm::get_away_prompt_enabled());
    _tell_unreadable_files(icon);
}

bool away_prompts_checked() {
    return sm::get_away_prompt_enabled();
}

void refresh_tray_state(Icon& icon) {
    icon.set_image(create_tray_icon(get_screenshot_mode(), _inbox_count.load() != 0));
    icon.set_title(get_today_summary());
    icon.update_menu();
}

std::string update_item_label() {
    try {
        if (const auto update = au::ready()) {
            return std::string(UPDATE_LABEL) + " (" + update->version + ")";
        }
    } catch (const std::exception&) {
    }
    return UPDATE_LABEL;
}

bool update_item_visible() {
    try {
        return au::ready().has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void restart_to_update(Icon& icon) {
    const auto update = au::ready();
    if (!update) {
        return;
    }
    if (const auto reason = au::apply(*update)) {
        icon.notify(*reason, "Quillbrook");
        return;
    }
    stop_program(icon);
}

void install_if_away(Icon& icon) {
    bool installing = false;
    try {
        installing = au::install_if_away(require(links().get_idle_seconds, "tracker")());
    } catch (const std::exception&) {
        return;
    }
    if (installing) {
        stop_program(icon);
    }
}

void quit_tracker(Icon& icon) {
    try {
        outside::tray_status::set_quit_by_user(true);
        outside::tray_status::record_stop();
    } catch (const std::exception&) {
        // The stop goes ahead without its mark.
    }
    stop_program(icon);
}

}  // namespace perchbar
