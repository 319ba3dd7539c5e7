// Saving the project list: stamps, tombstones, edits by others, and the way of a project
// between the list and the private overlay.
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "platform/user.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
using namespace store_detail;

namespace {

// Why a save did not change a document that could not be used, as a sentence.
std::string not_saved_because(const std::string& status, const fs::path& target) {
    if (status == "unreadable") {
        return "The project list " + target.string() +
               " cannot be read, so nothing was saved; it is left as it is.";
    }
    return "The shared project list " + target.string() +
           " cannot be reached, so nothing was saved.";
}

// The status of a save whose list's write lock was not had: a shared folder that is gone is
// the shared list out of reach; anything else (busy, a folder that refuses it) an error.
std::string refusal_status(const ProjectStore& store, const ListWriteLock& lock) {
    return lock.folder_missing() && store.is_shared() ? "shared_unavailable" : "error";
}

ProjectSaveResult refused(ProjectStore& store, const ListWriteLock& lock) {
    const std::string status = refusal_status(store, lock);
    return {false,
            status,
            ProjectStore::_count_live(store.load_doc()["projects"]),
            {},
            status == "error" ? lock.failure() : not_saved_because(status, store.target_path())};
}

// _number_key of a row's number when it is the number's own text (ASCII, nothing to trim, no
// capital), told without a copy; else nullopt.
std::optional<std::string_view> plain_key(const Json& number) {
    if (!number.is_string()) {
        return std::nullopt;
    }
    const std::string& text = number.get_ref<const std::string&>();
    if (text.empty() || static_cast<unsigned char>(text.front()) <= ' ' ||
        static_cast<unsigned char>(text.back()) <= ' ') {
        return std::nullopt;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
            return std::nullopt;
        }
    }
    return text;
}

// ProjectStore::_index for these keys alone: a save looks up the few it changes, and need not
// make a key of every row.
std::map<std::string, int> index_of(const Json& rows,
                                    const std::set<std::string, std::less<>>& keys) {
    std::map<std::string, int> index;
    if (keys.empty()) {
        return index;
    }
    int position = 0;
    for (const Json& row : rows) {
        const Json* number = row.is_object() ? foundation::find(row, "number") : nullptr;
        if (number) {
            const std::optional<std::string_view> plain = plain_key(*number);
            const std::string key = plain ? std::string() : _number_key(*number);
            const std::string_view found = plain ? *plain : std::string_view(key);
            if (!found.empty() && keys.contains(found)) {
                index[std::string(found)] = position;  // the last row of a key wins
            }
        }
        ++position;
    }
    return index;
}

std::set<std::string> live_keys(ProjectStore store) {
    std::set<std::string> keys;
    for (const Project& project : store.load()) {
        keys.insert(_number_key(project.number));
    }
    return keys;
}

}  // namespace

std::string _now_iso() {
    return foundation::strftime(foundation::clock::now(), "%Y-%m-%dT%H:%M:%S");
}

std::string _actor_name() {
    try {
        std::string name;
        if (const char* user = std::getenv("USERNAME"); user && *user) {
            name = user;
        } else if (std::optional<std::string> login = platform::user::login_name()) {
            name = *login;
        }
        return text::strip(name);
    } catch (const std::exception&) {
        return "";
    }
}

store_detail::ListWriteLock::ListWriteLock(const fs::path& document, bool make_folder)
    : in_process_(document),
      file_(fs::path(document).replace_extension(".lock"),
            {.wait_seconds = LIST_LOCK_WAIT_SECONDS,
             .poll_seconds = LIST_LOCK_POLL_SECONDS,
             .stale_seconds = LIST_LOCK_STALE_SECONDS}) {
    try {
        if (make_folder) {
            foundation::files::ensure_dir(document.parent_path());
        }
        if (!file_.acquire()) {
            failure_ = LIST_BUSY_MESSAGE;
        }
    } catch (const foundation::files::FileError& error) {
        folder_missing_ = error.error_number() == ENOENT || error.error_number() == ENOTDIR;
        failure_ = error.what();
    }
}

