// One day's plan: drafts from confident runs and learned meeting answers, questions about
// meetings and uncovered stretches, and time settled as not work without asking.
#pragma once

#include <vector>

#include "tallywright/constants.hpp"
#include "tallywright/meetings.hpp"

namespace tallywright {

// Reads the day's blocks, entries, categories, learned answers, undone settlements and the ask
// level, and plans the day in four steps: drafts from suggestion runs, meetings, windows the
// user called not work, then stretches of the uncovered time left (short tails settled, the
// rest asked about). Writes nothing. Failures other than an unreadable review document pass
// through.
DayPlan plan_day(const Date& date, const ProjectList& projects,
                 const DayEvents& events = std::nullopt);

}  // namespace tallywright
