// The away-time prompt on a scripted clock: the gate, the attempts' waits (meeting, full screen,
// recent activity, snooze, a new day), one popup at a time, the calendar cache and meetings, and
// the popup's texts, place and answers through a scripted window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/clock.hpp"
#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "perchbar/event_loop.hpp"
#include "perchbar/perchbar.hpp"
#include "platform/desktop.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace {

namespace sm = quillbrook_core::screenshot_memory;
namespace desk = platform::desktop;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using foundation::LocalInstant;
using perchbar::CalendarEvent;

// 2024-03-15 (a Friday) 11:53:20 in Berlin.
constexpr double FRIDAY_NOON = 1'710'500'000.0;
const LocalDateTime NOW(2024, 3, 15, 11, 53, 20);

// A wall time as the day's files read it.
LocalInstant moment(const LocalDateTime& t) {
    return LocalInstant::of(t);
}

// The popup's texts for a span of wall times whose answers save those very times.
perchbar::PopupTexts texts_for(const LocalDateTime& start, const LocalDateTime& end, bool snoozed,
                               const perchbar::Meeting& meeting, std::size_t suggestions,
                               const LocalDateTime& now) {
    return perchbar::_popup_texts(moment(start), moment(end), {start, end}, snoozed, meeting,
                                  suggestions, moment(now));
}

CalendarEvent event(const std::string& subject, LocalDateTime start, LocalDateTime end,
                    bool busy = true) {
    return CalendarEvent{subject, start, end, "", "", busy};
}

desk::FakeWindow window(const std::string& window_class, desk::Rect rect) {
    desk::FakeWindow w;
    w.window_class = window_class;
    w.rect = rect;
    return w;
}

struct Scheduled {
    double delay;
    std::function<void()> action;
};

// The tray's links with every timer and thread recorded instead of started.
class Away : public testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        sm::save_prefs(Json::object());
        perchbar::_calendar_cache = {};
        perchbar::_away_popup_open = false;
        desktop_ = std::make_shared<desk::FakeBackend>();
        desktop_->update([](desk::FakeState& s) { s.foreground = desk::NO_WINDOW; });
    }
    void TearDown() override { sm::save_prefs(Json::object()); }

    perchbar::ScopedLinks record() {
        return perchbar::ScopedLinks([this](perchbar::Links& l) {
            l.schedule = [this](double delay, std::function<void()> action) {
                std::lock_guard lock(mutex_);
                scheduled_.push_back({delay, std::move(action)});
            };
            l.start_thread = [this](std::function<void()> body) {
                std::lock_guard lock(mutex_);
                threads_.push_back(std::move(body));
            };
            l.get_idle_seconds = [this] { return idle_; };
            l.calendar_signed_in = [this] {
                ++calendar_asks_;
                return signed_in_;
            };
            l.load_calendar_events_with_status = [this](const foundation::Date&) { return day_; };
            l.ask_in_inbox = [this](const LocalDateTime& s, const LocalDateTime& e,
                                    const perchbar::Meeting& m) {
                asked_.push_back({s, e, m});
                return inbox_places_ ? std::optional<std::string>("q-1") : std::nullopt;
            };
        });
    }

    // Runs the oldest scheduled attempt.
    double run_next() {
        Scheduled next;
        {
            std::lock_guard lock(mutex_);
            EXPECT_FALSE(scheduled_.empty());
            if (scheduled_.empty()) {
                return -1;
            }
            next = std::move(scheduled_.front());
            scheduled_.erase(scheduled_.begin());
        }
        next.action();
        return next.delay;
    }
    std::optional<double> pending_delay() {
        std::lock_guard lock(mutex_);
        if (scheduled_.empty()) {
            return std::nullopt;
        }
        return scheduled_.front().delay;
    }

    struct Asked {
        LocalDateTime start, end;
        perchbar::Meeting meeting;
    };

    std::shared_ptr<desk::FakeBackend> desktop_;
    std::mutex mutex_;
    std::vector<Scheduled> scheduled_;
    std::vector<std::function<void()>> threads_;
    double idle_ = 0.0;
    bool signed_in_ = false;
    int calendar_asks_ = 0;
    perchbar::DayEvents day_;
    std::vector<Asked> asked_;
    bool inbox_places_ = true;  // false: the review store refuses the question
};

