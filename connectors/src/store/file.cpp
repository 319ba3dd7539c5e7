// The connection state file: read with tries, written whole and atomically under its lock file,
// never written over while it cannot be read, set aside and forgotten.
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "connectors/store.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::store {

namespace fs = std::filesystem;
namespace files = foundation::files;

// What one thread's hold of a kind's lock keeps: the lock itself while this is the outermost
// hold, and the stamp of the file as last read or written under it, which a save may trust.
struct StateLock::Held {
    std::string key;
    std::unique_ptr<files::PathLock> in_process;
    std::unique_ptr<files::LockFile> file;
    StateLock::Held* outer = nullptr;  // the hold this one nests in, if any
    std::optional<files::Stamp> known_good;
};

namespace {

// The outermost hold of each kind's lock by this thread.
thread_local std::map<std::string, StateLock::Held*> t_holds;

StateLock::Held* hold_of(const fs::path& path) {
    const auto found = t_holds.find(path.string());
    return found == t_holds.end() ? nullptr : found->second;
}

fs::path lock_path_of(const fs::path& state_path) {
    return fs::path(state_path).replace_extension(".lock");
}

fs::path journal_path_of(const fs::path& state_path) {
    return fs::path(state_path).replace_extension(".journal");
}

// The stamp of each state file as this process last wrote it.
struct OwnWrite {
    files::Stamp stamp;
    long long links_rev = 0;
};
std::mutex g_own_mutex;
std::map<std::string, OwnWrite> g_own;

void note_own(const fs::path& path, const files::Stamp& stamp, long long links_rev) {
    std::lock_guard lock(g_own_mutex);
    g_own[path.string()] = OwnWrite{stamp, links_rev};
}

std::optional<long long> own_rev(const fs::path& path, const std::optional<files::Stamp>& stamp) {
    if (!stamp) {
        return std::nullopt;
    }
    std::lock_guard lock(g_own_mutex);
    const auto found = g_own.find(path.string());
    if (found == g_own.end() || !(found->second.stamp == *stamp)) {
        return std::nullopt;
    }
    return found->second.links_rev;
}

fs::path log_path() {
    return quillbrook_core::screenshot_memory::DATA_ROOT / STATE_LOG;
}

// The service's name for a sentence: the label its caller gave, else the kind with a capital.
std::string label_of(const std::string& kind, const std::string& label) {
    if (!label.empty()) {
        return label;
    }
    return kind.empty() ? kind
                        : foundation::text::upper(foundation::text::slice(kind, 0, 1)) +
                              foundation::text::lower(foundation::text::slice(kind, 1));
}

// The files found unreadable and logged, until they read again: one line per spell.
std::mutex g_noted_mutex;
std::set<std::string> g_noted;

void note_unreadable(const fs::path& path, const std::string& why) {
    {
        std::lock_guard lock(g_noted_mutex);
        if (!g_noted.insert(path.string()).second) {
            return;
        }
    }
    files::write_log_line(log_path(), path.filename().string() + " cannot be read (" + why +
                                          "); it is kept as it is and nothing is written over it");
}

void note_readable(const fs::path& path) {
    std::lock_guard lock(g_noted_mutex);
    g_noted.erase(path.string());
}

std::optional<files::Stamp> stamp_or_none(const fs::path& path) {
    try {
        return files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

StateUnreadable::StateUnreadable(const std::string& kind_, fs::path path, const std::string& label)
    : FileError("Quillbrook can't read the saved state of the " + label_of(kind_, label) +
                    " connection (" + path.filename().string() +
                    "), so it changed nothing there and kept the file as it is.",
                EIO, path),
      kind(kind_) {}

StateBusy::StateBusy(const std::string& kind_, fs::path lock_path, const std::string& label)
    : FileError("The saved state of the " + label_of(kind_, label) +
                    " connection is being changed by another Quillbrook program; try again in "
                    "a moment.",
                EBUSY, std::move(lock_path)),
      kind(kind_) {}

StateLock::StateLock(const std::string& kind, const std::string& label)
    : held_(std::make_unique<Held>()) {
    const fs::path path = _state_path(kind);
    held_->key = path.string();
    held_->in_process = std::make_unique<files::PathLock>(path);
    held_->outer = hold_of(path);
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
}

StateLock::~StateLock() {
    if (held_->outer == nullptr && held_->file) {
        t_holds.erase(held_->key);
        held_->file->release();
    }
}

namespace {

constexpr const char* ROW_LEDGER = "ledger";
constexpr const char* ROW_PROBLEM = "problem";
constexpr const char* ROW_INTENT = "intent";

// One journal line: the entry's ledger record, problem record and intent as the state holds
// them, each left out when there is none.
std::string row_line(const ConnectionState& state, const std::string& entry_id) {
    Json row = {{"entry", entry_id}};
    if (const Json* record = foundation::find(state.ledger, entry_id)) {
        row[ROW_LEDGER] = *record;
    }
    if (const Json* record = foundation::find(state.problems, entry_id)) {
        row[ROW_PROBLEM] = *record;
    }
    if (const Json* record = foundation::find(state.intents, entry_id)) {
        row[ROW_INTENT] = *record;
    }
    return foundation::write_json(row, foundation::WriteOptions::compact(true));
}

void apply_member(Json& map, const std::string& entry_id, const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found != row.end() && found->is_object()) {
        map[entry_id] = *found;
    } else {
        map.erase(entry_id);
    }
}

// Replays the journal over the state, line by line. A last line without its line end was cut
// short by a kill before its write ended, so before its operation began: it is passed over.
// Throws foundation::ValueError for any other line that is no entry's row.
void replay(ConnectionState& state, std::string_view text) {
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            return;
        }
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.empty()) {
            continue;
        }
        const Json row = foundation::parse_json(line, {.refuse_bom = true});
        const Json* id = row.is_object() ? foundation::find(row, "entry") : nullptr;
        if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            throw foundation::ValueError("a line of the journal is no entry's row");
        }
        const std::string& entry_id = id->get_ref<const std::string&>();
        apply_member(state.ledger, entry_id, row, ROW_LEDGER);
        apply_member(state.problems, entry_id, row, ROW_PROBLEM);
        apply_member(state.intents, entry_id, row, ROW_INTENT);
    }
}

}  // namespace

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

