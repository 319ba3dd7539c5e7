// The connection state: everything kept for one service kind from one pass to the next (the
// service's project and activity lists as last fetched, the links from local projects, phases
// and overhead categories to the service's projects and tasks, the ledger of entries sent, the
// problems of entries held back, the outcome of the last pass), in memory and as its file
// "connections/<kind>.json" in the state folder; and the per-kind connection settings kept in
// the preferences under "connections".
//
// The file is changed only under its lock file ("<kind>.lock" beside it), one read-change-write
// at a time, in this process and between processes (update_state, or a StateLock held around
// load_state and save_state); every write replaces it whole and atomically, so a reader without
// the lock meets either the old or the new content. Between two writes a pass appends what it
// changed to the journal beside the file ("<kind>.journal"), under its pass lock; every read
// replays the journal, and a save folds it into the file only while no other pass appends to it
// and it is still where the saved state last saw it (else the save appends its own lines). A
// file or journal that exists but cannot be read loads as a state marked unreadable: every save
// of it is refused with StateUnreadable, and only setting it aside or forgetting the connection
// moves it, to a name of its own, so that it is never written over.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/screenshot_memory/setting_table.hpp"

namespace connectors::store {

using base::RemoteProject;
using base::RemoteTask;
using foundation::Json;

// Written as the first member, "format", of every state file.
inline constexpr int FORMAT = 1;
// The preferences member that holds the connection settings of every kind.
inline constexpr const char* PREF_KEY = quillbrook_core::screenshot_memory::CONNECTIONS_PREF;

// Lines of a kind's journal that do not read: a write cut short by a kill, a full disk or a
// machine crash, or damage from outside (a line that fails its check). The lines that read are
// replayed all the same.
struct TornJournal {
    int lines = 0;                     // lines that do not read
    std::vector<std::string> named{};  // the entries they name, as far as their start reads
    // One of them names no entry that can be read, or was changed since it was written (it may
    // name another entry than its own).
    bool unnamed = false;
    std::string why{};  // what is wrong with the first of them

    bool operator==(const TornJournal&) const = default;
};

// How far a state read from the files stands in the journal beside its file: the journal's file
// and how many of its bytes the state holds (all 0: no journal), or behind it, once another
// writer's lines came in after those.
struct JournalMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool behind = false;

    bool operator==(const JournalMark&) const = default;
};

// A state's ledger: local entry id -> ledger record, a JSON object whose members keep the order
// first added, with the place of each member kept beside it, so that a record is found by its
// key rather than member by member. The members change only through the ledger's own operations,
// which keep those places, so the places are always the ledger's own; a record's value may be
// changed in place through what they give. Reading builds the places on first use: not for two
// threads at once, not even to read. A copy starts without them.
class Ledger {
  public:
    using Members = Json::object_t;

    Ledger() = default;
    // The members of an object; null counts as empty. Throws foundation::ValueError for any
    // other value.
    Ledger(Json members);
    Ledger& operator=(Json members);
    Ledger(const Ledger& other) : members_(other.members_) {}
    Ledger& operator=(const Ledger& other);
    // The places move along with the members they point into; what is left is empty.
    Ledger(Ledger&& other) noexcept
        : members_(std::move(other.members_)),
          places_(std::move(other.places_)),
          placed_(std::exchange(other.placed_, false)) {
        other.places_.clear();
    }
    Ledger& operator=(Ledger&& other) noexcept {
        members_ = std::move(other.members_);
        places_ = std::move(other.places_);
        placed_ = std::exchange(other.placed_, false);
        other.places_.clear();
        return *this;
    }

    // The members as one JSON object, for reading.
    const Json& json() const { return members_; }
    operator const Json&() const { return members_; }

    // The entry's record, or nullptr.
    const Json* find(const std::string& entry_id) const;
    Json* find(const std::string& entry_id);
    bool contains(const std::string& entry_id) const { return find(entry_id) != nullptr; }
    // The entry's record; throws std::out_of_range when there is none.
    const Json& at(const std::string& entry_id) const;
    const Json& operator[](const std::string& entry_id) const { return at(entry_id); }
    // The entry's record, a null one added as the last member when there is none.
    Json& operator[](const std::string& entry_id);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    auto items() const { return members_.items(); }
    Json::const_iterator begin() const { return members_.cbegin(); }
    Json::const_iterator end() const { return members_.cend(); }