TEST_F(Away, TheGateOffersOnlySameDayAbsencesUpToFourHoursInWorkingHours) {
    qb_test::FakeClockScope clock(FRIDAY_NOON);
    auto links = record();
    struct Case {
        LocalDateTime start, end;
        bool offered;
    };
    const Case cases[] = {
        {LocalDateTime(2024, 3, 14, 23, 50), LocalDateTime(2024, 3, 15, 0, 20), false},
        {LocalDateTime(2024, 3, 15, 8, 0), LocalDateTime(2024, 3, 15, 12, 0), true},
        {LocalDateTime(2024, 3, 15, 8, 0), LocalDateTime(2024, 3, 15, 12, 0, 1), false},
        {LocalDateTime(2024, 3, 15, 19, 30), LocalDateTime(2024, 3, 15, 20, 30), false},
        {LocalDateTime(2024, 3, 16, 9, 0), LocalDateTime(2024, 3, 16, 10, 0), false},  // Saturday
    };
    for (const Case& c : cases) {
        scheduled_.clear();
        perchbar::on_return_from_absence(moment(c.start), moment(c.end));
        EXPECT_EQ(scheduled_.size(), c.offered ? 1u : 0u) << c.start << " to " << c.end;
        if (c.offered) {
            EXPECT_EQ(scheduled_[0].delay, 0.0);
        }
    }
    // Partly in working hours: the clipped span goes on, to the inbox as well.
    scheduled_.clear();
    perchbar::on_return_from_absence(moment({2024, 3, 15, 6, 30}), moment({2024, 3, 15, 7, 45}));
    clock.advance(24 * 3600);  // the attempt runs the next day
    run_next();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].start, LocalDateTime(2024, 3, 15, 7, 0));
    EXPECT_EQ(asked_[0].end, LocalDateTime(2024, 3, 15, 7, 45));
    EXPECT_FALSE(asked_[0].meeting);
    // Prompts off: nothing at all.
    sm::set_away_prompt_enabled(false);
    scheduled_.clear();
    perchbar::on_return_from_absence(moment({2024, 3, 15, 9}), moment({2024, 3, 15, 10}));
    EXPECT_TRUE(scheduled_.empty());
}

TEST_F(Away, AnAttemptWaitsOutFullScreenActivityAndMeetings) {
    qb_test::FakeClockScope clock(FRIDAY_NOON);
    desk::ScopedBackend desktop(desktop_);
    auto links = record();
    const LocalInstant start = moment({2024, 3, 15, 11, 0});
    const LocalInstant end = moment({2024, 3, 15, 11, 50});

    // A full-screen window in front: every 120 s, without asking the idle time.
    desktop_->update([](desk::FakeState& s) {
        s.foreground = 7;
        s.windows[7] = window("soffice", desk::Rect{0, 0, 1920, 1080});
    });
    bool idle_asked = false;
    {
        perchbar::ScopedLinks spy([&](perchbar::Links& l) {
            l.get_idle_seconds = [&] {
                idle_asked = true;
                return 0.0;
            };
        });
        perchbar::_try_away_prompt(start, end, std::nullopt);
    }
    EXPECT_EQ(pending_delay(), 120.0);
    EXPECT_FALSE(idle_asked);
    scheduled_.clear();

    // One pixel short of the monitor is no full screen; the desktop's own window neither.
    desktop_->update([](desk::FakeState& s) { s.windows[7].rect = desk::Rect{0, 0, 1919, 1080}; });
    EXPECT_FALSE(perchbar::_foreground_is_fullscreen());
    desktop_->update([](desk::FakeState& s) {
        s.windows[7] = window("Progman", desk::Rect{0, 0, 1920, 1080});
    });
    EXPECT_FALSE(perchbar::_foreground_is_fullscreen());
    desktop_->update([](desk::FakeState& s) {
        s.windows[7].rect = desk::Rect{-5, -5, 1930, 1090};
        s.windows[7].window_class = "game";
    });
    EXPECT_TRUE(perchbar::_foreground_is_fullscreen());
    desktop_->update([](desk::FakeState& s) { s.foreground = desk::NO_WINDOW; });

    // Idle for exactly 60 s counts as away; 59.9 s lets the popup open.
    idle_ = 60.0;
    perchbar::_try_away_prompt(start, end, std::nullopt);
    EXPECT_EQ(pending_delay(), 120.0);
    EXPECT_TRUE(threads_.empty());
    scheduled_.clear();
    idle_ = 59.9;
    perchbar::_try_away_prompt(start, end, std::nullopt);
    EXPECT_FALSE(pending_delay());
    EXPECT_EQ(threads_.size(), 1u);
    EXPECT_TRUE(perchbar::_away_popup_open.load());
    // A second absence meanwhile waits for the open popup.
    perchbar::_try_away_prompt(start, end, std::nullopt);
    EXPECT_EQ(pending_delay(), 120.0);
    scheduled_.clear();
    perchbar::_away_popup_open = false;
    threads_.clear();

    // A meeting in progress: 30 s after its end, never sooner than 120 s.
    signed_in_ = true;
    perchbar::_calendar_cache = {};
    day_.events = {
        event("Review", NOW - Duration::from_minutes(20), NOW + Duration::from_seconds(5))};
    perchbar::_try_away_prompt(start, end, std::nullopt);
    EXPECT_EQ(pending_delay(), 120.0);
    scheduled_.clear();
    perchbar::_calendar_cache = {};
    day_.events = {
        event("Review", NOW - Duration::from_minutes(20), NOW + Duration::from_minutes(10))};
    perchbar::_try_away_prompt(start, end, std::nullopt);
    EXPECT_EQ(pending_delay(), 630.0);
}

