// Screenshot, pause, keep-period, away-prompt, review-program and fresh-start settings, kept
// as keys of the preferences document.
#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

namespace fs = std::filesystem;

namespace {

constexpr const char* SCREENSHOTS_ENABLED = "screenshots_enabled";
constexpr const char* SCREENSHOTS_PAUSED_UNTIL = "screenshots_paused_until";
constexpr const char* SCREENSHOTS_INTRO_SHOWN = "screenshots_intro_shown";
constexpr const char* AWAY_PROMPT_ENABLED = "away_prompt_enabled";
constexpr const char* REVIEW_LAUNCHER_PATH = "review_launcher_path";

void store(const char* key, Json value) {
    update_prefs([&](Json& prefs) {
        prefs[key] = std::move(value);
        return true;
    });
}

void remove(const char* key) {
    update_prefs([&](Json& prefs) {
        prefs.erase(key);
        return true;
    });
}

bool is_keep_choice(double days) {
    return std::any_of(std::begin(SCREENSHOT_KEEP_CHOICES), std::end(SCREENSHOT_KEEP_CHOICES),
                       [&](int choice) { return days == choice; });
}

// Screenshots on by the data folder's default, not by a stored choice: not seen, waiting to be
// told, or told (or chosen since), for the life of the process.
enum class OnByDefault { unseen, waiting, done };
std::atomic<OnByDefault> g_on_by_default{OnByDefault::unseen};

// The stored keep period when it is one of the choices.
std::optional<int> keep_days_of(const Json& stored) {
    if (stored.is_number() && is_keep_choice(stored.get<double>())) {
        return static_cast<int>(stored.get<double>());
    }
    return std::nullopt;
}

// What get_screenshots_enabled makes of a stored value that is no boolean.
SettingFallback screenshots_fallback(bool enabled) {
    return {.used = setting_shown(enabled) + ", and writes that in its place",
            .takes = "true or false"};
}

// Whether the folder holds an entry (matching the pattern when one is given). Throws
// std::filesystem::filesystem_error.
bool folder_holds(const fs::path& dir, const char* pattern) {
    if (!fs::is_directory(dir)) {
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (!pattern || ::fnmatch(pattern, entry.path().filename().c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool _was_in_use() {
    try {
        return fs::exists(PROJECTS_STORE_PATH) || fs::exists(PROJECTS_CSV_PATH) ||
               folder_holds(SCREENSHOT_ROOT, nullptr) || folder_holds(LOG_ROOT, "entries_*.json");
    } catch (const std::exception&) {
        return false;
    }
}

bool get_screenshots_enabled() {
    const Json read = load_prefs();
    if (const Json* stored = foundation::find(read, SCREENSHOTS_ENABLED);
        stored && stored->is_boolean()) {
        return stored->get<bool>();
    }
    bool enabled = _was_in_use();
    bool by_default = true;
    // The first answer is stored, under the lock and never over a document that could not be
    // read; one another writer stored meanwhile wins.
    update_readable_prefs([&](Json& prefs) {
        const Json* stored = foundation::find(prefs, SCREENSHOTS_ENABLED);
        if (stored && stored->is_boolean()) {
            enabled = stored->get<bool>();
            by_default = false;
            return false;
        }
        if (stored && !stored->is_null()) {
            note_setting_replaced(SCREENSHOTS_ENABLED, *stored, screenshots_fallback(enabled));
        }
        prefs[SCREENSHOTS_ENABLED] = enabled;
        return true;
    });
    if (by_default && enabled) {
        OnByDefault unseen = OnByDefault::unseen;
        g_on_by_default.compare_exchange_strong(unseen, OnByDefault::waiting);
    }
    return enabled;
}

void set_screenshots_enabled(bool enabled) {
    store(SCREENSHOTS_ENABLED, enabled);
    g_on_by_default = OnByDefault::done;  // the user's choice now
}

bool take_screenshots_on_by_default() {
    OnByDefault waiting = OnByDefault::waiting;
    return g_on_by_default.compare_exchange_strong(waiting, OnByDefault::done);
}

void _reset_screenshots_on_by_default() {
    g_on_by_default = OnByDefault::unseen;
}

int get_screenshot_keep_days() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, SCREENSHOT_KEEP_PREF);
    return stored ? keep_days_of(*stored).value_or(DEFAULT_SCREENSHOT_KEEP_DAYS)
                  : DEFAULT_SCREENSHOT_KEEP_DAYS;
}

void set_screenshot_keep_days(int days) {
    if (!is_keep_choice(days)) {
        throw foundation::ValueError("Screenshots are kept for one of (45, 60, 90) days.");
    }
    store(SCREENSHOT_KEEP_PREF, days);
}

int expire_screenshots(std::optional<Date> today) {
    const Date day = today ? *today : foundation::clock::today();
    const Date oldest_kept = day - foundation::Duration::from_days(get_screenshot_keep_days());
    int removed = 0;
    for (const Date& date : list_screenshot_dates()) {
        if (date >= oldest_kept) {
            continue;
        }
        const fs::path folder = SCREENSHOT_ROOT / date.isoformat();
        std::error_code error;
        // A folder that is not there (its name was another spelling of the date) counts as a
        // failed removal, as does any error part-way.
        if (!fs::exists(fs::symlink_status(folder, error)) || error) {
            continue;
        }
        fs::remove_all(folder, error);
        if (error) {
            continue;
        }
        _forget_screenshot_records(date);
        ++removed;
    }
    return removed;
}

std::optional<Date> get_fresh_start() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, FRESH_START_PREF);
    const std::string text =
        stored && foundation::truthy(*stored) ? foundation::to_text(*stored) : std::string();
    try {
        return Date::fromisoformat(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_fresh_start(std::optional<Date> date) {
    if (date) {
        store(FRESH_START_PREF, date->isoformat());
    } else {
        remove(FRESH_START_PREF);
    }
}

bool get_screenshots_intro_shown() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, SCREENSHOTS_INTRO_SHOWN);
    return stored && foundation::truthy(*stored);
}

void set_screenshots_intro_shown(bool shown) {
    store(SCREENSHOTS_INTRO_SHOWN, shown);
}

bool get_away_prompt_enabled() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, AWAY_PROMPT_ENABLED);
    return !stored || foundation::truthy(*stored);
}

