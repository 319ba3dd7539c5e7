// What the Paymo unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/paymo/paymo.hpp"

namespace connectors::paymo {

// The instant of a local wall time as UTC text ("2024-01-15T08:00:00Z").
std::string _utc(const foundation::LocalDateTime& dt);

// The object rows of a reply: those of its member under key when it is an object, else of the
// reply itself when it is a list.
std::vector<Json> _rows(const Json& answer, std::string_view key);

}  // namespace connectors::paymo
