// The connection state file: read with tries (its journal replayed over it), written whole and
// atomically under its lock file (the journal then folded in or appended to, as journal.cpp
// rules), never written over while it cannot be read, set aside and forgotten; and which
// connection the file holds, known from this process's own last write while the file is that one.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "connectors/store.hpp"
#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::store {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

// The outermost hold of each kind's lock by this thread.
thread_local std::map<std::string, StateLock::Held*> t_holds;

fs::path lock_path_of(const fs::path& state_path) {
    return fs::path(state_path).replace_extension(".lock");
}

// What follows the kind in the name of a file kept aside: "<kind>.previous-<time>.json".
constexpr const char* PREVIOUS = ".previous-";

// The stamp of each state file as this process last wrote it.
struct OwnWrite {
    files::Stamp stamp;
    long long links_rev = 0;
    std::string connection_id{};
};
std::mutex g_own_mutex;
std::map<std::string, OwnWrite> g_own;

void note_own(const fs::path& path, const files::Stamp& stamp, const ConnectionState& state) {
    std::lock_guard lock(g_own_mutex);
    g_own[path.string()] = OwnWrite{stamp, state.links_rev, state.connection_id};
}

std::optional<OwnWrite> own_write(const fs::path& path, const std::optional<files::Stamp>& stamp) {
    if (!stamp) {
        return std::nullopt;
    }
    std::lock_guard lock(g_own_mutex);
    const auto found = g_own.find(path.string());
    if (found == g_own.end() || !(found->second.stamp == *stamp)) {
        return std::nullopt;
    }
    return found->second;
}

// The files found unreadable and logged, until they read again: one line per spell.
std::mutex g_noted_mutex;
std::set<std::string> g_noted;

