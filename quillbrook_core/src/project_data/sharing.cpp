// Sharing the project list: creating a shared list in a firm folder, joining one, stopping,
// and the user's projects that a shared list lacks.
#include <set>
#include <system_error>

#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace sm = screenshot_memory;
using namespace store_detail;

namespace {

// The last component of a folder path, trailing separators ignored.
std::string folder_name(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text).filename().string();
}

// Whether the local document exists but cannot be read, so that a copy over it would lose it.
// In shared mode the store's own read refreshes a broken mirror from a readable shared list
// first; only what is still unreadable after that counts.
bool local_document_unreadable() {
    if (read_list_file(sm::PROJECTS_STORE_PATH).status != "error") {
        return false;
    }
    ProjectStore current = get_project_store();
    if (current.is_shared()) {
        current.load_doc();
    }
    return read_list_file(sm::PROJECTS_STORE_PATH).status == "error";
}

void warn_local_unreadable() {
    warn("the local project list '" + sm::PROJECTS_STORE_PATH.string() +
         "' cannot be read; it is left as it is");
}

}  // namespace

void _mirror_shared(const fs::path& target) {
    try {
        const std::optional<std::string> bytes = foundation::files::read_with_retries(target);
        if (bytes) {
            write_mirror(sm::PROJECTS_STORE_PATH, *bytes);
        }
    } catch (const std::exception&) {
        // The store's next read refreshes the mirror.
    }
}

std::tuple<bool, std::string, fs::path> share_project_list(const fs::path& folder_in) {
    const fs::path folder = expand_user(folder_in);
    const fs::path target = folder / SHARED_LIST_FILENAME;
    if (_same_file(target, sm::PROJECTS_STORE_PATH)) {
        return {false, "is_local", target};
    }
    std::error_code ec;
    const bool present = fs::exists(target, ec);
    if (ec) {
        warn("could not create the shared project list '" + target.string() + "': " + ec.message());
        return {false, "error", target};
    }
    if (present) {
        return {false, "exists", target};  // an existing shared list is never overwritten
    }
    ProjectStore store = get_project_store();
    Json doc = store.load_doc();
    // An empty stand-in must not be published in place of a list that cannot be read.
    if (store.last_status == "error") {
        warn_local_unreadable();
        return {false, "unreadable", target};
    }
    if (store.last_status == "shared_unavailable" && read_list_file(store.path).status != "ok") {
        return {false, "shared_unavailable", target};
    }
    if (!doc.contains("list_id")) {
        doc["list_id"] = foundation::crypto::uuid4_hex();
    }
    const Json* name = foundation::find(doc, "list_name");
    if (!name || !foundation::truthy(*name)) {
        doc["list_name"] = folder_name(folder);
    }
    try {
        _write_doc(target, doc);
    } catch (const std::exception& error) {
        warn("could not create the shared project list '" + target.string() + "': " + error.what());
        return {false, "error", target};
    }
    set_project_list_mode("shared", target);
    _mirror_shared(target);
    return {true, "ok", target};
}

std::vector<Project> local_only_projects(const fs::path& shared_path) {
    auto [doc, status] = _read_doc(expand_user(shared_path));
    if (status != "ok") {
        return {};
    }
    std::set<std::string> known;
    for (const Json& row : (*doc)["projects"]) {
        const Json* number = row.is_object() ? foundation::find(row, "number") : nullptr;
        known.insert(number ? _number_key(*number) : std::string());
    }
    std::vector<Project> mine;
    for (const Project& project : get_project_store().load()) {
        if (!project.private_ && !known.contains(_number_key(project.number))) {
            mine.push_back(project);
        }
    }
    return mine;
}

std::tuple<bool, std::string, int> join_shared_project_list(const fs::path& path_in,
                                                            bool merge_current) {
    const fs::path target = expand_user(path_in);
    if (_same_file(target, sm::PROJECTS_STORE_PATH)) {
        return {false, "is_local", 0};
    }
    const std::string status = read_list_file(target).status;
    if (status == "missing") {
        return {false, "missing", 0};
    }
    if (status == "error") {
        return {false, "unreadable", 0};
    }
    // Joining copies the shared list over the local document.
    if (local_document_unreadable()) {
        warn_local_unreadable();
        return {false, "unreadable", 0};
    }
    int count = 0;
    if (merge_current) {
        const std::vector<Project> mine = local_only_projects(target);
        if (!mine.empty()) {
            ProjectStore shared(target);
            const ProjectSaveResult result = shared.save(mine);
            if (!result.saved) {
                return {false, result.status, 0};
            }
            count = static_cast<int>(mine.size());
        }
    }
    set_project_list_mode("shared", target);
    _mirror_shared(target);
    return {true, "ok", count};
}

std::pair<bool, std::string> stop_sharing_project_list() {
    ProjectStore store = get_project_store();
    if (!store.is_shared()) {
        return {true, "ok"};
    }
    const Json doc = store.load_doc();
    // With the shared list out of reach the mirror is the last copy: an empty stand-in must
    // not replace it while it cannot be read.
    if (store.last_status == "shared_unavailable" &&
        read_list_file(sm::PROJECTS_STORE_PATH).status == "error") {
        warn_local_unreadable();
        return {false, "unreadable"};
    }
    try {
        _write_doc(sm::PROJECTS_STORE_PATH, doc);
    } catch (const std::exception& error) {
        warn(std::string("could not write the local project list: ") + error.what());
        return {false, "error"};
    }
    set_project_list_mode("local");
    return {true, "ok"};
}

}  // namespace quillbrook_core::project_data
