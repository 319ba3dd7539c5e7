// The readable day documents of the recent days, shared by the listings.
#pragma once

#include <functional>

#include "docketry/store.hpp"

namespace docketry::detail {

// Calls visit with each date of _recent_dates(days_back) whose document loads, oldest first;
// a day that cannot be read is skipped without a word.
void for_each_recent_day(int days_back, const std::function<void(const Date&, const Json&)>& visit);

}  // namespace docketry::detail
