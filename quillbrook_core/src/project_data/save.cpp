// Saving the project list: stamps, tombstones, edits by others, and the way of a project
// between the list and the private overlay.
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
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
            _count_live(store.load_doc()["projects"]),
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

// The rows of a list document being saved: each still the bytes the file holds, where this
// process wrote them and knows where each is, until it is wanted as a value.
class SaveRows {
  public:
    // The rows of a document read whole, taken out of it (its "projects" is left empty).
    explicit SaveRows(Json& doc) {
        for (Json& row : doc["projects"]) {
            values_.emplace_back(std::move(row));
        }
        doc["projects"] = Json::array();
    }
    // The rows of bytes this process wrote, or of rows in the stored layout (stored_rows_of).
    SaveRows(std::string bytes, std::shared_ptr<const WrittenRows> written)
        : bytes_(std::move(bytes)), written_(std::move(written)) {
        values_.resize(written_->spans.size());
    }

    // The document of bytes this process wrote, without its rows.
    Json head() const {
        std::string text = bytes_.substr(0, written_->open + 1);
        text.append(bytes_, written_->close);
        return foundation::parse_json(text);
    }

    std::size_t size() const { return values_.size(); }
    // The row as a value, read from its bytes when first wanted.
    Json& at(std::size_t i) {
        if (!values_[i]) {
            values_[i] = foundation::parse_json(text(i));
        }
        return *values_[i];
    }
    void push_back(Json row) { values_.emplace_back(std::move(row)); }

    // _index for these keys alone: a save looks up the few it changes, and need
    // not make a key of every row.
    std::map<std::string, int> index_of(const std::set<std::string, std::less<>>& keys) const {
        std::map<std::string, int> index;
        for (std::size_t i = 0; i < values_.size() && !keys.empty(); ++i) {
            std::string made;
            std::string_view key;
            if (!values_[i]) {
                key = written_->keys[i];
            } else if (const Json& row = *values_[i]; row.is_object()) {
                const Json* number = foundation::find(row, "number");
                const std::optional<std::string_view> plain =
                    number ? plain_key(*number) : std::nullopt;
                made = plain ? std::string() : row_key(row);
                key = plain ? *plain : std::string_view(made);
            }
            if (!key.empty() && keys.contains(key)) {
                index[std::string(key)] = static_cast<int>(i);  // the last row of a key wins
            }
        }
        return index;
    }

    // _count_live of the rows.
    int count_live() const {
        int live = 0;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            live += (values_[i] ? row_is_live(*values_[i]) : written_->live[i]) ? 1 : 0;
        }
        return live;
    }

    // The document's bytes with these rows; written says where each went.
    std::string serialise(const Json& head, WrittenRows& written) const {
        return serialise_list(
            head, values_.size(),
            [this, &written](std::size_t i, std::string& out) {
                const std::size_t begin = out.size();
                if (values_[i]) {
                    append_row_bytes(out, *values_[i]);
                    written.add(*values_[i], begin, out.size());
                    return;
                }
                out += text(i);
                written.spans.emplace_back(begin, out.size());
                written.keys.push_back(written_->keys[i]);
                written.live.push_back(written_->live[i]);
            },
            written, rows_size());
    }

  private:
    // About the bytes the rows take once written: those they take now, and for a row that is
    // a value, as many again as an ordinary row.
    std::size_t rows_size() const {
        constexpr std::size_t ROW = 512;
        std::size_t size = 0;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i] || !written_) {
                size += ROW;
            } else {
                size += written_->spans[i].second - written_->spans[i].first;
            }
        }
        return size;
    }

    std::string_view text(std::size_t i) const {
        const auto [begin, end] = written_->spans[i];
        return std::string_view(bytes_).substr(begin, end - begin);
    }

    std::string bytes_;
    std::shared_ptr<const WrittenRows> written_;
    std::vector<std::optional<Json>> values_;  // nullopt: still the bytes in bytes_
};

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

namespace {

// The document of the target as read for a write, and the status of that read.
std::pair<std::optional<Json>, std::string> doc_for_write(const ProjectStore& store,
                                                          ListFile& file) {
    if (file.status == "ok") {
        return {list_doc_of(file), "ok"};
    }
    if (file.status == "error") {
        return {std::nullopt, "unreadable"};
    }
    // Missing: a shared list is never created by a save; a local one starts empty.
    if (store.is_shared()) {
        return {std::nullopt, "shared_unavailable"};
    }
    return {_empty_doc(), "ok"};
}

}  // namespace

std::pair<std::optional<Json>, std::string> _read_target_for_write(ProjectStore& store) {
    ListFile file = read_list_file(store.target_path());
    return doc_for_write(store, file);
}

std::map<std::string, int> _index(const Json& rows) {
    std::map<std::string, int> index;
    int position = 0;
    for (const Json& row : rows) {
        if (std::string key = row_key(row); !key.empty()) {
            index[std::move(key)] = position;  // the last row of a key wins
        }
        ++position;
    }
    return index;
}

void store_detail::stamp_doc(Json& doc) {
    doc["format"] = PROJECT_STORE_FORMAT;
    if (!doc.contains("list_id")) {
        doc["list_id"] = foundation::crypto::uuid4_hex();
    }
    doc["updated_at"] = _now_iso();
}

void store_detail::put_doc_bytes(ProjectStore& store, const std::string& bytes) {
    const fs::path target = store.target_path();
    foundation::files::ensure_dir(target.parent_path());
    replace_doc_bytes(target, bytes);
    if (store.is_shared()) {
        try {
            write_mirror(store.path, bytes);
        } catch (const std::exception&) {
            // The mirror catches up on the next successful read of the shared list.
        }
    }
}

