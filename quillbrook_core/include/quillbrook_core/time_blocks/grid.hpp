// The time grid: every local day is cut from midnight into slots of grid_minutes() minutes (6 or
// 5, from the team settings), and the operations that move a date-time onto that grid.
#pragma once

#include <functional>
#include <utility>

#include "foundation/time.hpp"

namespace quillbrook_core::time_blocks {

using foundation::LocalDateTime;

// The slot length used when the setting cannot be read.
inline constexpr int GRID_MINUTES = 6;
// The default slot in seconds; it never follows the configured slot length.
inline constexpr int GRID_SECONDS = GRID_MINUTES * 60;
// How long a slot length read from the settings is reused, in seconds of the monotonic clock.
inline constexpr double GRID_CACHE_SECONDS = 2.0;

// The slot length in minutes: the team settings' answer, reused for GRID_CACHE_SECONDS; 6 for
// that long after the settings could not be asked. Never throws; safe from any thread.
int grid_minutes();

// The boundary at or after dt; midnight of the next date when that is the end of the day.
LocalDateTime _ceil_to_grid(const LocalDateTime& dt);
// start floored and end ceiled, the end at least one slot after the start.
std::pair<LocalDateTime, LocalDateTime> snap_entry_times(const LocalDateTime& start,
                                                         const LocalDateTime& end);

// Where grid_minutes() asks for the slot length: user_settings::get_slot_minutes unless
// replaced (tests make it fail this way). An empty source restores the settings. Either way
// the next call asks afresh. Returns the source it replaces. Process-wide.
using SlotMinutesSource = std::function<int()>;
SlotMinutesSource _set_slot_minutes_source(SlotMinutesSource source);

}  // namespace quillbrook_core::time_blocks
