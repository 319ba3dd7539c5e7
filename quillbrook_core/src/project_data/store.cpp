// The project list store: its constructor, the number key, the list mode, the store of the
// current mode, the live list every subsystem loads, and the private numbers.
#include "quillbrook_core/project_data/store.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace store_detail {

namespace {

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

fs::path expand_user(const std::string& value) {
    const bool bare_tilde = !value.empty() && value[0] == '~' &&
                            (value.size() == 1 || value[1] == '/' || value[1] == '\\');
    if (!bare_tilde) {
        return value;
    }
    std::string home = home_folder();
    while (!home.empty() && home.back() == '/') {
        home.pop_back();
    }
    const std::string expanded = home + value.substr(1);
    return expanded.empty() ? fs::path("/") : fs::path(expanded);
}

std::string normal_form(const fs::path& path) {
    fs::path result;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") {
            continue;
        }
        result /= part;
    }
    if (result.empty()) {
        return ".";
    }
    return result.string();
}

}  // namespace store_detail

using store_detail::expand_user;

namespace {

std::optional<fs::path> unless_empty(const std::optional<fs::path>& path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

ProjectStore::ProjectStore(const std::optional<fs::path>& path_,
                           const std::optional<fs::path>& shared_path_,
                           const std::optional<fs::path>& private_path_)
    : path(unless_empty(path_).value_or(sm::PROJECTS_STORE_PATH)),
      shared_path(unless_empty(shared_path_)),
      private_path(unless_empty(private_path_)) {}

bool ProjectStore::is_shared() const {
    return shared_path.has_value();
}

std::string _number_key(const Json& number) {
    if (!foundation::truthy(number)) {
        return "";
    }
    if (number.is_string()) {
        return text::lower(text::strip(number.get_ref<const std::string&>()));
    }
    return text::lower(text::strip(foundation::to_text(number)));
}

std::string get_project_list_mode() {
    const Json mode = sm::read_setting(PROJECT_LIST_MODE_PREF_KEY).in_use;
    return text::lower(text::strip(mode.get_ref<const std::string&>())) == "shared" ? "shared"
                                                                                    : "local";
}

std::optional<fs::path> get_project_list_shared_path() {
    const sm::SettingValue value = sm::read_setting(PROJECT_LIST_SHARED_PATH_PREF_KEY);
    // Only text can name a path; anything else reads as no path.
    if (!value.usable || value.usable->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    try {
        return expand_user(value.usable->get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_project_list_mode(const std::string& mode, const std::optional<fs::path>& shared_path) {
    Json expected_path = nullptr;
    if (mode == "shared" && shared_path && !shared_path->empty()) {
        expected_path = store_detail::normal_form(expand_user(*shared_path));
    }
    sm::update_prefs([&](Json& prefs) {
        if (!expected_path.is_null()) {
            prefs[PROJECT_LIST_MODE_PREF_KEY] = "shared";
            prefs[PROJECT_LIST_SHARED_PATH_PREF_KEY] = expected_path;
        } else {
            prefs[PROJECT_LIST_MODE_PREF_KEY] = "local";
            prefs.erase(PROJECT_LIST_SHARED_PATH_PREF_KEY);
        }
        return true;
    });
    // The preferences writer keeps its failures to itself; a mode that did not land must not
    // pass for a switched list.
    const Json stored = sm::load_prefs();
    const Json* stored_mode = foundation::find(stored, PROJECT_LIST_MODE_PREF_KEY);
    const Json* stored_path = foundation::find(stored, PROJECT_LIST_SHARED_PATH_PREF_KEY);
    const char* expected_mode = expected_path.is_null() ? "local" : "shared";
    const bool landed = stored_mode && *stored_mode == expected_mode &&
                        (expected_path.is_null() ? stored_path == nullptr
                                                 : stored_path && *stored_path == expected_path);
    if (!landed) {
        throw std::runtime_error("The preferences could not be saved in '" +
                                 sm::PREFS_PATH.string() + "'.");
    }
}

ProjectStore get_project_store() {
    std::optional<fs::path> shared;
    if (get_project_list_mode() == "shared") {
        shared = get_project_list_shared_path();
    }
    ProjectStore store(sm::PROJECTS_STORE_PATH, shared, sm::PRIVATE_PROJECTS_PATH);
    // First use: the older project data fills the new list, in either mode.
    std::error_code ec;
    if (!fs::exists(sm::PROJECTS_STORE_PATH, ec)) {
        _migrate_legacy_projects(store);
    }
    return store;
}

ProjectList load_projects(const std::optional<fs::path>& csv_path) {
    if (!csv_path) {
        try {
            // A list filled in this call already took the link as it is now.
            std::error_code ec;
            const bool existed = fs::exists(sm::PROJECTS_STORE_PATH, ec);
            ProjectStore store = get_project_store();
            if (existed) {
                store_detail::follow_linked_list(store);
            }
            return store.load();
        } catch (const std::exception& error) {
            store_detail::warn(std::string("could not load the project store: ") + error.what());
        }
        return {};
    }
    if (text::lower(csv_path->extension().string()) == ".json") {
        return ProjectStore(*csv_path).load();
    }
    return _load_projects_from_legacy_csv(*csv_path);
}

std::set<std::string> private_project_numbers() {
    std::set<std::string> numbers;
    for (const Project& project : ProjectStore(sm::PRIVATE_PROJECTS_PATH).load_all()) {
        numbers.insert(project.number);
    }
    return numbers;
}

bool is_private_number(const Json& number) {
    const std::string key = _number_key(number);
    if (key.empty()) {
        return false;
    }
    for (const std::string& stored : private_project_numbers()) {
        if (_number_key(stored) == key) {
            return true;
        }
    }
    return false;
}

}  // namespace quillbrook_core::project_data