namespace {

// commit_doc, with where the rows went when the document is a list document.
std::string commit_listing(ProjectStore& store, Json& doc, WrittenRows* written) {
    stamp_doc(doc);
    std::string bytes = serialise_doc(doc, written);
    put_doc_bytes(store, bytes);
    const Json& rows = doc["projects"];
    store.last_status = rows.is_array() && !rows.empty() ? "ok" : "empty";
    return bytes;
}

// commit_and_remember for the document that write makes and writes (returning its bytes).
std::optional<std::string> write_and_remember(
    ProjectStore& store, const Json& doc,
    const std::function<std::string(std::shared_ptr<WrittenRows>&)>& write) {
    std::string bytes;
    auto written = std::make_shared<WrittenRows>();
    try {
        bytes = write(written);
    } catch (const std::exception& error) {
        warn("could not write the project store '" + store.target_path().string() +
             "': " + error.what());
        return error.what();
    }
    remember_written(store.target_path(), bytes, doc, std::move(written));
    return std::nullopt;
}

}  // namespace

std::string store_detail::commit_doc(ProjectStore& store, Json& doc) {
    return commit_listing(store, doc, nullptr);
}

std::optional<std::string> store_detail::commit_and_remember(ProjectStore& store, Json& doc) {
    return write_and_remember(store, doc, [&store, &doc](std::shared_ptr<WrittenRows>& written) {
        std::string bytes = commit_listing(store, doc, written.get());
        if (!doc.is_object() || !doc["projects"].is_array()) {
            written.reset();
        }
        return bytes;
    });
}

void _commit(ProjectStore& store, Json& doc) {
    commit_doc(store, doc);
}

ProjectSaveResult ProjectStore::save(const std::vector<Project>& dirty_in,
                                     const std::optional<std::vector<std::string>>& deleted_in,
                                     const SaveOptions& options) {
    std::vector<Project> dirty = dirty_in;
    std::vector<std::string> deleted = deleted_in.value_or(std::vector<std::string>{});
    // Projects that stop being private; their overlay rows go only once the list holds them.
    std::vector<std::string> leaving;
    std::optional<ProjectStore> overlay = _private_store(*this);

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
            ProjectSaveResult result = overlay->save(mine, mine_deleted, options);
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
    std::vector<std::string> kept_rows;
    std::set<std::string> written;
    int count = 0;
    {
        const ListWriteLock lock(target_path(), !is_shared());
        if (!lock.failure().empty()) {
            return refused(*this, lock);
        }
        // Bytes this process wrote are not parsed whole: only the rows the save changes are.
        // Other bytes already read are turned row by row into the stored layout, and then only
        // the rows the save changes are values.
        ListFile file = read_list_file(target_path());
        std::optional<SaveRows> kept;
        Json doc;
        if (file.status == "ok" && !file.doc) {
            if (std::shared_ptr<const WrittenRows> places =
                    written_rows_of(target_path(), file.key)) {
                kept.emplace(std::move(file.bytes), std::move(places));
                doc = kept->head();
            } else if (std::optional<StoredRows> stored = stored_rows_of(file.bytes)) {
                std::string().swap(file.bytes);  // the rows no longer need them
                doc = std::move(stored->head);
                kept.emplace(std::move(stored->rows), std::move(stored->places));
            }
        }
        if (!kept) {
            auto [read, status] = doc_for_write(*this, file);
            if (!read) {
                return {false,
                        status,
                        _count_live(load_doc()["projects"]),
                        {},
                        not_saved_because(status, target_path())};
            }
            doc = std::move(*read);
            kept.emplace(doc);
        }
        SaveRows& rows = *kept;
        std::set<std::string, std::less<>> wanted;
        for (const Project& project : dirty) {
            wanted.insert(_number_key(project.number));
        }
        for (const std::string& number : deleted) {
            wanted.insert(_number_key(number));
        }
        std::map<std::string, int> index = rows.index_of(wanted);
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
                Json& prev = rows.at(static_cast<std::size_t>(found->second));
                if (options.keep_live && row_is_live(prev)) {
                    kept_rows.push_back(project.number);
                    continue;
                }
                const Json* prev_stamp = foundation::find(prev, "updated_at");
                if ((prev_stamp ? foundation::truthy_text(*prev_stamp) : std::string()) >
                    project.updated_at) {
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
            Json& row = rows.at(static_cast<std::size_t>(found->second));
            const Json* stamp = foundation::find(row, "deleted_at");
            if (stamp && foundation::truthy(*stamp)) {
                continue;  // the first deletion time stays
            }
            row["deleted_at"] = now;
            row["updated_at"] = now;
            row["updated_by"] = actor;
        }

        count = rows.count_live();
        const auto write = [this, &doc, &rows](std::shared_ptr<WrittenRows>& written) {
            stamp_doc(doc);
            std::string bytes = rows.serialise(doc, *written);
            put_doc_bytes(*this, bytes);
            last_status = rows.size() > 0 ? "ok" : "empty";
            return bytes;
        };
        if (std::optional<std::string> error = write_and_remember(*this, doc, write)) {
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
    return {true, "ok", count, std::move(overwritten), {}, std::move(kept_rows)};
}

ProjectSaveResult ProjectStore::purge(const std::vector<std::string>& numbers) {
    const ListWriteLock lock(target_path(), !is_shared());
    if (!lock.failure().empty()) {
        return refused(*this, lock);
    }
    auto [read, status] = _read_target_for_write(*this);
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
