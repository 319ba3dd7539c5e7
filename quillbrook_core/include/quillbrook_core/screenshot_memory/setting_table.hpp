// The table of the settings: every key of the preferences document that a program reads, and
// those the programs write for themselves, declared once with what it takes, its default (or how
// its getter chooses one), who reads it and whether it guards privacy. Every getter reads its key
// through read_setting, and what the user hears of a value that cannot be used is drawn from the
// same table (setting_troubles), so no key goes unjudged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace quillbrook_core::screenshot_memory {

using foundation::Json;

// Keys the table names for the units that read them (the other units' keys are their own
// constants, which the table uses).
inline constexpr const char* SCREENSHOTS_ENABLED_PREF = "screenshots_enabled";
inline constexpr const char* SCREENSHOTS_PAUSED_UNTIL_PREF = "screenshots_paused_until";
inline constexpr const char* SCREENSHOTS_INTRO_SHOWN_PREF = "screenshots_intro_shown";
inline constexpr const char* AWAY_PROMPT_ENABLED_PREF = "away_prompt_enabled";
inline constexpr const char* REVIEW_LAUNCHER_PATH_PREF = "review_launcher_path";
inline constexpr const char* USER_IDENTITY_WORDS_PREF = "user_identity_words";
inline constexpr const char* USER_FIRM_LABELS_PREF = "user_firm_labels";
inline constexpr const char* WORKING_HOURS_PREF = "working_hours";
inline constexpr const char* PLANNER_PREF = "tallywright";
inline constexpr const char* STICKY_PHASES_PREF = "sticky_phases";
inline constexpr const char* AI_SCREENSHOTS_PREF = "ai_screenshots_allowed";
inline constexpr const char* CONNECTIONS_PREF = "connections";

// What a key makes of one stored value.
struct Judged {
    // The value as the key takes it, with the members it does not take left out; nullopt when
    // none of it can be used.
    std::optional<Json> usable{};
    // The members left out, each as a sentence shows it.
    std::vector<std::string> left_out{};
};

struct Setting {
    std::string key{};
    std::string takes{};       // what it takes, in words for the user
    std::string default_is{};  // its default, or how its getter chooses one
    std::string readers{};     // who reads it
    bool guards_privacy = false;
    // Kept by the programs for themselves (a stamp or a memory); the user need not write it.
    bool kept_by_programs = false;
    std::function<Judged(const Json& value)> judge{};
    // The value used while none is taken; null where the getter chooses it.
    Json fallback{};
    // The value used in place of one not taken, as a sentence shows it; unset: the fallback.
    std::function<std::string()> used{};
    // The whole sentence told of a value not taken, where the common form says too little.
    std::function<std::string(const Json& found, const Judged& judged)> tell{};
};

// Every setting, in the table's order.
const std::vector<Setting>& setting_table();
// The setting of the key; nullptr for a key the table does not know.
const Setting* find_setting(std::string_view key);
// The known key an unknown one is most likely a slip for; nullopt when none is close.
std::optional<std::string> nearest_setting(std::string_view key);

// One key's value as its getter may use it.
struct SettingValue {
    std::optional<Json> found;   // what the key holds; nullopt when absent or null
    std::optional<Json> usable;  // what of it the key takes; nullopt when nothing
    Json in_use;                 // usable, else the fallback (null: the getter chooses)
};
// From the settings in force (prefs_in_force). Throws std::invalid_argument for a key the table
// does not know.
SettingValue read_setting(std::string_view key);
// From the given document.
SettingValue read_setting(std::string_view key, const Json& prefs);

// ---- Shapes some keys take -----------------------------------------------------------------

// "H:MM" or "HH:MM" as minutes after midnight, 0 to 1440 ("24:00" is the end of the day);
// nullopt for anything else.
std::optional<int> clock_minutes(std::string_view text);

// The working hours' default: Monday to Friday, 07:00 to 19:00.
inline constexpr int WORKING_HOURS_START = 7 * 60;
inline constexpr int WORKING_HOURS_END = 19 * 60;
inline constexpr int WORKING_DAYS[] = {1, 2, 3, 4, 5};

}  // namespace quillbrook_core::screenshot_memory
