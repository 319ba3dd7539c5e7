// Reading back what was sent to a service that gives its entries back: per sent entry of the
// days being synced, whether the service removed it, changed it (with its version) or put it
// on an invoice. Only reports; changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"

namespace connectors::sync {

// The kinds of a change at the service.
inline constexpr const char* REMOVED = "removed";
inline constexpr const char* CHANGED = "changed";
inline constexpr const char* INVOICED = "invoiced";

// One sent entry that needs attention: kind, the local entry id, and for "changed" the entry
// as the service holds it (an overhead entry's note without its category where the category
// travels in the note).
struct Change {
    std::string kind;
    std::string entry_id;
    std::optional<base::RemoteEntry> remote{};

    bool operator==(const Change&) const = default;
};

// What a read-back found, and why it was partial when it was (its connector's partial_read):
// then an entry the service did not answer for is not reported removed.
struct ReadBack {
    std::vector<Change> changes;
    std::string partial;
};

// Asks the service once for the sent entries of the days of entries_by_date (ledger records
// with a remote id, not removed) and compares each with what was sent: the date, the minutes
// (half to even, at least 1), the note as the service keeps notes, the project, the task and
// the activity. Billed and otherwise the same: "invoiced", unless locked as invoiced already.
// Throws what read_entries throws.
ReadBack read_back(base::Connector& connector, const store::ConnectionState& state,
                   const EntriesByDate& entries_by_date);

}  // namespace connectors::sync
