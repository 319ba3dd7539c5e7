// The outcome of one sync pass and the rules by which a pass writes what happened into the
// connection's state: a ledger record for an entry the service took, a problem record for one
// the plan held back or the service refused, and a restore record for one the service holds
// locked. The rules change the state and the result in memory only.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "foundation/json.hpp"

namespace connectors::sync {

using foundation::Json;

// The outcome of one pass. Every result has lists of its own.
struct SyncResult {
    int sent = 0;       // created at the service
    int updated = 0;    // changed there, or created again where it was gone
    int deleted = 0;    // deleted there, or handed to the user to delete by hand
    int problems = 0;   // problem records the connection holds at the end
    int waiting = 0;    // operations left unsent because the pass stopped early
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

// The sentence of a restore for a lock code ("invoiced", "changed"; anything else reads as
// "changed"), with the service's label in it.
std::string _lock_reason(std::string_view code, std::string_view label);

// The problem record of a planned problem: {"date", "reason", "at", ["code"], ["project"]}.
Json _problem(const Op& o);

// Stores the ledger record of an entry the service took under remote_id, replacing any earlier
// one whole, and drops the entry's problem record. Throws std::invalid_argument for an
// operation without its entry.
void _record(ConnectionState& state, const Op& o, const std::string& remote_id);

// Stores the refusal as the entry's problem record ({"date", "code": "refused", "reason":
// "<label> refused it: <message>", "at"}) and keeps it past this pass (live).
void _refused(ConnectionState& state, const base::Connector& connector, const Op& o,
              const base::ConnectorError& e, std::set<std::string>& live);

// The service holds the entry locked: with a sent copy in its ledger record, a restore record
// (the service's sentence as its reason) and the problem record dropped; without one, refused.
void _locked(ConnectionState& state, const base::Connector& connector, const Op& o,
             const base::ConnectorError& e, std::set<std::string>& live, SyncResult& res);

}  // namespace connectors::sync
