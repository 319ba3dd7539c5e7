// The time entry record and the per-day entries files with their lock.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace quillbrook_core::time_blocks {

namespace fs = std::filesystem;
using foundation::files::FileError;

namespace {

// The row keys that TimeEntry reads into fields; every other key goes to extra.
constexpr std::array<std::string_view, 10> FIELD_KEYS = {
    "entry_id",     "start",          "end",   "note",     "project_number",
    "project_name", "project_status", "phase", "overhead", "is_manual"};

// Kept or renewed by the store, left out when two rows are compared.
constexpr std::array<std::string_view, 3> BOOKKEEPING_KEYS = {"created_at", "updated_at",
                                                              "revision"};

bool is_field_key(std::string_view key) {
    return std::find(FIELD_KEYS.begin(), FIELD_KEYS.end(), key) != FIELD_KEYS.end();
}

bool is_bookkeeping_key(std::string_view key) {
    return std::find(BOOKKEEPING_KEYS.begin(), BOOKKEEPING_KEYS.end(), key) !=
           BOOKKEEPING_KEYS.end();
}

// A stored value as text: null reads as nothing, a string as itself, anything else as str().
std::optional<std::string> optional_text(const Json* value) {
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    return foundation::to_text(*value);
}

LocalDateTime parse_time(const Json& row, const char* key) {
    const Json* value = foundation::find(row, key);
    if (!value || !value->is_string()) {
        throw foundation::ValueError(std::string("the row's ") + key + " is not a date-time text");
    }
    try {
        return LocalDateTime::fromisoformat(value->get<std::string>());
    } catch (const foundation::ValueError& error) {
        throw foundation::ValueError(std::string("the row's ") + key +
                                     " cannot be read: " + error.what());
    }
}

std::string iso_seconds(const LocalDateTime& t) {
    return t.isoformat('T', "seconds");
}

std::string now_iso() {
    return iso_seconds(foundation::clock::now());
}

fs::path entries_path(const Date& date) {
    return LOG_DIR / ("entries_" + date.isoformat() + ".json");
}

fs::path lock_path(const Date& date) {
    return LOG_DIR / ("entries_" + date.isoformat() + ".lock");
}

std::string file_name(const fs::path& path) {
    return path.filename().string();
}

// ---- Reading ----------------------------------------------------------------------------

// The file's rows: an empty array when it is missing, nullopt (with the reason) when it stays
// unreadable, unparsable or no list after the tries.
std::optional<Json> read_rows(const fs::path& path, std::string& why) {
    for (int attempt = 0; attempt < ENTRIES_READ_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            foundation::clock::sleep(ENTRIES_RETRY_DELAY_SECONDS);
        }
        try {
            const std::optional<std::string> bytes =
                foundation::files::read_with_retries(path, 1, ENTRIES_RETRY_DELAY_SECONDS);
            if (!bytes) {
                return Json::array();
            }
            Json rows = foundation::parse_json(*bytes, {.refuse_bom = true});
            if (rows.is_array()) {
                return rows;
            }
            why = "it does not hold a list of entries";
        } catch (const foundation::JsonError& error) {
            why = std::string("it is not valid JSON: ") + error.what();
        } catch (const std::exception& error) {
            why = std::string("it could not be read: ") + error.what();
        }
    }
    return std::nullopt;
}

bool is_marker(const Json& row) {
    const Json* deleted = foundation::find(row, "is_deleted");
    return deleted && foundation::truthy(*deleted);
}

void sort_by_start(std::vector<TimeEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
}

// The live entries of rows, skipping (tolerant) or refusing (strict) rows that are no entries.
std::vector<TimeEntry> live_entries(const Json& rows, const ProjectList& projects,
                                    const fs::path* strict_path) {
    std::vector<TimeEntry> entries;
    std::size_t index = 0;
    for (const Json& row : rows) {
        ++index;
        try {
            if (!row.is_object()) {
                throw foundation::ValueError("it is not an object");
            }
            if (is_marker(row)) {
                continue;
            }
            entries.push_back(TimeEntry::from_dict(row, projects));
        } catch (const std::exception& error) {
            if (strict_path) {
                throw EntriesUnreadable(file_name(*strict_path) + " holds a row that is not a " +
                                            "time entry (row " + std::to_string(index) + ": " +
                                            error.what() + ").",
                                        *strict_path);
            }
        }
    }
    sort_by_start(entries);
    return entries;
}

