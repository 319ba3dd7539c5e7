// The journal beside a connection's state file, "<kind>.journal": what changed since the file
// was last written, so that a checkpoint appends a line instead of rewriting the whole ledger.
//
// A line is one entry's whole picture, its row {"entry": id, "ledger", "problem", "intent"} (a
// member left out for none), framed with the row's check value:
// {"row":{...},"check":"<CRC-32 of the row's text, 8 hex digits>"}; a row of the last release,
// without a frame, reads too. Every load_state replays the lines over the file, in order. A line
// that fails its check, lost its frame, holds no entry's row or was cut short does not read: it
// is passed over and told (torn), and the pass recovers from it (the journal copied aside, and
// each entry it may name looked up at the service before it is sent again).
//
// Its writers: the pass that holds the kind's pass lock appends without the state lock, ending
// a cut line before its own (journal_touched); a save that may not fold appends the lines of the
// entries its state changed, under the state lock.
//
// It is folded by a save, under the state lock, of the journal's writer (this thread's pass, or
// anybody while no pass runs), only while the journal is where that state left it, and, while
// lines do not read, only once a pass recovered from them. A journal that held an intent is
// folded only once the file is on the disk; the fold leaves only the creates still unanswered
// (none: no journal), on the disk before they replace the lines that kept them.
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "connectors/store.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::store {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

constexpr const char* ROW_ENTRY = "entry";
constexpr const char* ROW_LEDGER = "ledger";
constexpr const char* ROW_PROBLEM = "problem";
constexpr const char* ROW_INTENT = "intent";

// The kinds whose pass lock this thread holds.
thread_local std::set<std::string> t_passes;

// Of the ledger or a JSON object of records: the row's record stored, or the entry's removed.
template <class Records>
void apply_member(Records& map, const std::string& entry_id, const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found != row.end() && found->is_object()) {
        map[entry_id] = *found;
    } else {
        map.erase(entry_id);
    }
}

// A line as the writer frames it: {"row":<the row's JSON text>,"check":"<its check value>"}.
// A line of the last release is the row alone, which never has a "row" or a "check" member.
constexpr std::string_view FRAME_OPEN = "{\"row\":";
constexpr std::string_view CHECK_OPEN = ",\"check\":\"";
constexpr std::string_view FRAME_CLOSE = "\"}";
constexpr std::size_t CHECK_DIGITS = 8;
constexpr const char* FRAME_ROW = "row";
constexpr const char* FRAME_CHECK = "check";

// The check value of a row's text: its CRC-32 in lower-case hexadecimal digits.
std::string check_of(std::string_view row_text) {
    char digits[CHECK_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%08x",
                  static_cast<unsigned>(foundation::crypto::crc32(row_text)));
    return digits;
}

struct Frame {
    std::string_view row;    // the row's text
    std::string_view check;  // the check value the line gives
};

// The frame of a line framed as the writer frames it, or nullopt.
std::optional<Frame> frame_of(std::string_view line) {
    const std::size_t tail = CHECK_OPEN.size() + CHECK_DIGITS + FRAME_CLOSE.size();
    if (line.size() < FRAME_OPEN.size() + tail || !line.starts_with(FRAME_OPEN) ||
        !line.ends_with(FRAME_CLOSE) ||
        line.substr(line.size() - tail, CHECK_OPEN.size()) != CHECK_OPEN) {
        return std::nullopt;
    }
    return Frame{
        .row = line.substr(FRAME_OPEN.size(), line.size() - FRAME_OPEN.size() - tail),
        .check = line.substr(line.size() - CHECK_DIGITS - FRAME_CLOSE.size(), CHECK_DIGITS)};
}

// The row a line holds, or nullopt when it is none: its check fails, or its frame is damaged
// (then changed is set: a line the writer made was changed since, so nothing it says can be
// trusted, the entry it names included); no JSON object, no entry's id, a member no row has, or
// a member of another shape than a record.
std::optional<Json> row_of(std::string_view line, std::string& why, bool& changed) {
    changed = false;
    const std::optional<Frame> frame = frame_of(line);
    if (frame && frame->check != check_of(frame->row)) {
        why = "a line fails its check";
        changed = true;
        return std::nullopt;
    }
    Json row;
    try {
        row = foundation::parse_json(frame ? frame->row : line, {.refuse_bom = true});
    } catch (const std::exception& error) {
        why = error.what();
        return std::nullopt;
    }
    if (!frame && row.is_object() && (row.contains(FRAME_ROW) || row.contains(FRAME_CHECK))) {
        why = "a line's frame is damaged";
        changed = true;
        return std::nullopt;
    }
    const Json* id = row.is_object() ? foundation::find(row, ROW_ENTRY) : nullptr;
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        why = "a line is no entry's row";
        return std::nullopt;
    }
    for (const auto& item : row.items()) {
        const std::string& key = item.key();
        if (key == ROW_ENTRY) {
            continue;
        }
        if (key != ROW_LEDGER && key != ROW_PROBLEM && key != ROW_INTENT) {
            why = "a line holds a member that no row has";
            return std::nullopt;
        }
        // A record, or null or absent for none.
        if (!item.value().is_null() && !item.value().is_object()) {
            why = "a line holds a record of another shape";
            return std::nullopt;
        }
    }
    return row;
}