TEST_F(Away, ASnoozeWithoutACalendarLastsHalfAnHourFromThePress) {
    qb_test::FakeClockScope clock(FRIDAY_NOON);
    desk::ScopedBackend desktop(desktop_);
    auto links = record();
    const LocalInstant start = moment({2024, 3, 15, 11, 0});
    const LocalInstant end = moment({2024, 3, 15, 11, 40});
    const LocalInstant pressed = moment(NOW - Duration::from_minutes(10));
    perchbar::_try_away_prompt(start, end, pressed);
    ASSERT_TRUE(pending_delay());
    EXPECT_DOUBLE_EQ(*pending_delay(), 20 * 60.0);
    EXPECT_TRUE(threads_.empty());
    scheduled_.clear();
    // With a calendar the ten minutes were the snooze: the popup opens.
    signed_in_ = true;
    perchbar::_calendar_cache = {};
    perchbar::_try_away_prompt(start, end, pressed);
    EXPECT_FALSE(pending_delay());
    EXPECT_EQ(threads_.size(), 1u);
    // Turned off meanwhile: the pending attempt ends silently.
    perchbar::_away_popup_open = false;
    sm::set_away_prompt_enabled(false);
    perchbar::_try_away_prompt(start, end, pressed);
    EXPECT_FALSE(pending_delay());
    EXPECT_TRUE(asked_.empty());
}

