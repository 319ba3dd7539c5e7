// Fetching the service's lists when they are due.
#include "connectors/sync/refresh.hpp"

#include "connectors/secrets.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"

namespace connectors::sync {

bool _due(const std::string& stamp, const foundation::LocalDateTime& now,
          const foundation::Duration& every) {
    foundation::LocalDateTime fetched;
    try {
        fetched = foundation::LocalDateTime::fromisoformat(stamp);
    } catch (const std::exception&) {
        return true;  // never fetched, or a stamp nobody can read: fetch
    }
    return fetched <= now && now - fetched >= every;
}

void refresh_remote(base::Connector& connector, store::ConnectionState& state,
                    const std::optional<foundation::LocalDateTime>& now) {
    state.remote_projects = connector.list_projects();
    if (connector.traits().uses_activities) {
        state.remote_activities = connector.list_activities();
    }
    state.remote_fetched_at =
        now ? foundation::strftime(*now, "%Y-%m-%dT%H:%M:%S") : store::now_iso();
}

void _save_refreshed(const std::string& kind, base::Connector& connector) {
    if (!connector.credentials_changed) {
        return;
    }
    secrets::save_credentials(kind, connector.credentials);
    connector.credentials_changed = false;
}

}  // namespace connectors::sync
