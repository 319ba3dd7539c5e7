// The activity log of the hour around lunch as the recorder writes it: a budget, then a drawing
// until the user gets up at 11:59:58; the drawing stays in front and the recorder goes on
// writing it as active, its idle seconds rising, until they reach the 12-minute threshold at
// 12:12:07; idle samples follow until the user is back at 12:29:37 and reads mail until
// 12:47:07. One sample every 30 seconds, at 7 and 37 seconds past the minute.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace qb_test {

struct RecordedWindow {
    std::string app;
    std::string title;
};

inline const RecordedWindow LUNCH_DAY_BUDGET{"EXCEL.EXE", "2417 Budget.xlsx - Excel"};
inline const RecordedWindow LUNCH_DAY_PLAN{"acad.exe", "2301 Site Plan.dwg - AutoCAD"};
inline const RecordedWindow LUNCH_DAY_MAIL{"OUTLOOK.EXE", "Inbox - Outlook"};

// One sample of the day: what the recorder saw and the seconds since the last input.
struct RecordedSample {
    foundation::LocalDateTime at;
    double idle_seconds;
    const RecordedWindow* window;  // none for an idle sample
};

struct RecordedDay {
    std::vector<RecordedSample> script;
    foundation::Json samples = foundation::Json::array();  // the activity log
    foundation::LocalDateTime left_at;  // the last input before lunch: the absence's start
    foundation::LocalDateTime back_at;  // the sample that found the user back
};

inline RecordedDay lunch_day(const foundation::Date& date) {
    using foundation::Duration;
    using foundation::LocalDateTime;
    const auto at = [&](int hour, int minute, int second) {
        return LocalDateTime::combine(date, foundation::Time(hour, minute, second));
    };
    RecordedDay day;
    day.left_at = at(11, 59, 58);
    day.back_at = at(12, 29, 37);
    const LocalDateTime first = at(11, 24, 7);
    const LocalDateTime last = at(12, 47, 7);
    int k = 0;
    for (LocalDateTime t = first; t <= last; t += Duration::from_seconds(30), ++k) {
        const double jitter = k % 3;  // the last key press or mouse move, shortly before
        if (t < at(11, 36, 0)) {
            day.script.push_back({t, jitter, &LUNCH_DAY_BUDGET});
        } else if (t < day.left_at) {
            day.script.push_back({t, jitter, &LUNCH_DAY_PLAN});
        } else if (t < day.back_at) {
            const double idle = (t - day.left_at).total_seconds();
            day.script.push_back({t, idle, idle < 720 ? &LUNCH_DAY_PLAN : nullptr});
        } else {
            day.script.push_back({t, t == day.back_at ? 2 : jitter, &LUNCH_DAY_MAIL});
        }
    }
    for (const RecordedSample& s : day.script) {
        const std::string stamp = s.at.isoformat();
        const auto idle = static_cast<std::int64_t>(s.idle_seconds);
        if (s.window) {
            day.samples.push_back({{"timestamp", stamp},
                                   {"type", "active"},
                                   {"idle_seconds", idle},
                                   {"app", s.window->app},
                                   {"title", s.window->title},
                                   {"file_path", ""}});
        } else {
            day.samples.push_back({{"timestamp", stamp},
                                   {"type", "idle"},
                                   {"idle_seconds", idle},
                                   {"app", nullptr},
                                   {"title", nullptr}});
        }
    }
    return day;
}

}  // namespace qb_test