std::optional<files::Stamp> stamp_or_none(const fs::path& path) {
    try {
        return files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

StateLock::Held* _hold_of(const fs::path& path) {
    const auto found = t_holds.find(path.string());
    return found == t_holds.end() ? nullptr : found->second;
}

fs::path _log_path() {
    return quillbrook_core::screenshot_memory::DATA_ROOT / STATE_LOG;
}

std::string _label_of(const std::string& kind, const std::string& label) {
    if (!label.empty()) {
        return label;
    }
    return kind.empty() ? kind
                        : foundation::text::upper(foundation::text::slice(kind, 0, 1)) +
                              foundation::text::lower(foundation::text::slice(kind, 1));
}

void _note_unreadable(const fs::path& path, const std::string& why) {
    {
        std::lock_guard lock(g_noted_mutex);
        if (!g_noted.insert(path.string()).second) {
            return;
        }
    }
    files::write_log_line(_log_path(),
                          path.filename().string() + " cannot be read (" + why +
                              "); it is kept as it is, nothing is written over it and nothing is "
                              "sent until it reads again");
}

void _note_readable(const fs::path& path) {
    std::lock_guard lock(g_noted_mutex);
    g_noted.erase(path.string());
}

StateUnreadable::StateUnreadable(const std::string& kind_, fs::path path, const std::string& label)
    : FileError("Quillbrook can't read the saved state of the " + _label_of(kind_, label) +
                    " connection (" + path.filename().string() +
                    "), so it changed nothing there and kept the file as it is.",
                EIO, path),
      kind(kind_) {}

StateBusy::StateBusy(const std::string& kind_, fs::path lock_path, const std::string& label)
    : FileError("The saved state of the " + _label_of(kind_, label) +
                    " connection is being changed by another Quillbrook program; try again in "
                    "a moment.",
                EBUSY, std::move(lock_path)),
      kind(kind_) {}

StateLock::StateLock(const std::string& kind, const std::string& label)
    : held_(std::make_unique<Held>()) {
    const fs::path path = _state_path(kind);
    held_->key = path.string();
    held_->in_process = std::make_unique<files::PathLock>(path);
    held_->outer = _hold_of(path);
    if (held_->outer != nullptr) {
        return;  // this thread holds the lock file already
    }
    files::ensure_dir(path.parent_path());
    held_->file = std::make_unique<files::LockFile>(
        lock_path_of(path), files::LockPolicy{.wait_seconds = STATE_LOCK_WAIT_SECONDS,
                                              .poll_seconds = STATE_LOCK_POLL_SECONDS,
                                              .stale_seconds = STATE_LOCK_STALE_SECONDS});
    if (!held_->file->acquire()) {
        throw StateBusy(kind, held_->file->path(), label);
    }
    t_holds[held_->key] = held_.get();
    // A writer killed while it kept a record aside (keep_aside) left its temporary there: the
    // next to take the lock removes it, as the lock's own are.
    files::remove_dead_temporaries_in(path.parent_path(), kind + PREVIOUS);
}

StateLock::~StateLock() {
    if (held_->outer == nullptr && held_->file) {
        t_holds.erase(held_->key);
        held_->file->release();
    }
}

std::shared_ptr<const ConnectionState> _link_fields(const ConnectionState& state) {
    auto links = std::make_shared<ConnectionState>(ConnectionState{.kind = state.kind});
    links->projects = state.projects;
    links->overhead = state.overhead;
    links->phase_map = state.phase_map;
    links->auto_added = state.auto_added;
    links->internal_project_id = state.internal_project_id;
    links->remote_projects = state.remote_projects;
    links->remote_fetched_at = state.remote_fetched_at;
    links->remote_activities = state.remote_activities;
    links->account = state.account;
    links->links_rev = state.links_rev;
    return links;
}

namespace {

// One read of the file and its journal: the state, or nullopt with why it failed and which of
// the two it was. Neither there: a fresh state.
std::optional<ConnectionState> read_once(const std::string& kind, const fs::path& path,
                                         std::string& why, fs::path& failed) {
    failed = path;
    try {
        std::optional<std::string> bytes = files::read_with_retries(path, 1);
        ConnectionState state{.kind = kind};
        if (bytes) {
            // Not parse_json_fast: the ledger is one object of every record ever sent, past the
            // width the fast reader leaves to this one, so it would be read twice.
            Json data = foundation::parse_json(*bytes, {.refuse_bom = true});
            bytes.reset();
            if (!data.is_object()) {
                why = "it holds no JSON object";
                return std::nullopt;
            }
            state = ConnectionState::from_dict(kind, std::move(data));
            state.on_disk = true;
        }
        failed = _journal_path(path);
        _read_journal(state, failed);
        state.loaded_links = _link_fields(state);
        return state;
    } catch (const std::exception& error) {
        why = error.what();
        return std::nullopt;
    }
}

}  // namespace

ConnectionState load_state(const std::string& kind) {
    const fs::path path = _state_path(kind);
    StateLock::Held* hold = _hold_of(path);
    std::string why;
    fs::path failed = path;
    for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
        // Under this thread's lock nobody replaces the file between its stamp and its read.
        const std::optional<files::Stamp> before = hold ? stamp_or_none(path) : std::nullopt;
        if (std::optional<ConnectionState> state = read_once(kind, path, why, failed)) {
            _note_readable(path);
            _note_readable(_journal_path(path));
            if (hold != nullptr) {
                hold->known_good = state->on_disk ? before : std::nullopt;
            }
            return std::move(*state);
        }
        if (attempt + 1 < READ_TRIES) {
            foundation::clock::sleep(RETRY_DELAY_SECONDS);
        }
    }
    _note_unreadable(failed, why);
    return ConnectionState{
        .kind = kind, .unreadable = true, .unreadable_file = failed.filename().string()};
}

namespace {

// write_json, giving the stamp of the file it wrote; with sync, on the disk when it returns.
files::Stamp write_stamped(const fs::path& path, const std::string& text, bool sync = false) {
    files::ensure_dir(path.parent_path());
    return files::replace_atomically(
        path, text, {.attempts = MOVE_TRIES, .delay_seconds = RETRY_DELAY_SECONDS, .sync = sync});
}

files::Stamp write_stamped(const fs::path& path, const Json& data) {
    return write_stamped(path,
                         foundation::write_json(data, foundation::WriteOptions::indented(true)));
}

// The file's text of the state: what write_json of its to_dict gives, with the ledger and the
// problems written where they stand rather than copied into a document first: each in place of
// the empty object that stands for it in the text of the rest ("\n  \"ledger\": {}": a line
// break in a text is written as an escape, so only the member itself reads so), in one string
// with room for about expected bytes (the size of the file it replaces), so that a large ledger
// is neither copied nor moved as it is written.
std::string state_text(const ConnectionState& state, std::size_t expected = 0) {
    const std::string rest = foundation::write_json(_to_dict_without_records(state),
                                                    foundation::WriteOptions::indented(true));
    std::string text;
    text.reserve(std::max(expected + expected / 8 + 65536,
                          rest.size() + (state.ledger.size() + state.problems.size()) * 640));
    std::size_t from = 0;
    for (const auto& [key, value] :
         {std::pair<std::string_view, const Json*>("ledger", &state.ledger.json()),
          {"problems", &state.problems}}) {
        const std::string placeholder = "\n  \"" + std::string(key) + "\": {}";
        const std::size_t at = rest.find(placeholder, from);
        if (at == std::string::npos) {
            throw std::logic_error("the state's text has no place for its " + std::string(key));
        }
        if (value->empty()) {
            continue;  // written as "{}" already
        }
        text.append(rest, from, at + placeholder.size() - 2 - from);
        foundation::write_json_into(text, *value, foundation::WriteOptions::indented(true), 1);
        from = at + placeholder.size();
    }
    text.append(rest, from);
    return text;
}

}  // namespace

void write_json(const fs::path& path, const Json& data) {
    write_stamped(path, data);
}

void save_state(ConnectionState&& state, const std::string& label) {
    save_state(state, label);
}

void save_state(ConnectionState& state, const std::string& label) {
    const fs::path path = _state_path(state.kind);
    if (state.unreadable) {
        throw StateUnreadable(state.kind, path, label);
    }
    StateLock lock(state.kind, label);
    StateLock::Held* hold = _hold_of(path);
    // Whatever is on disk now must read before it is written over, unless this very hold of
    // the lock read or wrote it last.
    const std::optional<files::Stamp> now = stamp_or_none(path);
    const bool file_known = !now || hold->known_good == now || own_write(path, now);
    if (!file_known) {
        if (const ConnectionState on_disk = load_state(state.kind); on_disk.unreadable) {
            throw StateUnreadable(state.kind, path.parent_path() / on_disk.unreadable_file, label);
        }
    }
    const auto [fold, sync] = _fold_rule(state, path, label);
    const files::Stamp written =
        write_stamped(path, state_text(state, now ? static_cast<std::size_t>(now->size) : 0), sync);
    hold->known_good = written;
    note_own(path, written, state);
    _fold_or_append(state, path, fold);
}

std::optional<long long> _own_links_rev(const std::string& kind, const std::string& connection_id) {
    const fs::path path = _state_path(kind);
    const std::optional<OwnWrite> own = own_write(path, stamp_or_none(path));
    if (!own || own->connection_id != connection_id) {
        return std::nullopt;
    }
    return own->links_rev;
}

std::string _new_connection_id() {
    return foundation::crypto::random_hex(32);
}

namespace {

// _same_connection against files that hold a state of this identity.
bool same_identity(const ConnectionState& state, const std::string& on_disk_id) {
    if (!state.on_disk && state.connection_id.empty()) {
        return true;
    }
    return on_disk_id == state.connection_id;
}

}  // namespace

bool _same_connection(const ConnectionState& state, const ConnectionState& fresh) {
    if (!fresh.on_disk) {
        return !state.on_disk;
    }
    return same_identity(state, fresh.connection_id);
}

bool _still_connected(const ConnectionState& state) {
    const fs::path path = _state_path(state.kind);
    if (const std::optional<OwnWrite> own = own_write(path, stamp_or_none(path))) {
        return same_identity(state, own->connection_id);
    }
    const ConnectionState fresh = load_state(state.kind);
    return fresh.unreadable || _same_connection(state, fresh);
}

ConnectionState update_state(const std::string& kind,
                             const std::function<bool(ConnectionState&)>& change,
                             const std::string& label) {
    StateLock lock(kind, label);
    ConnectionState state = load_state(kind);
    if (state.unreadable) {
        throw StateUnreadable(kind, _state_path(kind).parent_path() / state.unreadable_file, label);
    }
    if (change(state)) {
        state.kind = kind;
        save_state(state, label);
        state.on_disk = true;
    }
    return state;
}

namespace {

// "<kind>.previous-<time>.json", or with "-2", "-3", ... when taken.
fs::path previous_path(const fs::path& path, const std::string& kind) {
    std::string stamp = now_iso();
    std::erase(stamp, ':');
    const std::string base = kind + PREVIOUS + stamp;
    fs::path candidate = path.parent_path() / (base + ".json");
    for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n) {
        candidate = path.parent_path() / (base + "-" + std::to_string(n) + ".json");
    }
    return candidate;
}

}  // namespace