    // Stores the record as the entry's, in place of any earlier one (whose place it keeps), or
    // as the last member.
    void set(const std::string& entry_id, Json record);
    // Removes the entry's record; how many went (0 or 1).
    std::size_t erase(const std::string& entry_id);

    bool operator==(const Ledger& other) const { return members_ == other.members_; }
    friend bool operator==(const Ledger& ledger, const Json& members) {
        return ledger.members_ == members;
    }
    friend std::ostream& operator<<(std::ostream& out, const Ledger& ledger) {
        return out << ledger.members_;
    }

  private:
    // Every member's value by its key, built on first use.
    const std::unordered_map<std::string, Json*>& places() const;

    Json members_ = Json::object();  // null once moved from: empty
    mutable std::unordered_map<std::string, Json*> places_{};
    mutable bool placed_ = false;
};

// A ledger made into a JSON value is its object (and not a list, as its members' range would
// make it).
inline void to_json(Json& out, const Ledger& ledger) {
    out = ledger.json();
}

// One service kind's connection state. A plain record: fields in file order, given by name
// (ConnectionState{.kind = "toggl", .account = "..."}); each state has maps and lists of its
// own. The maps are JSON objects (the ledger one inside a Ledger) that keep their members in the
// order first added (a read keeps the file's order); their values are stored as they are,
// without a test of their shape:
//   projects     local project number -> project link {"project_id", "default_task_id",
//                "phase_tasks": {phase -> task id}, "skip"}, all optional
//   overhead     overhead category -> category link {"project_id", "task_id", "skip"}
//   phase_map    phase name ("" for entries without one) -> remote task id
//   auto_added   remote project id -> the local number auto-adding gave it, or "(declined)"
//   ledger       local entry id -> ledger record {"remote_id", "hash", "date", "project_id",
//                "task_id", "activity_id", "synced_at", "sent", ["locked"]}, or
//                {"remote_id", "date", "removed": true}
//   problems     local entry id -> problem record {"date", "reason", "at", "code", "project"}
struct ConnectionState {
    std::string kind;
    std::vector<RemoteProject> remote_projects{};
    std::string remote_fetched_at{};  // now_iso() of the last fetch; empty when never
    Json projects = Json::object();
    Json overhead = Json::object();
    Json phase_map = Json::object();
    Json auto_added = Json::object();
    std::string internal_project_id{};
    Ledger ledger{};
    Json problems = Json::object();
    std::string last_sync{};
    std::string last_summary{};
    bool signed_out = false;
    std::vector<RemoteTask> remote_activities{};  // stored as {"id", "name"}; read back active
    std::string account{};
    long long links_rev = 0;  // raised by each save of link edits
    // Who the connection is, so that a writer that loaded it never writes into one set up after
    // it: made when the connection's first state is written (a file made where none was), or,
    // for a state an earlier release wrote without one, by the first pass that reads it; never
    // changed after. Stored as "connection_id" after "links_rev", and only when there is one, so
    // that an earlier release reads the file as before (it drops the member it does not know).
    std::string connection_id{};
    // Not stored. True only on a state built because its file could not be read; such a
    // state is never written (save_state refuses it).
    bool unreadable = false;
    // Not stored. With unreadable, the name of the file that could not be read: "<kind>.json",
    // or "<kind>.journal" when the file read but its journal could not be read at all.
    std::string unreadable_file{};
    // Not stored. True when load_state read the state from its file or its journal (false for
    // a fresh one), so that a writer can tell that the file was forgotten since it loaded it.
    bool on_disk = false;
    // Not stored. True once a writer found the connection this state was loaded from forgotten,
    // or forgotten and set up again, since: nothing of this state goes into the kind's files
    // any more.
    bool forgotten = false;
    // Kept in the journal beside the file, not in it: the creates that went out, or were about
    // to, with no answer recorded yet. Entry id -> {"record": the ledger record the answer
    // completes with its remote id, "marker": what the service will show of the record, "at"}.
    Json intents = Json::object();
    // Not stored. The entry ids whose ledger record, problem record or intent changed since the
    // state was last written or journaled (journal_touched), in the order first touched.
    std::vector<std::string> touched{};
    // Not stored. The link fields as load_state found them, so that save_links stores only what
    // an edit changed; null for a state built otherwise.
    std::shared_ptr<const ConnectionState> loaded_links{};
    // Not stored. The journal lines load_state found that do not read. A save made under the
    // pass lock while it is set leaves the journal as it is, for a pass to recover from.
    std::optional<TornJournal> torn{};
    // Not stored. For a state read from the files (nullopt for one made otherwise), where it
    // stands in the journal, kept up by its own appends and saves. A save folds the journal
    // only while the journal is still where this says, so that no line another program
    // appended meanwhile is lost.
    std::optional<JournalMark> journal_seen{};

