// The time entry record and the per-day entries files: "entries_YYYY-MM-DD.json" in LOG_DIR, one
// JSON list of rows (live rows and deletion markers), changed only under the day's lock file
// and always replaced whole, so readers need no lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"

namespace quillbrook_core::time_blocks {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using project_data::Project;
using project_data::ProjectList;

// The folder of the per-day files (activity logs, entries, block caches): the recorder's, which
// is LOG_ROOT. Empty before quillbrook_core::init().
using tracker::LOG_DIR;

// The day's entries lock: a file created exclusively beside the entries file. The review
// program writes these files too, so the timings are part of the contract.
inline constexpr double ENTRIES_LOCK_WAIT_SECONDS = 10.0;  // monotonic clock
inline constexpr double ENTRIES_LOCK_POLL_SECONDS = 0.05;
inline constexpr double ENTRIES_LOCK_STALE_SECONDS = 60.0;  // wall clock vs the file's mtime
// Tries of a reader, and of the rename of a writer, and the pause between two of them.
inline constexpr int ENTRIES_READ_ATTEMPTS = 3;
inline constexpr int ENTRIES_REPLACE_ATTEMPTS = 10;
inline constexpr double ENTRIES_RETRY_DELAY_SECONDS = 0.05;

// The sentence of EntriesBusy.
inline constexpr const char* ENTRIES_BUSY_MESSAGE =
    "The day's time entries are busy; try again in a moment.";
// The sentence of EntriesConflict.
inline constexpr const char* ENTRIES_CONFLICT_MESSAGE =
    "The day's time entries changed meanwhile; load them again and retry.";

// The first 8 hex digits of a random id.
std::string _new_entry_id();

// One time entry of a day. A plain record: start and end have no default, so braces that leave
// them out do not compile under -Werror; copying copies extra too.
struct TimeEntry {
    LocalDateTime start;
    LocalDateTime end;  // may fall on the next date; not checked to be after start
    std::string note{};
    std::optional<Project> project{};
    std::optional<std::string> phase{};
    std::optional<std::string> overhead{};
    bool is_manual = false;
    std::string entry_id = _new_entry_id();
    // The stored row's keys that are not fields, in row order: "activity", "locked_by",
    // "person_id", the bookkeeping keys, "removed_by", ...
    Json extra = Json::object();

    // The time that passed from start to end, in hours, not rounded (foundation::elapsed: the
    // night the clocks skip an hour is an hour shorter than its clock times); negative when end
    // is before start.
    double duration_hours() const;
    // The stored row: extra's keys first, then entry_id, start, end (ISO to the second, a
    // fraction dropped), note, project_number, project_name, project_status (null without a
    // project), phase, overhead, is_manual.
    Json to_dict() const;
    // Reads a stored row; the project is the first of projects with the row's number, else a
    // placeholder made from the row. Throws foundation::ValueError when the row is no object or
    // its start or end cannot be read.
    static TimeEntry from_dict(const Json& row, const ProjectList& projects = {});

    bool operator==(const TimeEntry&) const = default;
};

// A strict read of an entries file failed: what() begins with the file's name. An I/O error,
// so callers that catch FileError catch it too; the file is never overwritten after it.
class EntriesUnreadable : public foundation::files::FileError {
  public:
    EntriesUnreadable(const std::string& message, std::filesystem::path path);
};

// The day's entries lock stayed taken for the whole wait; what() is ENTRIES_BUSY_MESSAGE.
class EntriesBusy : public foundation::files::FileError {
  public:
    explicit EntriesBusy(std::filesystem::path lock_path);
};

// Another process changed a stored row after the caller loaded it, so saving the caller's copy
// would undo that change; nothing was written. what() is ENTRIES_CONFLICT_MESSAGE. A caller
// that saves what it has just loaded reloads, applies its change again once, and only then
// shows the sentence.
class EntriesConflict : public std::runtime_error {
  public:
    explicit EntriesConflict(std::vector<std::string> entry_ids);
    // The ids of the given entries whose stored rows changed since they were loaded.
    const std::vector<std::string>& entry_ids() const noexcept { return entry_ids_; }