// The snooze's half hour is time that passes: pressed before the clocks change, it ends as
// long after the press as on any other night.
TEST_F(Away, ASnoozeAcrossAChangeOfTheClocksLastsHalfAnHour) {
    desk::ScopedBackend desktop(desktop_);
    auto links = record();
    struct Case {
        const char* name;
        double pressed;  // seconds since 1970
        double waited;   // seconds from the press to the attempt
    };
    for (const Case& c : {
             // 02:50 CEST, tried at 02:05 CET, the second showing of the hour.
             Case{"autumn", 1'792'889'400.0, 15 * 60.0},
             // 01:55 CET, tried at 03:05 CEST.
             Case{"spring", 1'774'745'700.0, 10 * 60.0},
         }) {
        SCOPED_TRACE(c.name);
        qb_test::FakeClockScope clock(c.pressed + c.waited);
        const LocalInstant pressed = LocalInstant::from_timestamp(c.pressed);
        const LocalInstant start = LocalInstant::from_timestamp(c.pressed - 3600);
        scheduled_.clear();
        perchbar::_try_away_prompt(start, pressed, pressed);
        ASSERT_TRUE(pending_delay());
        EXPECT_DOUBLE_EQ(*pending_delay(), 30 * 60.0 - c.waited);
        EXPECT_TRUE(threads_.empty());
    }
}

TEST_F(Away, OnePopupAtATimeAndTheFlagIsClearedOnEveryPath) {
    auto links = record();
    const LocalInstant start = moment({2024, 3, 15, 11, 0});
    const LocalInstant end = moment({2024, 3, 15, 11, 40});
    EXPECT_TRUE(perchbar::_open_away_popup(start, end));
    EXPECT_FALSE(perchbar::_open_away_popup(start, end));
    // The popup fails while it is built (no window toolkit): dropped, flag clear.
    ASSERT_EQ(threads_.size(), 1u);
    threads_[0]();
    EXPECT_FALSE(perchbar::_away_popup_open.load());
    // No thread can be started: the error reaches the attempt, and the flag does not stay set.
    perchbar::ScopedLinks no_threads([](perchbar::Links& l) {
        l.start_thread = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    });
    EXPECT_THROW(perchbar::_open_away_popup(start, end), std::system_error);
    EXPECT_FALSE(perchbar::_away_popup_open.load());
    // Of many attempts at once, exactly one opens.
    perchbar::ScopedLinks quiet(
        [](perchbar::Links& l) { l.start_thread = [](std::function<void()>) {}; });
    std::atomic<int> opened{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
        racers.emplace_back([&] { opened += perchbar::_open_away_popup(start, end) ? 1 : 0; });
    }
    for (auto& racer : racers) {
        racer.join();
    }
    EXPECT_EQ(opened.load(), 1);
}

TEST_F(Away, TheCalendarIsFetchedAtMostEveryTenMinutesADay) {
    qb_test::FakeClockScope clock(FRIDAY_NOON);
    auto links = record();
    EXPECT_EQ(perchbar::_busy_calendar_events(), std::nullopt);  // not signed in
    EXPECT_EQ(calendar_asks_, 1);
    signed_in_ = true;
    clock.advance(30);
    EXPECT_EQ(perchbar::_busy_calendar_events(), std::nullopt);  // the stored none
    EXPECT_EQ(calendar_asks_, 1);
    clock.advance(570);
    day_.events = {event("Busy", NOW, NOW + Duration::from_hours(1)),
                   event("Free", NOW, NOW + Duration::from_hours(1), false)};
    const auto busy = perchbar::_busy_calendar_events();
    ASSERT_TRUE(busy);
    ASSERT_EQ(busy->size(), 1u);
    EXPECT_EQ((*busy)[0].subject, "Busy");
    clock.advance(599);
    day_.events.clear();
    EXPECT_EQ(perchbar::_busy_calendar_events()->size(), 1u);
    clock.advance(1);
    EXPECT_EQ(perchbar::_busy_calendar_events(), std::vector<CalendarEvent>{});
    // An error sentence, or a raised failure, gives none and is kept as well.
    perchbar::_calendar_cache = {};
    day_.error = "The calendar couldn't be reached.";
    EXPECT_EQ(perchbar::_busy_calendar_events(), std::nullopt);
    perchbar::_calendar_cache = {};
    perchbar::ScopedLinks failing([](perchbar::Links& l) {
        l.calendar_signed_in = []() -> bool { throw std::runtime_error("no store"); };
    });
    EXPECT_EQ(perchbar::_busy_calendar_events(), std::nullopt);
}

TEST_F(Away, MeetingsInProgressAndDuringTheSpan) {
    const LocalDateTime t(2024, 3, 15, 10, 0);
    const auto at = [&](int minutes) { return t + Duration::from_minutes(minutes); };
    using Events = std::optional<std::vector<CalendarEvent>>;
    EXPECT_FALSE(perchbar::_event_in_progress(std::nullopt, t));
    EXPECT_FALSE(perchbar::_meeting_during(Events{std::vector<CalendarEvent>{}}, t, at(20)));
    // Start inclusive, end exclusive; the latest end wins, the first of equal ends.
    EXPECT_EQ(perchbar::_event_in_progress(Events{{event("a", t, at(30))}}, t)->subject, "a");
    EXPECT_FALSE(perchbar::_event_in_progress(Events{{event("a", at(-30), t)}}, t));
    EXPECT_EQ(perchbar::_event_in_progress(
                  Events{{event("short", at(-5), at(5)), event("long", at(-60), at(60))}}, t)
                  ->subject,
              "long");
    EXPECT_EQ(perchbar::_event_in_progress(
                  Events{{event("first", at(-5), at(5)), event("second", at(-1), at(5))}}, t)
                  ->subject,
              "first");
    // Half the span or more, one event measured alone, the first of equal overlaps.
    EXPECT_EQ(perchbar::_meeting_during(Events{{event("m", at(10), at(30))}}, t, at(20))->subject,
              "m");
    EXPECT_FALSE(perchbar::_meeting_during(
        Events{{event("m", at(10) + Duration::from_seconds(1), at(30))}}, t, at(20)));
    EXPECT_EQ(
        perchbar::_meeting_during(Events{{event("all", at(-60), at(60))}}, t, at(20))->subject,
        "all");
    EXPECT_FALSE(perchbar::_meeting_during(
        Events{{event("a", t, at(8)), event("b", at(12), at(20))}}, t, at(20)));
    EXPECT_EQ(perchbar::_meeting_during(Events{{event("a", t, at(10)), event("b", at(10), at(20))}},
                                        t, at(20))
                  ->subject,
              "a");
    EXPECT_FALSE(perchbar::_meeting_during(Events{{event("touch", at(20), at(40))}}, t, at(20)));
    EXPECT_FALSE(perchbar::_meeting_during(Events{{event("m", t, at(20))}}, t, t));
}

TEST_F(Away, ThePopupTexts) {
    const LocalDateTime start(2025, 3, 3, 9, 5);
    const LocalDateTime end(2025, 3, 3, 9, 47);
    auto texts = texts_for(start, end, false, std::nullopt, 2, end + Duration::from_seconds(180));
    EXPECT_EQ(texts.title, "Welcome back");
    EXPECT_EQ(texts.body, "You were away 42m (9:05 AM \u2013 9:47 AM).\nWhat was it?");
    texts = texts_for(start, end, false, std::nullopt, 0, end + Duration::from_seconds(181));
    EXPECT_EQ(texts.title, "Log your time away?");
    EXPECT_EQ(texts.body,
              "Earlier you were away 42m (9:05 AM \u2013 9:47 AM).\nWant to log that time?");
    const std::string forty(40, 's');
    texts = texts_for(start, end, true, event(" " + forty + " ", start, end), 1, end);
    EXPECT_EQ(texts.title, "Still need to log this?");
    EXPECT_NE(texts.body.find(",\nduring \u201C" + forty + "\u201D.\nWhat was it?"),
              std::string::npos);
    texts = texts_for(start, end, false, event(std::string(38, 'x') + " yz", start, end), 1, end);
    EXPECT_NE(texts.body.find("\u201C" + std::string(38, 'x') + "\u2026\u201D"), std::string::npos)
        << texts.body;
    texts = texts_for(start, end, false, event("   ", start, end), 1, end);
    EXPECT_EQ(texts.body.find("during"), std::string::npos);

    struct Case {
        Duration d;
        std::string text;
    };
    for (const Case& c :
         {Case{Duration::from_seconds(59 * 60 + 59), "59m"},
          Case{Duration::from_minutes(60), "1h 00m"}, Case{Duration::from_minutes(125), "2h 05m"},
          Case{Duration::from_seconds(40), "0m"}}) {
        EXPECT_EQ(perchbar::_fmt_span_duration(c.d), c.text);
    }
    for (const Case& c : {Case{Duration::from_minutes(45), "45 minutes to P."},
                          Case{Duration::from_minutes(60), "1h 0m to P."},
                          Case{Duration::from_minutes(125), "2h 5m to P."},
                          Case{Duration::from_minutes(1), "1 minutes to P."}}) {
        EXPECT_EQ(perchbar::_logged_text(c.d, "P"), c.text);
    }
}

// The nights of 2026 when Berlin's clocks change: the popup tells the time that passed, between
// the clock times the user saw, and the four-hour limit counts that time too.
TEST_F(Away, AcrossAChangeOfSummerTimeTheLengthIsTheTimeThatPassed) {
    qb_test::TzScope tz("Europe/Berlin");
    auto links = record();
    sm::save_prefs({{"working_hours",
                     {{"start", "0:00"}, {"end", "24:00"}, {"days", {1, 2, 3, 4, 5, 6, 7}}}}});
    struct Case {
        LocalDateTime start, end;
        std::string body;  // the popup's text
        bool offered;      // by the gate
    };
    const Case cases[] = {
        {{2026, 3, 29, 1, 50},
         {2026, 3, 29, 3, 10},
         "You were away 20m (1:50 AM \u2013 3:10 AM)",
         true},
        {{2026, 3, 29, 0, 0},
         {2026, 3, 29, 4, 30},
         "You were away 3h 30m (12:00 AM \u2013 4:30 AM)",
         true},
        {{2026, 10, 25, 2, 40},
         {2026, 10, 25, 3, 10},
         "You were away 1h 30m (2:40 AM \u2013 3:10 AM)",
         true},
        {{2026, 10, 25, 0, 30},
         {2026, 10, 25, 3, 45},
         "You were away 4h 15m (12:30 AM \u2013 3:45 AM)",
         false},
    };
    for (const Case& c : cases) {
        const auto texts = texts_for(c.start, c.end, false, std::nullopt, 0, c.end);
        EXPECT_EQ(texts.body, c.body + ".\nWant to log that time?");
        scheduled_.clear();
        perchbar::on_return_from_absence(moment(c.start), moment(c.end));
        EXPECT_EQ(scheduled_.size(), c.offered ? 1u : 0u) << c.start << " to " << c.end;
    }
}

// ---- The popup through a scripted window ----

// Records what the popup does to its window; at show time runs a script on a thread of its own,
// as the user's presses would come from the window's thread.
class ScriptedView final : public perchbar::PopupView {
  public:
    using Script = std::function<void(perchbar::PopupEvents& events)>;
    ScriptedView(Script script, std::vector<std::string>& log, std::string* body = nullptr)
        : script_(std::move(script)), log_(log), body_(body) {}
    ~ScriptedView() override {
        if (runner_.joinable()) {
            runner_.join();
        }
    }
    perchbar::Size build(const perchbar::PopupSpec& spec, perchbar::PopupEvents events) override {
        spec_ = spec;
        if (body_) {
            *body_ = spec.body;
        }
        events_ = std::move(events);
        note("build " + spec.title + " | " + std::to_string(spec.suggestions.size()) + " | " +
             spec.other_label);
        return {300, 200};
    }
    std::optional<desk::Rect> primary_screen() override { return desk::Rect{0, 0, 1280, 800}; }
    void show_at(int x, int y) override {
        note("show " + std::to_string(x) + "," + std::to_string(y));
        runner_ = std::thread([this] { script_(events_); });
    }
    void set_title(const std::string& text) override { note("title " + text); }
    void set_body(const std::string& text) override { note("body " + text); }
    void hide_answers(bool with_not_work) override {
        note(with_not_work ? "hide all" : "hide buttons");
    }
    void destroy() override {
        if (!destroyed_) {
            note("destroy");
        }
        destroyed_ = true;
    }

    perchbar::PopupSpec spec_;

  private:
    void note(const std::string& line) {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }
    Script script_;
    std::vector<std::string>& log_;
    std::string* body_;
    perchbar::PopupEvents events_;
    std::thread runner_;
    std::mutex mutex_;
    bool destroyed_ = false;
};

class Popup : public Away {
  protected:
    // Shows the popup on this thread with the scripted presses; the window's log.
    std::vector<std::string> show(const ScriptedView::Script& script,
                                  const perchbar::Meeting& meeting = std::nullopt) {
        return showing(script, [&] {
            perchbar::_show_away_popup(moment(start_), moment(end_), false, meeting);
        });
    }
    // Runs `open` with the scripted window and the answers' fakes in place (the real save when
    // real_save_); the window's log.
    std::vector<std::string> showing(const ScriptedView::Script& script,
                                     const std::function<void()>& open) {
        std::vector<std::string> log;
        perchbar::ScopedLinks view([&](perchbar::Links& l) {
            l.make_popup_view = [&] { return std::make_unique<ScriptedView>(script, log, &body_); };
            l.choices = [this](const LocalDateTime&, const LocalDateTime&,
                               const perchbar::Meeting&) {
                if (choices_fail_) {
                    throw std::runtime_error("the learned store can't be read");
                }
                return choices_;
            };
            if (!real_save_) {
                l.save = [this](const LocalDateTime&, const LocalDateTime&, const Json& choice,
                                const perchbar::Meeting&) {
                    saved_.push_back(choice);
                    if (save_fails_) {
                        throw std::runtime_error("refused");
                    }
                    return Duration::from_minutes(45);
                };
            }
            l.not_work = [this](const LocalDateTime&, const perchbar::Meeting& m) {
                not_work_.push_back(m ? m->subject : "");
            };
            l.start_program = [this](const std::vector<std::string>& argv) {
                launched_.push_back(argv);
                return std::optional<pid_t>(99);
            };
        });
        open();
        return log;
    }
    // The user back from an absence between the two moments: the gate, its first attempt and
    // the popup it opens, with the scripted presses; the window's log.
    std::vector<std::string> back_from(const LocalInstant& start, const LocalInstant& end,
                                       const ScriptedView::Script& script) {
        clock_.clock().set_time(end.timestamp() + 10);
        scheduled_.clear();
        threads_.clear();
        body_.clear();
        return showing(script, [&] {
            perchbar::on_return_from_absence(start, end);
            if (scheduled_.empty()) {
                ADD_FAILURE() << "not offered: " << start << " to " << end;
                return;
            }
            run_next();
            if (threads_.size() != 1) {
                ADD_FAILURE() << "no popup: " << start << " to " << end;
                return;
            }
            const auto popup = std::move(threads_[0]);
            threads_.clear();
            popup();
        });
    }
    void with_review_program() {
        const auto dir = qb_test::make_temp_dir("review");
        qb_test::write_file(dir / "review", "#!/bin/sh\n");
        Json prefs = sm::load_prefs();
        prefs["review_launcher_path"] = (dir / "review").string();
        sm::save_prefs(prefs);
    }

    qb_test::FakeClockScope clock_{FRIDAY_NOON};
    std::shared_ptr<desk::FakeBackend> fake_ = std::make_shared<desk::FakeBackend>();
    desk::ScopedBackend desktop_scope_{fake_};
    perchbar::ScopedLinks recorded_ = record();
    LocalDateTime start_{2024, 3, 15, 11, 0};
    LocalDateTime end_{2024, 3, 15, 11, 50};
    std::vector<Json> choices_{{{"label", "1042 Harbour Library"}, {"project_number", "1042"}},
                               {{"label", "Admin"}, {"non_project_category", "Admin"}}};
    bool choices_fail_ = false;
    bool save_fails_ = false;
    bool real_save_ = false;
    std::string body_;  // the body the window was built with
    std::vector<Json> saved_;
    std::vector<std::string> not_work_;
    std::vector<std::vector<std::string>> launched_;
};

TEST_F(Popup, ASavedSuggestionConfirmsThenClosesAndTakesNoSecondAnswer) {
    const auto log = show([this](perchbar::PopupEvents& e) {
        e.suggestion(0);
        e.not_work();  // after the answer: ignored
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock_.advance(2.6);
    });
    // The work area's corner, 16 pixels in: 1920 - 300 - 16, 1040 - 200 - 16.
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "build Log your time away? | 2 | Other\u2026", "show 1604,824", "title Logged",
                  "body 45 minutes to 1042 Harbour Library.", "hide all", "destroy"}));
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0]["project_number"], "1042");
    EXPECT_TRUE(not_work_.empty());
    EXPECT_TRUE(asked_.empty());
}

