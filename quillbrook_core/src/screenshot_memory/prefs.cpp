// The preferences document and the per-day list files: read tolerantly, written whole and
// atomically, and never overwritten while they cannot be read.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/clock.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

namespace fs = std::filesystem;
using foundation::files::FileError;

std::string cannot_be_read(const FileError& failure) {
    return "it cannot be read (" + std::generic_category().message(failure.error_number()) + ")";
}

namespace {

constexpr int PREFS_READ_ATTEMPTS = 5;
constexpr int DAY_LIST_READ_ATTEMPTS = 4;
constexpr double READ_RETRY_DELAY = 0.05;
constexpr int REPLACE_ATTEMPTS = 10;
constexpr double REPLACE_RETRY_DELAY = 0.05;
// Set-aside copies told, the newest: enough for any folder, bounded all the same.
constexpr std::size_t SET_ASIDE_TOLD = 20;
constexpr std::string_view SET_ASIDE_PREFIX = "prefs.unreadable-";
// The characters of a stored value a sentence shows.
constexpr std::size_t SETTING_SHOWN = 80;

std::mutex g_state_mutex;
bool g_prefs_load_failed = false;
// Day files marked unread, by the JSON reader or by an owner whose rows did not read.
std::set<fs::path> g_unread_day_files;

// This process's memory of the last reading of the document, and what it knows of the copy in
// the state folder: the copy's stamp when it was last seen to hold these very bytes, or that
// writing them failed (tried again only for other bytes, so that a state folder that refuses
// costs one try per change of the document, not one per reading).
struct LastReading {
    fs::path prefs_path;
    std::string bytes;
    Json settings;
    std::optional<foundation::files::Stamp> copy_stamp;
    bool copy_failed = false;
};
std::optional<LastReading> g_last_reading;

void set_prefs_load_failed(bool failed) {
    std::lock_guard lock(g_state_mutex);
    g_prefs_load_failed = failed;
}

void unmark_day_file(const fs::path& path) {
    std::lock_guard lock(g_state_mutex);
    g_unread_day_files.erase(path);
}

void mark_day_file(const fs::path& path) {
    std::lock_guard lock(g_state_mutex);
    g_unread_day_files.insert(path);
}

// One read of a document as a JSON value; nullopt when the file is missing. Throws for a read
// or parse failure.
std::optional<Json> read_json_once(const fs::path& path) {
    const std::optional<std::string> bytes = detail::read_document(path);
    if (!bytes) {
        return std::nullopt;
    }
    return detail::parse_document(*bytes);
}

// The copy of the last reading: in the state folder, so that it stays on this machine and a
// hand edit of the configuration folder never meets it.
fs::path last_reading_path() {
    return STATE_ROOT / "prefs_last_read.json";
}

// Keeps a reading of the document that read as an object, in this process and in the copy. The
// copy is written only when it holds other bytes; a copy that cannot be written leaves this
// process's memory in force.
void remember_reading(const std::string& bytes, const Json& settings) {
    const fs::path copy = last_reading_path();
    std::optional<foundation::files::Stamp> known;
    {
        std::lock_guard lock(g_state_mutex);
        if (g_last_reading && g_last_reading->prefs_path == PREFS_PATH &&
            g_last_reading->bytes == bytes) {
            if (g_last_reading->copy_failed) {
                return;
            }
            known = g_last_reading->copy_stamp;
        } else {
            g_last_reading = LastReading{PREFS_PATH, bytes, settings, std::nullopt};
        }
    }
    bool failed = false;
    std::optional<foundation::files::Stamp> stamp;
    try {
        stamp = foundation::files::stamp_of(copy);
        if (known && stamp == known) {
            return;  // seen to hold these bytes, and not changed since
        }
        if (!stamp || detail::read_document(copy) != bytes) {
            foundation::files::ensure_dir(copy.parent_path());
            _replace_file(copy, bytes);
            stamp = foundation::files::stamp_of(copy);
        }
    } catch (const std::exception&) {
        failed = true;  // this process's memory stands in for it
    }
    std::lock_guard lock(g_state_mutex);
    if (g_last_reading && g_last_reading->bytes == bytes) {
        g_last_reading->copy_stamp = stamp;
        g_last_reading->copy_failed = failed;
    }
}

// Holds the preferences' write lock for a scope: the writers of this process one at a time,
// then the lock file beside the document. Re-entrant within a thread, since a read-modify-write
// holds it around the save that takes it again.
class PrefsLock {
  public:
    PrefsLock() : in_process_(PREFS_PATH) {
        if (depth_++ > 0) {
            return;  // this thread holds it already
        }
        try {
            foundation::files::ensure_dir(PREFS_PATH.parent_path());
            file_.emplace(_prefs_lock_path(),
                          foundation::files::LockPolicy{.wait_seconds = PREFS_LOCK_WAIT_SECONDS,
                                                        .poll_seconds = PREFS_LOCK_POLL_SECONDS,
                                                        .stale_seconds = PREFS_LOCK_STALE_SECONDS});
            if (!file_->acquire()) {
                failure_ =
                    "the preferences are being changed by another program; try again in a "
                    "moment";
            }
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
    }
    ~PrefsLock() { --depth_; }
    PrefsLock(const PrefsLock&) = delete;
    PrefsLock& operator=(const PrefsLock&) = delete;

    // Empty when held; else why not.
    const std::string& failure() const noexcept { return failure_; }

  private:
    static thread_local int depth_;
    foundation::files::PathLock in_process_;
    std::optional<foundation::files::LockFile> file_;
    std::string failure_;
};

thread_local int PrefsLock::depth_ = 0;

std::string not_saved(const std::string& why) {
    return "The change to the preferences in " + PREFS_PATH.string() + " was not saved: " + why +
           (why.ends_with('.') ? "" : ".");
}

// "prefs.unreadable-<local time>.json" beside the preferences document.
fs::path unreadable_copy_path() {
    const std::string stamp = foundation::strftime(foundation::clock::now(), "%Y%m%d-%H%M%S");
    return PREFS_PATH.parent_path() / (std::string(SET_ASIDE_PREFIX) + stamp + ".json");
}

// Why a document does not read, in a few words for the user who edits it by hand, and how to
// mend it (a sentence naming the file).
struct Unread {
    std::string why;
    std::function<std::string(const std::string& file)> mend;
};

// Why these bytes are no preferences document; why is empty when they are one, whose settings
// then go to `settings`.
Unread why_no_document(const std::string& bytes, std::optional<Json>& settings) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return {"a byte-order mark at its start", [](const std::string& file) {
                    return "Save " + file + " as UTF-8 without a byte-order mark.";
                }};
    }
    if (!foundation::text::is_valid_utf8(bytes)) {
        return {"it is not UTF-8 text",
                [](const std::string& file) { return "Save " + file + " as UTF-8 text."; }};
    }
    const auto between_braces = [](const std::string& file) {
        return "Put the settings of " + file + " between braces { }.";
    };
    if (foundation::text::strip(bytes).empty()) {
        return {"it is empty", between_braces};
    }
    try {
        if (Json parsed = detail::parse_document(bytes); parsed.is_object()) {
            settings = std::move(parsed);
            return {};
        }
        return {"it holds something other than settings between braces { }", between_braces};
    } catch (const foundation::JsonError& error) {
        // The slip of a hand edit: a comma left after the last setting.
        const std::size_t at = error.offset();
        if (at < bytes.size() && (bytes[at] == '}' || bytes[at] == ']')) {
            std::size_t before = at;
            while (before > 0 &&
                   std::string_view(" \t\r\n").find(bytes[before - 1]) != std::string_view::npos) {
                --before;
            }
            if (before > 0 && bytes[before - 1] == ',') {
                const std::string line = std::to_string(
                    1 + std::count(bytes.begin(), bytes.begin() + static_cast<long>(before), '\n'));
                if (bytes[at] == '}') {
                    return {"line " + line + ": a comma after the last setting",
                            [](const std::string& file) {
                                return "JSON puts commas only between settings: remove the one "
                                       "after the last setting in " +
                                       file + ".";
                            }};
                }
                return {"line " + line + ": a comma before the closing ']'",
                        [](const std::string& file) {
                            return "JSON puts commas only between the items of a list: remove "
                                   "the one before that ']' in " +
                                   file + ".";
                        }};
            }
        }
        return {"it is not valid JSON: " + error.reason() + " at line " +
                    std::to_string(error.line()) + ", column " + std::to_string(error.column()),
                [](const std::string& file) { return "Mend " + file + "."; }};
    }
}

