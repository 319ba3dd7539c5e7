// Waiting items from the day's review document.
#include "outside/inbox_reminder.hpp"

#include "docketry/store.hpp"
#include "docketry/times.hpp"

namespace outside::inbox_reminder {

std::vector<foundation::Json> waiting(const foundation::Date& date) {
    const foundation::Json doc = docketry::load(date);
    std::vector<foundation::Json> items;
    for (const foundation::Json* item : docketry::open_items(doc)) {
        items.push_back(*item);
    }
    return items;
}

}  // namespace outside::inbox_reminder
