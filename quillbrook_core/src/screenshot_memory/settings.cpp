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

constexpr const char* SCREENSHOTS_ENABLED = SCREENSHOTS_ENABLED_PREF;
constexpr const char* SCREENSHOTS_PAUSED_UNTIL = SCREENSHOTS_PAUSED_UNTIL_PREF;
constexpr const char* SCREENSHOTS_INTRO_SHOWN = SCREENSHOTS_INTRO_SHOWN_PREF;
constexpr const char* AWAY_PROMPT_ENABLED = AWAY_PROMPT_ENABLED_PREF;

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
    const PrefsInForce in_force = prefs_in_force();
    const SettingValue value = read_setting(SCREENSHOTS_ENABLED, in_force.prefs);
    if (value.usable) {
        return value.usable->get<bool>();
    }
    // A value that is not true or false means none, and so does no choice while the file does
    // not read: the user's choice is never guessed on, and never written over.
    if (value.found || in_force.source != PrefsSource::document) {
        return false;
    }
    bool enabled = _was_in_use();
    bool by_default = true;
    // The first answer is stored, under the lock and never over a document that could not be
    // read; a value another writer stored meanwhile wins.
    update_readable_prefs([&](Json& prefs) {
        if (const Json* stored = foundation::find(prefs, SCREENSHOTS_ENABLED);
            stored && !stored->is_null()) {
            enabled = stored->is_boolean() && stored->get<bool>();
            by_default = false;
            return false;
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
    return static_cast<int>(read_setting(SCREENSHOT_KEEP_PREF).in_use.get<double>());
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
    const SettingValue value = read_setting(FRESH_START_PREF);
    if (!value.usable) {
        return std::nullopt;
    }
    return Date::fromisoformat(value.usable->get_ref<const std::string&>());
}

void set_fresh_start(std::optional<Date> date) {
    if (date) {
        store(FRESH_START_PREF, date->isoformat());
    } else {
        remove(FRESH_START_PREF);
    }
}

bool get_screenshots_intro_shown() {
    return read_setting(SCREENSHOTS_INTRO_SHOWN).in_use.get<bool>();
}

void set_screenshots_intro_shown(bool shown) {
    store(SCREENSHOTS_INTRO_SHOWN, shown);
}

bool get_away_prompt_enabled() {
    return read_setting(AWAY_PROMPT_ENABLED).in_use.get<bool>();
}

void set_away_prompt_enabled(bool enabled) {
    store(AWAY_PROMPT_ENABLED, enabled);
}

std::optional<std::string> get_review_launcher_path() {
    const SettingValue value = read_setting(REVIEW_LAUNCHER_PATH_PREF);
    if (!value.usable) {
        return std::nullopt;
    }
    std::string path = foundation::text::strip(value.usable->get_ref<const std::string&>());
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<LocalDateTime> get_screenshots_paused_until() {
    const SettingValue value = read_setting(SCREENSHOTS_PAUSED_UNTIL);
    if (!value.usable) {
        return std::nullopt;
    }
    return LocalDateTime::fromisoformat(value.usable->get_ref<const std::string&>());
}

void set_screenshots_paused_until(std::optional<LocalDateTime> paused_until) {
    if (paused_until) {
        store(SCREENSHOTS_PAUSED_UNTIL, paused_until->isoformat('T', "seconds"));
    } else {
        remove(SCREENSHOTS_PAUSED_UNTIL);
    }
}

bool screenshots_are_paused(std::optional<LocalDateTime> now) {
    const PrefsInForce in_force = prefs_in_force();
    const SettingValue value = read_setting(SCREENSHOTS_PAUSED_UNTIL, in_force.prefs);
    if (!value.usable) {
        return false;
    }
    const LocalDateTime until =
        LocalDateTime::fromisoformat(value.usable->get_ref<const std::string&>());
    const LocalDateTime current = now ? *now : foundation::clock::now();
    if (until > current) {
        return true;
    }
    // An ended pause read from the settings last read is cleared once the file reads again: a
    // check never writes over a file that does not read.
    if (in_force.source == PrefsSource::document) {
        set_screenshots_paused_until(std::nullopt);
    }
    return false;
}

}  // namespace quillbrook_core::screenshot_memory
