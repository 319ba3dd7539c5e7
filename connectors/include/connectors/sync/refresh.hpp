// The service's project and activity lists as a connection keeps them: when a fetch is due,
// the fetch itself, and the credentials a connector renewed while it was called.
#pragma once

#include <optional>
#include <string>

#include "connectors/base/connector.hpp"
#include "connectors/store.hpp"
#include "foundation/time.hpp"

namespace connectors::sync {

// A pass never looks further back than this many days before its last day.
inline constexpr int LOOKBACK_DAYS = 62;
// The default interval between two fetches of the service's lists.
inline const foundation::Duration REFRESH_EVERY = foundation::Duration::from_hours(20);
// The longest interval while the connection adds the service's new projects on its own.
inline const foundation::Duration AUTO_ADD_REFRESH = foundation::Duration::from_hours(1);
// The age from which a pass fetches once more when its plan finds unlinked projects or
// entries without a task.
inline const foundation::Duration RETRY_REFRESH_AFTER = foundation::Duration::from_minutes(5);

// Fetches the service's projects (and its activities, for a connector that uses them) into the
// state, then the fetch time (now, else the clock's) to the second. Throws the connector's
// ConnectorError; the lists fetched before it stay.
void refresh_remote(base::Connector& connector, store::ConnectionState& state,
                    const std::optional<foundation::LocalDateTime>& now = std::nullopt);

}  // namespace connectors::sync
