// The resolution of a setting: the firm's locked value, the user's own valid value, the firm's
// unlocked value, the built-in default, in that order; and the typed getters over it.
#include <algorithm>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::user_settings {

namespace {

// The resolved value as one of the choices; fallback for anything else (never reached for a
// value that passed the catalogue, which every resolved value but the built-in has).
template <std::size_t N>
int as_choice(const Json& value, const std::array<int, N>& choices, int fallback) {
    if (value.is_number()) {
        const double number = value.get<double>();
        for (int choice : choices) {
            if (number == static_cast<double>(choice)) {
                return choice;
            }
        }
    }
    return fallback;
}

std::string as_text(const Json& value, const char* fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::string resolve_text(const char* key, const char* builtin) {
    return as_text(resolve(key, std::nullopt, builtin), builtin);
}

}  // namespace

std::optional<TeamValue> get(const std::string& key) {
    TeamSettings team = settings();
    auto found = team.find(key);
    if (found == team.end()) {
        return std::nullopt;
    }
    return std::move(found->second);
}

Json resolve(const std::string& key, const std::optional<Json>& prefs, const Json& builtin) {
    const std::optional<TeamValue> team = get(key);
    if (team && team->locked) {
        return team->value;
    }
    namespace sm = screenshot_memory;
    // Only a catalogue key has a value of the user's that a team value can stand beside.
    const bool known = std::any_of(KNOWN.begin(), KNOWN.end(),
                                   [&](const KnownSetting& setting) { return setting.key == key; });
    const std::optional<Json> own =
        !known ? std::nullopt
               : (prefs ? sm::read_setting(key, *prefs) : sm::read_setting(key)).usable;
    if (own) {
        if (own->is_string()) {
            return foundation::text::strip(own->get_ref<const std::string&>());
        }
        return *own;
    }
    if (team) {
        return team->value;
    }
    return builtin;
}

bool is_locked(const std::string& key) {
    const std::optional<TeamValue> team = get(key);
    return team && team->locked;
}

std::optional<Json> firm_default(const std::string& key) {
    std::optional<TeamValue> team = get(key);
    if (!team || team->locked) {
        return std::nullopt;
    }
    return std::move(team->value);
}

int get_increment() {
    return as_choice(resolve(PREF_INCREMENT, std::nullopt, DEFAULT_INCREMENT), INCREMENT_CHOICES,
                     DEFAULT_INCREMENT);
}

int get_slot_minutes() {
    const Json grid = resolve(PREF_TIME_GRID, std::nullopt, Json());
    if (const int minutes = as_choice(grid, GRID_CHOICES, 0); minutes != 0) {
        return minutes;
    }
    return get_hours_format() == "hm" ? 5 : 6;
}

int get_billing_rounding() {
    const int increment = get_increment();
    const bool rounded = std::find(ROUNDED_INCREMENTS.begin(), ROUNDED_INCREMENTS.end(),
                                   increment) != ROUNDED_INCREMENTS.end();
    return rounded ? increment : 0;
}

std::string get_hours_format() {
    return resolve_text(PREF_HOURS_FORMAT, DEFAULT_HOURS_FORMAT);
}

std::string get_note_policy() {
    return resolve_text(PREF_NOTE_POLICY, DEFAULT_NOTE_POLICY);
}

std::string get_activity_policy() {
    return resolve_text(PREF_ACTIVITY_POLICY, DEFAULT_ACTIVITY_POLICY);
}

std::string get_ai_thoroughness() {
    return resolve_text(PREF_AI_THOROUGHNESS, DEFAULT_AI_THOROUGHNESS);
}

std::string get_ask_level() {
    return resolve_text(PREF_ASK_LEVEL, DEFAULT_ASK_LEVEL);
}

std::string get_ai_permission() {
    return resolve_text(PREF_AI_PERMISSION, DEFAULT_AI_PERMISSION);
}

std::string get_update_install() {
    return resolve_text(PREF_UPDATE_INSTALL, DEFAULT_UPDATE_INSTALL);
}

std::string get_firm_name() {
    return resolve_text(PREF_FIRM_NAME, "");
}

Json _in_force(std::string_view key) {
    if (key == PREF_INCREMENT) {
        return get_increment();
    }
    if (key == PREF_TIME_GRID) {
        return get_slot_minutes();
    }
    const std::pair<const char*, std::string (*)()> texts[] = {
        {PREF_HOURS_FORMAT, get_hours_format},
        {PREF_NOTE_POLICY, get_note_policy},
        {PREF_ACTIVITY_POLICY, get_activity_policy},
        {PREF_AI_THOROUGHNESS, get_ai_thoroughness},
        {PREF_ASK_LEVEL, get_ask_level},
        {PREF_AI_PERMISSION, get_ai_permission},
        {PREF_UPDATE_INSTALL, get_update_install}};
    for (const auto& [text_key, getter] : texts) {
        if (key == text_key) {
            return getter();
        }
    }
    // The firm's lists and name: what the firm gives, or none.
    const Json value = resolve(std::string(key), std::nullopt, Json());
    return foundation::truthy(value) ? value : Json();
}

}  // namespace quillbrook_core::user_settings