// The entry id a cut line names at its start ({"entry":"<id>", as a row begins, framed or not),
// or nullopt when its start does not read so far.
std::optional<std::string> named_at_start(std::string_view part) {
    std::size_t at = 0;
    auto skip_blanks = [&] {
        while (at < part.size() && (part[at] == ' ' || part[at] == '\t' || part[at] == '\r')) {
            ++at;
        }
    };
    auto take = [&](std::string_view word) {
        skip_blanks();
        if (part.substr(at, word.size()) != word) {
            return false;
        }
        at += word.size();
        return true;
    };
    if (!take("{")) {
        return std::nullopt;
    }
    if (take("\"row\"") && (!take(":") || !take("{"))) {
        return std::nullopt;
    }
    if (!take("\"entry\"") || !take(":")) {
        return std::nullopt;
    }
    skip_blanks();
    if (at >= part.size() || part[at] != '"') {
        return std::nullopt;
    }
    // The id's text, escapes and all, up to its closing quote.
    std::size_t end = at + 1;
    while (end < part.size() && part[end] != '"') {
        end += part[end] == '\\' ? 2 : 1;
    }
    if (end >= part.size()) {
        return std::nullopt;
    }
    try {
        const Json id = foundation::parse_json(part.substr(at, end + 1 - at));
        if (id.is_string() && !id.get_ref<const std::string&>().empty()) {
            return id.get<std::string>();
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void replay_row(ConnectionState& state, const Json& row, JournalRead& read) {
    const std::string& entry_id = row[ROW_ENTRY].get_ref<const std::string&>();
    apply_member(state.ledger, entry_id, row, ROW_LEDGER);
    apply_member(state.problems, entry_id, row, ROW_PROBLEM);
    apply_member(state.intents, entry_id, row, ROW_INTENT);
    const auto intent = row.find(ROW_INTENT);
    read.any_intent = read.any_intent || (intent != row.end() && intent->is_object());
}

// A line that does not read: the whole row that may end it is replayed (a writer that did not
// end a cut line first wrote its own after it), and the entry of the cut part before that row
// is told, as far as it can be read. A line changed since it was written (and not a cut one
// ended by a row) names what it reads, but may have named another entry: it counts as naming
// none that can be read too.
void torn_line(ConnectionState& state, std::string_view line, const std::string& why, bool changed,
               JournalRead& read) {
    TornJournal& torn = read.torn ? *read.torn : read.torn.emplace();
    if (torn.lines++ == 0) {
        torn.why = why;
    }
    std::string_view cut = line;
    for (std::size_t from = line.find('{', 1); from != std::string_view::npos;
         from = line.find('{', from + 1)) {
        std::string ignored;
        bool ignored_change = false;
        if (!named_at_start(line.substr(from))) {
            continue;
        }
        if (const std::optional<Json> row = row_of(line.substr(from), ignored, ignored_change)) {
            replay_row(state, *row, read);
            cut = line.substr(0, from);
            changed = false;
            break;
        }
    }
    if (const std::optional<std::string> id = named_at_start(cut)) {
        if (std::find(torn.named.begin(), torn.named.end(), *id) == torn.named.end()) {
            torn.named.push_back(*id);
        }
    } else {
        torn.unnamed = true;
    }
    torn.unnamed = torn.unnamed || changed;
}

}  // namespace

fs::path _journal_path(const fs::path& state_path) {
    return fs::path(state_path).replace_extension(".journal");
}

std::string _row_line(const ConnectionState& state, const std::string& entry_id) {
    Json row = {{ROW_ENTRY, entry_id}};
    if (const Json* ledger_record = state.ledger_record(entry_id)) {
        row[ROW_LEDGER] = *ledger_record;
    }
    if (const Json* record = foundation::find(state.problems, entry_id)) {
        row[ROW_PROBLEM] = *record;
    }
    if (const Json* record = foundation::find(state.intents, entry_id)) {
        row[ROW_INTENT] = *record;
    }
    const std::string text = foundation::write_json(row, foundation::WriteOptions::compact(true));
    std::string line;
    line.reserve(FRAME_OPEN.size() + text.size() + CHECK_OPEN.size() + CHECK_DIGITS +
                 FRAME_CLOSE.size());
    line.append(FRAME_OPEN).append(text).append(CHECK_OPEN).append(check_of(text));
    return line.append(FRAME_CLOSE);
}

std::string _touched_lines(const ConnectionState& state) {
    std::string lines;
    for (const std::string& entry_id : state.touched) {
        lines += lines.empty() ? "" : "\n";
        lines += _row_line(state, entry_id);
    }
    return lines;
}

JournalRead _replay(ConnectionState& state, std::string_view text, bool tail_is_torn) {
    JournalRead read;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            if (!tail_is_torn) {
                break;  // in flight, or cut short: its operation had not begun
            }
            end = text.size();
        }
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        // A tool that rewrote the line ends left a "\r" before each "\n": no damage to the row.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        std::string why;
        bool changed = false;
        if (const std::optional<Json> row = row_of(line, why, changed)) {
            replay_row(state, *row, read);
        } else {
            torn_line(state, line, why, changed, read);
        }
    }
    return read;
}

