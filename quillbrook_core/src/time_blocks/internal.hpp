// What only the unit's own sources use: file names of days, and the replay's steps.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbrook_core/time_blocks/evidence.hpp"

namespace quillbrook_core::time_blocks {

// The day a file name stands for when it is exactly prefix + "YYYY-MM-DD.json" of a real date.
std::optional<Date> _day_of_file(std::string_view name, std::string_view prefix);
// The days with an entries file named exactly "entries_YYYY-MM-DD.json" in LOG_DIR, in date
// order. Never throws; a folder that cannot be listed gives no days.
std::vector<Date> _saved_entry_days();
// The day's stored rows as the file holds them; nullopt when the file cannot be read or is not
// JSON. Content that is no list gives no rows. Never throws.
std::optional<Json> _saved_rows(const Date& date);
// A row's start and end as local date-times, or nullopt when either cannot be read.
std::optional<std::pair<LocalDateTime, LocalDateTime>> _row_span(const Json& row);

}  // namespace quillbrook_core::time_blocks