TEST_F(Popup, NoAnswerInTwoMinutesGoesToTheInboxWithTheMeeting) {
    const auto meeting = event("Design review", start_, end_);
    const auto log = show(
        [this](perchbar::PopupEvents&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the time-out is set
            clock_.advance(121);
        },
        meeting);
    EXPECT_EQ(log.back(), "destroy");
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].start, start_);
    EXPECT_EQ(asked_[0].meeting->subject, "Design review");
}

TEST_F(Popup, CreateEntryStartsTheReviewProgramOrAsksInTheInbox) {
    choices_fail_ = true;
    // No review program anywhere: the span is not lost, it goes to the inbox, and the popup says
    // so before it closes.
    const auto press_and_wait = [this](perchbar::PopupEvents& e) {
        e.other();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock_.advance(4.1);
    };
    auto log = show(press_and_wait);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "build Log your time away? | 0 | Create Entry", "show 1604,824",
                       "title Asked in the Inbox",
                       "body No review program is installed,\nso this time was asked in the Inbox.",
                       "hide all", "destroy"}));
    EXPECT_TRUE(launched_.empty());
    ASSERT_EQ(asked_.size(), 1u);
    // Where the inbox does not take the question, the popup does not claim it did.
    inbox_places_ = false;
    log = show(press_and_wait);
    EXPECT_EQ(log[2], "title Not logged");
    EXPECT_EQ(log[3],
              "body No review program is installed,\nand this time could not be asked in "
              "the Inbox.");
    EXPECT_EQ(log.back(), "destroy");
    inbox_places_ = true;
    // With one, it opens on the new entry with the whole subject.
    with_review_program();
    asked_.clear();
    const auto meeting = event(std::string(60, 'm'), start_, end_);
    show([](perchbar::PopupEvents& e) { e.other(); }, meeting);
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(launched_[0].begin() + 1, launched_[0].end()),
              (std::vector<std::string>{"--new-entry", "2024-03-15T11:00", "2024-03-15T11:50",
                                        std::string(60, 'm')}));
    EXPECT_TRUE(asked_.empty());
    // A refused save falls back to the review program, the popup closing at once.
    choices_fail_ = false;
    save_fails_ = true;
    log = show([](perchbar::PopupEvents& e) { e.suggestion(1); });
    EXPECT_EQ(launched_.size(), 2u);
    EXPECT_EQ(log.back(), "destroy");
}

