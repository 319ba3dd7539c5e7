// One connection's whole sync pass, the entry point the scheduler and the connections screens
// call: settings, window, connector, starting state, refresh and adoption when due, read-back
// and the office's changes, automatic links and the plan (again after a second refresh when
// links or tasks are missing), the run, the signed-out flag, the save, renewed credentials,
// the sign-in notice, locked entries put back, entries removed again, the office notice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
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

// One whole pass for the kind over the caller's projects (never changed), in named steps: load
// under the locks, settle kept intents, refresh, read back, plan, send, save, follow up.
//
// Locks. Passes run one at a time in a process (the process's pass lock), and one at a time per
// connection between programs: a pass holds the connection's store::PassLock from its start to
// its end, waiting up to 15 minutes (PASS_LOCK_POLICY) for a pass of another program, then
// plans from what that one saved; a holder that no longer runs is taken over at once. Holding
// it, the pass is its journal's one writer (store::journal_touched). It reads its state under
// the connection's state lock, so that a link editor's save holding that lock ends first. Link
// editors (save_links) may save at any time meanwhile; their edits win for the link fields at
// the pass's next save, and a save whose state is behind the journal (a pass appended since it
// was read) keeps the journal rather than folding it. The state lock's own sentence is the
// result's error when another program held that lock for the whole of its wait.
//
// A pass that cannot start gives a result whose error says why, nothing sent: "Not connected."
// without settings (read again under the lock); "<label> is being synced by another Quillbrook
// program that hasn't finished, ..." when another program's pass held the connection for the
// whole wait; the lock's own sentence when it cannot be made;
// STATE_UNREADABLE when the state file cannot be read, or a sentence naming the journal when the
// file read but its journal could not be read at all (nothing written either way).
//
// What a pass survives:
//  - kills at any moment: every create's intent is on the disk (its journal line flushed)
//    before the create goes out, and a kept intent is looked for at the service (find_created)
//    before the entry is sent again; where the look fails, or finds records it cannot tell the
//    create's from (the ledger's own records are never it), the entry is held back
//    ("maybe_sent");
//  - torn writes (a kill half-way through a journal line, a full disk, a machine crash): an
//    append never continues a cut line; lines that do not read are passed over, the journal as
//    it was is copied aside, and each entry they may name is looked for before it is sent
//    again; the result's notes say so, naming the journal, and so does the state log;
//  - nothing is sent twice beneath it: a create whose outcome is unknown keeps its intent;
//  - the webhook (Traits::at_least_once) cannot be asked: its events whose answer was lost are
//    sent again, each carrying the local entry's id, for the receiver to take as one entry.
//
// Sign-outs. Only the service refusing the sign-in (a ConnectorError of kind "auth") in a step
// before the sending (settling kept intents, the refresh, the read-back, looking up creates a
// lost journal line may have sent) marks the connection signed out: auth_failed, the error's
// sentence, the sign-in notice. Any other error of those steps is no sign-out: where it concerns
// one entry (the service refuses its link while its lost create is looked up) that entry is held
// back, its intent kept, and the pass goes on; otherwise the result's error is its sentence,
// nothing is sent, and signed_out stays as it was.
//
// One connection. A pass belongs to the connection it loaded (its connection_id, given to a
// state that has none, an earlier release's, before anything goes out): it saves and appends
// only into it. Found forgotten (store::forget_state), or forgotten and set up again, at a save
// or a journal write, the pass sends no further create, writes what it did beside the files
// under a set-aside name (store::keep_aside), leaves the credentials and the sign-in notice to
// the connection set up since, and its error says so; that connection's first pass starts from
// its own record.
//
// A pass whose final save was dropped (the state file turned unreadable) says so in error.
// Sentences about days that could not be read, a partial listing or read-back, changes of the
// office that could not be applied yet and journal lines recovered from go to the result's
// notes. Throws what making the connector throws and failures of the state file's writes (a
// full disk, say; what went out is known by its intents).
SyncResult sync_connection(const std::string& kind, const std::vector<Project>& projects,
                           const PassOptions& options = {});

}  // namespace connectors::sync