// One read of the file and its journal: the state, or nullopt with why it failed. Neither
// there: a fresh state.
std::optional<ConnectionState> read_once(const std::string& kind, const fs::path& path,
                                         std::string& why) {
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
        const std::optional<std::string> journal =
            files::read_with_retries(journal_path_of(path), 1);
        if (journal) {
            replay(state, *journal);
            state.on_disk = true;
        }
        state.loaded_links = _link_fields(state);
        return state;
    } catch (const std::exception& error) {
        why = error.what();
        return std::nullopt;
    }
}

// Whether the journal, when there is one, reads: a file known to read may still have a
// journal beside it that does not.
bool journal_reads(const std::string& kind, const fs::path& path) {
    try {
        const std::optional<std::string> journal =
            files::read_with_retries(journal_path_of(path), READ_TRIES, RETRY_DELAY_SECONDS);
        if (journal) {
            ConnectionState scratch{.kind = kind};
            replay(scratch, *journal);
        }
        return true;
    } catch (const std::exception& error) {
        note_unreadable(journal_path_of(path), error.what());
        return false;
    }
}

}  // namespace

ConnectionState load_state(const std::string& kind) {
    const fs::path path = _state_path(kind);
    StateLock::Held* hold = hold_of(path);
    std::string why;
    for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
        // Under this thread's lock nobody replaces the file between its stamp and its read.
        const std::optional<files::Stamp> before = hold ? stamp_or_none(path) : std::nullopt;
        if (std::optional<ConnectionState> state = read_once(kind, path, why)) {
            note_readable(path);
            if (hold != nullptr) {
                hold->known_good = state->on_disk ? before : std::nullopt;
            }
            return std::move(*state);
        }
        if (attempt + 1 < READ_TRIES) {
            foundation::clock::sleep(RETRY_DELAY_SECONDS);
        }
    }
    note_unreadable(path, why);
    return ConnectionState{.kind = kind, .unreadable = true};
}

namespace {

// write_json, giving the stamp of the file it wrote.
files::Stamp write_stamped(const fs::path& path, const std::string& text) {
    files::ensure_dir(path.parent_path());
    return files::replace_atomically(
        path, text, {.attempts = MOVE_TRIES, .delay_seconds = RETRY_DELAY_SECONDS});
}

files::Stamp write_stamped(const fs::path& path, const Json& data) {
    return write_stamped(path, foundation::write_json(data, foundation::WriteOptions::indented(true)));
}

// Puts the member's value, written at the top-level object's first nesting level, in place of
// the empty object that stands for it ("\n  \"ledger\": {}": a line break in a text is
// written as an escape, so only the member itself reads so).
void splice_member(std::string& text, std::string_view key, const Json& value) {
    if (value.empty()) {
        return;
    }
    const std::string placeholder = "\n  \"" + std::string(key) + "\": {}";
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) {
        throw std::logic_error("the state's text has no place for its " + std::string(key));
    }
    std::string spliced;
    spliced.reserve(text.size() + value.size() * 256);
    spliced.append(text, 0, at + placeholder.size() - 2);
    foundation::write_json_into(spliced, value, foundation::WriteOptions::indented(true), 1);
    spliced.append(text, at + placeholder.size());
    text = std::move(spliced);
}

