// Waiting items from the review documents of the days the planners post to.
#include "inbox_reminder/inbox_reminder.hpp"

#include <algorithm>

#include "docketry/store.hpp"
#include "docketry/times.hpp"
#include "lapsefinder/constants.hpp"
#include "tallywright/constants.hpp"

namespace inbox_reminder {

std::vector<foundation::Json> waiting(const foundation::Date& date) {
    // The days the planners post to, counted back from the date.
    constexpr int days_back = std::max(tallywright::DAYS_BACK, lapsefinder::DAYS_BACK);
    std::vector<foundation::Json> items;
    for (int back = days_back; back >= 0; --back) {
        const foundation::Json doc = docketry::load(date - foundation::Duration::from_days(back));
        for (const foundation::Json* item : docketry::open_items(doc)) {
            items.push_back(*item);
        }
    }
    return items;
}

}  // namespace inbox_reminder