// A preferences document (or a copy of one) as one read found it: whether it is there, why it
// cannot be used (empty when it can, or when it is not there), and its settings when it can.
struct FoundPrefs {
    bool there = false;
    Unread unread;
    std::optional<Json> settings;
};

FoundPrefs read_found(const fs::path& path) {
    FoundPrefs found;
    try {
        if (const std::optional<std::string> bytes = detail::read_document(path)) {
            found.there = true;
            found.unread = why_no_document(*bytes, found.settings);
        }
    } catch (const FileError& error) {
        found.there = true;
        found.unread = {
            "it cannot be read: " + std::generic_category().message(error.error_number()),
            [](const std::string& file) { return "Make " + file + " readable to your account."; }};
    }
    return found;
}

// Why the preferences document cannot be used as it is now; empty when it can, or when it is
// not there.
std::string why_prefs_unreadable() {
    return read_found(PREFS_PATH).unread.why;
}

// The copy kept aside, told while the settings in use are not its own; nullopt once they are
// (it reads, and the document in use holds each of its keys).
std::optional<UnreadableFile> set_aside_told(const fs::path& copy, const Json& in_use) {
    const FoundPrefs found = read_found(copy);
    if (!found.there) {
        return std::nullopt;
    }
    const std::optional<Json>& settings = found.settings;
    if (settings && std::all_of(settings->items().begin(), settings->items().end(),
                                [&](const auto& item) { return in_use.contains(item.key()); })) {
        return std::nullopt;  // put back in place
    }
    const std::string& why = found.unread.why;
    const std::string head = "Quillbrook could not read its preferences file " +
                             PREFS_PATH.string() + (why.empty() ? "" : " (" + why + ")") +
                             ", so it kept it as " + copy.filename().string() +
                             " beside it and wrote a new one: the settings of the old file no "
                             "longer apply. ";
    return UnreadableFile{
        .file = copy,
        .stamp = _file_stamp(copy),
        .sentence = head + (settings ? "The kept copy reads now: put it in place of prefs.json to "
                                       "have its settings back, or delete it to keep the "
                                       "settings now in use."
                                     : "To have them back, mend the kept copy and put it in "
                                       "place of prefs.json; to keep the settings now in use, "
                                       "delete the copy.")};
}

}  // namespace