// The file's text of the state: what write_json of its to_dict gives, with the ledger and the
// problems written where they are rather than copied into a document first.
std::string state_text(const ConnectionState& state) {
    std::string text = foundation::write_json(state._to_dict_without_records(),
                                              foundation::WriteOptions::indented(true));
    splice_member(text, "ledger", state.ledger);
    splice_member(text, "problems", state.problems);
    return text;
}

}  // namespace

void write_json(const fs::path& path, const Json& data) {
    write_stamped(path, data);
}

void save_state(const ConnectionState& state, const std::string& label) {
    const fs::path path = _state_path(state.kind);
    if (state.unreadable) {
        throw StateUnreadable(state.kind, path, label);
    }
    StateLock lock(state.kind, label);
    StateLock::Held* hold = hold_of(path);
    // Whatever is on disk now must read before it is written over, unless this very hold of
    // the lock read or wrote it last.
    const std::optional<files::Stamp> now = stamp_or_none(path);
    const bool file_known = !now || hold->known_good == now || own_rev(path, now);
    if (file_known ? !journal_reads(state.kind, path) : load_state(state.kind).unreadable) {
        throw StateUnreadable(state.kind, path, label);
    }
    const files::Stamp written = write_stamped(path, state_text(state));
    hold->known_good = written;
    note_own(path, written, state.links_rev);
    // The journal's changes are in the file now; only the creates still unanswered stay.
    const fs::path journal = journal_path_of(path);
    if (state.intents.empty()) {
        std::error_code ignored;
        fs::remove(journal, ignored);
        return;
    }
    std::string lines;
    for (const auto& item : state.intents.items()) {
        lines += row_line(state, item.key());
        lines += '\n';
    }
    files::replace_atomically(journal, lines,
                              {.attempts = MOVE_TRIES, .delay_seconds = RETRY_DELAY_SECONDS});
}

void journal_touched(ConnectionState& state, const std::string& label) {
    if (state.touched.empty()) {
        return;
    }
    StateLock lock(state.kind, label);
    const fs::path path = _state_path(state.kind);
    const fs::path journal = journal_path_of(path);
    if (state.on_disk && !fs::exists(fs::symlink_status(path)) &&
        !fs::exists(fs::symlink_status(journal))) {
        state.touched.clear();  // forgotten since it was loaded: the disconnect stands
        return;
    }
    std::string lines;
    for (const std::string& entry_id : state.touched) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += row_line(state, entry_id);
    }
    files::append_line(journal, lines);
    state.touched.clear();
    state.on_disk = true;
}

std::optional<long long> _own_links_rev(const std::string& kind) {
    const fs::path path = _state_path(kind);
    return own_rev(path, stamp_or_none(path));
}

ConnectionState update_state(const std::string& kind,
                             const std::function<bool(ConnectionState&)>& change,
                             const std::string& label) {
    StateLock lock(kind, label);
    ConnectionState state = load_state(kind);
    if (state.unreadable) {
        throw StateUnreadable(kind, _state_path(kind), label);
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
    const std::string base = kind + ".previous-" + stamp;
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
        const fs::path journal = journal_path_of(path);
        if (fs::exists(fs::symlink_status(journal))) {
            // The set-aside file holds what the journal adds, so it reads whole on its own.
            const ConnectionState folded = load_state(kind);
            if (folded.unreadable) {
                return false;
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
            log_path(), path.filename().string() + " set aside as " + kept.filename().string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool forget_state(const std::string& kind) {
    try {
        StateLock lock(kind);
        const fs::path path = _state_path(kind);
        const fs::path journal = journal_path_of(path);
        if (!fs::exists(fs::symlink_status(path))) {
            fs::remove(journal);
            return true;
        }
        if (load_state(kind).unreadable) {
            const fs::path kept = files::aside_path(path);
            fs::rename(path, kept);
            if (fs::exists(fs::symlink_status(journal))) {
                fs::rename(journal, fs::path(kept).replace_extension(".journal"));
            }
            files::write_log_line(log_path(), path.filename().string() +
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
