// The built-in activities: the firm's list and policy from the team settings, and the activity
// of the latest saved entry with the same project, phase and category.
#include "outside/activities.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace outside::activities {

namespace {

namespace us = quillbrook_core::user_settings;
namespace tb = quillbrook_core::time_blocks;
using foundation::Json;

std::mutex& backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

Backend& installed() {
    static Backend backend;
    return backend;
}

Backend current() {
    std::lock_guard lock(backend_mutex());
    return installed();
}

std::vector<std::string> firm_activities() {
    const Json list = us::resolve(us::PREF_FIRM_ACTIVITIES, std::nullopt, Json::array());
    std::vector<std::string> names;
    if (!list.is_array()) {
        return names;
    }
    for (const Json& item : list) {
        if (item.is_string()) {
            if (std::string name = foundation::text::strip(item.get<std::string>());
                !name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

// An entry's value as the rows hold it: none for an absent or empty one.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
    if (!value || foundation::text::strip(*value).empty()) {
        return std::nullopt;
    }
    return foundation::text::strip(*value);
}

std::optional<std::string> latest_activity(const std::optional<std::string>& project_number,
                                           const std::optional<std::string>& phase,
                                           const std::optional<std::string>& category) {
    const auto project = non_empty(project_number);
    const auto wanted_phase = non_empty(phase);
    const auto overhead = non_empty(category);
    const foundation::Date today = foundation::clock::today();
    for (int back = 0; back < REMEMBERED_DAYS; ++back) {
        const auto entries = tb::load_entries_for_date(today - foundation::Duration(back));
        for (auto latest = entries.rbegin(); latest != entries.rend(); ++latest) {
            const tb::TimeEntry& entry = *latest;
            const Json* activity = foundation::find(entry.extra, "activity");
            if (!activity || !activity->is_string() ||
                activity->get_ref<const std::string&>().empty()) {
                continue;
            }
            const auto number = entry.project ? non_empty(entry.project->number) : std::nullopt;
            if (number == project && non_empty(entry.phase) == wanted_phase &&
                non_empty(entry.overhead) == overhead) {
                return activity->get<std::string>();
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> available() {
    const Backend backend = current();
    return backend.available ? backend.available() : firm_activities();
}

bool required() {
    const Backend backend = current();
    return backend.required ? backend.required()
                            : us::get_activity_policy() == us::ACTIVITY_REQUIRED;
}

std::optional<std::string> remembered(const std::optional<std::string>& project_number,
                                      const std::optional<std::string>& phase,
                                      const std::optional<std::string>& category) {
    const Backend backend = current();
    return backend.remembered ? backend.remembered(project_number, phase, category)
                              : latest_activity(project_number, phase, category);
}

std::optional<std::string> of(const tb::TimeEntry& entry) {
    const Json* activity =
        entry.extra.is_object() ? foundation::find(entry.extra, "activity") : nullptr;
    if (!activity || !activity->is_string()) {
        return std::nullopt;
    }
    return activity->get<std::string>();
}

void set_on(tb::TimeEntry& entry, const std::optional<std::string>& activity) {
    if (activity && !activity->empty()) {
        entry.extra["activity"] = *activity;
    } else if (entry.extra.is_object()) {
        entry.extra.erase("activity");
    }
}

Backend set_backend(Backend backend) {
    std::lock_guard lock(backend_mutex());
    return std::exchange(installed(), std::move(backend));
}

}  // namespace outside::activities
