// The minute thread (inbox badge, icon, tooltip, install while away, files that cannot be read)
// and the hourly draft loop (the two planners with the calendar, then the housekeeping rows),
// each step guarded on its own.
// A step's error is dropped without a word (the tray keeps no log of them); a failure that is no
// std::exception is a fault of the program and gets a line in the crash log. The loops go on.
#include <iostream>

#include "foundation/clock.hpp"
#include "foundation/text.hpp"
#include "inbox_reminder/inbox_reminder.hpp"
#include "internal.hpp"
#include "outside/auto_update.hpp"
#include "outside/housekeeping.hpp"
#include "outside/tray_status.hpp"
#include "outside/work_hours.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace perchbar {

namespace units = outside;

std::atomic<long long> _inbox_count{0};

namespace {

void log_fault(const std::string& step) {
    units::tray_status::log_crash_line("A failure of an unknown kind in the tray's " + step +
                                       " step; the loop goes on");
}

// Runs one step; true when it ended without a failure.
template <class Step>
bool guarded(const std::string& step, Step&& run) {
    try {
        run();
        return true;
    } catch (const std::exception&) {
        return false;  // dropped without a word
    } catch (...) {
        log_fault(step);
        return false;
    }
}

}  // namespace

void inbox_tick() {
    // On a failure the badge keeps its last count.
    guarded("inbox count", [] {
        const auto waiting = inbox_reminder::waiting(foundation::clock::today());
        const long long count =
            static_cast<long long>(waiting.size()) + quillbrook_core::notices::notice_count();
        _inbox_count.store(count);
    });
}

void _tell(Icon& icon, const std::string& notice) {
    std::cout << notice << std::endl;
    icon.notify(notice, "Quillbrook");
}

void _tell_unreadable_files(Icon& icon) {
    // Once per change of each file for the life of the tray.
    static quillbrook_core::notices::ToldOnce told;
    guarded("unreadable files", [&] {
        std::vector<std::string> sentences;
        for (const auto& file : told.untold()) {
            sentences.push_back(file.sentence);
        }
        // One notice, since a notice shown replaces the one before it; a line each on output.
        if (!sentences.empty()) {
            _tell(icon, foundation::text::join(sentences, "\n"));
        }
    });
}

void _tell_screenshots_default(Icon& icon) {
    guarded("screenshots default", [&] {
        if (quillbrook_core::screenshot_memory::take_screenshots_on_by_default()) {
            _tell(icon, screenshots_on_by_default());
        }
    });
}

void _minute_steps(Icon& icon) {
    const std::pair<const char*, std::function<void(Icon&)>> steps[] = {
        {"inbox count", [](Icon&) { inbox_tick(); }},
        {"tray state", refresh_tray_state},
        {"install while away", install_if_away},
        {"screenshots default", _tell_screenshots_default},
        {"unreadable files", _tell_unreadable_files}};
    for (const auto& step : steps) {
        guarded(step.first, [&] { step.second(icon); });
    }
}

void refresh_tooltip(bool resumed, Icon& icon) {
    if (resumed) {
        foundation::clock::sleep(5);
        guarded("start notice", [&] { icon.notify(RESUMED_NOTICE, "Quillbrook"); });
    }
    // Screenshots that a data folder in use turned on, and preferences that cannot be read, are
    // told at once, not a minute into the run.
    _tell_screenshots_default(icon);
    _tell_unreadable_files(icon);
    for (;;) {
        foundation::clock::sleep(60);
        _minute_steps(icon);
    }
}

std::optional<std::vector<CalendarEvent>> _calendar_for(const Date& date) {
    const Links l = links();
    if (!require(l.calendar_signed_in, "calendar")()) {
        return std::nullopt;
    }
    DayEvents day = require(l.load_calendar_events_with_status, "calendar")(date);
    if (day.error && !day.error->empty()) {
        return std::nullopt;
    }
    return std::move(day.events);
}

std::vector<DraftJob> draft_jobs() {
    namespace pd = quillbrook_core::project_data;
    const CalendarProvider calendar = _calendar_for;
    return {
        {"tallywright",
         [calendar] {
             const ProjectList projects = pd::load_projects();
             require(links().tallywright_run_recent, "tallywright")(projects, calendar);
         }},
        {"lapsefinder",
         [calendar] {
             const ProjectList projects = pd::load_projects();
             require(links().lapsefinder_run_recent, "lapsefinder")(projects, calendar);
         }},
        {"work_hours", [] { units::work_hours::retire_outside(); }},
        {"fresh_start", [] { units::fresh_start::retire(); }},
        {"screenshots", [] { quillbrook_core::screenshot_memory::expire_screenshots(); }},
        {"temp_cleanup", [] { units::temp_cleanup::clean(); }},
        {"firm_admin",
         [] {
             units::firm_admin::check_in();
             units::firm_admin::admin_notices();
         }},
        {"auto_update",
         [] {
             units::auto_update::tick();
             units::install_move::refresh_notices();
         }},
        {"ai_onboarding", [] { units::ai_onboarding::check_missed(); }},
        {"experience_report", [] { units::experience_report::remind(pd::load_projects()); }},
        {"error_reports", [] { units::error_reports::tick(); }},
    };
}

std::vector<std::string> _run_jobs(const std::vector<DraftJob>& jobs) {
    std::vector<std::string> failed;
    for (const DraftJob& job : jobs) {
        if (!guarded(job.name, job.run)) {
            failed.push_back(job.name);
        }
    }
    return failed;
}

void draft_loop() {
    guarded("learned answers", [] { quillbrook_core::learned_answers::get_learned_answers(); });
    foundation::clock::sleep(DRAFTS_FIRST_DELAY);
    for (;;) {
        _run_jobs(draft_jobs());
        foundation::clock::sleep(DRAFTS_EVERY);
    }
}

}  // namespace perchbar
