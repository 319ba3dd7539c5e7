// Fetching the service's lists when they are due.
#include "connectors/sync/refresh.hpp"

#include <unordered_set>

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

namespace {

// What a partial listing lacks is not gone at the service: the rows known before stay, after
// the fresh ones, so that nothing is unlinked or archived for it.
template <typename Row>
void keep_unlisted(std::vector<Row>& fresh, const std::vector<Row>& known) {
    std::unordered_set<std::string> listed;
    for (const Row& row : fresh) {
        listed.insert(row.id);
    }
    for (const Row& row : known) {
        if (!listed.contains(row.id)) {
            fresh.push_back(row);
        }
    }
}

}  // namespace

void refresh_remote(base::Connector& connector, store::ConnectionState& state,
                    const std::optional<foundation::LocalDateTime>& now) {
    std::vector<base::RemoteProject> projects = connector.list_projects();
    bool whole = connector.partial_listing.empty();
    if (!whole) {
        keep_unlisted(projects, state.remote_projects);
    }
    state.remote_projects = std::move(projects);
    if (connector.traits().uses_activities) {
        std::vector<base::RemoteTask> activities = connector.list_activities();
        if (!connector.partial_listing.empty()) {
            keep_unlisted(activities, state.remote_activities);
            whole = false;
        }
        state.remote_activities = std::move(activities);
    }
    // A partial fetch is not the fetch that was due: the next pass fetches again.
    if (whole) {
        state.remote_fetched_at =
            now ? foundation::strftime(*now, "%Y-%m-%dT%H:%M:%S") : store::now_iso();
    }
}

void _save_refreshed(const std::string& kind, base::Connector& connector) {
    if (connector.credentials_changed) {
        connector.store_credentials(kind);
    }
}

}  // namespace connectors::sync
