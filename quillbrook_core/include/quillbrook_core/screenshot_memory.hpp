// Application data: the name, the per-user folders and file locations, fixed once by init();
// the preferences document and the settings kept in it; the per-day screenshot records and
// block states.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace quillbrook_core::screenshot_memory {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

// ---- Folders and legacy migration ---------------------------------------------------------

// Read-only after quillbrook_core::init(); empty before it.
extern const std::string& APP_NAME;
extern const std::filesystem::path& CONFIG_ROOT;
extern const std::filesystem::path& DATA_ROOT;
extern const std::filesystem::path& APP_ROOT;
extern const std::filesystem::path& PREFS_PATH;
extern const std::filesystem::path& MS_TOKEN_PATH;
extern const std::filesystem::path& GOOGLE_TOKEN_PATH;
extern const std::filesystem::path& GOOGLE_CLIENT_CONFIG_PATH;
extern const std::filesystem::path& PROJECTS_CSV_PATH;
extern const std::filesystem::path& PROJECTS_STORE_PATH;
extern const std::filesystem::path& PRIVATE_PROJECTS_PATH;
extern const std::filesystem::path& SCREENSHOT_ROOT;
extern const std::filesystem::path& STATE_ROOT;
extern const std::filesystem::path& LOG_ROOT;
extern const std::filesystem::path& LEGACY_APP_ROOT;
extern const std::filesystem::path& LEGACY_WEXMOOR_ROOT;
extern const std::vector<std::filesystem::path>& LEGACY_ROOTS;

inline constexpr const char* DEFAULT_APP_NAME = "Quillbrook";

// Computes APP_NAME and every path constant from QUILLBROOK_APP_NAME, APPDATA, LOCALAPPDATA and
// HOME. init() calls it once; tests call it again after changing the environment, while no
// other thread reads the constants.
void _fix_constants();

// A folder copy that met problems: every file and folder it could not copy is listed, and the
// rest of the tree was copied all the same.
class CopyTreeError : public std::runtime_error {
  public:
    explicit CopyTreeError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const noexcept { return problems_; }

  private:
    std::vector<std::string> problems_;
};

// Creates CONFIG_ROOT and DATA_ROOT and copies each legacy item whose target is missing; stops
// quietly at the first failure. Never throws.
void migrate_legacy_app_data();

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

// ---- Preferences document and day files ---------------------------------------------------

// The preferences document as a fresh JSON object; empty when missing or unreadable (then
// prefs_unreadable() is true). Never throws.
Json load_prefs();
// The same, also telling whether this very load gave up on an unreadable file, whatever other
// threads' loads found since (prefs_unreadable() tells only about the latest load).
Json load_prefs(bool& unreadable);

// Writes the whole document under the document's lock; an unreadable file on disk (as read
// again under the lock, whatever this process read before) is copied aside first (or, when this
// process found it unreadable and it reads again, merged under prefs). Never throws; a failed
// save changes nothing.
void save_prefs(const Json& prefs);

// Whether the last load_prefs gave up on a file that exists but does not read as an object.
bool prefs_unreadable();

// A change to the preferences that was not stored; what() says why, as a sentence.
class PrefsNotSaved : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The timings of the preferences' lock.
inline constexpr double PREFS_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double PREFS_LOCK_POLL_SECONDS = 0.05;
inline constexpr double PREFS_LOCK_STALE_SECONDS = 60.0;

// One read-modify-write of the preferences under the document's lock (the writers of this
// process one at a time, then the lock file beside the document), so that no writer, in this
// process or another, loses another's keys: change gets the document as load_prefs gives it and
// returns whether to save. Throws PrefsNotSaved when a wanted change was not stored (the lock
// stayed busy, the document is a folder or an unreadable file could not be put aside, the write
// failed).
void update_prefs(const std::function<bool(Json& prefs)>& change);
// The same, but nothing is saved while the document on disk cannot be read, and a change that
// is not stored is not reported: for write-backs made while reading.
void update_readable_prefs(const std::function<bool(Json& prefs)>& change);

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

// ---- Screenshot, prompt and start-date settings --------------------------------------------