  private:
    std::vector<std::string> entry_ids_;
};

// The day's live entries sorted by start (stable: equal starts keep file order). Tolerant: a
// few tries, then a missing or unreadable file gives no entries and rows that are no entries
// are skipped. Never throws.
std::vector<TimeEntry> load_entries_for_date(const Date& date, const ProjectList& projects = {});

// What the days before a date were booked to: each project number (of the entries with a
// project) and each overhead category (of the others) with its hours over the live entries of
// the `days` days before `date` (not `date` itself), most hours first; equal hours keep the
// order first met, the nearer day first and within a day the earlier entry. An entry whose
// project number, or category, is empty adds nothing, and so does a day whose file is missing
// or unreadable. Never throws.
struct BookedTime {
    bool is_project = false;  // name is a project number, else an overhead category
    std::string name;
    double hours = 0.0;
};
std::vector<BookedTime> booked_before(const Date& date, int days, const ProjectList& projects = {});

// The same result, strictly: throws EntriesUnreadable when the file exists but cannot be read
// or parsed, does not hold a list, or holds a live row that is no entry. Missing: no entries.
std::vector<TimeEntry> read_entries_for_date(const Date& date, const ProjectList& projects = {});

// The day's stored rows as they are in the file (live rows and markers, in file order), read as
// read_entries_for_date reads them: missing gives [], and a file that cannot be read or parsed,
// holds no list or holds a live row that is no entry throws EntriesUnreadable.
Json read_entry_rows(const Date& date);

// The day's markers of time removed at an outside service (truthy is_deleted and removed_by),
// as entries without the deletion flag, sorted by start. Tolerant as load_entries_for_date.
std::vector<TimeEntry> load_removed_entries(const Date& date, const ProjectList& projects = {});

// The day's live entries (as read_entries_for_date gives them) and removed-time markers (as
// load_removed_entries gives them) from one strict read. Throws EntriesUnreadable as
// read_entries_for_date.
struct DayEntries {
    std::vector<TimeEntry> live;
    std::vector<TimeEntry> removed;
};
DayEntries read_day_entries(const Date& date, const ProjectList& projects = {});

// A writer's look at the day's live entries as they stand under the day's lock, right before
// its save merges into them (sorted by start; projects as the rows name them). It refuses the
// save by throwing: nothing is written then, and what it threw reaches the caller. A rule about
// the whole day, such as new time overlapping none already saved, so holds against whatever
// other processes saved up to the moment of the write.
using EntriesCheck = std::function<void(const std::vector<TimeEntry>& live)>;

// Merges the entries into the day's stored rows under the day's lock, after a strict re-read:
// an unchanged row stays byte for byte, a changed one (a marker included) is updated in place
// with revision + 1, a new one is appended; a stored live row that was not given becomes a
// marker only when its id is in base_ids, the ids the caller loaded (required: rows another
// process added meanwhile are not the caller's to delete). Then replaces the file and calls the
// saved-hooks.
//
// An entry carries the revision of the row it was loaded from (extra["revision"]). When the
// stored row's revision is higher and its content differs from the entry's, another process
// changed or deleted the row since the caller loaded it: nothing is written and EntriesConflict
// is raised. An entry without a revision (a new one) is never a conflict; a caller that puts a
// copy back on purpose over whatever is stored (a sent copy restored) leaves the revision out.
// A stored row whose content equals the entry's is kept whatever its revision.
//
// With a check, the check sees the re-read day first and may refuse the save.
//
// Throws EntriesConflict, EntriesUnreadable (nothing written), EntriesBusy, FileError, and what
// the check throws.
void save_entries_for_date(const Date& date, const std::vector<TimeEntry>& entries,
                           const std::set<std::string>& base_ids, const EntriesCheck& check = {});

// Marks the day's live rows with these ids as removed by `by` (a service's name) under the
// day's lock; writes and calls the saved-hooks when one was marked. Returns the marked ids in
// file order. Throws as save_entries_for_date.
std::vector<std::string> mark_removed(const Date& date, const std::vector<std::string>& entry_ids,
                                      const std::string& by);

// Sets the actor id to casefold(str(person_id)), empty for null or an empty value.
void set_entry_actor(const Json& person_id);

// Called with the date after every successful write of a day's entries file, outside the lock.
using EntriesSavedHook = std::function<void(const Date&)>;
// Registers a hook; one that throws is logged and undoes nothing.
void add_entries_saved_hook(EntriesSavedHook hook);

}  // namespace quillbrook_core::time_blocks
