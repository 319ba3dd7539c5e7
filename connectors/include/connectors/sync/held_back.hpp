// Which entries named by a connection's problem records are still held back now, and why:
// their days planned again from the state as last saved, without reaching the service.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace connectors::sync {

// Entry id and reason of each entry among the problems (entry id -> problem record, only its
// "date" read) that the plan still holds back: day by day in the order the days first appear,
// within a day in plan order. Entries come from load_entries (the tolerant reader when none);
// the kind's connector class gives the planning switches. Throws std::invalid_argument for a
// kind that is not registered, before anything is read, and store::StateUnreadable (its
// sentence says so) when the kind's state file cannot be read: planned against no links, every
// entry would read as unlinked. Writes nothing.
std::vector<std::pair<std::string, std::string>> held_back(
    const std::string& kind, const foundation::Json& problems,
    const std::vector<quillbrook_core::project_data::Project>& projects,
    const LoadEntries& load_entries = nullptr);

}  // namespace connectors::sync
