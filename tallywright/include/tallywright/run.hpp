// The planner's entry: the switch, planning one day into its review inbox, and the pass over the
// past week, which skips the days unchanged since they were planned.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "quillbrook_core/calendar_integration.hpp"
#include "tallywright/constants.hpp"
#include "tallywright/meetings.hpp"

namespace tallywright {

using quillbrook_core::calendar_integration::CalendarProvider;

// Whether the planner runs: false only when the preference PREF holds the boolean false.
bool enabled();
// Stores the switch in the preferences (a locked read-modify-write). Throws
// screenshot_memory::PrefsNotSaved when it could not be stored.
void set_enabled(bool on);

// Plans the day and brings its review document in line: items saved entries now cover are
// superseded, the meetings are learned from, settled spans get their block states and records,
// the planner's own open items the plan no longer holds are withdrawn, the drafts and questions
// are posted, and the day is stamped with the key it had before planning began. The report is
// post's ({"added", "replaced", "refused"}, "short_gaps" when given) with "withdrawn" and
// "settled" added. Throws docketry::StoreError when the review document cannot be read or
// locked; other failures pass through.
Json run_day(const Date& date, const ProjectList& projects, const DayEvents& events = std::nullopt);

// One pass over the DAYS_BACK days before today (yesterday first): plans every day not before
// the fresh start that has an activity log and whose stored key differs from its key now, with
// the calendar's events for it. A day whose calendar could not be read is planned without
// meetings and left unstamped, so the next pass plans it again. A day whose review document
// cannot be read or locked is left for the next pass; any other failure ends the pass. Returns
// the days planned, in the order visited; nothing when the switch is off.
std::vector<Date> run_recent(const ProjectList& projects,
                             const std::optional<Date>& today = std::nullopt,
                             const CalendarProvider& calendar = {});

}  // namespace tallywright
