// What the sources of the application-data unit share and nobody else sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::screenshot_memory {

// The preferences' lock file beside the document ("prefs.lock").
std::filesystem::path _prefs_lock_path();

// The document layout of every file written here: indent 2, plain ASCII with \u escapes.
std::string _serialise(const Json& value);

// The file's whole stamp (time, size, inode), which the record caches key on. Never throws.
std::optional<foundation::files::Stamp> _file_stamp(const std::filesystem::path& path);

// For each of LEGACY_ROOTS, in order, the root joined with name.
std::vector<std::filesystem::path> _legacy_paths(const std::string& name);

// Copies the first existing source file to dst (content, modification time, permissions)
// unless something exists at dst already. Throws foundation::files::FileError.
void _copy_first_existing_file_if_missing(const std::vector<std::filesystem::path>& sources,
                                          const std::filesystem::path& dst);

// The same for a folder and its whole tree. Throws FileError, or CopyTreeError once the whole
// tree has been tried.
void _copy_first_existing_dir_if_missing(const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& dst);

// Replaces the file atomically, retrying a refused rename 10 times 0.05 s apart. Throws
// foundation::files::FileError.
void _replace_file(const std::filesystem::path& path, std::string_view text);

// The JSON array of a day file: empty for a missing file, nullopt when it stays unreadable
// (the path is then marked unread).
std::optional<Json> _read_day_list(const std::filesystem::path& path);

// Whether one row of a day file can be read by its owner.
using RowCheck = std::function<bool(const Json& row)>;
// Writes the rows as the day file; false when refused or when the replace failed. A file
// marked unread is replaced only when it now reads as an array and, with row_ok given, every
// row of it passes. Throws FileError when the folder cannot be created.
bool _write_day_list(const std::filesystem::path& path, const Json& rows,
                     const RowCheck& row_ok = {});

// A copy of the set of day files marked unread.
std::set<std::filesystem::path> _unread_day_files();

// Whether the installation already holds data (project lists, screenshots, entries files).
bool _was_in_use();

// Second-level domain words between a firm's label and a country label.
inline constexpr std::string_view _SECOND_LEVEL[] = {"ac", "co",  "com", "edu", "gov", "ltd",
                                                     "ne", "net", "or",  "org", "plc"};
// Legal-form words that may end a firm name.
inline constexpr std::string_view _LEGAL_SUFFIXES[] = {
    "co",  "company", "corp", "corporation", "gmbh", "inc", "incorporated", "limited",
    "llc", "llp",     "lp",   "ltd",         "pa",   "pc",  "plc",          "pllc"};

// The addresses in the identity tokens of the saved calendar sign-ins, Microsoft first.
std::vector<std::string> _saved_token_addresses();

// The file's modification time in nanoseconds, or nullopt when it is missing or cannot be
// examined. Never throws.
std::optional<std::int64_t> _file_mtime_ns(const std::filesystem::path& path);

// The day file: SCREENSHOT_ROOT / D / "screenshots_D.json"; creates nothing.
std::filesystem::path _screenshot_metadata_path(const Date& date);

// Drops the day's cached records.
void _forget_screenshot_records(const Date& date);

inline constexpr int INCOMPARABLE_HASH_DISTANCE = 999;

// The number of characters at which the hashes differ; 999 when either is empty or their
// lengths differ.
int _hash_distance(std::string_view a, std::string_view b);

// STATE_ROOT / D / "block_state_D.json"; creates nothing.
std::filesystem::path _block_state_path(const Date& date);

// The day's lock file beside the day file, "block_state_D.lock", held by every write of the
// day's records (the planner, the review decisions and the tool server write them from
// different processes); its timings are the BLOCK_STATE_LOCK_ constants.
std::filesystem::path _block_state_lock_path(const Date& date);

// Exact equality of both times.
bool _block_matches(const BlockStateRecord& record, const LocalDateTime& block_start,
                    const LocalDateTime& block_end);

}  // namespace quillbrook_core::screenshot_memory