inline constexpr const char* SCREENSHOT_KEEP_PREF = "screenshot_keep_days";
inline constexpr int SCREENSHOT_KEEP_CHOICES[] = {45, 60, 90};
inline constexpr int DEFAULT_SCREENSHOT_KEEP_DAYS = 60;
inline constexpr const char* FRESH_START_PREF = "fresh_start_date";

// Whether screenshots are taken; the first answer for a readable document is stored.
bool get_screenshots_enabled();
void set_screenshots_enabled(bool enabled);
// Whether the installation already holds data (project lists, screenshots, entries files).
bool _was_in_use();

// Days screenshots are kept: 45, 60 or 90.
int get_screenshot_keep_days();
// Throws foundation::ValueError for a value that is not one of SCREENSHOT_KEEP_CHOICES.
void set_screenshot_keep_days(int days);

// Removes the screenshot day folders older than the keep period; the number removed.
int expire_screenshots(std::optional<Date> today = std::nullopt);

std::optional<Date> get_fresh_start();
// nullopt removes the key.
void set_fresh_start(std::optional<Date> date);

bool get_screenshots_intro_shown();
void set_screenshots_intro_shown(bool shown);
bool get_away_prompt_enabled();
void set_away_prompt_enabled(bool enabled);

// The trimmed path of the program that opens the review window, or nullopt.
std::optional<std::string> get_review_launcher_path();

std::optional<LocalDateTime> get_screenshots_paused_until();
// Stores the time to the second; nullopt removes the key.
void set_screenshots_paused_until(std::optional<LocalDateTime> paused_until);
// Whether a pause ends after now; an ended pause is cleared.
bool screenshots_are_paused(std::optional<LocalDateTime> now = std::nullopt);

// ---- User identity words and firm labels ---------------------------------------------------

inline constexpr const char* FIRM_NAME_PREF_KEY = "firm_name";

// Domain words of public mail services, whose addresses never name a firm.
inline constexpr std::string_view PUBLIC_MAIL_PROVIDERS[] = {
    "126",       "163",      "aim",      "aol",        "att",        "bellsouth", "btinternet",
    "charter",   "comcast",  "cox",      "duck",       "earthlink",  "email",     "fastmail",
    "free",      "gmail",    "gmx",      "googlemail", "hey",        "hotmail",   "icloud",
    "live",      "mac",      "mail",     "me",         "msn",        "naver",     "orange",
    "outlook",   "passport", "pm",       "proton",     "protonmail", "qq",        "rocketmail",
    "sbcglobal", "spectrum", "t-online", "tuta",       "tutanota",   "verizon",   "web",
    "yahoo",     "yandex",   "ymail",    "zoho"};
// Second-level domain words between a firm's label and a country label.
inline constexpr std::string_view _SECOND_LEVEL[] = {"ac", "co",  "com", "edu", "gov", "ltd",
                                                     "ne", "net", "or",  "org", "plc"};
// Legal-form words that may end a firm name.
inline constexpr std::string_view _LEGAL_SUFFIXES[] = {
    "co",  "company", "corp", "corporation", "gmbh", "inc", "incorporated", "limited",
    "llc", "llp",     "lp",   "ltd",         "pa",   "pc",  "plc",          "pllc"};

// The stored lower-case words naming the user, in stored order.
std::vector<std::string> get_user_identity_words();
// Merges the words, lower-cased, into the stored list (sorted, no duplicates).
void update_user_identity_words(const std::vector<std::string>& words);

// The firm label an e-mail address names, or nullopt (public providers, short labels).
std::optional<std::string> firm_label_from_email(const std::optional<std::string>& address);
// The addresses in the identity tokens of the saved calendar sign-ins, Microsoft first.
std::vector<std::string> _saved_token_addresses();

// The stored firm labels; derived from the saved sign-ins while none are stored.
std::vector<std::string> get_user_firm_labels();
// Merges the labels of the addresses into the stored list.
void update_user_firm_labels(const std::vector<std::string>& addresses);

