// The away popup: its texts, its place in the work area, and the answers. The window itself is
// the view's; every handler runs on the popup's own loop, on the popup thread.
#include <memory>
#include <tuple>

#include "foundation/clock.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "outside/timefmt.hpp"
#include "outside/ui_theme.hpp"
#include "perchbar/event_loop.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

namespace text = foundation::text;

namespace {

// The duration's whole minutes, rounded down.
std::int64_t whole_minutes(const Duration& td) {
    return foundation::floor_div(static_cast<std::int64_t>(td.days()) * 86400 + td.seconds(),
                                 std::int64_t{60});
}

}  // namespace

std::string _fmt_span_duration(const Duration& td) {
    const std::int64_t minutes = whole_minutes(td);
    const std::int64_t hours = foundation::floor_div(minutes, std::int64_t{60});
    const std::int64_t rest = foundation::floor_mod(minutes, std::int64_t{60});
    if (hours != 0) {
        char two[8];
        std::snprintf(two, sizeof two, "%02lld", static_cast<long long>(rest));
        return std::to_string(hours) + "h " + two + "m";
    }
    return std::to_string(rest) + "m";
}

namespace {

std::string subject_of(const Meeting& meeting) {
    return meeting ? text::strip(meeting->subject) : std::string();
}

}  // namespace

PopupTexts _popup_texts(const LocalInstant& span_start, const LocalInstant& span_end,
                        const std::pair<LocalDateTime, LocalDateTime>& saved, bool snoozed,
                        const Meeting& meeting, std::size_t suggestions, const LocalInstant& now) {
    const auto clock = [](const LocalDateTime& t) { return outside::timefmt::text(t); };
    const auto between = [&clock](const LocalDateTime& a, const LocalDateTime& b) {
        return " (" + clock(a) + " \u2013 " + clock(b) + ")";
    };
    // The time that passed. Where the clock went back during the absence, the day's wall times
    // cannot hold all of it: the popup says how much of it the answers can write, rather than
    // offer a length they do not save.
    const Duration passed = foundation::elapsed(span_start, span_end);
    const auto [wall_start, wall_end] = foundation::wall_span(span_start, span_end);
    const bool held_whole = foundation::elapsed(wall_start, wall_end) == passed;
    const bool saves_some = saved.first < saved.second;
    std::string away;
    std::string folded;
    if (!held_whole) {
        away = _fmt_span_duration(passed) + " from " + clock(span_start.local);
        folded = saves_some
                     ? " The clocks went back, so the day's entries can hold " +
                           _fmt_span_duration(foundation::elapsed(saved.first, saved.second)) +
                           " of it" + between(saved.first, saved.second) + "."
                     : " The clocks went back, so the day's entries can't hold it.";
    } else if (saves_some) {
        // The span the answers save, on the time slots, and the time that passes over it.
        away = _fmt_span_duration(foundation::elapsed(saved.first, saved.second)) +
               between(saved.first, saved.second);
    } else {
        away = _fmt_span_duration(passed) + between(wall_start, wall_end);
    }
    const bool late = foundation::elapsed(span_end, now).total_seconds() > AWAY_LATE_SECONDS;
    PopupTexts texts;
    texts.title = snoozed ? "Still need to log this?"
                  : late  ? "Log your time away?"
                          : "Welcome back";
    std::string body = std::string(snoozed || late ? "Earlier you" : "You") + " were away " + away;
    const std::string subject = subject_of(meeting);
    if (!subject.empty()) {
        const std::string shown =
            text::length(subject) <= 40 ? subject : text::rstrip(text::cut(subject, 39)) + "\u2026";
        body += ",\nduring \u201C" + shown + "\u201D";
    }
    body += "." + folded + (suggestions ? "\nWhat was it?" : "\nWant to log that time?");
    texts.body = body;
    return texts;
}

std::pair<int, int> _popup_position(const Size& size, PopupView& view) {
    std::optional<platform::desktop::Rect> area;
    try {
        area = platform::desktop::backend()->work_area();
    } catch (...) {
    }
    if (!area || area->width() <= 0 || area->height() <= 0) {
        // Without a work area the popup would land off screen: the primary screen serves.
        area = view.primary_screen();
    }
    if (!area) {
        area = platform::desktop::Rect{0, 0, size.width + 16, size.height + 16};
    }
    return {area->right - size.width - 16, area->bottom - size.height - 16};
}

std::string _logged_text(const Duration& saved, const std::string& label) {
    const std::int64_t minutes = whole_minutes(saved);
    if (minutes >= 60) {
        return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m to " +
               label + ".";
    }
    return std::to_string(minutes) + " minutes to " + label + ".";
}

std::vector<std::string> _new_entry_args(const LocalDateTime& span_start,
                                         const LocalDateTime& span_end,
                                         const std::string& subject) {
    std::vector<std::string> args{"--new-entry", span_start.isoformat('T', "minutes"),
                                  span_end.isoformat('T', "minutes")};
    if (!subject.empty()) {
        args.push_back(subject);
    }
    return args;
}

namespace {

// One popup's state; lives on the popup thread for as long as the popup.
struct Popup {
    LocalInstant span_start;
    LocalInstant span_end;
    // The span's wall times, which the answers hand on.
    LocalDateTime wall_start;
    LocalDateTime wall_end;
    Meeting meeting;
    std::string subject;
    std::vector<Json> suggestions;
    bool answered = false;
    EventLoop loop;
    std::unique_ptr<PopupView> view;

    void close() {
        try {
            view->destroy();
        } catch (...) {
        }
        loop.quit();
    }

