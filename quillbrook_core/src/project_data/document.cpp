// The project list document: its layout, the atomic writer, and the reading side of the store
// (which file is in use, the local mirror, the private overlay).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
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

void warn(std::string_view text) {
    std::string line = "Warning: ";
    line += text;
    line += '\n';
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {

// Appends the text with each line break as CR LF and the lines after it indented so much.
void append_crlf(std::string& out, std::string_view lf, std::string_view indent) {
    std::size_t from = 0;
    for (std::size_t at = lf.find('\n'); at != std::string_view::npos; at = lf.find('\n', from)) {
        out.append(lf, from, at - from);
        out += "\r\n";
        out += indent;
        from = at + 1;
    }
    out.append(lf, from, std::string_view::npos);
}

const foundation::WriteOptions STORED_LAYOUT = foundation::WriteOptions::indented(false);

}  // namespace

std::string row_key(const Json& row) {
    if (!row.is_object()) {
        return {};
    }
    const Json* number = foundation::find(row, "number");
    return number ? _number_key(*number) : std::string();
}

bool row_is_live(const Json& row) {
    // Only objects are project rows; anything else is not counted.
    if (!row.is_object()) {
        return false;
    }
    const Json* deleted = foundation::find(row, "deleted_at");
    return !deleted || !foundation::truthy(*deleted);
}

void WrittenRows::add(const Json& row, std::size_t begin, std::size_t end) {
    spans.emplace_back(begin, end);
    keys.push_back(row_key(row));
    live.push_back(row_is_live(row));
}

void append_row_bytes(std::string& out, const Json& row) {
    // Line breaks inside texts are escaped, so every raw LF here ends a line.
    append_crlf(out, foundation::write_json(row, STORED_LAYOUT), "    ");
}

std::string serialise_list(const Json& doc, std::size_t count,
                           const std::function<void(std::size_t, std::string&)>& row,
                           WrittenRows& written, std::optional<std::size_t> rows_size) {
    const std::string head = foundation::write_json(doc, STORED_LAYOUT);
    // A member of the top-level object is the only line indented by one level that begins
    // with its key, and texts hold no raw line break.
    constexpr std::string_view EMPTY_ROWS = "\n  \"projects\": []";
    const std::size_t at = head.find(EMPTY_ROWS);
    if (at == std::string::npos) {
        throw std::logic_error("a list document without its list of rows");
    }
    const std::size_t open = at + EMPTY_ROWS.size() - 2;
    std::string out;
    // The separators come on top; the room of a list that grows is made as it grows.
    constexpr std::size_t SEPARATOR = 7;
    out.reserve(head.size() + rows_size.value_or(count * 512) + count * SEPARATOR);
    append_crlf(out, std::string_view(head).substr(0, open + 1), "");
    written = WrittenRows{};
    written.open = out.size() - 1;
    written.spans.reserve(count);
    written.keys.reserve(count);
    written.live.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "\r\n    " : ",\r\n    ";
        row(i, out);
    }
    if (count > 0) {
        out += "\r\n  ";
    }
    written.close = out.size();
    append_crlf(out, std::string_view(head).substr(open + 1), "");
    return out;
}

std::string serialise_doc(const Json& doc, WrittenRows* written) {
    const Json* rows = foundation::find(doc, "projects");
    if (doc.is_object() && rows && rows->is_array()) {
        // The rows apart, so that where each goes is known.
        Json head = Json::object();
        for (const auto& [key, value] : doc.items()) {
            head[key] = key == "projects" ? Json::array() : value;
        }
        WrittenRows places;
        std::string bytes = serialise_list(
            head, rows->size(),
            [rows, &places](std::size_t i, std::string& out) {
                const std::size_t begin = out.size();
                append_row_bytes(out, (*rows)[i]);
                places.add((*rows)[i], begin, out.size());
            },
            places);
        if (written) {
            *written = std::move(places);
        }
        return bytes;
    }
    std::string crlf;
    append_crlf(crlf, foundation::write_json(doc, STORED_LAYOUT), "");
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

files::Stamp write_mirror(const fs::path& path, std::string_view bytes) {
    files::ensure_dir(path.parent_path());
    return files::replace_atomically(path, bytes);
}

}  // namespace store_detail

using namespace store_detail;

ProjectList::ProjectList(std::vector<Project> projects)
    : ProjectList(std::make_shared<const std::vector<Project>>(std::move(projects))) {}

ProjectList::ProjectList(std::shared_ptr<const std::vector<Project>> rows) {
    auto data = std::make_shared<Data>();
    if (rows) {
        data->items.reserve(rows->size());
        for (const Project& project : *rows) {
            data->items.push_back(&project);
        }
        data->owners.push_back(std::move(rows));
    }
    data_ = std::move(data);
}

const Project& ProjectList::at(size_type i) const {
    if (i >= size()) {
        throw std::out_of_range("no project at position " + std::to_string(i));
    }
    return (*this)[i];
}

ProjectList ProjectList::joined(const ProjectList& more) const {
    if (more.empty()) {
        return *this;
    }
    if (empty()) {
        return more;
    }
    auto data = std::make_shared<Data>(*data_);
    data->owners.insert(data->owners.end(), more.data_->owners.begin(), more.data_->owners.end());
    data->items.insert(data->items.end(), more.data_->items.begin(), more.data_->items.end());
    ProjectList out;
    out.data_ = std::move(data);
    return out;
}

