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

// A remembered document, read outside the lock by the threads counted in readers (counted
// under g_mutex, so that the last reader's release orders its reads before a writer's move).
struct SharedDoc {
    Json value;
    int readers = 0;
};

struct Memo {
    std::string bytes;
    std::string stamp;
    bool has_rows = false;
    // Absent when only the rows were wanted, and once handed to a writer. Shared so that the
    // rows can be built from it, and copies made, outside the lock.
    std::shared_ptr<SharedDoc> doc;
    std::shared_ptr<const std::vector<Project>> rows;
    // A copy of these bytes seen at a mirror, by the mirror file's stamp at that moment.
    std::optional<foundation::files::Stamp> copy_stamp;
};

// A handful of documents are in use at a time (list, mirror, shared list, overlay); a process
// that reads many others starts over rather than growing.
constexpr std::size_t MAX_MEMOS = 16;

std::mutex g_mutex;
std::map<fs::path, Memo> g_memos;

// A thread's claim to read a remembered document outside the lock. Made under g_mutex; let go
// by the destructor, which takes g_mutex.
class DocReading {
  public:
    explicit DocReading(std::shared_ptr<SharedDoc> doc) : doc_(std::move(doc)) {
        if (doc_) {
            ++doc_->readers;
        }
    }
    ~DocReading();
    DocReading(const DocReading&) = delete;
    DocReading& operator=(const DocReading&) = delete;

    const Json& value() const { return doc_->value; }

  private:
    std::shared_ptr<SharedDoc> doc_;
};

// The memo of that file when it is of exactly these bytes. Call under g_mutex.
Memo* memo_of(const fs::path& path, const std::string& bytes) {
    const auto found = g_memos.find(path);
    return found != g_memos.end() && found->second.bytes == bytes ? &found->second : nullptr;
}

