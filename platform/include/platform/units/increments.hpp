// The firm's time increments as other units see them: the slot length of the time grid.
#pragma once

namespace platform::units::increments {

// The slot length of the time grid in whole minutes (always positive), as the time blocks
// read it.
int slot();

}  // namespace platform::units::increments