// The resolved firm name (user_settings::get_firm_name).
std::string get_firm_name();
// The user's own stored firm name, trimmed; empty when none.
std::string get_own_firm_name();
// Stores the name with white space collapsed, cut to 120 characters; blank or nullopt removes.
void set_firm_name(const std::optional<std::string>& name);
// The firm name squeezed into labels: with legal suffixes trimmed first, then the full label.
std::vector<std::string> firm_labels_from_name(const std::optional<std::string>& name);

// ---- Screenshot records store --------------------------------------------------------------

struct ScreenshotRecord {
    std::string screenshot_id;
    LocalDateTime timestamp;
    std::string app;
    std::string title;
    std::string image_path;  // relative to the day folder
    std::string capture_type;
    std::string hash;
    bool kept_after_prune = true;

    // The stored row: keys in field order.
    Json to_dict() const;
    // Reads a stored row. Throws foundation::ValueError when the row is no object, or when
    // "timestamp" is missing or not a zone-less ISO 8601 date-time; nothing else fails a row.
    // A text member that is null or of another kind reads as its default; "kept_after_prune"
    // of another kind reads as its truth value (0 and "" are false), null as the default.
    // Such a row is written back in the record's own kinds.
    static ScreenshotRecord from_dict(const Json& data);
    // SCREENSHOT_ROOT / date / image_path.
    std::filesystem::path absolute_image_path(const Date& date) const;

    bool operator==(const ScreenshotRecord&) const = default;
};

// The day file: SCREENSHOT_ROOT / D / "screenshots_D.json"; creates nothing.
std::filesystem::path _screenshot_metadata_path(const Date& date);

// The file's modification time in nanoseconds, or nullopt when it is missing or cannot be
// examined. Never throws.
std::optional<std::int64_t> _file_mtime_ns(const std::filesystem::path& path);

// The day's records in file order (a fresh copy); empty when none or unreadable.
std::vector<ScreenshotRecord> load_screenshot_records(const Date& date);
// Replaces the day file; a refused or failed write is not reported. Throws FileError when the
// day folder cannot be created.
void save_screenshot_records(const Date& date, const std::vector<ScreenshotRecord>& records);
// A change to a day's screenshot records that was not stored; what() says why, as a sentence.
class ScreenshotRecordsNotSaved : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One read-modify-write of the day's records under the day's lock, shared with deletion and
// pruning in this process: change gets the records as loaded and returns whether to save.
// Throws ScreenshotRecordsNotSaved when the day's file cannot be read (change is not called and
// the file is left as it is) or a wanted change could not be written.
void update_screenshot_records(const Date& date,
                               const std::function<bool(std::vector<ScreenshotRecord>&)>& change);
// Drops the day's cached records.
void _forget_screenshot_records(const Date& date);
// The dates that have a screenshot folder, ascending. Throws std::filesystem::filesystem_error
// when SCREENSHOT_ROOT cannot be listed.
std::vector<Date> list_screenshot_dates();
// Kept records of the day with start <= timestamp < end, ascending by timestamp.
std::vector<ScreenshotRecord> screenshots_for_timerange(const Date& date,
                                                        const LocalDateTime& start,
                                                        const LocalDateTime& end);
// Removes the records in the span and their image files; how many were removed.
int delete_screenshots_for_timerange(const Date& date, const LocalDateTime& start,
                                     const LocalDateTime& end);
// Removes every record with the identifier and its image file; whether any was removed.
bool delete_screenshot_by_id(const Date& date, const std::string& screenshot_id);

// ---- Screenshot pruning --------------------------------------------------------------------

inline constexpr int DEFAULT_REFRESH_THRESHOLD = 2;
inline constexpr int _INCOMPARABLE_HASH_DISTANCE = 999;

using TimeRange = std::pair<LocalDateTime, LocalDateTime>;

// The number of characters at which the hashes differ; 999 when either is empty or their
// lengths differ.
int _hash_distance(std::string_view a, std::string_view b);
// Marks near-duplicate screenshots in each span as not kept; true when any flag changed (the
// day is then saved).
bool prune_screenshots_for_timeranges(const Date& date, const std::vector<TimeRange>& timeranges,
                                      int refresh_threshold = DEFAULT_REFRESH_THRESHOLD);

