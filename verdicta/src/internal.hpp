// Small pieces shared by the decisions: the entry made from a checked row, the way new rows join
// a day's saved entries, the removal of an item's queued typed notes, reading members of stored
// items, the entries save with its failures turned into sentences, and the one retry after
// another writer's change.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "verdicta/frame.hpp"

namespace verdicta {

// The activity for a row without one, from its project number, phase and category.
using Remembered = std::function<std::optional<std::string>(const std::optional<std::string>&,
                                                            const std::optional<std::string>&,
                                                            const std::optional<std::string>&)>;

// Midnight of date plus the minutes of the clock text ("24:00": the next midnight).
// StoreError for a text that is no whole-minute time.
LocalDateTime _at(const Date& date, const Json& hhmm);

// One unsaved entry of the day from a row docketry::check_row returned: its times, note,
// project (from the snapshot, none when the number is empty or not there), phase, category, a
// fresh id, a copy of extra, and the row's activity (else the remembered one, asked of
// `remembered` or else of the activity service) set on it through the activity service.
TimeEntry _entry(const Date& date, const Json& row, const docketry::Rules& rules, const Json& extra,
                 const Remembered& remembered = {});

// Saves checked rows as new entries beside the day's saved ones, in one save, and returns them
// in row order. A new row overlapping a saved entry is refused with SavedEntryOverlap "<new
// start-end> overlaps an entry already there (<its start-end>).", one overlapping another new
// row with ApplyError "<later start-end> overlaps <earlier start-end> given in this call.", and
// nothing is written; saved entries that already overlap each other are left to the user.
// The overlaps are judged on the day as read under the entries lock, the lock the write is
// made under, so an entry another program saves meanwhile counts. A save refused by the file
// system (an unreadable entries file included): ApplyError SAVE_FAILED_MESSAGE.
std::vector<TimeEntry> _save_rows(const Date& date, const std::vector<Json>& rows,
                                  const docketry::Rules& rules, const Json& extra);

// Sets the document's "text_queue" to its records whose "item" is not item_id (written in every
// case: a document without the key gets an empty list).
void _unqueue(Json& doc, const std::string& item_id);

}  // namespace verdicta

namespace verdicta::detail {

namespace tb = quillbrook_core::time_blocks;

// The member, or null when the object lacks it (or is no object).
inline const Json& member(const Json& object, const char* key) {
    static const Json null_value;
    const Json* value = foundation::find(object, key);
    return value ? *value : null_value;
}

// Whether the item's "status" is this text.
inline bool has_status(const Json& item, const char* status) {
    const Json& value = member(item, "status");
    return value.is_string() && value.get_ref<const std::string&>() == status;
}

// "HH:MM-HH:MM" of an entry, as the day's sentences name it: an end at the midnight that ends
// its start's day is "24:00".
inline std::string clock_span(const LocalDateTime& start, const LocalDateTime& end) {
    return foundation::strftime(start, "%H:%M") + "-" + foundation::end_clock(start, end);
}
inline std::string clock_span(const TimeEntry& entry) {
    return clock_span(entry.start, entry.end);
}

// The entries' ids, in order, as a JSON list.
inline Json entry_ids_of(const std::vector<TimeEntry>& entries) {
    Json ids = Json::array();
    for (const TimeEntry& entry : entries) {
        ids.push_back(entry.entry_id);
    }
    return ids;
}

// The snapshot's active projects as a list, in map order.
inline std::vector<quillbrook_core::project_data::Project> project_list(
    const docketry::Rules& rules) {
    std::vector<quillbrook_core::project_data::Project> projects;
    projects.reserve(rules.projects.size());
    for (const auto& [number, project] : rules.projects) {
        projects.push_back(project);
    }
    return projects;
}

// The ids of the entries, as base_ids of a save.
inline std::set<std::string> ids_of(const std::vector<TimeEntry>& entries) {
    std::set<std::string> ids;
    for (const TimeEntry& entry : entries) {
        ids.insert(entry.entry_id);
    }
    return ids;
}

// Saves the day's entries, the check run on the day as it stands under the entries lock; a
// refusal of the file system (an unreadable file, a busy lock, a failed write) becomes
// ApplyError SAVE_FAILED_MESSAGE. EntriesConflict and what the check throws pass through.
inline void save_day(const Date& date, const std::vector<TimeEntry>& entries,
                     const std::set<std::string>& base_ids, const tb::EntriesCheck& check = {}) {
    try {
        tb::save_entries_for_date(date, entries, base_ids, check);
    } catch (const foundation::files::FileError&) {
        throw ApplyError(SAVE_FAILED_MESSAGE);
    } catch (const std::filesystem::filesystem_error&) {
        throw ApplyError(SAVE_FAILED_MESSAGE);
    }
}

// Runs a read-and-save of the day's entries; when another process changed a row in between,
// runs it once more on a fresh read, and a second such change becomes ApplyError with the
// store's sentence.
template <class Attempt>
auto once_more_on_conflict(Attempt&& attempt) {
    try {
        return attempt();
    } catch (const tb::EntriesConflict&) {
    }
    try {
        return attempt();
    } catch (const tb::EntriesConflict& conflict) {
        throw ApplyError(conflict.what());
    }
}

// The activity logs of the days a decision teaches from, each read once per call.
class DayLogs {
  public:
    // The windows of the span from the samples of its start and end days, joined in date
    // order; a span of one day hands that day's log over as read, without a copy.
    std::vector<tb::EvidenceWindow> evidence(const LocalDateTime& start, const LocalDateTime& end) {
        const Date first = start.date();
        const Date last = end.date();
        if (first == last) {
            return tb::entry_evidence(start, end, day(first));
        }
        Json samples = Json::array();
        for (const Date& date : std::set<Date>{first, last}) {
            for (const Json& sample : day(date)) {
                samples.push_back(sample);
            }
        }
        return tb::entry_evidence(start, end, samples);
    }

  private:
    const Json& day(const Date& date) {
        auto cached = logs_.find(date);
        if (cached == logs_.end()) {
            cached = logs_.emplace(date, tb::load_raw_log(date)).first;
        }
        return cached->second;
    }

    std::map<Date, Json> logs_;
};

}  // namespace verdicta::detail
