// The inbox items still waiting for the user, as the tray's badge counts them.
#pragma once

#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace inbox_reminder {

// The proposed drafts and open questions of the date and of the days before it that the
// planner and the gap finder post to (the week before), oldest day first, each day in its
// review document's order. Throws docketry::StoreError when one of those days' review
// documents cannot be read.
std::vector<foundation::Json> waiting(const foundation::Date& date);

}  // namespace inbox_reminder