// The markers of time removed at an outside service among rows, as entries without the
// deletion flag, sorted by start; rows that are no entries are skipped.
std::vector<TimeEntry> removed_entries(const Json& rows, const ProjectList& projects) {
    std::vector<TimeEntry> entries;
    for (const Json& row : rows) {
        if (!row.is_object() || !is_marker(row)) {
            continue;
        }
        const Json* by = foundation::find(row, "removed_by");
        if (!by || !foundation::truthy(*by)) {
            continue;
        }
        try {
            TimeEntry entry = TimeEntry::from_dict(row, projects);
            entry.extra.erase("is_deleted");
            entries.push_back(std::move(entry));
        } catch (const std::exception&) {
            // Not an entry: skipped, as the live reader skips it.
        }
    }
    sort_by_start(entries);
    return entries;
}

std::optional<std::string> row_id(const Json& row);

// The rows of the file for a writer, strictly: every element an object, every live row an entry
// with an id, and no id on two rows. A row without an id would come back from every load with a
// fresh one and be stored again beside itself; two rows with one id would both be written from
// one entry. Either way the file is refused rather than merged.
Json read_rows_strictly(const fs::path& path) {
    std::string why;
    std::optional<Json> rows = read_rows(path, why);
    if (!rows) {
        throw EntriesUnreadable(file_name(path) + " cannot be used: " + why + ".", path);
    }
    (void)live_entries(*rows, {}, &path);
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const std::optional<std::string> id = row_id((*rows)[i]);
        if (!id || id->empty()) {
            if (is_marker((*rows)[i])) {
                continue;  // never matched, never changed
            }
            throw EntriesUnreadable(file_name(path) + " cannot be merged safely: row " +
                                        std::to_string(i + 1) + " has no entry id.",
                                    path);
        }
        const auto [first, fresh] = seen.emplace(*id, i);
        if (!fresh) {
            throw EntriesUnreadable(file_name(path) + " cannot be merged safely: rows " +
                                        std::to_string(first->second + 1) + " and " +
                                        std::to_string(i + 1) + " share the entry id " +
                                        foundation::py_repr(*id) + ".",
                                    path);
        }
    }
    return std::move(*rows);
}

// ---- Writing ----------------------------------------------------------------------------

struct Hooks {
    std::mutex mutex;
    std::vector<EntriesSavedHook> hooks;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

void call_saved_hooks(const Date& date) {
    std::vector<EntriesSavedHook> hooks_now;
    {
        std::lock_guard lock(hooks().mutex);
        hooks_now = hooks().hooks;
    }
    for (const EntriesSavedHook& hook : hooks_now) {
        try {
            hook(date);
        } catch (const std::exception& error) {
            std::cerr << foundation::files::log_line("entries saved hook failed for " +
                                                     date.isoformat() + ": " + error.what())
                      << "\n";
        }
    }
}

// Runs change(rows, now) on the strictly re-read rows under the day's lock; writes the rows
// when it returns true. Returns whether the file was written.
template <typename Change>
bool change_day(const Date& date, Change&& change) {
    const fs::path path = entries_path(date);
    // Writers of one day inside this process queue here before they try the lock file.
    foundation::files::PathLock in_process(path);
    foundation::files::ensure_dir(LOG_DIR);
    foundation::files::LockFile lock(lock_path(date),
                                     {.wait_seconds = ENTRIES_LOCK_WAIT_SECONDS,
                                      .poll_seconds = ENTRIES_LOCK_POLL_SECONDS,
                                      .stale_seconds = ENTRIES_LOCK_STALE_SECONDS});
    if (!lock.acquire()) {
        throw EntriesBusy(lock.path());
    }
    Json rows = read_rows_strictly(path);
    if (!change(rows, now_iso())) {
        return false;
    }
    const std::string bytes =
        foundation::write_json(rows, foundation::WriteOptions::indented(/*ensure_ascii=*/false));
    foundation::files::replace_atomically(
        path, bytes,
        {.attempts = ENTRIES_REPLACE_ATTEMPTS, .delay_seconds = ENTRIES_RETRY_DELAY_SECONDS});
    return true;
}

// A stored row's entry id, when it has one. A falsy id (0, false, "") counts as none, as
// from_dict reads it: such a row comes back from every load under a fresh id.
std::optional<std::string> row_id(const Json& row) {
    const Json* id = foundation::find(row, "entry_id");
    if (!id || !foundation::truthy(*id) || id->is_object() || id->is_array()) {
        return std::nullopt;
    }
    return optional_text(id);
}

// Deep equality in which the key order of objects does not count.
bool same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& [key, value] : a.items()) {
            const Json* other = foundation::find(b, key);
            if (!other || !same_value(value, *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_value);
    }
    return a == b;
}

