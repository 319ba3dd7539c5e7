// The resolution of a setting: the firm's locked value, the user's own valid value, the firm's
// unlocked value, the built-in default, in that order.
#include "foundation/text.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::user_settings {

bool valid(const std::string& key, const Json& value) {
    if (key == PREF_FIRM_NAME) {
        if (!value.is_string()) {
            return false;
        }
        const std::size_t length =
            foundation::text::length(foundation::text::strip(value.get_ref<const std::string&>()));
        return length >= 1 && length <= MAX_TEXT;
    }
    // A key outside the catalogue is no setting.
    return false;
}

std::optional<TeamValue> get(const std::string& /*key*/) {
    // No firm document is read yet, so no key has a team entry.
    return std::nullopt;
}

Json resolve(const std::string& key, const std::optional<Json>& prefs, const Json& builtin) {
    const std::optional<TeamValue> team = get(key);
    if (team && team->locked) {
        return team->value;
    }
    const Json loaded = prefs ? Json() : screenshot_memory::load_prefs();
    const Json& own_prefs = prefs ? *prefs : loaded;
    const Json* own = foundation::find(own_prefs, key);
    if (own && valid(key, *own)) {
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

std::string get_firm_name() {
    const Json value = resolve(PREF_FIRM_NAME, std::nullopt, "");
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace quillbrook_core::user_settings
