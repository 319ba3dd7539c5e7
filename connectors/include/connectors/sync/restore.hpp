// Putting back, from the copy last sent, the entries the user edited or deleted locally while
// the service holds them locked.
#pragma once

#include <vector>

#include "connectors/sync/apply.hpp"
#include "connectors/sync/result.hpp"

namespace connectors::sync {

// Writes the sent version of each restore record of res back into its day, one save per day
// (in the order the days first occur), keeping every other entry of the day; then adds one
// sentence per record to res.put_back ("Put back P1 Smith on Mon Mar 3: <reason>", "Restored"
// for a deleted one). A day that cannot be read or written is skipped without a sentence.
// save_entries, when none, is save_entries_for_date.
void restore_locked(SyncResult& res, const std::vector<Project>& projects,
                    const LoadEntries& load_entries, const SaveEntries& save_entries = nullptr);

}  // namespace connectors::sync