// Whether two rows hold the same content, the bookkeeping keys aside.
bool same_content(const Json& stored, const Json& fresh) {
    auto content_size = [](const Json& row) {
        std::size_t n = 0;
        for (const auto& item : row.items()) {
            n += is_bookkeeping_key(item.key()) ? 0 : 1;
        }
        return n;
    };
    if (content_size(stored) != content_size(fresh)) {
        return false;
    }
    for (const auto& [key, value] : fresh.items()) {
        if (is_bookkeeping_key(key)) {
            continue;
        }
        const Json* other = foundation::find(stored, key);
        if (!other || !same_value(value, *other)) {
            return false;
        }
    }
    return true;
}

// The revision under the row's (or an entry's extra's) "revision" key; nullopt when there is
// none or it reads as no integer.
std::optional<std::int64_t> revision_of(const Json& row) {
    const Json* revision = foundation::find(row, "revision");
    if (!revision) {
        return std::nullopt;
    }
    if (revision->is_number_integer()) {
        return revision->get<std::int64_t>();
    }
    if (revision->is_number_float()) {
        // Only a value an integer can hold converts; NaN, infinity or 1e300 read as none.
        const double value = revision->get<double>();
        if (value > -9.2e18 && value < 9.2e18) {
            return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }
    if (revision->is_string()) {
        return foundation::parse_int(revision->get<std::string>());
    }
    return std::nullopt;
}

std::int64_t stored_revision(const Json& row) {
    return revision_of(row).value_or(0);
}

// A new revision of the row: created_at kept, the revision raised, updated_at now.
void stamp_change(Json& row, std::int64_t previous_revision, const std::string& now) {
    if (!row.contains("created_at")) {
        row["created_at"] = now;
    }
    row["updated_at"] = now;
    // The largest revision stays: raising it would overflow.
    row["revision"] = previous_revision < std::numeric_limits<std::int64_t>::max()
                          ? previous_revision + 1
                          : previous_revision;
}

// The stored row with the fresh content laid over it: stored keys keep their places, keys the
// fresh row no longer has are dropped (bookkeeping aside), new keys go last.
Json merged_row(const Json& stored, const Json& fresh, const std::string& now) {
    Json row = Json::object();
    for (const auto& [key, value] : stored.items()) {
        if (const Json* fresh_value = foundation::find(fresh, key);
            fresh_value && !is_bookkeeping_key(key)) {
            row[key] = *fresh_value;
        } else if (is_bookkeeping_key(key)) {
            row[key] = value;
        }
    }
    for (const auto& [key, value] : fresh.items()) {
        if (!row.contains(key) && !is_bookkeeping_key(key)) {
            row[key] = value;
        }
    }
    stamp_change(row, stored_revision(stored), now);
    return row;
}

std::mutex g_actor_mutex;
std::string g_actor_id;

}  // namespace

// ---- TimeEntry ----------------------------------------------------------------------------

std::string _new_entry_id() {
    return foundation::crypto::random_hex(8);
}

double TimeEntry::duration_hours() const {
    return foundation::elapsed(start, end).total_seconds() / 3600.0;
}

Json TimeEntry::to_dict() const {
    Json row = extra.is_object() ? extra : Json::object();
    row["entry_id"] = entry_id;
    row["start"] = iso_seconds(start);
    row["end"] = iso_seconds(end);
    row["note"] = note;
    if (project) {
        row["project_number"] = project->number;
        row["project_name"] = project->name;
        row["project_status"] = project->status;
    } else {
        row["project_number"] = nullptr;
        row["project_name"] = nullptr;
        row["project_status"] = nullptr;
    }
    row["phase"] = phase ? Json(*phase) : Json();
    row["overhead"] = overhead ? Json(*overhead) : Json();
    row["is_manual"] = is_manual;
    return row;
}

