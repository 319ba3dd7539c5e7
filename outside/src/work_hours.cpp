// Working hours from the preferences, with the default for a missing or unusable setting.
#include "outside/work_hours.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "foundation/json.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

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

// "H:MM" or "HH:MM" to minutes after midnight, 0 to 1440; none for anything else.
std::optional<int> clock_minutes(const Json* value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const std::string& text = value->get_ref<const std::string&>();
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ':' || (c >= '0' && c <= '9'); }) ||
        text.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    const int hour = std::stoi(text.substr(0, colon));
    const int minute = std::stoi(text.substr(colon + 1));
    if (minute > 59 || hour > 24 || (hour == 24 && minute != 0)) {
        return std::nullopt;
    }
    return hour * 60 + minute;
}

struct Setting {
    std::set<int> days{std::begin(DEFAULT_DAYS), std::end(DEFAULT_DAYS)};
    Minutes hours{DEFAULT_START, DEFAULT_END};
};

// The stored setting when every part of it is usable; none otherwise.
std::optional<Setting> setting_of(const Json& stored) {
    if (!stored.is_object()) {
        return std::nullopt;
    }
    const auto start = clock_minutes(foundation::find(stored, "start"));
    const auto end = clock_minutes(foundation::find(stored, "end"));
    const Json* days = foundation::find(stored, "days");
    if (!start || !end || *end <= *start || !days || !days->is_array()) {
        return std::nullopt;
    }
    Setting setting;
    setting.days.clear();
    for (const Json& day : *days) {
        if (!day.is_number_integer() || day.get<long long>() < 1 || day.get<long long>() > 7) {
            return std::nullopt;
        }
        setting.days.insert(day.get<int>());
    }
    setting.hours = {*start, *end};
    return setting;
}

// The stored setting, or the default as a whole.
Setting read_setting() {
    const Json prefs = quillbrook_core::screenshot_memory::load_prefs();
    const Json* stored = foundation::find(prefs, PREF_KEY);
    return stored ? setting_of(*stored).value_or(Setting{}) : Setting{};
}

// "HH:MM" of minutes after midnight.
std::string clock_text(int minutes) {
    const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return two(minutes / 60) + ":" + two(minutes % 60);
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
    const Setting setting = read_setting();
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

void add_setting_check() {
    namespace sm = quillbrook_core::screenshot_memory;
    sm::add_setting_check(PREF_KEY, [](const Json& stored) -> std::optional<sm::SettingFallback> {
        if (setting_of(stored)) {
            return std::nullopt;
        }
        Json days = Json::array();
        for (const int day : DEFAULT_DAYS) {
            days.push_back(day);
        }
        const Json fallback = {
            {"days", days}, {"start", clock_text(DEFAULT_START)}, {"end", clock_text(DEFAULT_END)}};
        return sm::SettingFallback{
            .used = sm::setting_shown(fallback),
            .takes =
                "an object such as {\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", "
                "\"end\": \"17:30\"}, its days 1 to 7 for Monday to Sunday and its start "
                "before its end"};
    });
}

Backend set_backend(Backend backend) {
    std::lock_guard lock(backend_mutex());
    return std::exchange(installed(), std::move(backend));
}

}  // namespace outside::work_hours