namespace detail {

std::optional<std::string> read_document(const fs::path& path) {
    try {
        return foundation::files::read_with_retries(path, 1, 0.0);
    } catch (const FileError& e) {
        // A parent that is a file means nothing is there, as for a missing file.
        if (e.error_number() == ENOTDIR) {
            return std::nullopt;
        }
        throw;
    }
}

Json parse_document(const std::string& bytes) {
    if (!foundation::text::is_valid_utf8(bytes)) {
        throw foundation::JsonError("the document is not UTF-8", 0, 1, 1);
    }
    foundation::ParseOptions options;
    options.refuse_bom = true;
    return foundation::parse_json(bytes, options);
}

Json load_prefs_reporting(bool& failed, bool remember) {
    for (int attempt = 0; attempt < PREFS_READ_ATTEMPTS; ++attempt) {
        try {
            const std::optional<std::string> bytes = read_document(PREFS_PATH);
            if (!bytes) {
                set_prefs_load_failed(false);
                failed = false;
                return Json::object();
            }
            if (Json value = parse_document(*bytes); value.is_object()) {
                set_prefs_load_failed(false);
                failed = false;
                if (remember) {
                    remember_reading(*bytes, value);
                }
                return value;
            }
        } catch (const std::exception&) {
            // A failed attempt, as a value that is no object.
        }
        if (attempt < PREFS_READ_ATTEMPTS - 1) {
            foundation::clock::sleep(READ_RETRY_DELAY);
        }
    }
    set_prefs_load_failed(true);
    failed = true;
    return Json::object();
}

void mark_rows_failed(const fs::path& path) {
    mark_day_file(path);
}

}  // namespace detail