TEST_F(Popup, LaterSnoozesTenMinutesAndNotWorkSettles) {
    show([](perchbar::PopupEvents& e) { e.later(); });
    ASSERT_EQ(scheduled_.size(), 1u);
    EXPECT_EQ(scheduled_[0].delay, 600.0);
    EXPECT_TRUE(asked_.empty());
    const auto meeting = event("Lunch talk", start_, end_);
    show([](perchbar::PopupEvents& e) { e.not_work(); }, meeting);
    EXPECT_EQ(not_work_, (std::vector<std::string>{"Lunch talk"}));
    EXPECT_TRUE(asked_.empty());
}

TEST_F(Popup, TurningThePromptsOffStillSendsAnUnansweredSpanAtTheTimeOut) {
    const auto log = show([this](perchbar::PopupEvents& e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the time-out is set
        clock_.advance(117.0);
        e.turn_off();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock_.advance(3.5);  // the time-out comes before the 4 s message is over
    });
    EXPECT_FALSE(sm::get_away_prompt_enabled());
    EXPECT_NE(std::find(log.begin(), log.end(), "title Away prompts turned off"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "body Re-enable anytime from the tray menu\n(\"Ask About Away Time\")."),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "hide buttons"), log.end());
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(Popup, AWorkAreaThatCannotBeReadPlacesThePopupOnThePrimaryScreen) {
    fake_->update([](desk::FakeState& s) { s.work_area.reset(); });
    const auto log = show([](perchbar::PopupEvents& e) { e.later(); });
    EXPECT_EQ(log[1], "show 964,584");  // 1280 - 300 - 16, 800 - 200 - 16
}

