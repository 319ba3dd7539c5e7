// The tray program: its start, the icon with its picture, tooltip and menu, the minute thread of
// the inbox badge, the hourly draft loop, the Today So Far box and starting the review program;
// and the away-time prompt: the gate on the user's return, the waits for a good moment, the
// popup and its answers, and the hand-off of an unanswered absence to the inbox.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "perchbar/links.hpp"
#include "perchbar/services.hpp"
#include "quillbrook_core/tracker.hpp"

namespace perchbar {

// ---- Shared state ------------------------------------------------------------------------------

inline constexpr int DRAFTS_FIRST_DELAY = 120;
inline constexpr int DRAFTS_EVERY = 3600;

// ---- Start-up ----------------------------------------------------------------------------------

// The program: start-up in order, then the icon's loop until an action stops it. Returns the
// process's exit status: 0 also when the start is declined, or when another instance runs
// (ALREADY_RUNNING, or the line without an icon, is then printed); 1 when the single-instance lock
// cannot be taken at all. make_icon is the desktop's icon.
int main(const std::vector<std::string>& argv, const IconFactory& make_icon);

// The one line of a start that finds the tray program running already with its icon.
inline constexpr const char* ALREADY_RUNNING = "Quillbrook is already running in the system tray.";
// The line of such a start when the running program shows no icon: it records all the same,
// and the program (its full path) stops with STOP_ARG.
std::string already_running_without_icon(const std::filesystem::path& program);
// The line printed once the notification area shows the icon.
inline constexpr const char* RUNNING_IN_TRAY = "Quillbrook running in system tray.";
// The line (and notice) of a start on a desktop whose notification area is missing: recording
// goes on, the icon comes when a notification area starts, and the program (its full path)
// stops with STOP_ARG.
std::string no_tray_notice(const std::filesystem::path& program);

// The argument that asks the running tray program to stop recording, as its menu's stop item
// does, from a desktop where the menu cannot be reached.
inline constexpr const char* STOP_ARG = "--stop";
inline constexpr const char* STOPPED = "Quillbrook has stopped recording until tomorrow.";
inline constexpr const char* NOT_RUNNING = "Quillbrook is not running.";
inline constexpr const char* NO_STOP_ANSWER =
    "perchbar: the running Quillbrook did not answer the request to stop.";
// The program started with STOP_ARG: asks, says how it went in one line (STOPPED or NOT_RUNNING
// on standard output, NO_STOP_ANSWER on standard error) and gives the exit status (0, 0, 1).
int stop_running();

// ---- Icon image --------------------------------------------------------------------------------

// The icon file looked for beside the program.
inline constexpr const char* ICON_FILE = "quillbrook.ico";
Picture create_tray_icon(const std::string& screenshot_mode = "on", bool inbox = false);

// ---- Today so far ------------------------------------------------------------------------------

std::string get_screenshot_mode();
std::string get_today_summary();
std::string today_so_far(const Json& entries, const std::string& screenshots);
void show_status(Icon& icon);

// ---- The review program ------------------------------------------------------------------------

// The review program's file in the install folder.
inline constexpr const char* REVIEW_PROGRAM = "Quillbrook";
inline constexpr const char* NO_REVIEW_PROGRAM =
    "No review program is installed, so today's time can't be opened for review. You can settle "
    "the Inbox in the away-time popups or with your AI assistant.";

// The review program could not be started.
class ReviewLaunchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Starts the review program with the extra arguments; false when none is found. Throws
// ReviewLaunchError when one is found but cannot be started.
bool launch_review_app(const std::vector<std::string>& extra_args = {});
// The default menu item: the review program, or a notice saying there is none.
void open_review_app(Icon& icon);

// ---- Menu --------------------------------------------------------------------------------------

inline constexpr const char* UPDATE_LABEL = "\u2B06 Update Quillbrook";
std::vector<MenuItem> build_menu();
// Opens the activity-log folder with the desktop's opener; when that fails, a notice names it.
void open_log_folder(Icon& icon);
inline std::string folder_not_opened(const std::filesystem::path& folder) {
    return "The data folder could not be opened on this desktop. You'll find it at " +
           folder.string();
}
void toggle_screenshots(Icon& icon);
bool screenshots_enabled_checked();
void toggle_pause_screenshots(Icon& icon);
std::string pause_label();
bool pause_enabled();
void toggle_away_prompts(Icon& icon);
bool away_prompts_checked();
void refresh_tray_state(Icon& icon);
std::string update_item_label();
bool update_item_visible();
void restart_to_update(Icon& icon);
void install_if_away(Icon& icon);
void quit_tracker(Icon& icon);

// ---- Minute thread and draft loop --------------------------------------------------------------

inline constexpr const char* RESUMED_NOTICE = "Quillbrook is recording again.";
// The notice of a start that found screenshots on by the default of a data folder in use, with
// how to turn them off.
std::string screenshots_on_by_default();
// The thread's body; never returns.
void refresh_tooltip(bool resumed, Icon& icon);
void inbox_tick();

// A row of the draft loop: its name and its calls.
struct DraftJob {
    std::string name;
    std::function<void()> run;
};
// The rows of one pass, in order.
std::vector<DraftJob> draft_jobs();
// The thread's body; never returns.
void draft_loop();

// ---- Away-time prompt --------------------------------------------------------------------------

inline constexpr int AWAY_PROMPT_MAX_HOURS = 4;
inline constexpr int AWAY_POPUP_TIMEOUT_MS = 120000;
inline constexpr int AWAY_SNOOZE_MIN_MINUTES = 10;
inline constexpr int AWAY_SNOOZE_NO_CAL_MINUTES = 30;
inline constexpr int AWAY_RETRY_SECONDS = 120;
inline constexpr int AWAY_ACTIVE_SECONDS = 60;
inline constexpr int AWAY_LATE_SECONDS = 180;
inline constexpr int CALENDAR_REFRESH_SECONDS = 600;
inline constexpr const char* ACCENT = "#2f7bd9";

// The gate, called by the recorder on its sampling thread with the moments the absence began
// and ended.
void on_return_from_absence(const LocalInstant& span_start, const LocalInstant& span_end);

}  // namespace perchbar
