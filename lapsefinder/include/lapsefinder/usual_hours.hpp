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

// The medians of the first and of the last minutes of the day spans of the HISTORY_DAYS days
// before date that are of its kind (weekday or weekend day); none with fewer than
// MIN_HISTORY_DAYS spans. Without a cache one is loaded for this call and not saved.
std::optional<Hours> usual_hours(const Date& date, Json* cache = nullptr);

}  // namespace lapsefinder
