// What every review decision shares: its error and its sentences, and the one decision that needs
// no inbox item: saving rows that are already approved.
//
// Lock order, for every decision: the review day's lock first (docketry::update), then, inside
// it, the day's entries lock (taken and released by the entries store's save). Nothing here
// takes them the other way round.
#pragma once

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

// A new row refused because it overlaps an entry the day already has (not another new row):
// the AI tools add how a saved entry is changed.
class SavedEntryOverlap : public ApplyError {
  public:
    using ApplyError::ApplyError;
};

// The sentence of a save of the day's entries that failed at the file system.
inline constexpr const char* SAVE_FAILED_MESSAGE =
    "Quillbrook couldn't save that day's entries just now. Try again in a moment.";
// The sentence of a refused save_approved without rows.
inline constexpr const char* NO_ROWS_MESSAGE = "There are no entries to save.";

// Checks every row (a JSON list; the note rule as the user's settings say) and saves them with
// "saved_by" on each entry, then teaches the learned stores from them. Takes no review lock and
// leaves the review documents alone. ApplyError NO_ROWS_MESSAGE for none; the first refused
// row's StoreError; an overlap or a failed save of the entries as ApplyError.
std::vector<TimeEntry> save_approved(const Date& date, const Json& rows,
                                     const std::string& saved_by);

}  // namespace verdicta
