// What must happen at one service so that it holds the same time as the saved entries: the
// change hash that tells a changed entry from one already sent, the record a connector is
// handed, the saved entries of a window read strictly, and the plan of operations. The plan
// only reads: it never changes the state, its ledger or the entries, and never talks to the
// service.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/resolve.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace connectors::sync {

using foundation::Date;
using quillbrook_core::project_data::Project;

// The change hash of the entry as sent under these remote ids: the first 16 lower-case hex
// digits of the SHA-1 of its key written as JSON (Python's json.dumps with its defaults:
// ASCII-only, ", " between elements): [start, end, hours rounded to 4 places half to even,
// project number or null, phase or null, overhead or null, the note with its white space
// collapsed, project id, task id] and, only when the entry has one, its activity name. The
// hashes are stored in ledgers and compared by later passes: these bytes must never move.
std::string entry_hash(const TimeEntry& entry, std::string_view project_id,
                       std::string_view task_id);

// The operations of a plan.
inline constexpr const char* CREATE = "create";
inline constexpr const char* UPDATE = "update";
inline constexpr const char* DELETE = "delete";
inline constexpr const char* RESTORE = "restore";
inline constexpr const char* REMOVE_AGAIN = "remove_again";
inline constexpr const char* PROBLEM = "problem";

// One planned operation. entry_id is the local entry's id (the ledger key for an operation
// from the ledger alone); date the day it was handed in under (the ledger's day for one from
// the ledger alone).
struct Op {
    std::string action;
    std::string entry_id;
    Date date;
    std::optional<TimeEntry> entry{};
    std::string remote_id{};   // update and delete
    std::string project_id{};  // create and update
    std::string task_id{};     // create and update; may be empty
    Unsendable reason{};       // problem

    // The code its reason carries; "" for a plain reason and for every other action.
    const std::string& code() const { return reason.code; }
    bool operator==(const Op&) const = default;
};

// The days handed to a plan: exactly the days that were read. A day whose file could not be
// read is left out (an empty list would mean that it was read and holds nothing, so its sent
// entries would be deleted at the service).
using EntriesByDate = std::map<Date, std::vector<TimeEntry>>;

// A day's entries against the project list.
using LoadEntries = std::function<std::vector<TimeEntry>(
    const Date&, const std::vector<quillbrook_core::project_data::Project>&)>;

// The saved entries of the days from first to last (both included) as the strict reader (or
// the given one) gives them against the projects, and the days that could not be read
// (EntriesUnreadable) with the reader's sentence.
struct DayRead {
    EntriesByDate days;
    std::map<Date, std::string> unreadable;
};
DayRead read_days(const Date& first, const Date& last,
                  const std::vector<quillbrook_core::project_data::Project>& projects,
                  const LoadEntries& reader = nullptr);

// The sentence of an entry that has no note where notes are required, and of one without an
// activity where activities are.
inline constexpr const char* NO_NOTE_SENTENCE =
    "Add a note to this entry. Notes are required (Settings, Time and display).";
inline constexpr const char* NO_ACTIVITY_SENTENCE =
    "Choose an activity for this entry. Activities are required (Settings, Time and display).";

struct PlanOptions {
    bool require_notes = false;
    bool pass_through = false;
    bool task_optional = false;
    bool require_activity = false;
    bool categories_unlinked = false;
};

// The operations for one service kind over the days of entries_by_date on or after since:
// per entry in day and list order remove_again, restore (locked at the service and changed
// here), delete (no longer to be sent), problem, create or update (by the change hash), at most
// one each; then per ledger record, in ledger order, of a covered day whose entry was not
// seen: restore (locked) or delete. A record without a readable date, of a day not handed in,
// or removed at the service gives nothing.
std::vector<Op> plan(const ConnectionState& state, const EntriesByDate& entries_by_date,
                     const Date& since, const PlanOptions& options = {});

}  // namespace connectors::sync
