// The project list unit's hooks and steps for its own sources and tests (and the few the
// learned answers share); nobody else sees them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "learned_internal.hpp"
#include "matcher_internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

// The firm's team entry for its phase list, or nullopt. The one place the team settings are
// asked; a replacement source installed by _set_firm_phase_source answers instead.
std::optional<user_settings::TeamValue> _firm_phase_setting();

// Where _firm_phase_setting takes its answer from; an empty function restores the team
// settings. Returns the source it replaces. Process-wide.
using FirmPhaseSource = std::function<std::optional<user_settings::TeamValue>()>;
FirmPhaseSource _set_firm_phase_source(FirmPhaseSource source);

// Puts the built-in tables back.
void _reset_app_tables();

// ---- The import's table readers ----------------------------------------------------------

// Throws SourceReadError when a table with this many data rows and headers passes the limit.
void _check_table_size(std::size_t rows, std::size_t headers);

// How a table's records are laid out over its headers: each distinct header text once, at its
// first position. Built once per table, so that making a record costs one step per column
// however wide the header row is.
struct RecordLayout {
    std::vector<std::string> keys;  // the distinct header texts in record order
    std::vector<std::size_t> slot;  // for each header position, its key's index
};
RecordLayout _record_layout(const std::vector<std::string>& headers);

// The record of one row: values[i] is the text of header position i (values may be shorter:
// the missing ones are empty). A repeated header text holds the later column's text.
foundation::Json _make_record(const RecordLayout& layout, std::vector<std::string> values);

// The lower-cased extension of the path's last component ("" when the name has no dot, or its
// last dot is its first or last character).
std::string _suffix_lower(const std::filesystem::path& path);

// Reduced status texts that mean inactive (membership only).
inline constexpr std::array<std::string_view, 15> _INACTIVE_STATUS_WORDS = {
    "archive", "archived", "canceled", "cancelled", "close", "closed",  "complete", "completed",
    "done",    "finished", "hold",     "inactive",  "lost",  "on hold", "onhold"};

// The keys of a stored row that are fields, in row order.
inline constexpr std::array<std::string_view, 11> _PROJECT_KNOWN_KEYS = {
    "number",     "name",       "status",     "aliases",    "client", "notes",
    "created_at", "updated_at", "updated_by", "deleted_at", "private"};

// Project::from_dict(std::move(data)) for a row read by foundation::parse_json, whose texts are
// valid UTF-8 already and are not checked again.
Project _from_parsed_dict(Json&& data);
// _from_parsed_dict of the row whose members a records reader handed over (see
// foundation::parse_json_records), taking the values it may take.
Project _from_parsed_record(std::span<foundation::RecordField> fields);

// Misspelt phase name (trimmed, lower-cased) to its spelling.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> _PHASE_CORRECTIONS = {
    {{"constrcution documents", "Construction Documents"}}};

// Items as trimmed text, empty names and later repeats of an exact name dropped. A value that
// is not a list gives an empty list.
std::vector<std::string> _clean_categories(const Json& categories);

// Whether the installation already holds a project list or an entries file. Never throws.
bool _has_existing_data();

// A workbook part may unpack to at most this many bytes; a larger one (a zip bomb,
// or a workbook far beyond any project list) is refused before it is inflated past the bound.
inline constexpr std::uint64_t XLSX_PART_LIMIT = 64ull * 1024 * 1024;

// What reading one workbook may hold in memory at once: this margin plus this many times its
// largest part as unpacked. The reader counts what it keeps (the shared strings, the cell texts
// and records it builds, the XML parser's own allocations) and refuses the workbook past it.
inline constexpr std::uint64_t XLSX_MEMORY_FLOOR = 32ull * 1024 * 1024;
inline constexpr std::uint64_t XLSX_MEMORY_FACTOR = 8;

// A linked CSV file may hold at most this many bytes; a larger one is refused unread.
inline constexpr std::size_t CSV_SIZE_LIMIT = 64ull * 1024 * 1024;

// The last column (XFD) and row a spreadsheet can address; a cell reference beyond them is
// refused rather than widening a row to match it.
inline constexpr int XLSX_MAX_COLUMNS = 16384;
inline constexpr std::int64_t XLSX_MAX_ROWS = 1048576;

// A table may hold at most this many cells (data rows times headers): a wide header row over
// many short rows would otherwise multiply into far more memory than the file takes.
inline constexpr std::size_t TABLE_CELL_LIMIT = 2'000'000;

// A header's comparison form: trimmed, lower-cased, runs of anything but a-z and 0-9 as one
// blank, trimmed again.
std::string _normalize_header(const std::string& text);
// The headers trimmed, a blank one named "Column <position>", repeats numbered " (2)", ...
std::vector<std::string> _dedupe_headers(const std::vector<std::string>& headers);
// The best-scoring header for the kind ("project_number", "project_name" or "status"),
// leftmost among equals, skipping the headers in used (left unchanged); nullopt when none
// scores above zero.
std::optional<std::string> _guess_header(const std::vector<std::string>& headers,
                                         const std::string& kind,
                                         std::set<std::string>* used = nullptr);
