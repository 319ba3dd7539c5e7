// The project list document: its layout, the atomic writer, and the reading side of the store
// (which file is in use, the local mirror, the private overlay).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace store_detail {

std::string text_of(const Json& value) {
    return foundation::truthy(value) ? foundation::to_text(value) : std::string();
}

void warn(std::string_view text) {
    std::string line = "Warning: ";
    line += text;
    line += '\n';
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string serialise_doc(const Json& doc) {
    foundation::WriteOptions options = foundation::WriteOptions::indented(false);
    const std::string lf = foundation::write_json(doc, options);
    // Line breaks inside texts are escaped, so every raw LF here ends a line.
    std::string crlf;
    crlf.reserve(lf.size() + static_cast<std::size_t>(std::count(lf.begin(), lf.end(), '\n')));
    std::size_t from = 0;
    for (std::size_t at = lf.find('\n'); at != std::string::npos; at = lf.find('\n', from)) {
        crlf.append(lf, from, at - from);
        crlf += "\r\n";
        from = at + 1;
    }
    crlf.append(lf, from, std::string::npos);
    return crlf;
}

void replace_doc_bytes(const fs::path& path, std::string_view bytes) {
    files::ReplacePolicy policy;
    policy.attempts = ProjectStore::_REPLACE_ATTEMPTS;
    policy.delay_seconds = ProjectStore::_REPLACE_DELAY_S;
    policy.sync = false;
    policy.retry_on = {EACCES, EPERM, EBUSY, ETXTBSY};
    try {
        files::replace_atomically(path, bytes, policy);
    } catch (const files::FileError& error) {
        const int number = error.error_number();
        const bool refusal = std::find(policy.retry_on.begin(), policy.retry_on.end(), number) !=
                             policy.retry_on.end();
        // A refusable errno ends the replace only once every attempt was refused; the
        // temporary file's own write fails as "Could not write".
        if (!refusal || !std::string_view(error.what()).starts_with("Could not replace")) {
            throw;
        }
        foundation::clock::sleep(ProjectStore::_REPLACE_DELAY_S);  // the last refusal's wait
        const double seconds = ProjectStore::_REPLACE_ATTEMPTS * ProjectStore::_REPLACE_DELAY_S;
        char total[32];
        std::snprintf(total, sizeof total, "%.0f", seconds);
        throw files::FileError(path.filename().string() +
                                   " stayed locked by another program (sync client or "
                                   "antivirus?) for " +
                                   total + " seconds: " + std::generic_category().message(number),
                               number, path);
    }
}

void write_mirror(const fs::path& path, std::string_view bytes) {
    files::ensure_dir(path.parent_path());
    files::replace_atomically(path, bytes);
}

}  // namespace store_detail

using namespace store_detail;

fs::path ProjectStore::target_path() const {
    return shared_path ? *shared_path : path;
}

bool ProjectStore::exists() const {
    std::error_code ec;
    return fs::exists(target_path(), ec);
}

Json ProjectStore::_empty_doc() {
    Json doc = Json::object();
    doc["format"] = PROJECT_STORE_FORMAT;
    doc["list_id"] = foundation::crypto::uuid4_hex();
    doc["list_name"] = "";
    doc["updated_at"] = "";
    doc["source"] = nullptr;
    doc["projects"] = Json::array();
    return doc;
}

std::pair<std::optional<Json>, std::string> ProjectStore::_read_doc(const fs::path& file) {
    ListFile read = read_list_file(file);
    if (read.status != "ok") {
        return {std::nullopt, std::move(read.status)};
    }
    return {list_doc_of(file, read.bytes, true), "ok"};
}

void ProjectStore::_write_doc(const fs::path& file, const Json& doc) {
    files::ensure_dir(file.parent_path());
    replace_doc_bytes(file, serialise_doc(doc));
}

