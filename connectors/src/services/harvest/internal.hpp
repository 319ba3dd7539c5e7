// What the Harvest unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <string>

#include "services/harvest/harvest.hpp"

namespace connectors::harvest {

// The time of day on a 12-hour clock, as Harvest writes it: "9:05am", "12:00pm".
std::string _clock(const foundation::LocalDateTime& when);

}  // namespace connectors::harvest
