// The activity log of the hour around lunch as the recorder writes it: a budget, then a drawing
// until the user gets up at 11:59:58; the drawing stays in front and the recorder goes on
// writing it as active, its idle seconds rising, until they reach the 12-minute threshold at
// 12:12:07; idle samples follow until the user is back at 12:29:37 and reads mail until
// 12:47:07. One sample every 30 seconds, at 7 and 37 seconds past the minute.
//
// return_day: the drawing until the user gets up at 11:59:58, away over lunch, then the budget
// from the given return until 14:00; samples on the minute and the half minute, so that a
// return at 12:45 gives the budget exactly half of the 12:42 slot.
#pragma once

#include <cstdint>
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

// The activity log the recorder writes for the script.
inline foundation::Json samples_of(const std::vector<RecordedSample>& script) {
    foundation::Json samples = foundation::Json::array();
    for (const RecordedSample& s : script) {
        const std::string stamp = s.at.isoformat();
        const auto idle = static_cast<std::int64_t>(s.idle_seconds);
        if (s.window) {
            samples.push_back({{"timestamp", stamp},
                               {"type", "active"},
                               {"idle_seconds", idle},
                               {"app", s.window->app},
                               {"title", s.window->title},
                               {"file_path", ""}});
        } else {
            samples.push_back({{"timestamp", stamp},
                               {"type", "idle"},
                               {"idle_seconds", idle},
                               {"app", nullptr},
                               {"title", nullptr}});
        }
    }
    return samples;
}

// A window in front until a time.
struct Spell {
    foundation::LocalDateTime until;
    const RecordedWindow* window;
};

// One sample every 30 seconds from first to last: the spells' windows in turn until the user
// gets up at left_at; the last of them stays in front and is written as active, its idle seconds
// rising, until they reach the 12-minute threshold; idle samples until back_at, and `after` from
// then on.
inline RecordedDay away_over_lunch(const foundation::LocalDateTime& first,
                                   const foundation::LocalDateTime& last,
                                   const std::vector<Spell>& spells,
                                   const foundation::LocalDateTime& left_at,
                                   const foundation::LocalDateTime& back_at,
                                   const RecordedWindow& after) {
    RecordedDay day;
    day.left_at = left_at;
    day.back_at = back_at;
    int k = 0;
    for (foundation::LocalDateTime t = first; t <= last;
         t += foundation::Duration::from_seconds(30), ++k) {
        const double jitter = k % 3;  // the last key press or mouse move, shortly before
        if (t < left_at) {
            auto spell = spells.begin();
            while (spell->until <= t) {
                ++spell;
            }
            day.script.push_back({t, jitter, spell->window});
        } else if (t < back_at) {
            const double idle = (t - left_at).total_seconds();
            day.script.push_back({t, idle, idle < 720 ? spells.back().window : nullptr});
        } else {
            day.script.push_back({t, t == back_at ? 2 : jitter, &after});
        }
    }
    day.samples = samples_of(day.script);
    return day;
}

inline RecordedDay lunch_day(const foundation::Date& date) {
    const auto at = [&](int hour, int minute, int second) {
        return foundation::LocalDateTime::combine(date, foundation::Time(hour, minute, second));
    };
    return away_over_lunch(at(11, 24, 7), at(12, 47, 7),
                           {{at(11, 36, 0), &LUNCH_DAY_BUDGET}, {at(11, 59, 58), &LUNCH_DAY_PLAN}},
                           at(11, 59, 58), at(12, 29, 37), LUNCH_DAY_MAIL);
}

inline RecordedDay return_day(const foundation::Date& date, const foundation::Time& back) {
    const auto at = [&](int hour, int minute, int second) {
        return foundation::LocalDateTime::combine(date, foundation::Time(hour, minute, second));
    };
    return away_over_lunch(at(11, 0, 0), at(13, 59, 30), {{at(11, 59, 58), &LUNCH_DAY_PLAN}},
                           at(11, 59, 58), foundation::LocalDateTime::combine(date, back),
                           LUNCH_DAY_BUDGET);
}

}  // namespace qb_test
