// The catalogue's one test: may this value be used for this key?
#include <algorithm>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::user_settings {

namespace {

const Rule* rule_for(std::string_view key) {
    for (const KnownSetting& known : KNOWN) {
        if (known.key == key) {
            return &known.rule;
        }
    }
    return nullptr;
}

// A text of 1 to MAX_TEXT code points once trimmed; the value itself is not changed.
bool valid_text(const Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::size_t length =
        foundation::text::length(foundation::text::strip(value.get_ref<const std::string&>()));
    return length >= 1 && length <= MAX_TEXT;
}

bool valid_choice(const Rule& rule, const Json& value) {
    // A boolean is a number in some languages; here it never counts as one.
    if (value.is_boolean()) {
        return false;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return std::find(rule.text_choices.begin(), rule.text_choices.end(), text) !=
               rule.text_choices.end();
    }
    if (value.is_number()) {
        // Compared by numeric value, so 6.0 matches 6; NaN matches nothing.
        if (value.is_number_integer() || value.is_number_unsigned()) {
            return std::any_of(
                rule.number_choices.begin(), rule.number_choices.end(), [&value](int choice) {
                    return value.is_number_unsigned()
                               ? choice >= 0 && value.get<std::uint64_t>() ==
                                                    static_cast<std::uint64_t>(choice)
                               : value.get<std::int64_t>() == choice;
                });
        }
        const double number = value.get<double>();
        return std::any_of(rule.number_choices.begin(), rule.number_choices.end(),
                           [number](int choice) { return number == static_cast<double>(choice); });
    }
    return false;
}

bool valid_by(const Rule& rule, const Json& value) {
    switch (rule.kind) {
        case RuleKind::text:
            return valid_text(value);
        case RuleKind::text_list:
            if (!value.is_array() || value.size() > MAX_LIST) {
                return false;
            }
            return std::all_of(value.begin(), value.end(), valid_text);
        case RuleKind::choice:
            return valid_choice(rule, value);
    }
    return false;
}

// What a key of the rule takes, in words for the user.
std::string takes(const Rule& rule) {
    const std::string length = "of 1 to " + std::to_string(MAX_TEXT) + " characters";
    switch (rule.kind) {
        case RuleKind::text:
            return "a text " + length;
        case RuleKind::text_list:
            return "a list of at most " + std::to_string(MAX_LIST) + " texts " + length + " each";
        case RuleKind::choice:
            break;
    }
    std::vector<std::string> choices;
    for (const std::string_view choice : rule.text_choices) {
        choices.push_back(screenshot_memory::setting_shown(std::string(choice)));
    }
    for (const int choice : rule.number_choices) {
        choices.push_back(std::to_string(choice));
    }
    if (choices.size() < 2) {
        return foundation::text::join(choices, "");
    }
    const std::string last = choices.back();
    choices.pop_back();
    return "one of " + foundation::text::join(choices, ", ") + " or " + last;
}

}  // namespace

bool valid(std::string_view key, const Json& value) {
    const Rule* rule = rule_for(key);
    return rule != nullptr && valid_by(*rule, value);
}

std::string _takes(std::string_view key) {
    const Rule* rule = rule_for(key);
    return rule ? takes(*rule) : std::string();
}

}  // namespace quillbrook_core::user_settings