    // The file's object: "format" 1, "kind", then the stored fields in the order above
    // ("connection_id" only when there is one).
    Json to_dict() const;
    // The state of the kind (whatever the object's "kind" says) from a file's object. Members
    // that are absent or empty (null, false, 0, "", [], {}) take their defaults, unknown ones
    // are dropped; text fields take any other value's text form; signed_out is the value's
    // truth; links_rev is the number its text form spells in decimal digits, else 0;
    // activities that are no object or have no id are passed over. Throws
    // foundation::ValueError for a malformed value (remote projects that are not a list of
    // objects, a remote project's tasks that are not, a map member that is no object).
    static ConnectionState from_dict(const std::string& kind, const Json& data);
    static ConnectionState from_dict(const std::string& kind, Json&& data);

    // The first remote project of the snapshot whose id is exactly the id's text (no trimming,
    // case kept), or nullptr. Valid until remote_projects changes.
    const RemoteProject* remote_project(std::string_view id) const;
    template <std::integral Number>
    const RemoteProject* remote_project(Number id) const {
        return remote_project(std::to_string(id));
    }

    // Every stored field, the intents and both marks (not the unreadable file's name, nor the
    // torn lines).
    bool operator==(const ConnectionState& other) const;

    // Marks the entry's records as changed for the next journal_touched.
    void touch(const std::string& entry_id);

    // The entry's ledger record, or nullptr, found by its key (Ledger::find).
    Json* ledger_record(const std::string& entry_id) { return ledger.find(entry_id); }
    const Json* ledger_record(const std::string& entry_id) const { return ledger.find(entry_id); }
    // Stores the record as the entry's ledger record, in place of any earlier one (whose place
    // it keeps), or as the last member.
    void set_ledger_record(const std::string& entry_id, Json record) {
        ledger.set(entry_id, std::move(record));
    }
};

// The value of a link record (or any stored map) under key as text: empty when the record is
// no object or the value is absent or empty (null, false, 0, ""), else its text form.
std::string link_value(const Json& link, std::string_view key);

// The project link made for a remote project: {"project_id": its id}, with "default_task_id"
// when it has exactly one task (active or not).
Json project_link(const RemoteProject& rp);

// The local time now, to the second (the fraction dropped): "2025-03-02T14:05:09".
std::string now_iso();

// ---- The state file ---------------------------------------------------------------------

// The timings of a state file's lock: how long a writer waits for another, its polls, and the
// age at which a lock without a live owner is broken.
inline constexpr double STATE_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double STATE_LOCK_POLL_SECONDS = 0.05;
inline constexpr double STATE_LOCK_STALE_SECONDS = 60.0;
inline constexpr int READ_TRIES = 4;
inline constexpr int MOVE_TRIES = 6;
inline constexpr double RETRY_DELAY_SECONDS = 0.05;

// The log that tells of unreadable state files and of files set aside, in DATA_ROOT.
inline constexpr const char* STATE_LOG = "connection_state.log";

// The sentences below name the service by the label their caller gives (the connector's);
// without one, by the kind with a capital.

// A save refused because the kind's state file exists but cannot be read or parsed: what()
// says so as a sentence for the user; the file is kept as it is.
class StateUnreadable : public foundation::files::FileError {
  public:
    StateUnreadable(const std::string& kind, std::filesystem::path path,
                    const std::string& label = "");
    std::string kind;
};

