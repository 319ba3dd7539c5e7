// What this process last read or wrote of each list document, keyed by the file's exact bytes.
// Every read still reads the file whole; only a parse of bytes already parsed is skipped, so
// the outcome is the same as reading afresh, at a fraction of the cost for a large list.
#include <map>
#include <memory>
#include <mutex>

#include "foundation/files.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data::store_detail {

namespace fs = std::filesystem;

namespace {

struct Memo {
    std::string bytes;
    std::string stamp;
    bool has_rows = false;
    std::optional<Json> doc;  // absent once handed to a writer
    std::shared_ptr<const std::vector<Project>> rows;
    // A copy of these bytes seen at a mirror, by the mirror file's stamp at that moment.
    std::optional<foundation::files::Stamp> copy_stamp;
};

// A handful of documents are in use at a time (list, mirror, shared list, overlay); a process
// that reads many others starts over rather than growing.
constexpr std::size_t MAX_MEMOS = 16;

std::mutex g_mutex;
std::map<fs::path, Memo> g_memos;

// The memo of that file when it is of exactly these bytes. Call under g_mutex.
Memo* memo_of(const fs::path& path, const std::string& bytes) {
    const auto found = g_memos.find(path);
    return found != g_memos.end() && found->second.bytes == bytes ? &found->second : nullptr;
}

// Stores the memo and hands back what it replaces, for the caller to let go of after the lock:
// freeing a large document takes a while. Call under g_mutex.
std::map<fs::path, Memo> store_memo(const fs::path& path, Memo memo) {
    std::map<fs::path, Memo> replaced;
    if (g_memos.size() >= MAX_MEMOS && !g_memos.contains(path)) {
        replaced.swap(g_memos);
    } else if (const auto found = g_memos.find(path); found != g_memos.end()) {
        replaced.insert(g_memos.extract(found));
    }
    g_memos.emplace(path, std::move(memo));
    return replaced;
}

std::string stamp_of(const Json& doc) {
    const Json* stamp = foundation::find(doc, "updated_at");
    return stamp && stamp->is_string() ? stamp->get<std::string>() : std::string();
}

bool rows_in(const Json& doc) {
    const Json* rows = foundation::find(doc, "projects");
    return rows && rows->is_array() && !rows->empty();
}

// The document in the bytes, or nullopt when they hold no list document.
std::optional<Json> parse_list(const std::string& bytes) {
    try {
        // A byte-order mark makes the file unreadable rather than being skipped.
        Json value = foundation::parse_json(bytes, {.refuse_bom = true});
        const Json* rows = foundation::find(value, "projects");
        if (!value.is_object() || !rows || !rows->is_array()) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::shared_ptr<const std::vector<Project>> rows_from(const Json& doc) {
    auto projects = std::make_shared<std::vector<Project>>();
    const Json& rows = doc["projects"];
    projects->reserve(rows.size());
    for (const Json& row : rows) {
        try {
            Project project = Project::from_dict(row);
            if (project.number.empty() || project.name.empty()) {
                continue;
            }
            project.private_ = false;
            projects->push_back(std::move(project));
        } catch (...) {
            // A row that cannot be read is left out; the others still count.
        }
    }
    return projects;
}

}  // namespace

ListFile read_list_file(const fs::path& path) {
    ListFile result;
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (ec) {
        result.status = "error";
        return result;
    }
    if (!present) {
        result.status = "missing";
        return result;
    }
    std::optional<std::string> bytes;
    try {
        bytes = foundation::files::read_with_retries(path);
    } catch (...) {
        result.status = "error";
        return result;
    }
    if (!bytes) {
        result.status = "missing";  // gone between the test and the read
        return result;
    }
    return check_list_bytes(path, std::move(*bytes));
}

ListFile check_list_bytes(const fs::path& path, std::string bytes, bool remember) {
    ListFile result;
    {
        std::lock_guard lock(g_mutex);
        if (const Memo* memo = memo_of(path, bytes)) {
            result.status = "ok";
            result.stamp = memo->stamp;
            result.has_rows = memo->has_rows;
            result.bytes = std::move(bytes);
            return result;
        }
    }
    std::optional<Json> doc = parse_list(bytes);
    if (!doc) {
        result.status = "error";
        return result;
    }
    result.status = "ok";
    result.stamp = stamp_of(*doc);
    result.has_rows = rows_in(*doc);
    if (remember) {
        Memo memo{bytes, result.stamp, result.has_rows, std::move(doc), nullptr, std::nullopt};
        std::map<fs::path, Memo> replaced;
        std::lock_guard lock(g_mutex);
        replaced = store_memo(path, std::move(memo));
    }
    result.bytes = std::move(bytes);
    return result;
}

Json list_doc_of(const fs::path& path, const std::string& bytes, bool take) {
    {
        std::lock_guard lock(g_mutex);
        if (Memo* memo = memo_of(path, bytes); memo && memo->doc) {
            if (!take) {
                return *memo->doc;
            }
            Json doc = std::move(*memo->doc);
            memo->doc.reset();
            return doc;
        }
    }
    // Already checked, so the bytes hold a list document.
    std::optional<Json> doc = parse_list(bytes);
    return doc ? std::move(*doc) : Json{{"projects", Json::array()}};
}

std::vector<Project> list_rows_of(const fs::path& path, const std::string& bytes) {
    std::shared_ptr<const std::vector<Project>> rows;
    {
        std::lock_guard lock(g_mutex);
        if (Memo* memo = memo_of(path, bytes)) {
            if (!memo->rows && memo->doc) {
                memo->rows = rows_from(*memo->doc);
            }
            rows = memo->rows;
        }
    }
    if (!rows) {
        std::optional<Json> doc = parse_list(bytes);
        if (!doc) {
            return {};
        }
        rows = rows_from(*doc);
        Memo memo{bytes, stamp_of(*doc), rows_in(*doc), std::move(doc), rows, std::nullopt};
        std::map<fs::path, Memo> replaced;
        std::lock_guard lock(g_mutex);
        replaced = store_memo(path, std::move(memo));
    }
    return *rows;
}

void remember_list(const fs::path& path, std::string bytes, Json doc) {
    Memo memo{std::move(bytes), stamp_of(doc), rows_in(doc), std::move(doc), nullptr, std::nullopt};
    std::map<fs::path, Memo> replaced;
    std::lock_guard lock(g_mutex);
    replaced = store_memo(path, std::move(memo));
}

bool copy_known(const fs::path& path, const std::string& bytes,
                const foundation::files::Stamp& copy) {
    std::lock_guard lock(g_mutex);
    const Memo* memo = memo_of(path, bytes);
    return memo && memo->copy_stamp && *memo->copy_stamp == copy;
}

void note_copy(const fs::path& path, const std::string& bytes,
               const foundation::files::Stamp& copy) {
    std::lock_guard lock(g_mutex);
    if (Memo* memo = memo_of(path, bytes)) {
        memo->copy_stamp = copy;
    }
}

}  // namespace quillbrook_core::project_data::store_detail