// The user's return as the recorder reports it (the moments the absence began and ended, here
// from UTC), through the gate and its attempt to the popup and an answer, on the nights the
// clocks change and on a plain evening. The popup tells the time that passed and names the
// span its answers save; where the day's wall times cannot hold all of it (the clocks went
// back meanwhile), it says how much they hold, and that is what the answer saves. A return that
// reads earlier than its start is offered all the same, and asked in the inbox when nobody
// answers.
TEST_F(Popup, AnAbsenceIsOfferedWithTheTimeThatPassedAndTheSpanItsAnswerSaves) {
    namespace tb = quillbrook_core::time_blocks;
    sm::save_prefs({{"overhead_categories", {"Admin"}},
                    {"working_hours",
                     {{"start", "0:00"}, {"end", "24:00"}, {"days", {1, 2, 3, 4, 5, 6, 7}}}}});
    fake_->update([](desk::FakeState& s) { s.foreground = desk::NO_WINDOW; });
    real_save_ = true;
    struct Case {
        const char* label;
        const char* zone;
        LocalDateTime start_utc, end_utc;
        std::string away;    // the popup's body after "You were away "
        std::string saved;   // the entry the answer saved
        std::string logged;  // the popup's body once it is saved
    };
    const auto utc = [](int month, int day, int hour, int minute, int second = 0) {
        return LocalDateTime(2026, month, day, hour, minute, second);
    };
    const Case cases[] = {
        {"asleep from 01:55 summer time to 02:21 winter time", "Europe/Berlin", utc(10, 24, 23, 55),
         utc(10, 25, 1, 21),
         "1h 26m from 1:55 AM. The clocks went back, so the day's entries can hold 30m of it "
         "(1:54 AM \u2013 2:24 AM).",
         "2026-10-25 01:54-02:24 0.5", "30 minutes to Admin."},
        {"idle from 02:45 summer time to 02:10 winter time", "Europe/Berlin", utc(10, 25, 0, 45),
         utc(10, 25, 1, 10),
         "25m from 2:45 AM. The clocks went back, so the day's entries can hold 12m of it "
         "(2:00 AM \u2013 2:12 AM).",
         "2026-10-25 02:00-02:12 0.2", "12 minutes to Admin."},
        {"asleep from 00:50 EDT to 01:20 EST", "America/New_York", utc(11, 1, 4, 50),
         utc(11, 1, 6, 20),
         "1h 30m from 12:50 AM. The clocks went back, so the day's entries can hold 30m of it "
         "(12:48 AM \u2013 1:18 AM).",
         "2026-11-01 00:48-01:18 0.5", "30 minutes to Admin."},
        {"asleep across the spring jump", "Europe/Berlin", utc(3, 29, 0, 55), utc(3, 29, 1, 20),
         "24m (1:54 AM \u2013 3:18 AM).", "2026-03-29 01:54-03:18 0.4", "24 minutes to Admin."},
        {"a plain evening", "Europe/Berlin", utc(6, 3, 20, 6, 34), utc(6, 3, 20, 19, 34),
         "12m (10:06 PM \u2013 10:18 PM).", "2026-06-03 22:06-22:18 0.2", "12 minutes to Admin."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qb_test::TzScope tz(c.zone);
        const LocalInstant start = LocalInstant::from_utc(c.start_utc);
        const LocalInstant end = LocalInstant::from_utc(c.end_utc);
        const auto log = back_from(start, end, [this](perchbar::PopupEvents& e) {
            e.suggestion(1);
            // The confirmation's close comes 2.5 s after the answer, on the fake clock, however
            // long the popup's loop takes to get to the answer; the time-out never comes.
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                clock_.advance(0.1);
            }
        });
        EXPECT_EQ(body_, "You were away " + c.away + "\nWhat was it?");
        EXPECT_NE(std::find(log.begin(), log.end(), "body " + c.logged), log.end());
        std::vector<std::string> saved;
        for (const tb::TimeEntry& entry : tb::load_entries_for_date(end.local.date())) {
            saved.push_back(
                entry.start.date().isoformat() + " " + foundation::strftime(entry.start, "%H:%M-") +
                foundation::strftime(entry.end, "%H:%M ") +
                foundation::shown(foundation::round_half_even(entry.duration_hours(), 2)));
        }
        EXPECT_EQ(saved, std::vector<std::string>{c.saved});
        std::filesystem::remove(tb::LOG_DIR /
                                ("entries_" + end.local.date().isoformat() + ".json"));
    }

    // Unanswered, the absence whose return reads earlier than its start goes to the inbox as
    // the span the day's wall times hold.
    qb_test::TzScope tz("Europe/Berlin");
    asked_.clear();
    back_from(LocalInstant::from_utc(utc(10, 25, 0, 45)),
              LocalInstant::from_utc(utc(10, 25, 1, 10)), [this](perchbar::PopupEvents&) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  clock_.advance(121);
              });
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].start, LocalDateTime(2026, 10, 25, 2, 0));
    EXPECT_EQ(asked_[0].end, LocalDateTime(2026, 10, 25, 2, 10));
}

}  // namespace