bool set_aside(const std::string& kind) {
    try {
        StateLock lock(kind);
        const fs::path path = _state_path(kind);
        const fs::path journal = _journal_path(path);
        if (fs::exists(fs::symlink_status(journal))) {
            // The set-aside file holds what the journal adds, so it reads whole on its own.
            const ConnectionState folded = load_state(kind);
            if (folded.unreadable) {
                return false;
            }
            if (folded.torn) {
                keep_journal_copy(kind);  // what its lines that do not read said stays
            }
            write_stamped(path, state_text(folded));
            fs::remove(journal);
        }
        if (!fs::exists(fs::symlink_status(path))) {
            return true;
        }
        const fs::path kept = previous_path(path, kind);
        fs::rename(path, kept);
        files::write_log_line(
            _log_path(), path.filename().string() + " set aside as " + kept.filename().string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The file forget_state kept aside for the connection the state was loaded from while a pass of
// it ran, or an empty path.
fs::path kept_by_forgetting(const ConnectionState& state, const fs::path& folder) {
    if (state.connection_id.empty()) {
        return {};
    }
    const std::string member = "\"connection_id\": \"" + state.connection_id + "\"";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(state.kind + PREVIOUS) || !name.ends_with(".json")) {
            continue;
        }
        const std::optional<std::string> text = files::read_with_retries(entry.path(), 1);
        if (text && text->rfind(member) != std::string::npos) {
            return entry.path();
        }
    }
    return {};
}

}  // namespace

