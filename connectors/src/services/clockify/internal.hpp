// What the Clockify unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <string>

#include "services/clockify/clockify.hpp"

namespace connectors::clockify {

// The instant of a local wall time as UTC text ("2024-01-15T08:00:00Z").
std::string _utc(const foundation::LocalDateTime& dt);

}  // namespace connectors::clockify