namespace {

// The document the store reads now: the shared one when readable (refreshing the mirror when
// it is missing, unreadable or older), else the mirror or the local one. Sets last_status.
// A file whose status is not "ok" stands for an empty document.
std::pair<fs::path, ListFile> choose_list(ProjectStore& store, ListUse use) {
    if (store.is_shared()) {
        ListFile shared = read_list_file(*store.shared_path, use);
        if (shared.status == "ok") {
            // A mirror that holds the same bytes needs no look inside; one already seen to hold
            // them, and untouched since by its stamp, is not even read again.
            const auto mirror_stamp = [&store]() -> std::optional<files::Stamp> {
                try {
                    return files::stamp_of(store.path);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            };
            bool refresh = true;
            bool same = false;
            if (const auto seen = mirror_stamp();
                seen && copy_known(*store.shared_path, shared.bytes, *seen)) {
                refresh = false;
            } else {
                try {
                    std::optional<std::string> mirror = files::read_with_retries(store.path);
                    if (mirror && *mirror == shared.bytes) {
                        refresh = false;
                        same = true;
                    } else if (mirror) {
                        const ListFile checked =
                            check_list_bytes(store.path, std::move(*mirror), false);
                        refresh = checked.status != "ok" || shared.stamp > checked.stamp;
                    }
                } catch (const std::exception&) {
                    refresh = true;
                }
            }
            if (refresh) {
                try {
                    write_mirror(store.path, shared.bytes);
                    same = true;
                } catch (const std::exception&) {
                    // The mirror catches up on a later read.
                }
                if (same) {
                    // So that the next look at the mirror, once the shared list has moved on,
                    // need not parse these bytes again to learn their stamp.
                    remember_checked(store.path, shared.bytes, shared);
                }
            }
            if (same) {
                if (const auto now = mirror_stamp()) {
                    note_copy(*store.shared_path, shared.bytes, *now);
                }
            }
            store.last_status = shared.has_rows ? "ok" : "empty";
            return {*store.shared_path, std::move(shared)};
        }
        store.last_status = "shared_unavailable";
        return {store.path, read_list_file(store.path, use)};
    }
    ListFile local = read_list_file(store.path, use);
    if (local.status == "ok") {
        store.last_status = local.has_rows ? "ok" : "empty";
    } else {
        // A missing list is simply empty; an unreadable one stays untouched on disk.
        store.last_status = local.status == "missing" ? "empty" : "error";
    }
    return {store.path, std::move(local)};
}

}  // namespace

Json ProjectStore::load_doc() {
    const auto [file, read] = choose_list(*this, ListUse::doc);
    return read.status == "ok" ? list_doc_of(file, read.bytes, false) : _empty_doc();
}

std::vector<Project> ProjectStore::load_all() {
    const auto [file, read] = choose_list(*this, ListUse::rows);
    std::vector<Project> projects;
    if (read.status == "ok") {
        projects = list_rows_of(file, read.bytes);
    }
    std::vector<Project> overlay = _private_rows();
    if (overlay.empty()) {
        return projects;
    }
    std::set<std::string> hidden;
    for (const Project& project : overlay) {
        if (!project.is_deleted()) {
            hidden.insert(_number_key(project.number));
        }
    }
    std::erase_if(projects, [&hidden](const Project& project) {
        return hidden.contains(_number_key(project.number));
    });
    for (Project& project : overlay) {
        projects.push_back(std::move(project));
    }
    return projects;
}

std::optional<ProjectStore> ProjectStore::_private_store() const {
    if (!private_path) {
        return std::nullopt;
    }
    return ProjectStore(*private_path);
}

std::vector<Project> ProjectStore::_private_rows() {
    std::optional<ProjectStore> overlay = _private_store();
    if (!overlay) {
        return {};
    }
    std::vector<Project> projects = overlay->load_all();
    for (Project& project : projects) {
        project.private_ = true;
    }
    return projects;
}

std::vector<Project> ProjectStore::load() {
    std::vector<Project> projects = load_all();
    std::erase_if(projects, [](const Project& project) { return project.is_deleted(); });
    return projects;
}

std::vector<Project> ProjectStore::load_active() {
    std::vector<Project> projects = load_all();
    std::erase_if(projects, [](const Project& project) { return !project.is_active(); });
    return projects;
}

std::string ProjectStore::sync_status() {
    if (last_status == "unknown") {
        load_doc();
    }
    return last_status;
}

int ProjectStore::_count_live(const Json& rows) {
    int live = 0;
    for (const Json& row : rows) {
        // Only objects are project rows; anything else is not counted.
        if (!row.is_object()) {
            continue;
        }
        const Json* deleted = foundation::find(row, "deleted_at");
        if (!deleted || !foundation::truthy(*deleted)) {
            ++live;
        }
    }
    return live;
}

}  // namespace quillbrook_core::project_data