// ---- Block state store ---------------------------------------------------------------------

// The least share of a block one record must cover to speak for it.
inline constexpr double COVERS = 0.8;

struct BlockStateRecord {
    LocalDateTime block_start;
    LocalDateTime block_end;
    Json state;   // text as written by the system; any stored value is carried unchanged
    Json reason;  // likewise
    LocalDateTime updated_at;

    // The five members in field order.
    Json to_dict() const;
    // Throws foundation::ValueError for a missing or unparsable time; a missing "state" or
    // "reason" reads as empty text.
    static BlockStateRecord from_dict(const Json& data);

    bool operator==(const BlockStateRecord&) const = default;
};

// A change to a day's block states that could not be stored; what() is a sentence for the user.
class BlockStateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One read-change-write of the day's records under the day's lock: change gets the records as
// stored and returns whether to save them. Throws BlockStateError when the day file cannot be
// read (change is not called), the lock stays taken for the whole wait or the write fails;
// FileError when the day folder cannot be created; change's own failures pass through and
// nothing is saved.
void update_block_state(const Date& date,
                        const std::function<bool(std::vector<BlockStateRecord>&)>& change);

// STATE_ROOT / D / "block_state_D.json"; creates nothing.
std::filesystem::path _block_state_path(const Date& date);
// The day's lock file beside it, "block_state_D.lock", held by every write of the day's records
// (the planner, the review decisions and the tool server write them from different processes),
// and its timings.
std::filesystem::path _block_state_lock_path(const Date& date);
inline constexpr double BLOCK_STATE_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double BLOCK_STATE_LOCK_POLL_SECONDS = 0.05;
inline constexpr double BLOCK_STATE_LOCK_STALE_SECONDS = 60.0;
// The day's records (a fresh copy); empty when none or unreadable.
std::vector<BlockStateRecord> load_block_state(const Date& date);
// Replaces the day file under the day's lock; a refused or failed write is not reported. Throws
// FileError when the day folder cannot be created, BlockStateError when another program kept
// the lock for the whole wait.
void save_block_state(const Date& date, const std::vector<BlockStateRecord>& records);
// Exact equality of both times.
bool _block_matches(const BlockStateRecord& record, const LocalDateTime& block_start,
                    const LocalDateTime& block_end);
// The share of the block, 0 to 1, covered by the union of the records' spans.
double covered_share(const std::vector<BlockStateRecord>& records, const LocalDateTime& block_start,
                     const LocalDateTime& block_end);
// The record with exactly the block's span, else the one covering the largest share if it is
// at least COVERS.
std::optional<BlockStateRecord> _record_for(const std::vector<BlockStateRecord>& records,
                                            const LocalDateTime& block_start,
                                            const LocalDateTime& block_end);
std::optional<BlockStateRecord> get_block_state_record(const Date& date,
                                                       const LocalDateTime& block_start,
                                                       const LocalDateTime& block_end);
bool is_block_suppressed(const Date& date, const LocalDateTime& block_start,
                         const LocalDateTime& block_end);
// Updates the record with exactly this span, else appends one, and saves the day: one
// read-modify-write under the day's lock, so that no writer in another process loses this one's
// record or has its own lost. Throws BlockStateError when the day file cannot be read, the lock
// stays taken for the whole wait or the write fails, so the decision is never lost silently;
// FileError when the day folder cannot be created.
void upsert_block_state(const Date& date, const LocalDateTime& block_start,
                        const LocalDateTime& block_end, const std::string& state,
                        const std::string& reason);

// The blocks (anything with start and end date-times) whose record is absent or not
// "suppressed", in the order given.
template <class Block>
std::vector<Block> without_suppressed(const Date& date, const std::vector<Block>& blocks) {
    const std::vector<BlockStateRecord> records = load_block_state(date);
    std::vector<Block> kept;
    for (const Block& block : blocks) {
        const std::optional<BlockStateRecord> record = _record_for(records, block.start, block.end);
        if (!record || record->state != "suppressed") {
            kept.push_back(block);
        }
    }
    return kept;
}

}  // namespace quillbrook_core::screenshot_memory
