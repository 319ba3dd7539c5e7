// The firm's time increments as other units see them: the slot length of the time grid.
#pragma once

#include <utility>

#include "foundation/time.hpp"

namespace outside::increments {

// The slot length of the time grid in whole minutes (always positive), as the time blocks
// read it.
int slot();

// Start and end each moved to the nearest boundary of a grid of slot_minutes from its date's
// midnight (an exact half to the even boundary); an end may move to the next midnight. The two
// may come out equal. A slot of less than one minute is taken as one.
std::pair<foundation::LocalDateTime, foundation::LocalDateTime> snap_times(
    const foundation::LocalDateTime& start, const foundation::LocalDateTime& end, int slot_minutes);

}  // namespace outside::increments
