// The project list store: its constructor, the number key, the list mode and the store of the
// current mode. Reading, saving, merging, sharing and export come with the store itself.
#include "quillbrook_core/project_data/store.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/text.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace {

std::optional<fs::path> unless_empty(const std::optional<fs::path>& path) {
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return path;
}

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

// A leading "~" (alone, or before a separator) becomes the home folder; "~user" is kept as it
// is.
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
    return text::lower(text::strip(foundation::to_text(number)));
}

std::string get_project_list_mode() {
    const Json prefs = sm::load_prefs();
    const Json* mode = foundation::find(prefs, PROJECT_LIST_MODE_PREF_KEY);
    if (!mode || !foundation::truthy(*mode)) {
        return "local";
    }
    return text::lower(text::strip(foundation::to_text(*mode))) == "shared" ? "shared" : "local";
}

std::optional<fs::path> get_project_list_shared_path() {
    const Json prefs = sm::load_prefs();
    const Json* value = foundation::find(prefs, PROJECT_LIST_SHARED_PATH_PREF_KEY);
    // Only text can name a path; anything else reads as no path.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    try {
        return expand_user(value->get<std::string>());
    } catch (...) {
        return std::nullopt;
    }
}

ProjectStore get_project_store() {
    std::optional<fs::path> shared;
    if (get_project_list_mode() == "shared") {
        shared = get_project_list_shared_path();
    }
    ProjectStore store(sm::PROJECTS_STORE_PATH, shared, sm::PRIVATE_PROJECTS_PATH);
    // First use goes here once the import exists: while PROJECTS_STORE_PATH is missing, the
    // older project data is migrated into this store (_migrate_legacy_projects(store)) before
    // it is returned, and the migration's errors reach the caller.
    return store;
}

}  // namespace quillbrook_core::project_data
