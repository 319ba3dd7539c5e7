// The user's stops of recording.
#pragma once

#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// Every moment the user stopped recording, as the tray-status unit lists them; its failures
// pass through.
std::vector<LocalDateTime> stop_times();

}  // namespace lapsefinder