JournalMark _journal_mark(const fs::path& journal) {
    const std::optional<files::Stamp> stamp = files::stamp_of(journal);
    if (!stamp) {
        return {};
    }
    return {.device = stamp->device, .inode = stamp->inode, .size = stamp->size};
}

void _advance(std::optional<JournalMark>& seen, const files::Appended& appended) {
    if (!seen || seen->behind) {
        return;
    }
    const bool none = *seen == JournalMark{};
    const bool from_here = none
                               ? appended.before == 0
                               : seen->device == appended.device && seen->inode == appended.inode &&
                                     seen->size == appended.before;
    if (from_here) {
        *seen = {.device = appended.device, .inode = appended.inode, .size = appended.after};
    } else {
        seen->behind = true;
    }
}

// ---- Reading in ----------------------------------------------------------------------------

void _read_journal(ConnectionState& state, const fs::path& journal_path) {
    const JournalMark before = _journal_mark(journal_path);
    const std::optional<std::string> journal = files::read_with_retries(journal_path, 1);
    // While this thread holds the pass lock, no append is in flight: a last line without
    // its end was cut short.
    const bool tail_is_torn = _pass_held(state.kind);
    if (journal) {
        state.torn = _replay(state, *journal, tail_is_torn).torn;
        state.on_disk = true;
    }
    // What the state holds of the journal: up to its last whole line, unless the file
    // changed while it was read.
    JournalMark seen = before;
    if (journal) {
        const std::size_t last_end = journal->rfind('\n');
        const std::size_t held = tail_is_torn                    ? journal->size()
                                 : last_end == std::string::npos ? 0
                                                                 : last_end + 1;
        seen.size = static_cast<std::int64_t>(held);
    }
    seen.behind = !(_journal_mark(journal_path) == before);
    state.journal_seen = seen;
}

namespace {

// What a replay of the journal as it is finds; nullopt when it cannot be read at all (then
// logged). No journal: nothing.
std::optional<JournalRead> journal_now(const std::string& kind, const fs::path& path) {
    const fs::path journal = _journal_path(path);
    try {
        const std::optional<std::string> text =
            files::read_with_retries(journal, READ_TRIES, RETRY_DELAY_SECONDS);
        ConnectionState scratch{.kind = kind};
        return text ? _replay(scratch, *text, _pass_held(kind)) : JournalRead{};
    } catch (const std::exception& error) {
        _note_unreadable(journal, error.what());
        return std::nullopt;
    }
}

}  // namespace

// ---- The pass lock -------------------------------------------------------------------------

fs::path _pass_lock_path(const std::string& kind) {
    const fs::path state = _state_path(kind);
    files::ensure_dir(state.parent_path());
    return state.parent_path() / (kind + ".pass.lock");
}

PassLock::PassLock(const std::string& kind)
    : kind_(kind), file_(_pass_lock_path(kind), PASS_LOCK_POLICY) {}

PassLock::~PassLock() {
    if (registered_) {
        t_passes.erase(kind_);
    }
}

bool PassLock::acquire() {
    if (!file_.acquire()) {
        return false;
    }
    registered_ = t_passes.insert(kind_).second;
    return true;
}

bool _pass_held(const std::string& kind) {
    return t_passes.contains(kind);
}