namespace quillbrook_core::screenshot_memory::detail {

namespace fs = std::filesystem;

// The bytes of a document, or nullopt when nothing is there (a missing file or folder).
// Throws FileError for any other failure of the read.
std::optional<std::string> read_document(const fs::path& path);
// Whether anything (a dangling link included) is at the path. Throws FileError when that
// cannot be told.
bool anything_at(const fs::path& path);
// Parses a document as UTF-8 JSON: a byte-order mark or bytes that are not UTF-8 are refused.
// Throws foundation::JsonError.
Json parse_document(const std::string& bytes);

// save_prefs that tells why nothing was saved (nullopt when it was), as a sentence's end.
std::optional<std::string> save_prefs_reporting(const Json& prefs);

// load_prefs that also tells whether this very load gave up, whatever other threads did since.
// A load that reads is kept as the last reading, unless remember is false.
Json load_prefs_reporting(bool& failed, bool remember = true);

// Tells each setting of a document that reads which the table does not take as it stands, and
// each key it does not know, in the document's order.
void add_setting_troubles(std::vector<UnreadableFile>& told, const Json& prefs);

// Marks a day file whose rows its owner could not read; only a load that reads every row, or
// a write that finds every row readable again, removes the mark.
void mark_rows_failed(const fs::path& path);

// Copies a file's content, permissions and time stamps to dst, which must not exist; the copy
// appears whole or not at all. Throws FileError.
void copy_file_with_stamps(const fs::path& src, const fs::path& dst, bool replace);
// Gives dst the permissions and time stamps of src. Throws FileError.
void copy_stamps(const fs::path& src, const fs::path& dst);

// Per-process cache of loaded day files, keyed by the day file and its whole stamp.
template <class Record>
class DayCache {
  public:
    // The cached records when the entry's stamp equals the current one.
    std::optional<std::vector<Record>> find(const fs::path& path,
                                            const std::optional<foundation::files::Stamp>& stamp) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(path);
        if (it == entries_.end() || it->second.first != stamp) {
            return std::nullopt;
        }
        return it->second.second;
    }
    void store(const fs::path& path, const std::optional<foundation::files::Stamp>& stamp,
               std::vector<Record> records) {
        std::lock_guard lock(mutex_);
        entries_[path] = {stamp, std::move(records)};
    }
    void drop(const fs::path& path) {
        std::lock_guard lock(mutex_);
        entries_.erase(path);
    }

  private:
    std::mutex mutex_;
    std::map<fs::path, std::pair<std::optional<foundation::files::Stamp>, std::vector<Record>>>
        entries_;
};

// Loads a day of records through the cache. unreadable tells whether the file exists but
// could not be read (then the result is empty and nothing is cached).
template <class Record>
std::vector<Record> load_day(const fs::path& path, DayCache<Record>& cache, bool& unreadable) {
    unreadable = false;
    // The stamp is taken before the read: a change in between is seen by the next load.
    const std::optional<foundation::files::Stamp> stamp = _file_stamp(path);
    if (std::optional<std::vector<Record>> hit = cache.find(path, stamp)) {
        return std::move(*hit);
    }
    const std::optional<Json> rows = _read_day_list(path);
    if (!rows) {
        unreadable = true;
        return {};
    }
    std::vector<Record> records;
    records.reserve(rows->size());
    try {
        for (const Json& row : *rows) {
            records.push_back(Record::from_dict(row));
        }
    } catch (const std::exception&) {
        mark_rows_failed(path);
        unreadable = true;
        return {};
    }
    cache.store(path, stamp, records);
    return records;
}

// Whether one stored row reads as a Record.
template <class Record>
bool row_reads(const Json& row) {
    try {
        Record::from_dict(row);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes a day of records; false when refused or failed. Throws FileError when the folder
// cannot be created (the cache entry then stays).
template <class Record>
bool save_day(const fs::path& path, const std::vector<Record>& records, DayCache<Record>& cache) {
    Json rows = Json::array();
    for (const Record& record : records) {
        rows.push_back(record.to_dict());
    }
    const bool written = _write_day_list(path, rows, &row_reads<Record>);
    cache.drop(path);
    return written;
}

}  // namespace quillbrook_core::screenshot_memory::detail
