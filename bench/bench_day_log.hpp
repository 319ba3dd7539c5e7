// A working day's activity log as the recorder writes it, one sample every 30 s, for the
// benchmarks that start from recorded days: drawings, spreadsheets and documents of a few
// projects (the window changing every few minutes), mail glanced at between them, idle spells
// and a lunch.
#pragma once

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace bench {

// The firm's project list: count projects numbered from 24100 on.
inline std::vector<quillbrook_core::project_data::Project> numbered_projects(int count) {
    std::vector<quillbrook_core::project_data::Project> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(
            {.number = numbered("24", 100 + i), .name = numbered("Riverside Library phase ", i)});
    }
    return out;
}

struct DayShape {
    foundation::LocalDateTime first;  // the first sample
    int samples;
    int lunch_from;  // minutes after the first sample
    int lunch_to;
    int task_minutes;            // how long one window stays in front
    int task_offset;             // shifts which window comes when, so that days differ
    int projects;                // how many project numbers the windows name, from 24100 on
    bool browser_pages = false;  // browser windows show web pages rather than drawings
};

inline foundation::Json working_day_log(const DayShape& shape) {
    using foundation::Json;
    static const char* const apps[] = {"ACAD.EXE", "EXCEL.EXE", "chrome.exe", "WINWORD.EXE"};
    Json log = Json::array();
    for (int i = 0; i < shape.samples; ++i) {
        const foundation::LocalDateTime t =
            shape.first + foundation::Duration::from_seconds(30 * i);
        const int minute = i / 2;
        if ((minute >= shape.lunch_from && minute < shape.lunch_to) || i % 97 < 5) {
            log.push_back({{"timestamp", t.isoformat()},
                           {"type", "idle"},
                           {"idle_seconds", 900},
                           {"app", nullptr},
                           {"title", nullptr}});
            continue;
        }
        if (i % 23 == 0) {
            log.push_back({{"timestamp", t.isoformat()},
                           {"type", "active"},
                           {"idle_seconds", 2},
                           {"app", "OUTLOOK.EXE"},
                           {"title", numbered("RE: coordination item ", i % 7) + " - Outlook"},
                           {"file_path", ""}});
            continue;
        }
        const int task = minute / shape.task_minutes + shape.task_offset;
        const std::string app = apps[task % 4];
        if (shape.browser_pages && app == "chrome.exe") {
            log.push_back(
                {{"timestamp", t.isoformat()},
                 {"type", "active"},
                 {"idle_seconds", i % 40},
                 {"app", app},
                 {"title", numbered("Supplier catalogue ", task % 5) + " - Google Chrome"},
                 {"file_path", ""}});
            continue;
        }
        const std::string number = numbered("24", 100 + task % shape.projects);
        const std::string document = numbered(number + " sheet A", task % 9);
        log.push_back({{"timestamp", t.isoformat()},
                       {"type", "active"},
                       {"idle_seconds", i % 40},
                       {"app", app},
                       {"title", document + ".dwg - " + app},
                       {"file_path", "C:\\Jobs\\" + number + "\\" + document + ".dwg"}});
    }
    return log;
}

}  // namespace bench