// The kind's state file stayed locked by another writer for the whole wait.
class StateBusy : public foundation::files::FileError {
  public:
    StateBusy(const std::string& kind, std::filesystem::path lock_path,
              const std::string& label = "");
    std::string kind;
};

// Holds the kind's state lock for its life: first the writers of this process one at a time,
// then the lock file beside the state file. A thread that holds it already may take it again
// (load_state, save_state, set_aside and forget_state under a StateLock do), so a writer of
// the sync engine can hold it around its own read, merge and write. Throws StateBusy after
// the wait, or FileError when the lock cannot be made at all. Belongs to the thread that made
// it.
class StateLock {
  public:
    explicit StateLock(const std::string& kind, const std::string& label = "");
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    struct Held;

  private:
    std::unique_ptr<Held> held_;
};

// The kind's state as its file holds it, with its journal replayed. No file: a fresh state. A
// file that still cannot be read, is not UTF-8 JSON of an object (a byte-order mark included)
// or holds a malformed value after READ_TRIES reads RETRY_DELAY_SECONDS apart, or a journal
// that cannot be read at all: a fresh state marked unreadable (unreadable_file names which),
// and one line in STATE_LOG until it reads again. Journal lines that do not read are passed
// over and told in torn. Never throws for a missing or unreadable file.
ConnectionState load_state(const std::string& kind);

// Writes data to path as ASCII-only JSON indented by 2 (no final line end), through a
// temporary beside it moved over the target; a move refused for lack of access is tried
// MOVE_TRIES times in all. Creates the folder. Throws FileError.
void write_json(const std::filesystem::path& path, const Json& data);

// Writes the state to its kind's file, under the kind's lock, and folds the journal in: leaves
// it holding only the state's intents (none: no journal). Where a pass of the kind in another
// thread or program may be appending to the journal (its pass lock is held, but not by this
// thread), or the journal holds lines that do not read and no pass recovered them (torn, or a
// save without the pass lock), the journal is left as it is, with a line after it for each entry
// this state changed since it was loaded (touched), and replays over the file as before. A journal
// that held an intent is folded only once the file is on the disk, and kept intents are on
// the disk before they replace it. Throws StateUnreadable, without writing, for a state marked
// unreadable, and also when the file has turned unreadable since (as the lock finds it),
// StateBusy, or what the write throws. The state's journal_seen follows where the save leaves
// the journal.
void save_state(ConnectionState& state, const std::string& label = "");
// A state nothing reads after its save (a new one, say), saved the same way.
void save_state(ConnectionState&& state, const std::string& label = "");

// ---- The journal --------------------------------------------------------------------------
//
// "<kind>.journal" beside the state file: what a pass changed since the file was last written,
// one line per change appended whole, so that a checkpoint costs the same whatever the size of
// the ledger. Each line is an entry's whole picture, {"entry": id, "ledger", "problem",
// "intent"}, an absent member meaning none; load_state replays the lines over the file in order,
// and the pass's save_state folds them in. An append never continues a line cut short: it
// ends it first. A line that does not read is passed over and told (torn); the pass recovers
// from it (keep_journal_copy, then looks the entries it may name up before sending them again).

// The pass lock of a kind, "<kind>.pass.lock" beside the state files: held by a whole sync pass,
// so that passes of one connection never overlap, in one program or between programs. While a
// thread holds it, that thread is the only writer of the kind's journal: its appends take no
// state lock, its saves may fold the journal, and its reads take a last line without its end
// for one cut short. A waiter takes it over at once from a holder that no longer runs.
inline constexpr foundation::files::LockPolicy PASS_LOCK_POLICY{
    .wait_seconds = 900.0, .poll_seconds = 0.05, .stale_seconds = 60.0};

class PassLock {
  public:
    explicit PassLock(const std::string& kind);
    ~PassLock();
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;

    // Waits up to PASS_LOCK_POLICY's wait for a pass of another program to end; false when it
    // did not. Throws FileError when the lock cannot be made. Belongs to the thread that took it.
    [[nodiscard]] bool acquire();

