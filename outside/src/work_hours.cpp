// Working hours from the preferences, with the default for a missing or unusable setting.
#include "outside/work_hours.hpp"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "foundation/json.hpp"
#include "quillbrook_core/screenshot_memory/setting_table.hpp"

namespace outside::work_hours {

namespace {

using foundation::Json;

std::mutex& backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

Backend& installed() {
    static Backend backend;
    return backend;
}

struct Setting {
    std::set<int> days;
    Minutes hours;
};

// The setting as the table of the settings takes it, or its default as a whole.
Setting stored_setting() {
    namespace sm = quillbrook_core::screenshot_memory;
    const Json stored = sm::read_setting(PREF_KEY).in_use;
    Setting setting;
    for (const Json& day : stored.at("days")) {
        setting.days.insert(day.get<int>());
    }
    setting.hours = {*sm::clock_minutes(stored.at("start").get<std::string>()),
                     *sm::clock_minutes(stored.at("end").get<std::string>())};
    return setting;
}

// The span clipped to the day's working hours, the bounds being the day's wall times as `at`
// makes them into the span's kind of time.
template <class T, class At>
std::optional<std::pair<T, T>> clip(const T& start, const T& end, const foundation::Date& day,
                                    const At& at) {
    const std::optional<Minutes> hours = minutes(day);
    if (!hours) {
        return std::nullopt;
    }
    const foundation::LocalDateTime midnight = foundation::LocalDateTime::combine(day, {});
    const T first =
        std::max(start, at(midnight + foundation::Duration::from_minutes(hours->first)));
    const T last = std::min(end, at(midnight + foundation::Duration::from_minutes(hours->second)));
    if (!(first < last)) {
        return std::nullopt;
    }
    return std::pair{first, last};
}

}  // namespace

std::optional<Minutes> minutes(const foundation::Date& date) {
    Backend backend;
    {
        std::lock_guard lock(backend_mutex());
        backend = installed();
    }
    if (backend.minutes) {
        return backend.minutes(date);
    }
    const Setting setting = stored_setting();
    if (!setting.days.contains(date.isoweekday())) {
        return std::nullopt;
    }
    return setting.hours;
}

std::optional<std::pair<foundation::LocalDateTime, foundation::LocalDateTime>> inside(
    const foundation::LocalDateTime& start, const foundation::LocalDateTime& end) {
    return clip(start, end, start.date(), [](const foundation::LocalDateTime& t) { return t; });
}

std::optional<std::pair<foundation::LocalInstant, foundation::LocalInstant>> inside(
    const foundation::LocalInstant& start, const foundation::LocalInstant& end) {
    return clip(start, end, start.local.date(), foundation::LocalInstant::of);
}

int retire_outside() {
    return 0;
}

Backend set_backend(Backend backend) {
    std::lock_guard lock(backend_mutex());
    return std::exchange(installed(), std::move(backend));
}

}  // namespace outside::work_hours