bool _no_pass_running(const std::string& kind) {
    try {
        files::LockFile probe(_pass_lock_path(kind),
                              {.wait_seconds = 0,
                               .poll_seconds = PASS_LOCK_POLICY.poll_seconds,
                               .stale_seconds = PASS_LOCK_POLICY.stale_seconds});
        return probe.acquire();  // let go at once
    } catch (const files::FileError&) {
        return false;
    }
}

// ---- Appending -----------------------------------------------------------------------------

void journal_touched(ConnectionState& state, const std::string& label, bool flush) {
    if (state.forgotten) {
        state.touched.clear();  // the files are another connection's now, or none's
        return;
    }
    const fs::path path = _state_path(state.kind);
    const fs::path journal = _journal_path(path);
    if (state.touched.empty()) {
        // A create about to go on an intent written ahead of it: a connection forgotten since
        // took the journal along, and then it goes nowhere. A journal folded by a link edit is
        // told apart under the state lock.
        std::error_code error;
        if (flush && !fs::exists(journal, error)) {
            StateLock lock(state.kind, label);
            state.forgotten = !_still_connected(state);
        }
        return;
    }
    const std::string lines = _touched_lines(state);
    try {
        _advance(state.journal_seen,
                 files::append_line(journal, lines,
                                    {.create = false, .end_cut_line = true, .durable = flush}));
    } catch (const files::FileError& error) {
        if (error.error_number() != ENOENT) {
            throw;
        }
        // No journal yet, or none since the last fold: it is made under the state lock, so
        // that a connection forgotten meanwhile stays forgotten, and one set up since never
        // gets this one's lines.
        StateLock lock(state.kind, label);
        if (!_still_connected(state)) {
            state.forgotten = true;
            state.touched.clear();
            return;
        }
        _advance(state.journal_seen,
                 files::append_line(journal, lines,
                                    {.create = true, .end_cut_line = true, .durable = flush}));
    }
    state.touched.clear();
    state.on_disk = true;
}

fs::path keep_journal_copy(const std::string& kind) {
    const fs::path journal = _journal_path(_state_path(kind));
    const std::optional<std::string> bytes =
        files::read_with_retries(journal, READ_TRIES, RETRY_DELAY_SECONDS);
    try {
        const fs::path kept = files::aside_path(journal);
        files::replace_atomically(kept, bytes ? *bytes : std::string(),
                                  {.attempts = MOVE_TRIES, .delay_seconds = RETRY_DELAY_SECONDS});
        return kept;
    } catch (const fs::filesystem_error& error) {
        throw files::FileError(error.what(), error.code().value(), journal);
    }
}

// ---- Folding -------------------------------------------------------------------------------

JournalFold _fold_rule(const ConnectionState& state, const fs::path& path,
                       const std::string& label) {
    const std::optional<JournalRead> journal = journal_now(state.kind, path);
    if (!journal) {
        throw StateUnreadable(state.kind, _journal_path(path), label);
    }
    // Only the journal's writer may fold it: this thread's pass, or anybody while no pass
    // runs; and only while the journal is where the state saved left it (a pass that ended
    // meanwhile may have appended, a link editor during a pass too). Lines that do not read are
    // dropped only once a pass recovered from them.
    const fs::path journal_path = _journal_path(path);
    const bool in_step = !state.journal_seen || *state.journal_seen == _journal_mark(journal_path);
    const bool fold =
        in_step &&
        (_pass_held(state.kind) ? !state.torn : !journal->torn && _no_pass_running(state.kind));
    // A create the journal's intent kept track of is known from then on only by the file.
    return {.fold = fold, .sync = fold && journal->any_intent};
}

void _fold_or_append(ConnectionState& state, const fs::path& path, bool fold) {
    const fs::path journal_path = _journal_path(path);
    if (!fold) {
        // A cut line this continues is read again with the row that ends it.
        if (const std::string lines = _touched_lines(state); !lines.empty()) {
            _advance(state.journal_seen, files::append_line(journal_path, lines));
        }
        return;
    }
    // The journal's changes are in the file now; only the creates still unanswered stay, on
    // the disk before they take the place of the lines that kept them.
    if (state.intents.empty()) {
        std::error_code ignored;
        fs::remove(journal_path, ignored);
        state.journal_seen = JournalMark{};
        return;
    }
    std::string lines;
    for (const auto& item : state.intents.items()) {
        lines += _row_line(state, item.key());
        lines += '\n';
    }
    const files::Stamp kept = files::replace_atomically(
        journal_path, lines,
        {.attempts = MOVE_TRIES, .delay_seconds = RETRY_DELAY_SECONDS, .sync = true});
    state.journal_seen = JournalMark{.device = kept.device, .inode = kept.inode, .size = kept.size};
}

}  // namespace connectors::store
