// The away-time prompt: the gate on the user's return, the attempts that wait for a good moment,
// the one-popup-at-a-time opener, the inbox hand-off, the full-screen test and the meetings.
#include "foundation/clock.hpp"
#include "internal.hpp"
#include "outside/work_hours.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

namespace sm = quillbrook_core::screenshot_memory;

std::atomic<bool> _away_popup_open{false};
std::mutex _away_popup_lock;
std::mutex _calendar_lock;
CalendarCache _calendar_cache;

void on_return_from_absence(const LocalInstant& span_start, const LocalInstant& span_end) {
    if (!sm::get_away_prompt_enabled()) {
        return;
    }
    if (span_start.local.date() != span_end.local.date()) {
        return;
    }
    // The time that passed, not the wall clock's difference: a night with a change of offset
    // is an hour shorter or longer than its clock times say.
    if (foundation::elapsed(span_start, span_end) > Duration::from_hours(AWAY_PROMPT_MAX_HOURS)) {
        return;
    }
    // Clipped on the time that passed: a return that reads earlier than the start (the clock
    // went back meanwhile) still ends the absence after it began.
    const auto clipped = outside::work_hours::inside(span_start, span_end);
    if (!clipped) {
        return;
    }
    _wait_for_break(clipped->first, clipped->second, 0);
}

void _wait_for_break(const LocalInstant& span_start, const LocalInstant& span_end, double delay_s,
                     std::optional<LocalInstant> snoozed_at) {
    require(links().schedule, "timer")(delay_s, [span_start, span_end, snoozed_at] {
        _try_away_prompt(span_start, span_end, snoozed_at);
    });
}

void _try_away_prompt(const LocalInstant& span_start, const LocalInstant& span_end,
                      std::optional<LocalInstant> snoozed_at) {
    if (!sm::get_away_prompt_enabled()) {
        return;
    }
    if (span_start.local.date() != foundation::clock::today()) {
        _away_to_inbox(span_start, span_end, std::nullopt);
        return;
    }
    const LocalDateTime now = foundation::clock::now();
    const auto events = _busy_calendar_events();
    if (snoozed_at && !events) {
        const Duration waited = foundation::elapsed(*snoozed_at, foundation::clock::now_moment());
        const double wait =
            (Duration::from_minutes(AWAY_SNOOZE_NO_CAL_MINUTES) - waited).total_seconds();
        if (wait > 0) {
            _wait_for_break(span_start, span_end, wait, snoozed_at);
            return;
        }
    }
    if (const Meeting current = _event_in_progress(events, now)) {
        const double wait =
            std::max<double>(AWAY_RETRY_SECONDS, (current->end - now).total_seconds() + 30);
        _wait_for_break(span_start, span_end, wait, snoozed_at);
        return;
    }
    const auto [wall_start, wall_end] = foundation::wall_span(span_start, span_end);
    if (_foreground_is_fullscreen() ||
        require(links().get_idle_seconds, "tracker")() >= AWAY_ACTIVE_SECONDS ||
        !_open_away_popup(span_start, span_end, snoozed_at.has_value(),
                          _meeting_during(events, wall_start, wall_end))) {
        _wait_for_break(span_start, span_end, AWAY_RETRY_SECONDS, snoozed_at);
    }
}

bool _open_away_popup(const LocalInstant& span_start, const LocalInstant& span_end, bool snoozed,
                      const Meeting& meeting) {
    {
        std::lock_guard lock(_away_popup_lock);
        if (_away_popup_open.load()) {
            return false;
        }
        _away_popup_open.store(true);
    }
    try {
        require(links().start_thread, "threads")([span_start, span_end, snoozed, meeting] {
            try {
                _show_away_popup(span_start, span_end, snoozed, meeting);
            } catch (...) {
            }
            _away_popup_open.store(false);
        });
    } catch (...) {
        // No popup thread: the flag must not stay set, or no popup would ever show again.
        _away_popup_open.store(false);
        throw;
    }
    return true;
}

bool _away_to_inbox(const LocalInstant& span_start, const LocalInstant& span_end,
                    const Meeting& meeting) {
    try {
        const auto [start, end] = foundation::wall_span(span_start, span_end);
        return require(links().ask_in_inbox, "yonderpick")(start, end, meeting).has_value();
    } catch (...) {
        return false;
    }
}

bool _foreground_is_fullscreen() {
    try {
        auto desktop = platform::desktop::backend();
        const auto window = desktop->foreground_window();
        if (window == platform::desktop::NO_WINDOW) {
            return false;
        }
        const std::string cls = desktop->window_class(window);
        if (cls == "Progman" || cls == "WorkerW") {
            return false;
        }
        const auto rect = desktop->window_rect(window);
        if (!rect) {
            return false;
        }
        const auto monitor = desktop->monitor_bounds(window);
        if (!monitor) {
            return false;
        }
        return rect->left <= monitor->left && rect->top <= monitor->top &&
               rect->right >= monitor->right && rect->bottom >= monitor->bottom;
    } catch (...) {
        return false;
    }
}

std::optional<std::vector<CalendarEvent>> _busy_calendar_events() {
    const Date today = foundation::clock::today();
    std::lock_guard lock(_calendar_lock);
    if (_calendar_cache.date == today &&
        foundation::clock::monotonic() - _calendar_cache.fetched < CALENDAR_REFRESH_SECONDS) {
        return _calendar_cache.events;
    }
    std::optional<std::vector<CalendarEvent>> result;
    try {
        const Links l = links();
        if (require(l.calendar_signed_in, "calendar")()) {
            DayEvents day = require(l.load_calendar_events_with_status, "calendar")(today);
            if (!day.error) {
                std::vector<CalendarEvent> busy;
                for (CalendarEvent& event : day.events) {
                    if (event.busy) {
                        busy.push_back(std::move(event));
                    }
                }
                result = std::move(busy);
            }
        }
    } catch (...) {
        result.reset();
    }
    _calendar_cache = {today, foundation::clock::monotonic(), result};
    return result;
}

Meeting _event_in_progress(const std::optional<std::vector<CalendarEvent>>& events,
                           const LocalDateTime& now) {
    Meeting best;
    if (!events) {
        return best;
    }
    for (const CalendarEvent& event : *events) {
        if (event.start <= now && now < event.end && (!best || event.end > best->end)) {
            best = event;
        }
    }
    return best;
}

Meeting _meeting_during(const std::optional<std::vector<CalendarEvent>>& events,
                        const LocalDateTime& span_start, const LocalDateTime& span_end) {
    const double length = (span_end - span_start).total_seconds();
    Meeting best;
    double best_overlap = 0.0;
    if (events) {
        for (const CalendarEvent& event : *events) {
            const double overlap =
                (std::min(event.end, span_end) - std::max(event.start, span_start)).total_seconds();
            if (overlap > best_overlap) {
                best = event;
                best_overlap = overlap;
            }
        }
    }
    if (length > 0 && best_overlap >= length / 2) {
        return best;
    }
    return std::nullopt;
}

}  // namespace perchbar
