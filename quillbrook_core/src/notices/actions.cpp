// Action targets of notices and the host tools registered in the preferences.
#include <algorithm>
#include <system_error>

#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/launch.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::notices {

namespace fs = std::filesystem;
namespace sm = screenshot_memory;

namespace {

constexpr const char* NAME_REFUSED =
    "A host tool's name is 1-30 lowercase letters, digits, or dashes.";
constexpr const char* COMMAND_REFUSED =
    "A command is a list: the program's absolute path, then any fixed arguments.";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Absolute by Windows rules: a leading separator (a UNC path included), or a drive letter, a
// colon and a separator. Either slash counts.
bool is_absolute_command_path(std::string_view path) {
    const std::u32string chars = foundation::text::decode_utf8(path);
    const auto separator = [](char32_t c) { return c == U'\\' || c == U'/'; };
    if (!chars.empty() && separator(chars[0])) {
        return true;
    }
    return chars.size() >= 3 && chars[1] == U':' && separator(chars[2]);
}

// The stored command when it is a non-empty list of non-empty texts.
std::optional<std::vector<std::string>> stored_command(const Json& entry) {
    const Json* command = foundation::find(entry, "command");
    if (!command || !command->is_array() || command->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const Json& part : *command) {
        if (!part.is_string() || part.get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        parts.push_back(part.get<std::string>());
    }
    return parts;
}

bool is_existing_file(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::path(path), error);
}

}  // namespace

bool _is_host_word(std::string_view text) {
    if (text.empty() || text.size() > 30) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::optional<std::pair<std::string, std::optional<std::string>>> _parse_host(
    std::string_view target) {
    const std::vector<std::string> parts = foundation::text::split(target, ":");
    if (parts.size() < 2 || parts.size() > 3 || parts[0] != "host") {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!_is_host_word(parts[i])) {
            return std::nullopt;
        }
    }
    if (parts.size() == 2) {
        return std::pair{parts[1], std::optional<std::string>()};
    }
    if (parts[2].front() == '-') {
        return std::nullopt;
    }
    return std::pair{parts[1], std::optional<std::string>(parts[2])};
}

bool valid_target(const std::optional<std::string>& target) {
    if (!target || target->empty()) {
        return false;
    }
    if (starts_with(*target, "settings:")) {
        const std::string_view page = std::string_view(*target).substr(9);
        return std::find(SETTINGS_PAGES.begin(), SETTINGS_PAGES.end(), page) !=
               SETTINGS_PAGES.end();
    }
    if (starts_with(*target, "host:")) {
        return _parse_host(*target).has_value();
    }
    return starts_with(*target, "https://");
}

void register_host_action(const std::string& name, const std::optional<std::string>& label,
                          const std::vector<std::string>& command) {
    if (!_is_host_word(name)) {
        throw foundation::ValueError(NAME_REFUSED);
    }
    const bool command_ok = !command.empty() &&
                            std::none_of(command.begin(), command.end(),
                                         [](const std::string& part) { return part.empty(); }) &&
                            is_absolute_command_path(command.front());
    if (!command_ok) {
        throw foundation::ValueError(COMMAND_REFUSED);
    }
    Json entry = Json::object();
    entry["label"] =
        foundation::text::cut(label && !label->empty() ? *label : name, MAX_HOST_LABEL);
    entry["command"] = command;
    sm::update_prefs([&](Json& prefs) {
        const Json* stored = foundation::find(prefs, HOST_ACTIONS_PREF);
        Json actions = stored && stored->is_object() ? *stored : Json::object();
        actions[name] = entry;
        prefs[HOST_ACTIONS_PREF] = std::move(actions);
        return true;
    });
}

void unregister_host_action(const std::string& name) {
    sm::update_prefs([&](Json& prefs) {
        Json* actions = prefs.contains(HOST_ACTIONS_PREF) ? &prefs[HOST_ACTIONS_PREF] : nullptr;
        if (!actions || !actions->is_object() || !actions->contains(name)) {
            return false;
        }
        actions->erase(name);
        return true;
    });
}

std::optional<std::vector<std::string>> host_command(const std::optional<std::string>& target) {
    const auto host = _parse_host(target.value_or(""));
    if (!host) {
        return std::nullopt;
    }
    const Json actions = sm::read_setting(HOST_ACTIONS_PREF).in_use;
    const Json* entry = foundation::find(actions, host->first);
    if (!entry) {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> command = stored_command(*entry);
    if (!command || !is_absolute_command_path(command->front()) ||
        !is_existing_file(command->front())) {
        return std::nullopt;
    }
    if (host->second) {
        command->push_back(*host->second);
    }
    return command;
}

bool run_host_action(const std::string& target) {
    const std::optional<std::vector<std::string>> command = host_command(target);
    if (!command) {
        return false;
    }
    const fs::path program(command->front());
    return platform::launch::start_program(*command, {.working_dir = program.parent_path()})
        .has_value();
}

bool open_web_page(const std::string& target) {
    return starts_with(target, "https://") && platform::launch::open_with_desktop(target);
}

}  // namespace quillbrook_core::notices
