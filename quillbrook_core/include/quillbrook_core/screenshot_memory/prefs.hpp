// The preferences document under its lock and the settings kept in it (screenshots, prompts,
// the fresh start, the user's identity words and firm labels). The day files' reads and writes
// are the unit's own (src/screenshot_memory/internal.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace quillbrook_core::screenshot_memory {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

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

// A file the user must hear about: one that exists but cannot be read, the copy such a file
// was kept as, or a setting in one that cannot be used. The stamp is the file's as it was found
// (nullopt: missing, or not what is told), so that a caller who tells the user once per change
// of the file can key on it.
struct UnreadableFile {
    std::filesystem::path file;
    std::optional<foundation::files::Stamp> stamp;
    std::string sentence;   // which file, why, and what follows from it
    std::string setting{};  // the key at fault when it is one setting of the file
};

// Why a file could not be read at all, for an UnreadableFile's sentence: "it cannot be read
// (<the system's reason>)".
std::string cannot_be_read(const foundation::files::FileError& failure);

// The preferences document as it is now, when it exists but cannot be read; nullopt when it
// reads as an object or is missing. Never throws.
std::optional<UnreadableFile> prefs_trouble();
// The copies "prefs.unreadable-<stamp>.json" beside the preferences document, oldest first,
// while the settings in use are not theirs: the copy does not read, or the document lacks one
// of its keys. Each names the copy and says what to do with it. Never throws.
std::vector<UnreadableFile> prefs_set_aside();

// ---- The settings in force and those that cannot be used ------------------------------------

// Where the settings in force come from: the document as it reads (a missing one holds none),
// the settings last read from it while it does not read, or nothing at all while it does not
// read and no reading of it was ever made.
enum class PrefsSource { document, last_reading, none };

struct PrefsInForce {
    Json prefs;  // a JSON object
    PrefsSource source;
};

// The settings every getter reads: the document when it reads; while it does not, the settings
// last read from it (kept in the state folder as "prefs_last_read.json", and in this process),
// so that a slip in the file turns nothing on; with no reading ever made, none. Never throws.
PrefsInForce prefs_in_force();
// The settings last read from the document, whatever it holds now; nullopt when none was ever
// read. Never throws.
std::optional<Json> last_prefs_reading();
// Forgets this process's own memory of the last reading, as a new process would start (tests).
void _forget_last_prefs_reading();

// A value as such a sentence shows it: as JSON, cut short when long; null as "no value".
std::string setting_shown(const Json& value);

// Each setting of the preferences document, in its order, that the table of the settings does
// not take as it stands (a value of another kind, outside what the key takes, or members that
// are not taken), and each key the table does not know: one sentence each, naming the key, the
// value found and the value used. Empty while the document does not read. Never throws.
std::vector<UnreadableFile> setting_troubles();
// What prefs_trouble(), prefs_set_aside() and setting_troubles() tell, in that order, from one
// read of the preferences document. Never throws.
std::vector<UnreadableFile> prefs_all_troubles();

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
// process or another, loses another's keys: change gets the document as load_prefs gives it
// (while it does not read, the settings last read from it, so that a menu action keeps them)
// and returns whether to save. Throws PrefsNotSaved when a wanted change was not stored (the lock
// stayed busy, the document is a folder or an unreadable file could not be put aside, the write
// failed).
void update_prefs(const std::function<bool(Json& prefs)>& change);
// The same, but nothing is saved while the document on disk cannot be read, and a change that
// is not stored is not reported: for write-backs made while reading.
void update_readable_prefs(const std::function<bool(Json& prefs)>& change);

// ---- Screenshot, prompt and start-date settings --------------------------------------------

inline constexpr const char* SCREENSHOT_KEEP_PREF = "screenshot_keep_days";
inline constexpr int SCREENSHOT_KEEP_CHOICES[] = {45, 60, 90};
inline constexpr int DEFAULT_SCREENSHOT_KEEP_DAYS = 60;
inline constexpr const char* FRESH_START_PREF = "fresh_start_date";

// Whether screenshots are taken; the first answer for a readable document is stored.
bool get_screenshots_enabled();
void set_screenshots_enabled(bool enabled);
// True once per process: when get_screenshots_enabled has answered on by the default of a data
// folder already in use (no stored choice), and no choice was stored since.
bool take_screenshots_on_by_default();
// Forgets that it was told, as a new process would have (for tests).
void _reset_screenshots_on_by_default();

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

// The stored lower-case words naming the user, in stored order.
std::vector<std::string> get_user_identity_words();
// Merges the words, lower-cased, into the stored list (sorted, no duplicates).
void update_user_identity_words(const std::vector<std::string>& words);

// The firm label an e-mail address names, or nullopt (public providers, short labels).
std::optional<std::string> firm_label_from_email(const std::optional<std::string>& address);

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

}  // namespace quillbrook_core::screenshot_memory