// The zero-based column of a cell reference from its letters (A1 is 0, AA3 is 26). Throws
// SourceReadError beyond column XFD.
int _column_index(const std::string& cell_ref);

// A CSV file as a table: the first record is the header row. Throws foundation::ValueError
// for text that is not UTF-8.
Table _read_csv_table(const std::filesystem::path& path);

// What one workbook's reading held by the reader's own count: the most at once, and the bound
// it was held to when it ended.
struct XlsxMemory {
    std::uint64_t peak = 0;
    std::uint64_t limit = 0;
};
// The table of the workbook's first sheet that has a header row; empty when none has.
Table _read_xlsx_table(const std::filesystem::path& path);
// The same, telling what the reading held in memory by the reader's own count, also when the
// workbook is refused.
Table _read_xlsx_table(const std::filesystem::path& path, XlsxMemory& memory);
// The table of a .csv or .xlsx file (extension in any case). Throws foundation::ValueError
// "Unsupported project source format" for any other, without opening the file.
Table _read_table(const std::filesystem::path& path);

// No default for columns: a caller without a mapping passes nullopt.
std::pair<std::optional<Json>, std::string> _resolve_source_columns(
    const std::vector<std::string>& headers, const std::optional<Json>& columns);
std::vector<Json> _rows_from_source(const std::vector<Json>& rows, const Json& columns);
// {"path", "mtime" (0.0 when the file cannot be examined), "imported_at" (now)}.
Json _source_stamp(const std::filesystem::path& source);
// Whether both name the same file by their absolute, normal forms, compared exactly (two
// names differing in case are two files here); false when either is missing or unusable.
bool _same_file(const std::optional<std::filesystem::path>& a,
                const std::optional<std::filesystem::path>& b);

// The number of live projects; 0 on any failure.
int _project_count();
std::vector<Project> _load_projects_from_legacy_csv(const std::filesystem::path& path);
bool _migrate_legacy_projects(ProjectStore& store);

// The local time now as YYYY-MM-DDTHH:MM:SS.
std::string _now_iso();
// The user's name for "updated_by": USERNAME, else the login name, trimmed; never throws.
std::string _actor_name();

// Copies the shared document over the local one; failures are ignored.
void _mirror_shared(const std::filesystem::path& target);

// The most rejections the learned matches keep; pruning drops the oldest beyond it.
inline constexpr int _LEARNED_MAX_REJECTIONS = 2000;

// True only while get_learned_matches runs a rebuild of the learned matches.
extern std::atomic<bool> _learned_rebuilding;

// The memos of every set-up, keyed by the whole text that describes the set-up (never by a
// hash of it, which two set-ups could share).
struct MatchMemos {
    std::mutex mutex;  // guards memos and version
    std::map<std::string, std::shared_ptr<MatchMemo>> memos;
    std::uint64_t version = 0;  // raised by every change of memos
};
extern MatchMemos _MATCH_MEMOS;

inline constexpr int _MEMO_SETUPS = 8;
inline constexpr int _MEMO_SIZE = 20000;
inline constexpr double _STATE_TTL = 1.0;  // seconds

// The lookup in force; replacing it returns the previous one (nullptr restores the store's).
std::shared_ptr<LearnedAnswersLookup> _learned_answers_lookup();
std::shared_ptr<LearnedAnswersLookup> _set_learned_answers_lookup(
    std::shared_ptr<LearnedAnswersLookup> lookup);

// The learners' state stamp; nullopt when it cannot be fetched.
std::optional<LearnerState> _learner_state();

// The firm name's labels, else (only while no firm name is set) the sign-ins' domain labels.
// Never throws.
std::vector<std::string> _firm_labels();
// The sign-ins' domain labels while no firm name is set, else none. Never throws.
std::vector<std::string> _domain_firm_labels();
// Lower-case words of at least 3 letters naming the signed-in user: the runs of a to z of the
// display name, of USERNAME and of the home folder's name, the stored identity words whole,
// and the domain labels. Throws when the home folder cannot be determined.
std::set<std::string> _windows_identity_words();

// Raised by one whenever the learned matches or the learned answers change; only grows.
extern std::atomic<std::int64_t> _learn_epoch;

// Whether needle stands alone as a word in hay.
bool _stands_alone(const std::string& needle, const std::string& hay);

// Program-name fragments of mail and chat shell programs.
inline constexpr std::array<std::string_view, 5> _COMM_SHELL_APPS = {"outlook", "olk", "teams",
                                                                     "thunderbird", "hxmail"};

// Whether a lower-case program name contains one of _COMM_SHELL_APPS.
bool _is_comm_shell_app(std::string_view app_lower);

}  // namespace quillbrook_core::project_data
