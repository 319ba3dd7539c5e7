// The links in force and the real ones.
#include "perchbar/links.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "foundation/clock.hpp"
#include "lapsefinder/run.hpp"
#include "platform/launch.hpp"
#include "quillbrook_core/tracker.hpp"
#include "tallywright/notes.hpp"
#include "tallywright/run.hpp"
#include "yonderpick/yonderpick.hpp"

namespace perchbar {

namespace {

std::mutex& links_mutex() {
    static std::mutex mutex;
    return mutex;
}

Links& installed() {
    static Links current = default_links();
    return current;
}

// A background thread whose failure ends only itself.
void detached(std::function<void()> body) {
    std::thread([body = std::move(body)] {
        try {
            body();
        } catch (...) {
        }
    }).detach();
}

}  // namespace

Links default_links() {
    namespace ci = quillbrook_core::calendar_integration;
    Links l;
    l.tallywright_run_recent = [](const ProjectList& projects, const CalendarProvider& calendar) {
        tallywright::run_recent(projects, std::nullopt, calendar);
    };
    l.lapsefinder_run_recent = [](const ProjectList& projects, const CalendarProvider& calendar) {
        lapsefinder::run_recent(projects, std::nullopt, calendar);
    };
    l.app_name = [](std::string_view app) { return tallywright::app_name(app); };
    l.choices = [](const LocalDateTime& start, const LocalDateTime& end, const Meeting& meeting) {
        return yonderpick::choices(start, end, meeting);
    };
    l.save = [](const LocalDateTime& start, const LocalDateTime& end, const Json& choice,
                const Meeting& meeting) { return yonderpick::save(start, end, choice, meeting); };
    l.not_work = [](const LocalDateTime& start, const Meeting& meeting) {
        yonderpick::not_work(start, meeting);
    };
    l.ask_in_inbox = [](const LocalDateTime& start, const LocalDateTime& end,
                        const Meeting& meeting) {
        return yonderpick::ask_in_inbox(start, end, meeting);
    };
    l.saved_span = [](const LocalDateTime& start, const LocalDateTime& end) {
        return yonderpick::saved_span(start, end);
    };
    l.calendar_signed_in = [] { return ci::is_signed_in(); };
    l.load_calendar_events_with_status = [](const Date& date) {
        return ci::load_calendar_events_with_status(date);
    };
    l.get_idle_seconds = [] { return quillbrook_core::tracker::get_idle_seconds(); };
    l.schedule = [](double delay_s, std::function<void()> action) {
        detached([delay_s, action = std::move(action)] {
            foundation::clock::sleep(delay_s);
            action();
        });
    };
    l.start_thread = detached;
    l.start_program = [](const std::vector<std::string>& argv) {
        return platform::launch::start_program(argv);
    };
    l.open_folder = [](const std::filesystem::path& folder) {
        return platform::launch::open_with_desktop(folder.string());
    };
    return l;
}

Links links() {
    std::lock_guard lock(links_mutex());
    return installed();
}

Links set_links(Links replacement) {
    std::lock_guard lock(links_mutex());
    return std::exchange(installed(), std::move(replacement));
}

ScopedLinks::ScopedLinks(const std::function<void(Links&)>& change) {
    Links changed = links();
    change(changed);
    previous_ = set_links(std::move(changed));
}

ScopedLinks::~ScopedLinks() {
    set_links(std::move(previous_));
}

}  // namespace perchbar