Json load_prefs() {
    bool failed = false;
    return detail::load_prefs_reporting(failed);
}

Json load_prefs(bool& unreadable) {
    return detail::load_prefs_reporting(unreadable);
}

fs::path _prefs_lock_path() {
    return fs::path(PREFS_PATH).replace_extension(".lock");
}

void update_prefs(const std::function<bool(Json& prefs)>& change) {
    const PrefsLock lock;
    if (!lock.failure().empty()) {
        throw PrefsNotSaved(not_saved(lock.failure()));
    }
    bool unreadable = false;
    // What is saved is kept as the reading, not what it replaces.
    Json prefs = detail::load_prefs_reporting(unreadable, false);
    if (unreadable) {
        // The settings in use go into the new file with the change, so that a menu action
        // taken while the file does not read drops none of them (the never-record lists
        // least of all); the file itself is kept aside before it is written over.
        prefs = last_prefs_reading().value_or(Json::object());
    }
    if (change(prefs)) {
        if (const std::optional<std::string> failure = detail::save_prefs_reporting(prefs)) {
            throw PrefsNotSaved(not_saved(*failure));
        }
    }
}

void update_readable_prefs(const std::function<bool(Json& prefs)>& change) {
    const PrefsLock lock;
    if (!lock.failure().empty()) {
        return;
    }
    bool unreadable = false;
    Json prefs = detail::load_prefs_reporting(unreadable, false);
    if (!unreadable && change(prefs)) {
        save_prefs(prefs);
    }
}

bool prefs_unreadable() {
    std::lock_guard lock(g_state_mutex);
    return g_prefs_load_failed;
}

std::optional<Json> last_prefs_reading() {
    // The copy first: another program may have read the document more lately than this one.
    try {
        if (std::optional<Json> copy = read_json_once(last_reading_path());
            copy && copy->is_object()) {
            return copy;
        }
    } catch (const std::exception&) {
        // This process's memory, then.
    }
    std::lock_guard lock(g_state_mutex);
    if (g_last_reading && g_last_reading->prefs_path == PREFS_PATH) {
        return g_last_reading->settings;
    }
    return std::nullopt;
}

void _forget_last_prefs_reading() {
    std::lock_guard lock(g_state_mutex);
    g_last_reading.reset();
}

PrefsInForce prefs_in_force() {
    bool unreadable = false;
    Json prefs = detail::load_prefs_reporting(unreadable);
    if (!unreadable) {
        return {std::move(prefs), PrefsSource::document};
    }
    if (std::optional<Json> last = last_prefs_reading()) {
        return {std::move(*last), PrefsSource::last_reading};
    }
    return {Json::object(), PrefsSource::none};
}

