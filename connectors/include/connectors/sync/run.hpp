// Carrying out a plan against a connector: the planned problems recorded, creates and updates
// in two grouped calls for a connector that takes groups, then one operation at a time, every
// outcome recorded in the state; a refused sign-in, an unreachable service or a rate limit
// stops the sending and counts the rest as waiting.
#pragma once

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "connectors/sync/result.hpp"

namespace connectors::sync {

// Saves the pass's state; called after each operation sent and once after the grouped calls.
// A checkpoint that throws does not stop the run, but for ConnectionGone.
using Checkpoint = std::function<void()>;

// The stop of a pass whose connection was removed, or removed and set up again, since the pass
// loaded it, thrown by its checkpoint or intend once it finds so. Every step passes it on as it
// is; the run ends there: nothing more goes out, what is left counts as waiting, and the run
// writes no sentence of its own for it (the pass tells what became of the connection).
class ConnectionGone : public std::runtime_error {
  public:
    ConnectionGone() : std::runtime_error("the connection was removed") {}
};

// Where a create whose answer was lost can be looked up (Traits::can_find_created), the intents
// of this many creates sent one at a time are handed to intend together, before the first of
// them goes out: one flush for them all, and a kill leaves at most this many to look up.
inline constexpr int CREATES_PER_FLUSH = 25;

// Carries out the plan: restores and removals again go to the result for the pass to do,
// problems become problem records, the rest is sent and recorded. Sets the result's counts,
// the state's last_sync and last_summary, and keeps only the problem records of this run.
// Every create (one or a group) is first written into the state's intents and handed to
// intend, which keeps them where a later pass finds them; a create goes out only after intend
// returned (one that throws stops the sending, as an unreachable service does). Where lost
// creates can be looked up, the next CREATES_PER_FLUSH creates go to intend together; where
// they cannot, each alone; intend is called again before each create of such a group, with
// nothing new to write, so that a pass whose connection went meanwhile stops before that create.
// An answer records the entry and drops its intent; a failure that
// made nothing for sure drops it; one that may have made the record (base::outcome_unknown)
// keeps it; the intents of creates that never went out (the sending stopped first) are dropped.
// A ConnectionGone from the checkpoint or intend ends the run before anything more goes out.
// Saves nothing itself but through the checkpoint and intend.
SyncResult run(base::Connector& connector, ConnectionState& state, const std::vector<Op>& ops,
               const Checkpoint& checkpoint = {}, const Checkpoint& intend = {});

}  // namespace connectors::sync
