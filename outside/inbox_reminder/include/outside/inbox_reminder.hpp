// The inbox items still waiting for the user, as the tray's badge counts them.
#pragma once

#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace outside::inbox_reminder {

// The day's proposed drafts and open questions, in the review document's order. Throws
// docketry::StoreError when the day's review document cannot be read.
std::vector<foundation::Json> waiting(const foundation::Date& date);

}  // namespace outside::inbox_reminder