TimeEntry TimeEntry::from_dict(const Json& row, const ProjectList& projects) {
    if (!row.is_object()) {
        throw foundation::ValueError("a time entry row must be an object");
    }
    TimeEntry entry{
        .start = parse_time(row, "start"), .end = parse_time(row, "end"), .entry_id = {}};
    const Json* id = foundation::find(row, "entry_id");
    if (id && foundation::truthy(*id) && !id->is_object() && !id->is_array()) {
        entry.entry_id = *optional_text(id);
    } else {
        entry.entry_id = _new_entry_id();
    }
    entry.note = optional_text(foundation::find(row, "note")).value_or("");
    entry.project = _resolve_project_reference(row, projects);
    entry.phase = optional_text(foundation::find(row, "phase"));
    entry.overhead = optional_text(foundation::find(row, "overhead"));
    if (const Json* manual = foundation::find(row, "is_manual")) {
        entry.is_manual = foundation::truthy(*manual);
    }
    for (const auto& [key, value] : row.items()) {
        if (!is_field_key(key)) {
            entry.extra[key] = value;
        }
    }
    return entry;
}

// ---- Errors -------------------------------------------------------------------------------

EntriesUnreadable::EntriesUnreadable(const std::string& message, fs::path path)
    : FileError(message, EIO, std::move(path)) {}

EntriesBusy::EntriesBusy(fs::path lock_path)
    : FileError(ENTRIES_BUSY_MESSAGE, ETIMEDOUT, std::move(lock_path)) {}

EntriesConflict::EntriesConflict(std::vector<std::string> entry_ids)
    : std::runtime_error(ENTRIES_CONFLICT_MESSAGE), entry_ids_(std::move(entry_ids)) {}

// ---- Projects -----------------------------------------------------------------------------

std::optional<Project> _resolve_project_reference(const Json& data, const ProjectList& projects) {
    const Json* number_value = foundation::find(data, "project_number");
    if (!number_value || !foundation::truthy(*number_value)) {
        return std::nullopt;
    }
    const std::string number = *optional_text(number_value);
    for (const Project& project : projects) {
        if (project.number == number) {
            return project;
        }
    }
    std::string name = optional_text(foundation::find(data, "project_name")).value_or("");
    if (name.empty()) {
        name = "Legacy Project " + number;
    }
    std::string status = project_data::PROJECT_STATUS_INACTIVE;
    if (const Json* stored = foundation::find(data, "project_status")) {
        status = optional_text(stored).value_or("");
    }
    return Project{.number = number, .name = name, .status = status};
}

// ---- Readers ------------------------------------------------------------------------------

