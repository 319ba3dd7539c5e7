// One connection's whole sync pass, the entry point the scheduler and the connections screens
// call: settings, window, connector, starting state, refresh and adoption when due, read-back
// and the office's changes, automatic links and the plan (again after a second refresh when
// links or tasks are missing), the run, the signed-out flag, the save, renewed credentials,
// the sign-in notice, locked entries put back, entries removed again, the office notice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/setup.hpp"
#include "connectors/sync/apply.hpp"
#include "connectors/sync/refresh.hpp"
#include "connectors/sync/result.hpp"
#include "foundation/time.hpp"

namespace connectors::sync {

// The sentences of a pass that cannot start.
inline constexpr const char* NOT_CONNECTED = "Not connected.";
inline constexpr const char* STATE_UNREADABLE =
    "Quillbrook couldn't read its record of what was sent. It will try again.";

// The collaborators of a pass; each left empty is the built-in one.
struct PassOptions {
    std::optional<Date> today{};  // the last day of the window; the date of now
    // The service's connector, not owned; made from the kind and its stored credentials.
    base::Connector* connector = nullptr;
    // Serves as both day readers; the strict reader for the window, the tolerant one for the
    // read-back and restore steps.
    LoadEntries load_entries{};
    std::optional<foundation::LocalDateTime> now{};
    foundation::Duration refresh_every = REFRESH_EVERY;
    setup::SaveProjects save_projects{};  // stores adopted projects; the project list's save
    SaveEntries save_entries{};           // the read-back's and restore's day writer
};

// One whole pass for the kind over the caller's projects (never changed). Passes run one at a
// time in a process (the pass lock). A pass that cannot start gives a result whose error says why:
// "Not connected." without settings, the STATE_UNREADABLE sentence when the state file cannot
// be read (nothing written). Sentences about days that could not be read, a partial
// read-back and changes of the office that could not be applied yet go to the result's notes.
// Throws what making the connector throws and failures of the state file's writes.
SyncResult sync_connection(const std::string& kind, const std::vector<Project>& projects,
                           const PassOptions& options = {});

}  // namespace connectors::sync