namespace {

std::optional<UnreadableFile> trouble_of(const std::optional<foundation::files::Stamp>& stamp,
                                         const FoundPrefs& prefs) {
    if (!stamp || prefs.unread.why.empty()) {
        return std::nullopt;
    }
    const std::string head = "prefs.json doesn't read (" + prefs.unread.why + "); ";
    const std::string in_use =
        last_prefs_reading()
            ? "Quillbrook keeps using the settings it last read from it."
            : "Quillbrook has no earlier reading of it, so until it is mended it takes no "
              "screenshots, keeps no program or site out of the record and uses its defaults "
              "for every other setting.";
    return UnreadableFile{.file = PREFS_PATH,
                          .stamp = stamp,
                          .sentence = head + in_use + " " + prefs.unread.mend(PREFS_PATH.string())};
}

// The set-aside copies beside the preferences document, oldest first, at most SET_ASIDE_TOLD.
std::vector<fs::path> set_aside_copies() {
    std::vector<fs::path> copies;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(PREFS_PATH.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(SET_ASIDE_PREFIX) && name.ends_with(".json")) {
            copies.push_back(entry.path());
        }
    }
    // The copy's time is in its name: oldest first.
    std::sort(copies.begin(), copies.end());
    if (copies.size() > SET_ASIDE_TOLD) {
        copies.erase(copies.begin(), copies.end() - SET_ASIDE_TOLD);
    }
    return copies;
}

// Those of the copies whose settings are not the ones in use.
void add_set_aside(std::vector<UnreadableFile>& told, const std::vector<fs::path>& copies,
                   const FoundPrefs& prefs) {
    // The settings in use: while the document does not read, those last read from it.
    const Json in_use = prefs.settings             ? *prefs.settings
                        : prefs.unread.why.empty() ? Json::object()
                                                   : last_prefs_reading().value_or(Json::object());
    for (const fs::path& copy : copies) {
        if (std::optional<UnreadableFile> one = set_aside_told(copy, in_use)) {
            told.push_back(std::move(*one));
        }
    }
}

void add_setting_troubles(std::vector<UnreadableFile>& told, const FoundPrefs& prefs) {
    if (prefs.settings) {
        detail::add_setting_troubles(told, *prefs.settings);
    }
    // else nothing, or the file itself is told
}

}  // namespace

