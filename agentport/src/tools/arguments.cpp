// What every AI tool shares: reading its arguments from the object the AI client wrote, with a
// sentence the client can act on for a bad one, and a few settings read afresh on each call.
#include <algorithm>
#include <string>
#include <system_error>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace agentport::tools {

namespace sm = quillbrook_core::screenshot_memory;
using protocol::ToolError;

std::string _arg_text(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? foundation::find(args, key) : nullptr;
    if (!value || !foundation::truthy(*value)) {
        return "";
    }
    return foundation::text::strip(foundation::to_text(*value));
}

std::string _shown_arg(const Json& args, std::string_view key) {
    const Json* value = foundation::find(args, key);
    if (value && !value->is_string() && foundation::truthy(*value)) {
        return foundation::shown(*value);
    }
    return foundation::shown(Json(_arg_text(args, key)));
}

foundation::Date _date(const Json& args, std::string_view key) {
    const std::string text = _arg_text(args, key);
    if (text.empty()) {
        throw ToolError("Give " + std::string(key) + " as YYYY-MM-DD.");
    }
    try {
        return foundation::Date::fromisoformat(text);
    } catch (const foundation::ValueError&) {
        throw ToolError(std::string(key) + " must be a date like 2026-10-05, not " +
                        _shown_arg(args, key) + ".");
    }
}

std::int64_t _int(const Json& args, std::string_view key, std::int64_t default_value,
                  std::int64_t low, std::int64_t high) {
    const Json* value = args.is_object() ? foundation::find(args, key) : nullptr;
    if (!value) {
        return default_value;
    }
    const std::optional<std::int64_t> number = foundation::int_value(*value);
    if (!number) {
        throw ToolError(std::string(key) + " must be a whole number.");
    }
    return std::clamp(*number, low, high);
}

std::string _hm(const std::optional<foundation::LocalDateTime>& dt) {
    if (!dt) {
        return "";
    }
    std::string text = std::to_string(dt->hour());
    std::string minute = std::to_string(dt->minute());
    return (text.size() < 2 ? "0" + text : text) + ":" +
           (minute.size() < 2 ? "0" + minute : minute);
}

void _data_ready() {
    std::error_code error;
    if (!std::filesystem::is_directory(sm::LOG_ROOT, error)) {
        throw ToolError(
            std::string("Quillbrook hasn't recorded anything on this computer yet. Install "
                        "Quillbrook from ") +
            PRODUCT_ADDRESS + " and let it run for a while.");
    }
}

bool screenshots_allowed() {
    return sm::read_setting(PREF_SCREENSHOTS).in_use.get<bool>();
}

void set_screenshots_allowed(bool allowed) {
    // Under the preferences' lock, so that a settings window writing at the same moment keeps
    // its keys.
    sm::update_prefs([allowed](Json& prefs) {
        prefs[PREF_SCREENSHOTS] = allowed;
        return true;
    });
}

std::string _entries_unreadable(const foundation::Date& date, std::string_view why) {
    return "The time entries for " + date.isoformat() +
           " can't be read, so nothing will be saved on this day until the file is repaired: " +
           std::string(why);
}

std::string _source() {
    std::string label = client_label(protocol::current_client());
    // The review inbox trusts items of the system's own planners more than anyone else's; an AI
    // client that calls itself by the product's name must not pass for them.
    if (foundation::text::casefold(foundation::text::strip(label)) ==
        foundation::text::casefold(docketry::RULES_SOURCE)) {
        return "An AI app";
    }
    return label;
}

}  // namespace agentport::tools
