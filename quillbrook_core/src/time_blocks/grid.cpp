// The time grid and its slot length.
#include "quillbrook_core/time_blocks/grid.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include "foundation/clock.hpp"
#include "internal.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::time_blocks {

namespace {

// The last slot length read and when (monotonic seconds; 0.0 counts as long ago).
struct GridCache {
    double at = 0.0;
    int value = GRID_MINUTES;
};

std::mutex& grid_mutex() {
    static std::mutex mutex;
    return mutex;
}

GridCache& grid_cache() {
    static GridCache cache;
    return cache;
}

SlotMinutesSource& slot_source() {
    static SlotMinutesSource source;
    return source;
}

int ask_slot_minutes() {
    SlotMinutesSource source;
    {
        std::lock_guard lock(grid_mutex());
        source = slot_source();
    }
    return source ? source() : user_settings::get_slot_minutes();
}

int minute_of_day(const LocalDateTime& dt) {
    return dt.hour() * 60 + dt.minute();
}

LocalDateTime at_minute(const LocalDateTime& dt, int minutes) {
    return dt.replace(
        {.hour = minutes / 60, .minute = minutes % 60, .second = 0, .microsecond = 0});
}

LocalDateTime floor_to(const LocalDateTime& dt, int slot) {
    return at_minute(dt, minute_of_day(dt) / slot * slot);
}

LocalDateTime ceil_to(const LocalDateTime& dt, int slot) {
    int total = minute_of_day(dt);
    if (dt.second() != 0 || dt.microsecond() != 0) {
        total += 1;
    }
    const int ceiled = (total + slot - 1) / slot * slot;
    if (ceiled >= 1440) {
        return LocalDateTime::combine(dt.date() + foundation::Duration(1), foundation::Time());
    }
    return at_minute(dt, ceiled);
}

}  // namespace

int grid_minutes() {
    const double now = foundation::clock::monotonic();
    {
        std::lock_guard lock(grid_mutex());
        const GridCache& cache = grid_cache();
        if (now - cache.at <= GRID_CACHE_SECONDS) {
            return cache.value;
        }
    }
    // Asked outside the lock: the settings may live in a slow shared folder. Two threads that
    // both find the value stale both ask; the last to store wins.
    int value = GRID_MINUTES;
    try {
        value = ask_slot_minutes();
    } catch (const std::exception&) {
        value = GRID_MINUTES;
    }
    std::lock_guard lock(grid_mutex());
    grid_cache() = GridCache{.at = now, .value = value};
    return value;
}

LocalDateTime _floor_to_grid(const LocalDateTime& dt) {
    return floor_to(dt, grid_minutes());
}

LocalDateTime _snap_to_grid(const LocalDateTime& dt) {
    const int slot = grid_minutes();
    // nearbyint rounds an exact half to the even slot number.
    const auto slots = static_cast<int>(
        std::nearbyint(static_cast<double>(minute_of_day(dt)) / static_cast<double>(slot)));
    const int snapped = std::max(0, std::min(slots * slot, 1440 - slot));
    return at_minute(dt, snapped);
}

LocalDateTime _ceil_to_grid(const LocalDateTime& dt) {
    return ceil_to(dt, grid_minutes());
}

LocalDateTime _ceil_to_grid_boundary(const LocalDateTime& dt) {
    return _ceil_to_grid(dt);
}

std::pair<LocalDateTime, LocalDateTime> snap_entry_times(const LocalDateTime& start,
                                                         const LocalDateTime& end) {
    const LocalDateTime s = _floor_to_grid(start);
    LocalDateTime e = _ceil_to_grid(end);
    if (e <= s) {
        e = s + foundation::Duration::from_minutes(grid_minutes());
    }
    return {s, e};
}

SlotMinutesSource _set_slot_minutes_source(SlotMinutesSource source) {
    std::lock_guard lock(grid_mutex());
    SlotMinutesSource previous = std::move(slot_source());
    slot_source() = std::move(source);
    grid_cache() = GridCache{};  // the next call asks the new source
    return previous;
}

}  // namespace quillbrook_core::time_blocks
