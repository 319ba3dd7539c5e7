// The finder's hourly pass over today and the seven days before it: each day whose inputs
// changed (today always) is planned again, its inbox brought in step and stamped with its key.
#pragma once

#include <optional>
#include <vector>

#include "lapsefinder/plan.hpp"
#include "lapsefinder/power_events.hpp"

namespace lapsefinder {

// One pass: the power events of the whole window (from read when given, else this machine's),
// then for each day from today - DAYS_BACK to today that is not before the fresh start, has a
// readable review document and is today or changed since it was last stamped: plans it,
// withdraws the finder's open items without entries the plan no longer asks, posts the plan and
// stamps the day. A day whose planning fails is noted in the finder's log and left unstamped,
// and the pass goes on with the next day. The usual-hours cache is saved at the end. Returns
// the days on which an item was added or withdrawn, oldest first; nothing when the power events
// cannot be read.
std::vector<Date> run_recent(const ProjectList& projects,
                             const std::optional<LocalDateTime>& now = std::nullopt,
                             const CalendarProvider& calendar = {}, const EventReader& read = {});

}  // namespace lapsefinder
