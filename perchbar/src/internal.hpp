// What the tray's sources and its own tests share beyond the public header: the process-wide
// state of the badge and the recorder, the icon picture's steps (image/icon_image.cpp), the
// steps of the minute thread and the draft loop, and the away-time prompt's waits, popup and
// calendar cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "perchbar/perchbar.hpp"
#include "quillbrook_core/tracker.hpp"

namespace perchbar {

// ---- Shared state ------------------------------------------------------------------------------

// The inbox badge: one writer (the minute thread), read anywhere.
extern std::atomic<long long> _inbox_count;
// The running recorder; set once by main before any reader starts.
extern std::shared_ptr<quillbrook_core::tracker::ActivityTracker> _tracker;

// ---- Icon image --------------------------------------------------------------------------------

// The running program's file (empty when it cannot be told), and its folder.
std::filesystem::path _program_file();
std::filesystem::path _install_dir();
// The icon's picture for the screenshot mode, the icon file looked for in the install folder.
Picture _tray_icon_image(const std::string& screenshot_mode);
// The same, the icon file taken from this path instead of the install folder.
Picture _tray_icon_image(const std::string& screenshot_mode,
                         const std::filesystem::path& icon_file);
Picture _apply_screenshot_overlay(const Picture& img, const std::string& screenshot_mode);
Picture _apply_inbox_dot(const Picture& img, bool inbox);

// ---- Minute thread and draft loop --------------------------------------------------------------

// One minute's steps, each guarded on its own.
void _minute_steps(Icon& icon);
// Tells the user a notice, and writes the same words as a line on standard output.
void _tell(Icon& icon, const std::string& notice);
// Tells the user of each file that cannot be read (or was kept aside for that reason) once per
// change of the file: a notice, and a line on standard output. Never throws.
void _tell_unreadable_files(Icon& icon);
// Tells the user, once, that screenshots are on by the default of a data folder already in use
// (not by a choice of theirs): a notice, and a line on standard output. Never throws.
void _tell_screenshots_default(Icon& icon);
// Runs the rows, each in a guard of its own; the names of the rows that failed.
std::vector<std::string> _run_jobs(const std::vector<DraftJob>& jobs);
// The calendar provider the planners get.
std::optional<std::vector<CalendarEvent>> _calendar_for(const Date& date);

// ---- Away-time prompt --------------------------------------------------------------------------

// The away span travels as the moments it began and ended until it is shown, saved or asked
// about: only then is it made the day's wall times (foundation::wall_span). A snooze is the
// moment it was pressed, so that its wait is time that passes, across a change of the clocks too.
void _wait_for_break(const LocalInstant& span_start, const LocalInstant& span_end, double delay_s,
                     std::optional<LocalInstant> snoozed_at = std::nullopt);
void _try_away_prompt(const LocalInstant& span_start, const LocalInstant& span_end,
                      std::optional<LocalInstant> snoozed_at);

// Whether an away popup is open, and its lock.
extern std::atomic<bool> _away_popup_open;
extern std::mutex _away_popup_lock;
bool _open_away_popup(const LocalInstant& span_start, const LocalInstant& span_end,
                      bool snoozed = false, const Meeting& meeting = std::nullopt);
// Asks about the span's wall times in the review inbox; whether a question was placed there.
// Never throws.
bool _away_to_inbox(const LocalInstant& span_start, const LocalInstant& span_end,
                    const Meeting& meeting);

// The popup: built, shown and run on the calling thread until it closes.
void _show_away_popup(const LocalInstant& span_start, const LocalInstant& span_end, bool snoozed,
                      const Meeting& meeting);
std::string _fmt_span_duration(const Duration& td);
// The popup's texts.
struct PopupTexts {
    std::string title;
    std::string body;
};
// `saved` is the span on the time slots that the answers write (Links::saved_span of the
// away span's wall times).
PopupTexts _popup_texts(const LocalInstant& span_start, const LocalInstant& span_end,
                        const std::pair<LocalDateTime, LocalDateTime>& saved, bool snoozed,
                        const Meeting& meeting, std::size_t suggestions, const LocalInstant& now);
// Where the popup's top-left corner goes for its size.
std::pair<int, int> _popup_position(const Size& size, PopupView& view);
// The body after a saved suggestion.
std::string _logged_text(const Duration& saved, const std::string& label);
// The review program's arguments for a new entry over the span.
std::vector<std::string> _new_entry_args(const LocalDateTime& span_start,
                                         const LocalDateTime& span_end, const std::string& subject);

bool _foreground_is_fullscreen();

// The calendar cache of today's busy events.
struct CalendarCache {
    std::optional<Date> date;
    double fetched = 0.0;
    std::optional<std::vector<CalendarEvent>> events;
};
extern std::mutex _calendar_lock;
extern CalendarCache _calendar_cache;
std::optional<std::vector<CalendarEvent>> _busy_calendar_events();
Meeting _event_in_progress(const std::optional<std::vector<CalendarEvent>>& events,
                           const LocalDateTime& now);
Meeting _meeting_during(const std::optional<std::vector<CalendarEvent>>& events,
                        const LocalDateTime& span_start, const LocalDateTime& span_end);

}  // namespace perchbar