    void on_choice(std::size_t index) {
        if (answered || index >= suggestions.size()) {
            return;  // one answer per popup
        }
        answered = true;
        const Json& choice = suggestions[index];
        Duration saved;
        try {
            saved = require(links().save, "yonderpick")(wall_start, wall_end, choice, meeting);
        } catch (...) {
            create_entry();
            return;
        }
        const Json* label = foundation::find(choice, "label");
        const std::string text = label && label->is_string() ? label->get<std::string>() : "";
        view->set_title("Logged");
        view->set_body(_logged_text(saved, text));
        // The answer is given: no other answer, "wasn't work" included, can follow it.
        view->hide_answers(true);
        loop.after(2500, [this] { close(); });
    }

    void on_create() {
        if (answered) {
            return;
        }
        answered = true;
        create_entry();
    }

    // Opens the review program on a new entry and closes the popup; when no review program can
    // be started, the span goes to the inbox instead of being lost, and the popup says so
    // before it closes.
    void create_entry() {
        std::string missing = "No review program is installed";
        try {
            if (launch_review_app(_new_entry_args(wall_start, wall_end, subject))) {
                close();
                return;
            }
        } catch (...) {
            missing = "The review program could not be started";
        }
        if (_away_to_inbox(span_start, span_end, meeting)) {
            view->set_title("Asked in the Inbox");
            view->set_body(missing + ",\nso this time was asked in the Inbox.");
        } else {
            view->set_title("Not logged");
            view->set_body(missing + ",\nand this time could not be asked in the Inbox.");
        }
        view->hide_answers(true);
        loop.after(4000, [this] { close(); });
    }

    void on_later() {
        if (answered) {
            return;
        }
        answered = true;
        close();
        _wait_for_break(span_start, span_end, AWAY_SNOOZE_MIN_MINUTES * 60.0,
                        foundation::clock::now_moment());
    }

    void on_not_work() {
        if (answered) {
            return;
        }
        answered = true;
        try {
            require(links().not_work, "yonderpick")(wall_start, meeting);
        } catch (...) {
        }
        close();
    }

    void on_turn_off() {
        quillbrook_core::screenshot_memory::set_away_prompt_enabled(false);
        view->set_title("Away prompts turned off");
        view->set_body("Re-enable anytime from the tray menu\n(\"Ask About Away Time\").");
        view->hide_answers(false);
        loop.after(4000, [this] { close(); });
    }

    void on_timeout() {
        close();
        if (!answered) {
            _away_to_inbox(span_start, span_end, meeting);
        }
    }
};

}  // namespace

void _show_away_popup(const LocalInstant& span_start, const LocalInstant& span_end, bool snoozed,
                      const Meeting& meeting) {
    namespace theme = outside::ui_theme;
    Popup popup;
    popup.span_start = span_start;
    popup.span_end = span_end;
    std::tie(popup.wall_start, popup.wall_end) = foundation::wall_span(span_start, span_end);
    popup.meeting = meeting;
    popup.subject = subject_of(meeting);
    const Links l = links();
    try {
        popup.suggestions =
            require(l.choices, "yonderpick")(popup.wall_start, popup.wall_end, meeting);
    } catch (...) {
        popup.suggestions.clear();
    }
    // What the answers write; a unit that cannot tell leaves the popup naming the wall times.
    std::pair<LocalDateTime, LocalDateTime> saved{popup.wall_start, popup.wall_end};
    try {
        saved = require(l.saved_span, "yonderpick")(popup.wall_start, popup.wall_end);
    } catch (...) {
    }
    const PopupTexts texts =
        _popup_texts(span_start, span_end, saved, snoozed, meeting, popup.suggestions.size(),
                     foundation::clock::now_moment());
    PopupSpec spec;
    spec.title = texts.title;
    spec.body = texts.body;
    for (const Json& suggestion : popup.suggestions) {
        const Json* label = foundation::find(suggestion, "label");
        spec.suggestions.push_back(
            text::cut(label && label->is_string() ? label->get<std::string>() : "", 44));
    }
    spec.other_label = popup.suggestions.empty() ? "Create Entry" : "Other\u2026";
    spec.other_is_accent = popup.suggestions.empty();
    spec.bg_panel = theme::BG_PANEL;
    spec.border = theme::BORDER;
    spec.text_primary = theme::TEXT_PRIMARY;
    spec.text_secondary = theme::TEXT_SECONDARY;

    popup.view = require(l.make_popup_view, "small-window toolkit")();
    EventLoop& loop = popup.loop;
    Popup* self = &popup;
    PopupEvents events;
    events.suggestion = [&loop, self](std::size_t i) {
        loop.post([self, i] { self->on_choice(i); });
    };
    events.other = [&loop, self] { loop.post([self] { self->on_create(); }); };
    events.later = [&loop, self] { loop.post([self] { self->on_later(); }); };
    events.not_work = [&loop, self] { loop.post([self] { self->on_not_work(); }); };
    events.turn_off = [&loop, self] { loop.post([self] { self->on_turn_off(); }); };
    const Size size = popup.view->build(spec, events);
    const auto [x, y] = _popup_position(size, *popup.view);
    // The timeout is armed before the window shows, so that whoever sees the window can count
    // on the timeout already running.
    loop.after(AWAY_POPUP_TIMEOUT_MS, [self] { self->on_timeout(); });
    popup.view->show_at(x, y);
    loop.run();
    // The window is gone; its presses can no longer reach this popup.
    popup.view->destroy();
}

}  // namespace perchbar