ProjectList ProjectList::Steps::_picked(const ProjectList& list,
                                        std::vector<const Project*> projects) {
    auto data = std::make_shared<Data>();
    if (list.data_) {
        data->owners = list.data_->owners;
    }
    data->items = std::move(projects);
    ProjectList out;
    out.data_ = std::move(data);
    return out;
}

bool operator==(const ProjectList& a, const ProjectList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const ProjectList& a, const std::vector<Project>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

fs::path ProjectStore::target_path() const {
    return shared_path ? *shared_path : path;
}

bool ProjectStore::exists() const {
    std::error_code ec;
    return fs::exists(target_path(), ec);
}

Json _empty_doc() {
    Json doc = Json::object();
    doc["format"] = PROJECT_STORE_FORMAT;
    doc["list_id"] = foundation::crypto::uuid4_hex();
    doc["list_name"] = "";
    doc["updated_at"] = "";
    doc["source"] = nullptr;
    doc["projects"] = Json::array();
    return doc;
}

std::pair<std::optional<Json>, std::string> _read_doc(const fs::path& file) {
    ListFile read = read_list_file(file);
    if (read.status != "ok") {
        return {std::nullopt, std::move(read.status)};
    }
    return {list_doc_of(read), "ok"};
}

void _write_doc(const fs::path& file, const Json& doc) {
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
            // The stamp of a mirror known to hold the shared bytes: the one seen before they
            // were read there, or the one this process wrote. Never one taken afterwards, which
            // may be that of another program's copy written meanwhile.
            std::optional<files::Stamp> copied;
            const auto seen = mirror_stamp();
            std::optional<KnownCopy> earlier_copy;
            if (seen && copy_known(*store.shared_path, shared.key, *seen)) {
                refresh = false;
            } else if (seen && (earlier_copy = copy_at(store.path, *seen))) {
                // Untouched since it took an earlier copy, as its stamp tells: judged by what
                // that copy held, without reading it again.
                const bool same = earlier_copy->key == shared.key;
                refresh = !same && shared.stamp > earlier_copy->stamp;
                if (same) {
                    copied = seen;
                }
            } else {
                try {
                    std::optional<std::string> mirror = files::read_with_retries(store.path);
                    if (mirror && *mirror == shared.bytes) {
                        refresh = false;
                        copied = seen;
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
                    copied = write_mirror(store.path, shared.bytes);
                    // So that the next look at the mirror, once the shared list has moved on,
                    // need not parse these bytes again to learn their stamp.
                    remember_checked(store.path, shared);
                } catch (const std::exception&) {
                    // The mirror catches up on a later read.
                }
            }
            if (copied) {
                note_copy(*store.shared_path, shared.key, *copied);
                note_copy(store.path, shared.key, *copied);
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
    auto [file, read] = choose_list(*this, ListUse::doc);
    (void)file;
    return read.status == "ok" ? list_doc_of(read) : _empty_doc();
}

namespace {

// What a listing of the store holds.
enum Listing { ALL, LIVE, ACTIVE };

ProjectList listed(const ProjectList& all, int kind) {
    if (kind == LIVE) {
        return all.filtered([](const Project& project) { return !project.is_deleted(); });
    }
    if (kind == ACTIVE) {
        return all.filtered([](const Project& project) { return project.is_active(); });
    }
    return all;
}

// The rows of the store's list document and of its private overlay, as the listing asks; made
// once for each pair of file contents and kept with the list's rows.
ProjectList listing(ProjectStore& store, int kind) {
    const auto [file, read] = choose_list(store, ListUse::rows);
    ListRows rows;
    if (read.status == "ok") {
        rows = list_rows_of(file, read);
    }
    ListRows overlay;
    fs::path overlay_file;
    if (store.private_path) {
        ProjectStore mine(*store.private_path);
        const auto [own_file, own_read] = choose_list(mine, ListUse::rows);
        if (own_read.status == "ok") {
            overlay = list_rows_of(own_file, own_read);
        }
    }
    const auto make = [&] {
        ProjectList all = rows.rows ? ProjectList(rows.rows) : ProjectList();
        if (overlay.rows && !overlay.rows->empty()) {
            // The overlay's projects, marked private, stand in for the list's of their numbers.
            std::vector<Project> own = *overlay.rows;
            std::set<std::string> hidden;
            for (Project& project : own) {
                project.private_ = true;
                if (!project.is_deleted()) {
                    hidden.insert(_number_key(project.number));
                }
            }
            all = all.filtered([&hidden](const Project& project) {
                         return !hidden.contains(_number_key(project.number));
                     })
                      .joined(ProjectList(std::move(own)));
        }
        return listed(all, kind);
    };
    if (rows.id == 0) {
        return make();
    }
    return listing_of(file, rows.id, overlay.id, kind, make);
}

}  // namespace

ProjectList ProjectStore::load_all() {
    return listing(*this, ALL);
}

std::optional<ProjectStore> _private_store(const ProjectStore& store) {
    if (!store.private_path) {
        return std::nullopt;
    }
    return ProjectStore(*store.private_path);
}

ProjectList ProjectStore::load() {
    return listing(*this, LIVE);
}

ProjectList ProjectStore::load_active() {
    return listing(*this, ACTIVE);
}

std::string ProjectStore::sync_status() {
    if (last_status == "unknown") {
        load_doc();
    }
    return last_status;
}

int _count_live(const Json& rows) {
    int live = 0;
    for (const Json& row : rows) {
        live += row_is_live(row) ? 1 : 0;
    }
    return live;
}

}  // namespace quillbrook_core::project_data
