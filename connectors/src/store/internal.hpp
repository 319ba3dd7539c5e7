// What the store's sources share beyond the public header, and what the sync engine, the project
// setup and the tests reach of it: a thread's hold of a kind's state lock, the record's text
// without its records and its link fields, the state file and the files beside it, the state log,
// which connection the files hold, and the journal's rows, read-in and fold.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/store.hpp"
#include "foundation/files.hpp"

namespace connectors::store {

// What one thread's hold of a kind's lock keeps: the lock itself while this is the outermost
// hold, and the stamp of the file as last read or written under it, which a save may trust.
struct StateLock::Held {
    std::string key;
    std::unique_ptr<foundation::files::PathLock> in_process;
    std::unique_ptr<foundation::files::LockFile> file;
    StateLock::Held* outer = nullptr;  // the hold this one nests in, if any
    std::optional<foundation::files::Stamp> known_good;
};

// This thread's outermost hold of the lock of the state file at path, or nullptr.
StateLock::Held* _hold_of(const std::filesystem::path& state_path);

// The service's name for a sentence: the label its caller gave, else the kind with a capital.
std::string _label_of(const std::string& kind, const std::string& label);

// One line in the state log for a file that cannot be read, once until it reads again.
void _note_unreadable(const std::filesystem::path& path, const std::string& why);
void _note_readable(const std::filesystem::path& path);

// ---- The record and its files ----

// The state's file object (to_dict) with the ledger and the problems empty, in their places.
Json _to_dict_without_records(const ConnectionState& state);

// The state's link fields alone (every other field at its default): what load_state keeps as
// loaded_links.
std::shared_ptr<const ConnectionState> _link_fields(const ConnectionState& state);

// STATE_ROOT / "connections" / (kind + ".json"). Throws foundation::ValueError for a kind that
// is no plain file name (empty, ".", "..", or holding a slash, a backslash or a NUL).
std::filesystem::path _state_path(const std::string& kind);
// "<kind>.journal" beside the state file at state_path.
std::filesystem::path _journal_path(const std::filesystem::path& state_path);
// "<kind>.pass.lock" beside the state files, their folder made: the file of the kind's PassLock.
std::filesystem::path _pass_lock_path(const std::string& kind);

// DATA_ROOT / STATE_LOG.
std::filesystem::path _log_path();

// ---- Which connection the files hold ----

// The links revision of the state this process wrote last to the kind's file, while the file
// is still that one (its whole stamp) and that state was of the connection given, so that what
// it holds is known without reading it again; nullopt otherwise.
std::optional<long long> _own_links_rev(const std::string& kind, const std::string& connection_id);

// A new connection identity: 32 random hexadecimal digits.
std::string _new_connection_id();

// Whether fresh, the kind's state as its files hold it now, is still the connection the state was
// loaded from: both never written; or the same identity (a state built, never loaded nor given
// one, takes whatever the files hold). No files while the state was loaded from them: forgotten.
bool _same_connection(const ConnectionState& state, const ConnectionState& fresh);

// Whether the kind's files still hold the connection the state was loaded from (_same_connection),
// known from this process's own last write while the file is that one, else read. Files that
// cannot be read count as the same: no save goes into them anyway. For a holder of the kind's
// state lock.
bool _still_connected(const ConnectionState& state);

// ---- The journal's rows ----

// One journal line, without its end: the entry's row (its ledger record, problem record and
// intent as the state holds them, each left out when there is none) framed with the row's check
// value, {"row":{...},"check":"<CRC-32 of the row's text, 8 hex digits>"}.
std::string _row_line(const ConnectionState& state, const std::string& entry_id);
// The lines of the entries the state changed since it was loaded (touched), one per line,
// without a last end: appended after what the journal holds, they replay to this state's
// records. Of the other entries the journal may know more than this state (a pass appends
// meanwhile).
std::string _touched_lines(const ConnectionState& state);

// What a replay of the journal found beyond the records it replayed.
struct JournalRead {
    bool any_intent = false;            // a line held an intent: creates went out since the fold
    std::optional<TornJournal> torn{};  // lines that do not read
};

// Replays the journal's text over the state, line by line, in order; every line is an entry's
// whole picture, ended by "\n" (or "\r\n", as a tool that rewrote the line ends leaves it). A
// last line without its end is a write in flight or cut short: passed over, unless tail_is_torn
// (no write can be in flight), when it counts as a line that does not read.
// A line that fails its check, a framed one that lost its frame, or a row with a member no row
// has does not read either; a row of the last release, without a frame, reads.
// A line that does not read is not replayed, but a whole row that ends it (one appended after a
// cut line by a writer that did not end it first) is; the entries its cut part names are told.
JournalRead _replay(ConnectionState& state, std::string_view text, bool tail_is_torn);

// Where the journal at path ends now: its file and size, or all 0 when there is none.
JournalMark _journal_mark(const std::filesystem::path& journal);
// The state's place in the journal after it appended there: at the append's end where the
// append began at that place, else behind (another writer's lines came in between).
void _advance(std::optional<JournalMark>& seen, const foundation::files::Appended& appended);

// Whether this thread holds the kind's pass lock (a PassLock): no other pass appends then.
bool _pass_held(const std::string& kind);

// Whether no pass of the kind runs anywhere: its pass lock is free (taken and let go at once).
// Under the kind's state lock, no pass can begin appending until that lock is let go.
bool _no_pass_running(const std::string& kind);

// ---- Reading the journal in, and folding it ----

// Reads the journal at journal_path, once, over the state just read from its file: its lines
// replayed (_replay), those that do not read told in torn, and where the state now stands in it
// (journal_seen). Throws what the read throws.
void _read_journal(ConnectionState& state, const std::filesystem::path& journal_path);

// What a save does with the journal beside the file it writes.
struct JournalFold {
    bool fold = false;  // fold it in; else append the lines of the entries the state touched
    bool sync = false;  // the file on the disk before the fold: the journal held an intent
};
// Whether a save of the state to its file at path may fold the journal as it is now. Throws
// StateUnreadable, naming the journal, when the journal cannot be read at all.
JournalFold _fold_rule(const ConnectionState& state, const std::filesystem::path& path,
                       const std::string& label);
// Once the state's file at path is written: with fold, leaves the journal holding only the
// state's intents (none: no journal), on the disk before they replace it; without, appends the
// touched entries' lines after it. Keeps the state's journal_seen up.
void _fold_or_append(ConnectionState& state, const std::filesystem::path& path, bool fold);

}  // namespace connectors::store
