// Making the local entries agree with what the office did at the service: entries removed
// there are marked removed here, changed or invoiced ones are rewritten in their day files and
// locked, and their ledger records say so, so that the next plan sends nothing for them.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "connectors/sync/read_back.hpp"

namespace connectors::sync {

// A day's writer with the contract of save_entries_for_date (base_ids, revision check).
using SaveEntries =
    std::function<void(const Date&, const std::vector<TimeEntry>&, const std::set<std::string>&)>;

// Applies the changes in their order, each one whole, files first and its ledger record last,
// and gives one line per entry removed or changed ("<project>, Mon Mar 3: changed in <label>").
// An entry the office moved to another day is written to the new day first and taken from the
// old one after, so it is never in neither file; when the second write fails it stays on both,
// the ledger is left as it was (the next pass applies the change again and mends it) and the
// failure is told in unapplied. A change whose save fails, a conflict with the user's own edit
// included, changes nothing of its ledger record; its sentence goes to unapplied. Entries come
// from load_entries; save_entries, when none, is save_entries_for_date.
std::vector<std::string> apply_their_side(const std::vector<Change>& changes,
                                          store::ConnectionState& state,
                                          const std::vector<Project>& projects,
                                          const std::string& label, const LoadEntries& load_entries,
                                          const SaveEntries& save_entries = nullptr,
                                          std::vector<std::string>* unapplied = nullptr);

}  // namespace connectors::sync
