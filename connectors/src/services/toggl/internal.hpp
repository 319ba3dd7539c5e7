// What the Toggl unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <string>
#include <vector>

#include "services/toggl/toggl.hpp"

namespace connectors::toggl {

// The instant of a local wall time as UTC text ("2024-01-15T08:00:00Z").
std::string _utc(const foundation::LocalDateTime& dt);

// The object rows of a listing reply: those under "data" when the key is there (even when it is
// null), else under "items", else the reply itself when it is a list.
std::vector<Json> _rows(const Json& answer);
// The elements of a listing reply of Toggl's own shape (where _rows takes its rows from; null,
// as Toggl writes a listing without rows, is an empty one); nullopt for a reply of another
// shape.
std::optional<std::vector<Json>> _page_rows(const Json& answer);

}  // namespace connectors::toggl
