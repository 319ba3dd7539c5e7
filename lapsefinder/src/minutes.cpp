// Minutes of a day and the stops of recording.
#include "lapsefinder/minutes.hpp"

#include <algorithm>
#include <climits>

#include "internal.hpp"
#include "outside/tray_status.hpp"

namespace lapsefinder {

int _m(const LocalDateTime& t, const Date& date) {
    const Duration d = t - LocalDateTime::combine(date, foundation::Time());
    const std::int64_t minutes = foundation::floor_div(d, Duration::from_minutes(1));
    // Only a damaged record lies millions of years away; it stays far off without overflowing.
    return static_cast<int>(std::clamp<std::int64_t>(minutes, INT_MIN / 2, INT_MAX / 2));
}

std::vector<LocalDateTime> stop_times() {
    return outside::tray_status::stop_times();
}

}  // namespace lapsefinder
