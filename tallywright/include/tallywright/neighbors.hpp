// The clock text of a minute of the planned day.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tallywright/constants.hpp"

namespace tallywright {

// The clock text the user reads for a minute counted from the planned day's midnight, exactly
// as the outside clock-text unit writes it; its failures pass through.
std::string _clock(int minutes);

}  // namespace tallywright