std::pair<std::optional<Json>, std::string> ProjectStore::_read_target_for_write() {
    auto [doc, status] = _read_doc(target_path());
    if (status == "ok") {
        return {std::move(doc), "ok"};
    }
    if (status == "error") {
        return {std::nullopt, "unreadable"};
    }
    // Missing: a shared list is never created by a save; a local one starts empty.
    if (is_shared()) {
        return {std::nullopt, "shared_unavailable"};
    }
    return {_empty_doc(), "ok"};
}

std::map<std::string, int> ProjectStore::_index(const Json& rows) {
    std::map<std::string, int> index;
    int position = 0;
    for (const Json& row : rows) {
        if (row.is_object()) {
            const Json* number = foundation::find(row, "number");
            std::string key = number ? _number_key(*number) : std::string();
            if (!key.empty()) {
                index[std::move(key)] = position;  // the last row of a key wins
            }
        }
        ++position;
    }
    return index;
}

std::string store_detail::commit_doc(ProjectStore& store, Json& doc) {
    doc["format"] = PROJECT_STORE_FORMAT;
    if (!doc.contains("list_id")) {
        doc["list_id"] = foundation::crypto::uuid4_hex();
    }
    doc["updated_at"] = _now_iso();
    const fs::path target = store.target_path();
    foundation::files::ensure_dir(target.parent_path());
    std::string bytes = serialise_doc(doc);
    replace_doc_bytes(target, bytes);
    if (store.is_shared()) {
        try {
            write_mirror(store.path, bytes);
        } catch (const std::exception&) {
            // The mirror catches up on the next successful read of the shared list.
        }
    }
    const Json& rows = doc["projects"];
    store.last_status = rows.is_array() && !rows.empty() ? "ok" : "empty";
    return bytes;
}

std::optional<std::string> store_detail::commit_and_remember(ProjectStore& store, Json& doc) {
    std::string bytes;
    try {
        bytes = commit_doc(store, doc);
    } catch (const std::exception& error) {
        warn("could not write the project store '" + store.target_path().string() +
             "': " + error.what());
        return error.what();
    }
    remember_written(store.target_path(), bytes, doc);
    return std::nullopt;
}

void ProjectStore::_commit(Json& doc) {
    commit_doc(*this, doc);
}