std::optional<UnreadableFile> prefs_trouble() {
    try {
        const std::optional<foundation::files::Stamp> stamp = _file_stamp(PREFS_PATH);
        return stamp ? trouble_of(stamp, read_found(PREFS_PATH)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<UnreadableFile> prefs_set_aside() {
    std::vector<UnreadableFile> told;
    try {
        if (const std::vector<fs::path> copies = set_aside_copies(); !copies.empty()) {
            add_set_aside(told, copies, read_found(PREFS_PATH));
        }
    } catch (const std::exception&) {
        // What was found is told; the rest at the next look.
    }
    return told;
}

std::vector<UnreadableFile> setting_troubles() {
    std::vector<UnreadableFile> told;
    try {
        add_setting_troubles(told, read_found(PREFS_PATH));
    } catch (const std::exception&) {
    }
    return told;
}

std::vector<UnreadableFile> prefs_all_troubles() {
    std::vector<UnreadableFile> told;
    // Each part on its own: what one finds is told even when another fails.
    const auto part = [](const auto& step) {
        try {
            step();
        } catch (const std::exception&) {
            // The rest at the next look.
        }
    };
    FoundPrefs prefs;
    part([&] {
        const std::optional<foundation::files::Stamp> stamp = _file_stamp(PREFS_PATH);
        prefs = read_found(PREFS_PATH);
        if (std::optional<UnreadableFile> trouble = trouble_of(stamp, prefs)) {
            told.push_back(std::move(*trouble));
        }
    });
    part([&] { add_set_aside(told, set_aside_copies(), prefs); });
    part([&] { add_setting_troubles(told, prefs); });
    return told;
}

std::string setting_shown(const Json& value) {
    if (value.is_null()) {
        return "no value";
    }
    foundation::WriteOptions options;
    options.ensure_ascii = false;
    return foundation::text::shortened(foundation::write_json(value, options), SETTING_SHOWN);
}

std::string _serialise(const Json& value) {
    return foundation::write_json(value, foundation::WriteOptions::indented(true));
}

void save_prefs(const Json& prefs) {
    (void)detail::save_prefs_reporting(prefs);
}

std::optional<std::string> detail::save_prefs_reporting(const Json& prefs) {
    try {
        const PrefsLock lock;
        if (!lock.failure().empty()) {
            return lock.failure();
        }
        const Json* document = &prefs;
        Json merged;
        // The file itself decides, read again under the lock: another process may have found
        // it unreadable, or damaged it, since this one last read it.
        if (detail::anything_at(PREFS_PATH)) {
            std::optional<Json> current;
            try {
                current = read_json_once(PREFS_PATH);
            } catch (const std::exception&) {
                current.reset();  // counts as no object
            }
            if (current && current->is_object()) {
                if (prefs_unreadable()) {
                    // Repaired on disk meanwhile: keep its keys, the caller's values win.
                    merged = std::move(*current);
                    for (const auto& [key, value] : prefs.items()) {
                        merged[key] = value;
                    }
                    document = &merged;
                }
            } else {
                // Put the unreadable file aside before anything overwrites it; a copy that
                // fails ends the save.
                try {
                    detail::copy_file_with_stamps(PREFS_PATH, unreadable_copy_path(), true);
                } catch (const FileError& error) {
                    const std::string why = why_prefs_unreadable();
                    return "prefs.json doesn't read" + (why.empty() ? "" : " (" + why + ")") +
                           ", and Quillbrook writes over such a file only once it has kept a "
                           "copy of it, which it could not (" +
                           std::generic_category().message(error.error_number()) +
                           "). Make the file readable to your account, or move it away, and "
                           "try again.";
                }
            }
        }
        const std::string text = _serialise(*document);
        _replace_file(PREFS_PATH, text);
        set_prefs_load_failed(false);
        // What was written is a reading that reads.
        remember_reading(text, *document);
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();  // the save changed nothing
    }
}

void _replace_file(const fs::path& path, std::string_view text) {
    foundation::files::ReplacePolicy policy;
    policy.attempts = REPLACE_ATTEMPTS;
    policy.delay_seconds = REPLACE_RETRY_DELAY;
    policy.sync = false;
    policy.retry_on = {EACCES, EPERM};
    foundation::files::replace_atomically(path, text, policy);
}

std::optional<Json> _read_day_list(const fs::path& path) {
    for (int attempt = 0; attempt < DAY_LIST_READ_ATTEMPTS; ++attempt) {
        try {
            std::optional<Json> value = read_json_once(path);
            if (!value) {
                unmark_day_file(path);
                return Json::array();
            }
            if (value->is_array()) {
                unmark_day_file(path);
                return std::move(*value);
            }
        } catch (const std::exception&) {
            // A failed attempt, as a value that is no array.
        }
        if (attempt < DAY_LIST_READ_ATTEMPTS - 1) {
            foundation::clock::sleep(READ_RETRY_DELAY);
        }
    }
    mark_day_file(path);
    return std::nullopt;
}

bool _write_day_list(const fs::path& path, const Json& rows, const RowCheck& row_ok) {
    foundation::files::PathLock lock(path);
    // The file itself decides, read again under the lock, not what this process happened to
    // read before: another process may have found it unreadable, or it was damaged since.
    if (detail::anything_at(path)) {
        const std::optional<Json> current = _read_day_list(path);
        if (!current) {
            return false;
        }
        if (row_ok) {
            for (const Json& row : *current) {
                if (!row_ok(row)) {
                    detail::mark_rows_failed(path);
                    return false;
                }
            }
        }
    }
    foundation::files::ensure_dir(path.parent_path());
    try {
        _replace_file(path, _serialise(rows));
    } catch (const FileError&) {
        return false;
    }
    return true;
}

std::set<fs::path> _unread_day_files() {
    std::lock_guard lock(g_state_mutex);
    return g_unread_day_files;
}

}  // namespace quillbrook_core::screenshot_memory
