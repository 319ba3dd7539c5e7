// What the BigTime unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "services/bigtime/bigtime.hpp"

namespace connectors::bigtime {

// The first of the fields (names compared without regard to case; of keys that differ only in
// case the later wins) whose value is neither null nor the empty text; nullopt when none is, or
// when the row is no object.
std::optional<foundation::Json> _get(const foundation::Json& row,
                                     std::initializer_list<std::string_view> names);

}  // namespace connectors::bigtime
