// What every review decision shares: its error, the entry made from a checked row, the way new
// rows join a day's saved entries, the removal of an item's queued typed notes, and the one
// decision that needs no inbox item: saving rows that are already approved.
//
// Lock order, for every decision: the review day's lock first (docketry::update), then, inside
// it, the day's entries lock (taken and released by the entries store's save). Nothing here
// takes them the other way round.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "docketry/docketry.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace verdicta {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::time_blocks::TimeEntry;

// A decision refused, or its entries not saved: what() is one sentence for the user or the AI
// assistant. A kind of docketry::StoreError, so one catch takes the store's refusals too.
class ApplyError : public docketry::StoreError {
  public:
    using docketry::StoreError::StoreError;
};

// The sentence of a save of the day's entries that failed at the file system.
inline constexpr const char* SAVE_FAILED_MESSAGE =
    "Quillbrook couldn't save that day's entries just now. Try again in a moment.";
// The sentence of a refused save_approved without rows.
inline constexpr const char* NO_ROWS_MESSAGE = "There are no entries to save.";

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
// in row order. A new row overlapping another new row or a saved entry is refused with
// ApplyError "<later start-end> overlaps an entry already there (<earlier start-end>)." and
// nothing is written; saved entries that already overlap each other are left to the user.
// The overlaps are judged on the day as read under the entries lock, the lock the write is
// made under, so an entry another program saves meanwhile counts. A save refused by the file
// system (an unreadable entries file included): ApplyError SAVE_FAILED_MESSAGE.
std::vector<TimeEntry> _save_rows(const Date& date, const std::vector<Json>& rows,
                                  const docketry::Rules& rules, const Json& extra);

// Sets the document's "text_queue" to its records whose "item" is not item_id (written in every
// case: a document without the key gets an empty list).
void _unqueue(Json& doc, const std::string& item_id);

// Checks every row (a JSON list; the note rule as the user's settings say) and saves them with
// "saved_by" on each entry, then teaches the learned stores from them. Takes no review lock and
// leaves the review documents alone. ApplyError NO_ROWS_MESSAGE for none; the first refused
// row's StoreError; the errors of _save_rows.
std::vector<TimeEntry> save_approved(const Date& date, const Json& rows,
                                     const std::string& saved_by);

}  // namespace verdicta