void set_away_prompt_enabled(bool enabled) {
    store(AWAY_PROMPT_ENABLED, enabled);
}

std::optional<std::string> get_review_launcher_path() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, REVIEW_LAUNCHER_PATH);
    if (!stored || !stored->is_string()) {
        return std::nullopt;
    }
    std::string path = foundation::text::strip(stored->get<std::string>());
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<LocalDateTime> get_screenshots_paused_until() {
    const Json prefs = load_prefs();
    const Json* stored = foundation::find(prefs, SCREENSHOTS_PAUSED_UNTIL);
    if (!stored || !foundation::truthy(*stored) || !stored->is_string()) {
        return std::nullopt;
    }
    try {
        // A zoned value cannot be compared with local times and counts as unusable.
        return LocalDateTime::fromisoformat(stored->get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_screenshots_paused_until(std::optional<LocalDateTime> paused_until) {
    if (paused_until) {
        store(SCREENSHOTS_PAUSED_UNTIL, paused_until->isoformat('T', "seconds"));
    } else {
        remove(SCREENSHOTS_PAUSED_UNTIL);
    }
}

bool screenshots_are_paused(std::optional<LocalDateTime> now) {
    const std::optional<LocalDateTime> until = get_screenshots_paused_until();
    if (!until) {
        return false;
    }
    const LocalDateTime current = now ? *now : foundation::clock::now();
    if (*until > current) {
        return true;
    }
    set_screenshots_paused_until(std::nullopt);
    return false;
}

void _add_setting_checks() {
    add_setting_check(SCREENSHOTS_ENABLED,
                      [](const Json& stored) -> std::optional<SettingFallback> {
                          if (stored.is_boolean()) {
                              return std::nullopt;
                          }
                          return screenshots_fallback(_was_in_use());
                      });
    add_setting_check(
        SCREENSHOT_KEEP_PREF,
        setting_check([](const Json& stored) { return keep_days_of(stored).has_value(); },
                      {.used = std::to_string(DEFAULT_SCREENSHOT_KEEP_DAYS),
                       .takes = "one of 45, 60 or 90 days"}));
    // Blank text is no path, as none is.
    add_setting_check(REVIEW_LAUNCHER_PATH,
                      setting_check([](const Json& stored) { return stored.is_string(); },
                                    {.used = "the review program beside the tray program",
                                     .takes = "a program's path, as text"}));
}

}  // namespace quillbrook_core::screenshot_memory
