// Firm-wide settings resolved against the user's own preferences. So far no firm document is
// read: every setting resolves from the user's own valid value, else the built-in default.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json.hpp"

namespace quillbrook_core::user_settings {

using foundation::Json;

inline constexpr const char* PREF_FIRM_NAME = "firm_name";
// The longest text setting, in characters once trimmed.
inline constexpr std::size_t MAX_TEXT = 120;

// One firm-wide setting as the firm's document gives it.
struct TeamValue {
    Json value;
    bool locked;
};

// Whether the value may be used for the setting named by key.
bool valid(const std::string& key, const Json& value);

// The firm's entry for the key, or nullopt when the firm's document has no valid one.
std::optional<TeamValue> get(const std::string& key);

// The value in force for the key: a locked team value, else the user's own valid value (text
// trimmed), else an unlocked team value, else builtin. prefs nullopt reads the preferences.
Json resolve(const std::string& key, const std::optional<Json>& prefs, const Json& builtin);

// The firm name in force, trimmed; empty when nobody set one.
std::string get_firm_name();

}  // namespace quillbrook_core::user_settings
