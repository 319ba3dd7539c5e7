// The user's usual hours, learned from four weeks of activity logs of days of the same kind,
// with each day's first and last active minute kept in a small cache in the state folder.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// STATE_ROOT / "lapsefinder.json".
std::filesystem::path CACHE_PATH();

// The day's activity samples in ascending time order (for equal times the idle one first); a
// sample is idle only when its "type" is exactly "idle". A missing, unreadable or damaged log
// gives none; a sample without a readable "timestamp" is passed over. Never throws.
std::vector<Sample> _samples(const Date& date);

// The day's [first, last] active minute (hour * 60 + minute), none with fewer than 120 active
// samples or no log. Looked up in cache under the log's [size, mtime in ns] and stored there
// when computed; a missing log leaves the cache as it was.
std::optional<Hours> _day_span(const Date& date, Json& cache);

// The medians of the first and of the last minutes of the day spans of the HISTORY_DAYS days
// before date that are of its kind (weekday or weekend day); none with fewer than
// MIN_HISTORY_DAYS spans. Without a cache one is loaded for this call and not saved.
std::optional<Hours> usual_hours(const Date& date, Json* cache = nullptr);

// The stored cache when it is of VERSION and in its form; a fresh {"version": VERSION}
// otherwise. Entries not in their form are left out, so the next save writes the cache whole
// again. Never throws.
Json _load_cache();

// Writes the cache on one line, replacing the file in one step; a failure is dropped.
void _save_cache(const Json& data);

}  // namespace lapsefinder