fs::path keep_aside(ConnectionState& state) {
    StateLock lock(state.kind);
    const fs::path path = _state_path(state.kind);
    try {
        // Over what forgetting kept of the connection, so that at every moment one of the two
        // holds the record; beside it, as a save would leave it, the creates still unanswered.
        fs::path kept = kept_by_forgetting(state, path.parent_path());
        if (kept.empty()) {
            kept = previous_path(path, state.kind);
        }
        write_stamped(kept, state_text(state), true);
        _fold_or_append(state, kept, true);
        files::write_log_line(_log_path(), path.filename().string() +
                                               " was forgotten while a pass was sending; what that "
                                               "pass sent is kept as " +
                                               kept.filename().string());
        return kept;
    } catch (const fs::filesystem_error& error) {
        throw files::FileError(error.what(), error.code().value(), path);
    }
}

bool forget_state(const std::string& kind) {
    try {
        StateLock lock(kind);
        const fs::path path = _state_path(kind);
        const fs::path journal = _journal_path(path);
        if (!fs::exists(fs::symlink_status(path))) {
            fs::remove(journal);
            return true;
        }
        if (!_no_pass_running(kind)) {
            // A pass of the connection sends meanwhile: its files are kept aside whole, the lines
            // it may still be appending included, where that pass keeps the rest of its record.
            const fs::path kept = previous_path(path, kind);
            if (fs::exists(fs::symlink_status(journal))) {
                fs::rename(journal, _journal_path(kept));
            }
            fs::rename(path, kept);
            files::write_log_line(_log_path(), path.filename().string() +
                                                   " was forgotten while a pass was sending; "
                                                   "kept as " +
                                                   kept.filename().string());
            return true;
        }
        if (load_state(kind).unreadable) {
            const fs::path kept = files::aside_path(path);
            fs::rename(path, kept);
            if (fs::exists(fs::symlink_status(journal))) {
                fs::rename(journal, fs::path(kept).replace_extension(".journal"));
            }
            files::write_log_line(_log_path(), path.filename().string() +
                                                   " could not be read when the connection was "
                                                   "forgotten; kept as " +
                                                   kept.filename().string());
            return true;
        }
        fs::remove(journal);
        fs::remove(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace connectors::store