std::vector<TimeEntry> load_entries_for_date(const Date& date, const ProjectList& projects) {
    try {
        std::string why;
        const std::optional<Json> rows = read_rows(entries_path(date), why);
        if (!rows) {
            return {};
        }
        return live_entries(*rows, projects, nullptr);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<BookedTime> booked_before(const Date& date, int days, const ProjectList& projects) {
    std::vector<BookedTime> booked;
    for (int back = 1; back <= days; ++back) {
        for (const TimeEntry& entry :
             load_entries_for_date(date - foundation::Duration(back), projects)) {
            BookedTime time;
            if (entry.project) {
                time = {true, entry.project->number};
            } else if (entry.overhead) {
                time = {false, *entry.overhead};
            }
            if (time.name.empty()) {
                continue;
            }
            const auto same = std::find_if(booked.begin(), booked.end(), [&](const BookedTime& b) {
                return b.is_project == time.is_project && b.name == time.name;
            });
            if (same == booked.end()) {
                time.hours = entry.duration_hours();
                booked.push_back(std::move(time));
            } else {
                same->hours += entry.duration_hours();
            }
        }
    }
    std::stable_sort(booked.begin(), booked.end(),
                     [](const BookedTime& a, const BookedTime& b) { return a.hours > b.hours; });
    return booked;
}

std::vector<TimeEntry> read_entries_for_date(const Date& date, const ProjectList& projects) {
    const fs::path path = entries_path(date);
    std::string why;
    const std::optional<Json> rows = read_rows(path, why);
    if (!rows) {
        throw EntriesUnreadable(file_name(path) + " cannot be used: " + why + ".", path);
    }
    return live_entries(*rows, projects, &path);
}

Json read_entry_rows(const Date& date) {
    const fs::path path = entries_path(date);
    std::string why;
    std::optional<Json> rows = read_rows(path, why);
    if (!rows) {
        throw EntriesUnreadable(file_name(path) + " cannot be used: " + why + ".", path);
    }
    (void)live_entries(*rows, {}, &path);
    return std::move(*rows);
}

std::vector<TimeEntry> load_removed_entries(const Date& date, const ProjectList& projects) {
    try {
        std::string why;
        const std::optional<Json> rows = read_rows(entries_path(date), why);
        if (!rows) {
            return {};
        }
        return removed_entries(*rows, projects);
    } catch (const std::exception&) {
        return {};
    }
}

DayEntries read_day_entries(const Date& date, const ProjectList& projects) {
    const fs::path path = entries_path(date);
    std::string why;
    const std::optional<Json> rows = read_rows(path, why);
    if (!rows) {
        throw EntriesUnreadable(file_name(path) + " cannot be used: " + why + ".", path);
    }
    return DayEntries{.live = live_entries(*rows, projects, &path),
                      .removed = removed_entries(*rows, projects)};
}

// ---- Writers ------------------------------------------------------------------------------

void save_entries_for_date(const Date& date, const std::vector<TimeEntry>& entries,
                           const std::set<std::string>& base_ids, const EntriesCheck& check) {
    change_day(date, [&](Json& rows, const std::string& now) {
        if (check) {
            check(live_entries(rows, {}, nullptr));
        }
        std::vector<std::string> conflicts;
        // First stored row of each id.
        std::unordered_map<std::string, std::size_t> by_id;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (const std::optional<std::string> id = row_id(rows[i])) {
                by_id.emplace(*id, i);
            }
        }
        std::set<std::string> given;
        for (const TimeEntry& entry : entries) {
            given.insert(entry.entry_id);
            Json fresh = entry.to_dict();
            const auto found = by_id.find(entry.entry_id);
            if (found == by_id.end()) {
                fresh["created_at"] = now;
                fresh["updated_at"] = now;
                fresh["revision"] = 1;
                rows.push_back(std::move(fresh));
                by_id.emplace(entry.entry_id, rows.size() - 1);
                continue;
            }
            Json& stored = rows[found->second];
            if (same_content(stored, fresh)) {
                continue;
            }
            const std::optional<std::int64_t> loaded = revision_of(entry.extra);
            if (loaded && *loaded < stored_revision(stored)) {
                conflicts.push_back(entry.entry_id);  // changed or deleted since it was loaded
                continue;
            }
            stored = merged_row(stored, fresh, now);
        }
        if (!conflicts.empty()) {
            throw EntriesConflict(std::move(conflicts));
        }
        for (Json& row : rows) {
            if (is_marker(row)) {
                continue;
            }
            const std::optional<std::string> id = row_id(row);
            if (id && given.contains(*id)) {
                continue;
            }
            if (!id || !base_ids.contains(*id)) {
                continue;
            }
            const std::int64_t revision = stored_revision(row);
            row["is_deleted"] = true;
            stamp_change(row, revision, now);
        }
        return true;
    });
    call_saved_hooks(date);
}

std::vector<std::string> mark_removed(const Date& date, const std::vector<std::string>& entry_ids,
                                      const std::string& by) {
    const std::set<std::string> wanted(entry_ids.begin(), entry_ids.end());
    std::vector<std::string> marked;
    const bool written = change_day(date, [&](Json& rows, const std::string& now) {
        for (Json& row : rows) {
            const std::optional<std::string> id = row_id(row);
            if (!id || !wanted.contains(*id) || is_marker(row)) {
                continue;
            }
            const std::int64_t revision = stored_revision(row);
            row["is_deleted"] = true;
            row["removed_by"] = by;
            row["removed_at"] = now;
            stamp_change(row, revision, now);
            marked.push_back(*id);
        }
        return !marked.empty();
    });
    if (written) {
        call_saved_hooks(date);
    }
    return marked;
}

// ---- Actor and hooks ----------------------------------------------------------------------

std::string _entry_actor_id() {
    std::lock_guard lock(g_actor_mutex);
    return g_actor_id;
}

void set_entry_actor(const Json& person_id) {
    const std::string id = foundation::truthy(person_id)
                               ? foundation::text::casefold(foundation::to_text(person_id))
                               : std::string();
    std::lock_guard lock(g_actor_mutex);
    g_actor_id = id;
}

void add_entries_saved_hook(EntriesSavedHook hook) {
    if (!hook) {
        return;
    }
    std::lock_guard lock(hooks().mutex);
    hooks().hooks.push_back(std::move(hook));
}

}  // namespace quillbrook_core::time_blocks