  private:
    std::string kind_;
    foundation::files::LockFile file_;
    bool registered_ = false;
};

// Appends the touched entries' lines to the kind's journal, one write, then clears touched;
// with flush, on the disk (fdatasync) before it returns, as an intent must be before its
// create goes out. Made for the pass that holds the kind's pass lock, the journal's one writer:
// an append to the journal takes no lock; making the journal takes the state lock. Nothing
// when none is touched, or when the connection was forgotten (its file and journal removed), or
// forgotten and set up again, since the state was loaded: then the state is marked forgotten.
// With flush and none touched (a create about to go on an intent written ahead), it only looks
// whether the connection was forgotten so. Throws StateBusy or FileError.
void journal_touched(ConnectionState& state, const std::string& label = "", bool flush = false);

// Copies the kind's journal as it is beside it, as "unreadable-<kind>-<HHMMSS>.journal" (with
// "-2", ... when taken), so that lines that do not read are kept when a fold drops them; the
// copy's path. Throws FileError.
std::filesystem::path keep_journal_copy(const std::string& kind);

// Writes the state of a pass whose connection was forgotten (or forgotten and set up again) while
// it ran beside the kind's files, so that what that pass sent is kept with the old connection's
// set-aside state and never in a connection set up since: over the file forget_state kept aside
// for that connection (found by its connection_id), else under a new name as set_aside gives it,
// with the creates still unanswered in a journal beside it, as a save leaves them. The file is
// replaced whole and on the disk before anything else changes, so that a kill at any moment
// leaves the record there, as forgetting kept it or as the pass completed it; the temporary of a
// writer killed meanwhile is removed by the next holder of the kind's state lock. One line in
// STATE_LOG. The file's path. Throws FileError.
std::filesystem::path keep_aside(ConnectionState& state);

// One read-change-write of the kind's state under its lock: change gets the state as the file
// holds it now (a fresh one when there is none) and returns whether to save it. Returns the
// state as changed. Throws StateUnreadable (nothing written, the file kept), StateBusy, what
// change throws (nothing written), or what the write throws.
ConnectionState update_state(const std::string& kind,
                             const std::function<bool(ConnectionState&)>& change,
                             const std::string& label = "");

// Moves the kind's state file, under its lock, to "<kind>.previous-<now_iso() without ':'>.json"
// beside it, with "-2", "-3", ... before ".json" when that name is taken, so an earlier
// set-aside is never replaced; one line in STATE_LOG. No file: nothing. Never throws: false
// when the file could not be moved (the lock stayed busy, the move failed) and is still there,
// so that the caller does not start a new state over it.
bool set_aside(const std::string& kind);

// Deletes the kind's state file under its lock, so the next load gives a fresh state. While a
// pass of the kind runs (its pass lock held), the file and its journal are moved aside instead,
// under the name set_aside gives (the journal as "<...>.journal" beside it), for that pass to
// complete its record there (keep_aside): what it sent is never only in its memory. A file that
// cannot be read is moved aside under an unreadable-copy name instead (one line in STATE_LOG),
// so its ledger can still be recovered. Never throws: false when the file could not be removed
// and is still there.
bool forget_state(const std::string& kind);

// ---- Connection settings ----------------------------------------------------------------

// A copy of the kind's settings under the preferences' "connections", or nullopt when there
// is no such object (no member, not an object, or the kind's value is no object).
std::optional<Json> connection_settings(const std::string& kind);

// Stores the settings (an object, stored as given) as the kind's, or removes the kind's with
// nullopt; "connections" goes when it empties. One change of the preferences under their lock,
// so nothing another writer stored meanwhile is lost; a "connections" that is no object counts
// as empty and is replaced. Throws std::invalid_argument for settings that are no object,
// screenshot_memory::PrefsNotSaved when the change was not stored.
void save_connection_settings(const std::string& kind, const std::optional<Json>& settings);

// The names under "connections", whatever their values, in code-point order.
std::vector<std::string> connected_kinds();

// A flag setting of a kind: its truth when present (false, null, 0, "", [] and {} are off),
// on when absent or when there are no settings.
bool setting_on(const std::optional<Json>& settings, std::string_view key);

}  // namespace connectors::store