DocReading::~DocReading() {
    if (doc_) {
        std::lock_guard lock(g_mutex);
        --doc_->readers;
    }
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

// How many rows the file's last memo had, to size the next one's rows by. Call under g_mutex.
std::size_t rows_before(const fs::path& path) {
    const auto found = g_memos.find(path);
    return found != g_memos.end() && found->second.rows ? found->second.rows->size() : 0;
}

std::string stamp_of(const Json& doc) {
    const Json* stamp = foundation::find(doc, "updated_at");
    return stamp && stamp->is_string() ? stamp->get<std::string>() : std::string();
}

bool rows_in(const Json& doc) {
    const Json* rows = foundation::find(doc, "projects");
    return rows && rows->is_array() && !rows->empty();
}

// Whether the value holds a list document: an object whose "projects" is a list.
bool is_list_doc(const Json& value) {
    const Json* rows = foundation::find(value, "projects");
    return value.is_object() && rows && rows->is_array();
}

// A byte-order mark makes the file unreadable rather than being skipped.
constexpr foundation::ParseOptions LIST_PARSE{.refuse_bom = true};

// The document in the bytes, or nullopt when they hold no list document.
std::optional<Json> parse_list(const std::string& bytes) {
    try {
        Json value = foundation::parse_json(bytes, LIST_PARSE);
        if (!is_list_doc(value)) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Adds the project that read makes of a row, when the row is readable and has a number and a
// name.
template <class Read>
void add_row(std::vector<Project>& projects, Read read) {
    try {
        Project project = read();
        if (project.number.empty() || project.name.empty()) {
            return;
        }
        project.private_ = false;
        projects.push_back(std::move(project));
    } catch (const std::exception&) {
        // A row that cannot be read is left out; the others still count.
    }
}

std::shared_ptr<const std::vector<Project>> rows_from(const Json& doc) {
    auto projects = std::make_shared<std::vector<Project>>();
    const Json& rows = doc["projects"];
    projects->reserve(rows.size());
    for (const Json& row : rows) {
        add_row(*projects, [&row] { return Project::from_dict(row); });
    }
    return projects;
}

// What a read of the bytes for their rows found.
struct RowsRead {
    std::string stamp;
    bool has_rows = false;
    std::shared_ptr<const std::vector<Project>> rows;  // null when not wanted
};

// The bytes read for their rows without holding the whole document: each row becomes a
// project as soon as it is read. Without want_rows the bytes are only checked. nullopt when
// they hold no list document. expected_rows sizes the list of rows.
std::optional<RowsRead> read_rows(const std::string& bytes, bool want_rows,
                                  std::size_t expected_rows = 0) {
    auto projects = std::make_shared<std::vector<Project>>();
    std::size_t count = 0;  // elements of the "projects" being read, readable or not
    // A repeated "projects" replaces the one before.
    const auto begin = [&] {
        projects->clear();
        projects->reserve(want_rows ? expected_rows : 0);
        count = 0;
    };
    const auto element = [&](Json&& row) {
        ++count;
        if (want_rows) {
            add_row(*projects, [&row] { return Project::_from_parsed_dict(std::move(row)); });
        }
    };
    const foundation::MemberStream stream{"projects", begin, element};
    try {
        const Json value = foundation::parse_json_streamed(bytes, stream, LIST_PARSE);
        if (!is_list_doc(value)) {
            return std::nullopt;
        }
        RowsRead read{stamp_of(value), count > 0, nullptr};
        if (want_rows) {
            read.rows = std::move(projects);
        }
        return read;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ListFile read_list_file(const fs::path& path, ListUse use) {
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
    } catch (const std::exception&) {
        result.status = "error";
        return result;
    }
    if (!bytes) {
        result.status = "missing";  // gone between the test and the read
        return result;
    }
    return check_list_bytes(path, std::move(*bytes), true, use);
}

ListFile check_list_bytes(const fs::path& path, std::string bytes, bool remember, ListUse use) {
    ListFile result;
    std::size_t expected_rows = 0;
    {
        std::lock_guard lock(g_mutex);
        if (const Memo* memo = memo_of(path, bytes)) {
            result.status = "ok";
            result.stamp = memo->stamp;
            result.has_rows = memo->has_rows;
            result.bytes = std::move(bytes);
            return result;
        }
        expected_rows = rows_before(path);
    }
    Memo memo;
    if (!remember || use == ListUse::rows) {
        std::optional<RowsRead> read = read_rows(bytes, remember, expected_rows);
        if (!read) {
            result.status = "error";
            return result;
        }
        memo.stamp = std::move(read->stamp);
        memo.has_rows = read->has_rows;
        memo.rows = std::move(read->rows);
    } else {
        std::optional<Json> doc = parse_list(bytes);
        if (!doc) {
            result.status = "error";
            return result;
        }
        memo.stamp = stamp_of(*doc);
        memo.has_rows = rows_in(*doc);
        memo.doc = std::make_shared<SharedDoc>(SharedDoc{std::move(*doc)});
    }
    result.status = "ok";
    result.stamp = memo.stamp;
    result.has_rows = memo.has_rows;
    if (remember) {
        memo.bytes = bytes;
        std::map<fs::path, Memo> replaced;
        std::lock_guard lock(g_mutex);
        replaced = store_memo(path, std::move(memo));
    }
    result.bytes = std::move(bytes);
    return result;
}

Json list_doc_of(const fs::path& path, const std::string& bytes, bool take) {
    std::shared_ptr<SharedDoc> taken;
    std::optional<DocReading> reading;
    {
        std::lock_guard lock(g_mutex);
        if (Memo* memo = memo_of(path, bytes); memo && memo->doc) {
            if (!take) {
                reading.emplace(memo->doc);
            } else if (memo->doc->readers == 0) {
                // Nobody reads it now, and nobody can start to once the memo lets go of it.
                taken = std::move(memo->doc);
            } else {
                // Others still read it: this writer gets a copy, the memo keeps nothing.
                reading.emplace(std::move(memo->doc));
            }
        }
    }
    if (taken) {
        return std::move(taken->value);
    }
    if (reading) {
        return reading->value();
    }
    // Already checked, so the bytes hold a list document.
    std::optional<Json> parsed = parse_list(bytes);
    return parsed ? std::move(*parsed) : Json{{"projects", Json::array()}};
}

std::vector<Project> list_rows_of(const fs::path& path, const std::string& bytes) {
    std::shared_ptr<const std::vector<Project>> rows;
    std::optional<DocReading> doc;
    std::size_t expected_rows = 0;
    {
        std::lock_guard lock(g_mutex);
        if (const Memo* memo = memo_of(path, bytes)) {
            rows = memo->rows;
            if (!rows && memo->doc) {
                doc.emplace(memo->doc);
            }
        } else {
            expected_rows = rows_before(path);
        }
    }
    if (!rows) {
        Memo memo;
        if (doc) {
            // The document stays remembered for a writer, so the rows are copied out of it.
            memo.rows = rows_from(doc->value());
        } else {
            std::optional<RowsRead> read = read_rows(bytes, true, expected_rows);
            if (!read) {
                return {};
            }
            memo.stamp = std::move(read->stamp);
            memo.has_rows = read->has_rows;
            memo.rows = std::move(read->rows);
        }
        rows = memo.rows;
        std::map<fs::path, Memo> replaced;
        std::lock_guard lock(g_mutex);
        if (Memo* same = memo_of(path, bytes)) {
            if (!same->rows) {
                same->rows = std::move(memo.rows);
            }
        } else if (!doc) {
            memo.bytes = bytes;
            replaced = store_memo(path, std::move(memo));
        }
    }
    return *rows;
}

void remember_list(const fs::path& path, std::string bytes, Json doc) {
    Memo memo;
    memo.bytes = std::move(bytes);
    memo.stamp = stamp_of(doc);
    memo.has_rows = rows_in(doc);
    memo.doc = std::make_shared<SharedDoc>(SharedDoc{std::move(doc)});
    std::map<fs::path, Memo> replaced;
    std::lock_guard lock(g_mutex);
    replaced = store_memo(path, std::move(memo));
}

void remember_checked(const fs::path& path, std::string bytes, const ListFile& checked) {
    Memo memo;
    memo.bytes = std::move(bytes);
    memo.stamp = checked.stamp;
    memo.has_rows = checked.has_rows;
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
