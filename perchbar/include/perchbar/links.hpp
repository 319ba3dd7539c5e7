// The calls the tray makes into other units and into the system, in one replaceable set: the
// program runs with the real ones, tests replace single members. A member that is empty stands
// for a unit that is missing: the call that reaches it fails with UnitMissing, and only that call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "perchbar/services.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace perchbar {

using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using foundation::LocalInstant;
using quillbrook_core::calendar_integration::CalendarEvent;
using quillbrook_core::calendar_integration::CalendarProvider;
using quillbrook_core::calendar_integration::DayEvents;
using quillbrook_core::project_data::ProjectList;
using Meeting = std::optional<CalendarEvent>;

class UnitMissing : public std::runtime_error {
  public:
    explicit UnitMissing(const std::string& unit)
        : std::runtime_error("The " + unit + " unit is not available.") {}
};

struct Links {
    // The two planners' passes over the recent days (results ignored).
    std::function<void(const ProjectList& projects, const CalendarProvider& calendar)>
        tallywright_run_recent;
    std::function<void(const ProjectList& projects, const CalendarProvider& calendar)>
        lapsefinder_run_recent;
    // The planner's display name of a process image name.
    std::function<std::string(std::string_view app)> app_name;

    // The away-time choices: suggestion records ("label" and what save reads), saving one,
    // settling the span as not work, and asking about it in the inbox.
    std::function<std::vector<Json>(const LocalDateTime& start, const LocalDateTime& end,
                                    const Meeting& meeting)>
        choices;
    std::function<Duration(const LocalDateTime& start, const LocalDateTime& end, const Json& choice,
                           const Meeting& meeting)>
        save;
    std::function<void(const LocalDateTime& start, const Meeting& meeting)> not_work;
    std::function<std::optional<std::string>(const LocalDateTime& start, const LocalDateTime& end,
                                             const Meeting& meeting)>
        ask_in_inbox;
    // The span on the day's time slots that saving an answer for the stretch, or asking about
    // it in the inbox, writes.
    std::function<std::pair<LocalDateTime, LocalDateTime>(const LocalDateTime& start,
                                                          const LocalDateTime& end)>
        saved_span;

    // The calendar as the core gives it.
    std::function<bool()> calendar_signed_in;
    std::function<DayEvents(const Date& date)> load_calendar_events_with_status;
    // Seconds since the last input.
    std::function<double()> get_idle_seconds;

    // A one-shot timer: runs the action after the delay on a background thread of its own.
    std::function<void(double delay_s, std::function<void()> action)> schedule;
    // Starts a background thread; throws std::system_error when it cannot.
    std::function<void(std::function<void()> body)> start_thread;

    // The system: starting a program with an argument list, opening a folder, the modal box.
    std::function<std::optional<pid_t>(const std::vector<std::string>& argv)> start_program;
    std::function<bool(const std::filesystem::path& folder)> open_folder;
    std::function<void(const std::string& title, const std::string& text)> information_box;
    // The away popup's window.
    PopupViewFactory make_popup_view;
};

// The links in force (a copy, so a replacement meanwhile never changes a call under way).
Links links();
// Replaces them all and returns the previous set.
Links set_links(Links replacement);
// The real links: the units this build has, the system's services, no window toolkit.
Links default_links();

// Replaces some links for the life of the object.
class ScopedLinks {
  public:
    explicit ScopedLinks(const std::function<void(Links&)>& change);
    ~ScopedLinks();
    ScopedLinks(const ScopedLinks&) = delete;
    ScopedLinks& operator=(const ScopedLinks&) = delete;

  private:
    Links previous_;
};

}  // namespace perchbar

namespace perchbar {

// The link itself, or UnitMissing naming the unit when it is empty.
template <class F>
const F& require(const F& link, const char* unit) {
    if (!link) {
        throw UnitMissing(unit);
    }
    return link;
}

}  // namespace perchbar