ProjectSaveResult ProjectStore::save(const std::vector<Project>& dirty_in,
                                     const std::optional<std::vector<std::string>>& deleted_in) {
    std::vector<Project> dirty = dirty_in;
    std::vector<std::string> deleted = deleted_in.value_or(std::vector<std::string>{});
    // Projects that stop being private; their overlay rows go only once the list holds them.
    std::vector<std::string> leaving;
    std::optional<ProjectStore> overlay = _private_store();

    if (overlay) {
        std::vector<Project> mine;
        std::vector<Project> rest;
        for (Project& project : dirty) {
            (project.private_ ? mine : rest).push_back(std::move(project));
        }
        dirty = std::move(rest);
        const std::set<std::string> held = live_keys(*overlay);
        for (const Project& project : dirty) {
            if (held.contains(_number_key(project.number))) {
                leaving.push_back(project.number);
            }
        }
        std::vector<std::string> mine_deleted;
        std::vector<std::string> others_deleted;
        for (std::string& number : deleted) {
            (held.contains(_number_key(number)) ? mine_deleted : others_deleted)
                .push_back(std::move(number));
        }
        deleted = std::move(others_deleted);

        if (!mine.empty() || !mine_deleted.empty()) {
            ProjectSaveResult result = overlay->save(mine, mine_deleted);
            if (!result.saved) {
                return result;
            }
        }
        if (!mine.empty() && !is_shared()) {
            // In a local list a project that becomes private lives on in the overlay alone.
            const std::set<std::string> local = live_keys(ProjectStore(path));
            for (const Project& project : mine) {
                if (local.contains(_number_key(project.number))) {
                    deleted.push_back(project.number);
                }
            }
        }
        if (dirty.empty() && deleted.empty()) {
            return {true, "ok", _count_live(load_doc()["projects"])};
        }
    }

    std::vector<std::string> overwritten;
    std::set<std::string> written;
    int count = 0;
    {
        const ListWriteLock lock(target_path(), !is_shared());
        if (!lock.failure().empty()) {
            return refused(*this, lock);
        }
        auto [read, status] = _read_target_for_write();
        if (!read) {
            return {false,
                    status,
                    _count_live(load_doc()["projects"]),
                    {},
                    not_saved_because(status, target_path())};
        }
        Json doc = std::move(*read);
        Json& rows = doc["projects"];
        std::set<std::string, std::less<>> wanted;
        for (const Project& project : dirty) {
            wanted.insert(_number_key(project.number));
        }
        for (const std::string& number : deleted) {
            wanted.insert(_number_key(number));
        }
        std::map<std::string, int> index = index_of(rows, wanted);
        const std::string now = _now_iso();
        const std::string actor = _actor_name();

        for (const Project& project : dirty) {
            const std::string key = _number_key(project.number);
            if (key.empty() || text::strip(project.name).empty()) {
                continue;
            }
            Json row = project.to_dict();
            const auto found = index.find(key);
            if (found != index.end()) {
                Json& prev = rows[static_cast<std::size_t>(found->second)];
                const Json* prev_stamp = foundation::find(prev, "updated_at");
                if ((prev_stamp ? text_of(*prev_stamp) : std::string()) > project.updated_at) {
                    const Json* prev_number = foundation::find(prev, "number");
                    overwritten.push_back(prev_number ? foundation::to_text(*prev_number) : "");
                }
                const Json* prev_created = foundation::find(prev, "created_at");
                if (prev_created && foundation::truthy(*prev_created)) {
                    row["created_at"] = *prev_created;
                } else if (!foundation::truthy(row["created_at"])) {
                    row["created_at"] = now;
                }
                // Keys written by other versions of the program survive.
                for (const auto& [name, value] : prev.items()) {
                    if (!row.contains(name)) {
                        row[name] = value;
                    }
                }
                row["updated_at"] = now;
                row["updated_by"] = actor;
                prev = std::move(row);
            } else {
                if (!foundation::truthy(row["created_at"])) {
                    row["created_at"] = now;
                }
                row["updated_at"] = now;
                row["updated_by"] = actor;
                index[key] = static_cast<int>(rows.size());
                rows.push_back(std::move(row));
            }
            written.insert(key);
        }

        for (const std::string& number : deleted) {
            const auto found = index.find(_number_key(number));
            if (found == index.end()) {
                continue;
            }
            Json& row = rows[static_cast<std::size_t>(found->second)];
            const Json* stamp = foundation::find(row, "deleted_at");
            if (stamp && foundation::truthy(*stamp)) {
                continue;  // the first deletion time stays
            }
            row["deleted_at"] = now;
            row["updated_at"] = now;
            row["updated_by"] = actor;
        }

        count = _count_live(doc["projects"]);
        if (std::optional<std::string> error = commit_and_remember(*this, doc)) {
            return {false, "error", count, {}, std::move(*error)};
        }
    }

    // Only now that the list holds them may the projects leave the overlay; one that was not
    // written (no name) stays private rather than vanishing.
    std::vector<std::string> moved;
    for (const std::string& number : leaving) {
        if (written.contains(_number_key(number))) {
            moved.push_back(number);
        }
    }
    if (!moved.empty()) {
        ProjectSaveResult result = overlay->purge(moved);
        if (!result.saved) {
            return result;
        }
    }
    return {true, "ok", count, std::move(overwritten)};
}

ProjectSaveResult ProjectStore::purge(const std::vector<std::string>& numbers) {
    const ListWriteLock lock(target_path(), !is_shared());
    if (!lock.failure().empty()) {
        return refused(*this, lock);
    }
    auto [read, status] = _read_target_for_write();
    if (!read) {
        return {false, status, 0, {}, not_saved_because(status, target_path())};
    }
    Json doc = std::move(*read);
    std::set<std::string> drop;
    for (const std::string& number : numbers) {
        drop.insert(_number_key(number));
    }
    Json kept = Json::array();
    for (Json& row : doc["projects"]) {
        const Json* number = row.is_object() ? foundation::find(row, "number") : nullptr;
        if (!drop.contains(number ? _number_key(*number) : std::string())) {
            kept.push_back(std::move(row));
        }
    }
    doc["projects"] = std::move(kept);
    const int count = _count_live(doc["projects"]);
    if (std::optional<std::string> error = commit_and_remember(*this, doc)) {
        return {false, "error", count, {}, std::move(*error)};
    }
    return {true, "ok", count};
}

}  // namespace quillbrook_core::project_data
