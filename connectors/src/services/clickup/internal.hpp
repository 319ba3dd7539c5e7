// What the ClickUp unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <cstdint>

#include "services/clickup/clickup.hpp"

namespace connectors::clickup {

// Milliseconds since 1970-01-01 UTC of a local wall time.
std::int64_t _ms(const foundation::LocalDateTime& dt);

}  // namespace connectors::clickup
