// The outcome of one sync pass and the rules by which a pass writes what happened into the
// connection's state: a ledger record for an entry the service took, a problem record for one
// the plan held back or the service refused, and a restore record for one the service holds
// locked. The rules change the state and the result in memory only.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "foundation/json.hpp"

namespace connectors::sync {

using foundation::Json;

// The outcome of one pass. Every result has lists of its own.
struct SyncResult {
    int sent = 0;      // created at the service
    int updated = 0;   // changed there, or created again where it was gone
    int deleted = 0;   // deleted there, or handed to the user to delete by hand
    int problems = 0;  // problem records the connection holds at the end
    int waiting = 0;   // operations left unsent because the pass stopped early
    bool auth_failed = false;
    std::string error{};
    std::vector<std::string> notes{};
    // {"entry_id", "date", "sent", "deleted", "reason"}: entries to put back locally.
    std::vector<Json> restore{};
    std::vector<std::string> put_back{};
    // {"entry_id", "date"}: entries to mark removed again locally.
    std::vector<Json> remove_again{};
    std::vector<std::string> their_changes{};

    // "<label>: reconnect needed" after a failed sign-in; else "<label>: " and the parts
    // "<sent + updated> sent[, <deleted> removed]", "<problems> need attention", "<waiting>
    // waiting" that are not zero, or "up to date".
    std::string summary(std::string_view label) const;

    bool operator==(const SyncResult&) const = default;
};

}  // namespace connectors::sync
