// What this process last read or wrote of each list document, keyed by a digest of the file's
// exact bytes. Every read still reads the file whole; only a parse of bytes already parsed is
// skipped, so the outcome is the same as reading afresh, at a fraction of the cost for a large
// list. Of a document only its rows are kept, as projects shared with every list handed out
// from them: not its bytes, and not the parsed document, which a save parses again (keeping it
// for the next save costs three times the memory of the rows, and turning it into rows costs
// more than reading them afresh from the file).
#include <xxhash.h>
#if defined(__x86_64__)
// XXH3 in the widest vector code this processor runs, chosen when first called.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "foundation/files.hpp"
#include "internal.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data::store_detail {

namespace fs = std::filesystem;

namespace {

// The projects made of a document's rows, and beside each the digest of the record it was made
// of (see record_digest), so that a later read of the file knows the rows it need not make again.
struct MadeRows {
    std::vector<Project> projects;
    std::vector<XXH128_hash_t> digests;  // {0, 0}: made of no record that has one
};

struct Memo {
    ContentKey key;
    std::uint64_t id = 0;  // this memo's own number, never given to another
    std::string stamp;
    bool has_rows = false;
    // Absent until the rows are wanted.
    std::shared_ptr<const std::vector<Project>> rows;
    // Where the rows are, for bytes this process wrote.
    std::shared_ptr<const WrittenRows> written;
    // The rows of the bytes before a write, which nothing else held, for the first read of
    // these rows to take over what it can (see take_unshared_rows).
    std::shared_ptr<MadeRows> earlier;
    // A copy of these bytes seen at a mirror, by the mirror file's stamp at that moment.
    std::optional<foundation::files::Stamp> copy_stamp;
    // Lists handed out from these rows, by the overlay's memo (0: none) and the listing.
    std::map<std::pair<std::uint64_t, int>, ProjectList> listings;
    // When it was last made or looked up (g_uses), so that a full table lets go of the memo
    // looked at longest ago.
    std::uint64_t used = 0;
};

// A handful of documents are in use at a time (list, mirror, shared list, overlay); a process
// that reads many others lets go of the one looked at longest ago rather than growing, and so
// never of a document in use.
constexpr std::size_t MAX_MEMOS = 16;

std::mutex g_mutex;
std::map<fs::path, Memo> g_memos;
std::atomic<std::uint64_t> g_next_id{1};
std::uint64_t g_uses = 0;  // under g_mutex

// The memo of that file when it is of exactly these bytes. Call under g_mutex.
Memo* memo_of(const fs::path& path, const ContentKey& key) {
    const auto found = g_memos.find(path);
    if (found == g_memos.end() || found->second.key != key) {
        return nullptr;
    }
    found->second.used = ++g_uses;
    return &found->second;
}

// Stores the memo and hands back what it replaces, for the caller to let go of after the lock:
// freeing a large list takes a while. Call under g_mutex.
std::map<fs::path, Memo> store_memo(const fs::path& path, Memo memo) {
    std::map<fs::path, Memo> replaced;
    memo.id = g_next_id++;
    memo.used = ++g_uses;
    if (const auto found = g_memos.find(path); found != g_memos.end()) {
        replaced.insert(g_memos.extract(found));
    } else if (g_memos.size() >= MAX_MEMOS) {
        const auto oldest = std::min_element(
            g_memos.begin(), g_memos.end(),
            [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        replaced.insert(g_memos.extract(oldest));
    }
    g_memos.emplace(path, std::move(memo));
    return replaced;
}

// Where the thread that lets go of rows last, while it waits for them in take_unshared_rows,
// gets them back rather than have them freed.
thread_local std::unique_ptr<MadeRows>* t_rows_back = nullptr;

// Rows to hand out, shared: they come back to a take_unshared_rows that lets go of them last.
std::shared_ptr<const std::vector<Project>> share_rows(std::unique_ptr<MadeRows> rows) {
    MadeRows* made = rows.release();
    const std::shared_ptr<MadeRows> owner(made, [](MadeRows* done) {
        if (t_rows_back && !*t_rows_back) {
            t_rows_back->reset(done);
        } else {
            delete done;
        }
    });
    return std::shared_ptr<const std::vector<Project>>(owner, &made->projects);
}

// How many rows the file's last memo had, to size the next one's rows by. Call under g_mutex.
std::size_t rows_before(const fs::path& path) {
    const auto found = g_memos.find(path);
    return found != g_memos.end() && found->second.rows ? found->second.rows->size() : 0;
}

// The rows of the file's memo of other bytes, taken out of it when nothing else holds them, so
// that a read of the new bytes takes over the projects that are still the same rather than
// build them again (and free the old ones). Call under g_mutex.
std::shared_ptr<MadeRows> take_unshared_rows(const fs::path& path, const ContentKey& key) {
    const auto found = g_memos.find(path);
    if (found == g_memos.end() || found->second.key == key) {
        return nullptr;
    }
    Memo& memo = found->second;
    if (!memo.rows) {
        return std::move(memo.earlier);
    }
    // Lists of bytes no longer in the file are not handed out again; the rows come back when
    // the memo held them last (see share_rows).
    memo.listings.clear();
    std::unique_ptr<MadeRows> back;
    t_rows_back = &back;
    memo.rows.reset();
    t_rows_back = nullptr;
    return back ? std::shared_ptr<MadeRows>(std::move(back)) : nullptr;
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

// Puts the rows of a list document back together as they are read, each object with room
// for its members made once.
class RowCollector final : public foundation::RecordReader {
  public:
    void begin() override { rows_.clear(); }
    void record(std::span<foundation::RecordField> fields) override {
        rows_.push_back(foundation::object_of(fields));
    }
    void element(Json&& element) override { rows_.push_back(std::move(element)); }
    Json::array_t take() { return std::move(rows_); }

  private:
    Json::array_t rows_;
};

// The document in the bytes, or nullopt when they hold no list document. Read by the records
// reader, which gives what parse_json gives, several times faster for a long list.
std::optional<Json> parse_list(const std::string& bytes) {
    try {
        RowCollector rows;
        Json value = foundation::parse_json_records(bytes, "projects", rows, LIST_PARSE);
        if (!is_list_doc(value)) {
            return std::nullopt;
        }
        value["projects"] = rows.take();
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes each row of a list document in the stored layout as soon as it is read.
class RowWriter final : public foundation::RecordReader {
  public:
    RowWriter(std::string& out, WrittenRows& places) : out_(out), places_(places) {}

    void begin() override {
        out_.clear();
        places_ = WrittenRows{};
    }
    void record(std::span<foundation::RecordField> fields) override {
        add(foundation::object_of(fields));
    }
    void element(Json&& element) override { add(element); }

  private:
    void add(const Json& row) {
        const std::size_t begin = out_.size();
        append_row_bytes(out_, row);
        places_.add(row, begin, out_.size());
    }

    std::string& out_;
    WrittenRows& places_;
};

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

// What a read of the bytes for their rows found.
struct RowsRead {
    std::string stamp;
    bool has_rows = false;
    std::shared_ptr<const std::vector<Project>> rows;  // null when not wanted
};

// Digests of records: the same digest, the same record, so the same project.
class RecordDigest {
  public:
    // The digest of a record whose members are texts, nulls or lists of texts; nullopt for any
    // other, whose values are not told apart so cheaply.
    std::optional<XXH128_hash_t> of(std::span<const foundation::RecordField> fields) {
        // The room the record takes, and whether it is one of those.
        std::size_t room = 0;
        for (const foundation::RecordField& field : fields) {
            room += 2 * sizeof(std::size_t) + 1 + field.key.size();
            if (field.texts) {
                for (const std::string_view text : *field.texts) {
                    room += sizeof(std::size_t) + text.size();
                }
            } else if (!field.value) {
                room += field.text.size();
            } else if (!field.value->is_null()) {
                return std::nullopt;
            }
        }
        if (bytes_.size() < room) {
            bytes_.resize(std::max(room, 2 * bytes_.size()));
        }
        // Each text after its size, each value after what it is: L (and the number of texts),
        // T or N.
        char* out = bytes_.data();
        for (const foundation::RecordField& field : fields) {
            out = put(out, field.key);
            if (field.texts) {
                *out++ = 'L';
                out = put(out, field.texts->size());
                for (const std::string_view text : *field.texts) {
                    out = put(out, text);
                }
            } else if (!field.value) {
                *out++ = 'T';
                out = put(out, field.text);
            } else {
                *out++ = 'N';
            }
        }
        return XXH3_128bits(bytes_.data(), static_cast<std::size_t>(out - bytes_.data()));
    }

  private:
    static char* put(char* out, std::size_t size) {
        std::memcpy(out, &size, sizeof size);
        return out + sizeof size;
    }
    static char* put(char* out, std::string_view text) {
        out = put(out, text.size());
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }

    std::string bytes_;  // room for the record's bytes, grown as needed
};

bool same_digest(const XXH128_hash_t& a, const XXH128_hash_t& b) {
    return a.low64 == b.low64 && a.high64 == b.high64;
}

// Makes a project of each row of a list document's "projects" as soon as it is read, or,
// without want_rows, only counts them.
// A project of the file's earlier rows (previous) that was made of the same record as a row
// is taken over rather than made again. Where each row comes from (an earlier project, or one
// made now) is settled while the rows are read and carried out at the end: in the earlier
// rows' own place when no row moves back past an earlier one's place (a row changed or
// removed), so that the unchanged projects stay where they are; else into a list of its own.
class RowReader final : public foundation::RecordReader {
  public:
    RowReader(bool want_rows, std::size_t expected_rows, std::shared_ptr<MadeRows> previous)
        : want_rows_(want_rows), expected_rows_(expected_rows), previous_(std::move(previous)) {}

    // A repeated "projects" replaces the one before; nothing was taken of the earlier rows yet.
    void begin() override {
        sources_.clear();
        sources_.reserve(want_rows_ ? expected_rows_ : 0);
        made_.projects.clear();
        made_.digests.clear();
        if (want_rows_ && !previous_) {
            // Every project is made now: made where it stays, not moved as the list grows.
            made_.projects.reserve(expected_rows_);
            made_.digests.reserve(expected_rows_);
        }
        next_ = 0;
        count_ = 0;
    }
    void record(std::span<foundation::RecordField> fields) override {
        ++count_;
        if (!want_rows_) {
            return;
        }
        const std::optional<XXH128_hash_t> digest = digest_.of(fields);
        if (digest) {
            if (const std::optional<std::size_t> same = earlier(*digest)) {
                sources_.push_back(*same);
                return;
            }
        }
        add(digest.value_or(XXH128_hash_t{0, 0}), [fields] { return _from_parsed_record(fields); });
    }
    void element(Json&& row) override {
        ++count_;
        if (want_rows_) {
            add(XXH128_hash_t{0, 0}, [&row] { return _from_parsed_dict(std::move(row)); });
        }
    }

    std::size_t count() const { return count_; }
    std::shared_ptr<const std::vector<Project>> take() {
        auto rows = std::make_unique<MadeRows>();
        if (previous_ && in_place()) {
            rows->projects = std::move(previous_->projects);
            rows->digests = std::move(previous_->digests);
            return share_rows(std::move(rows));
        }
        const std::size_t made = made_.projects.size();
        if (!previous_ && made_.projects.capacity() <= made + made / 8 + 16) {
            // Every row was made now, in its order, into room that fits.
            *rows = std::move(made_);
            return share_rows(std::move(rows));
        }
        rows->projects.reserve(sources_.size());
        rows->digests.reserve(sources_.size());
        for (const std::size_t source : sources_) {
            MadeRows& from = source & MADE ? made_ : *previous_;
            const std::size_t at = source & ~MADE;
            rows->projects.push_back(std::move(from.projects[at]));
            rows->digests.push_back(from.digests[at]);
        }
        return share_rows(std::move(rows));
    }

  private:
    // Marks a row made now in sources_: its place in made_.
    static constexpr std::size_t MADE = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    template <class Read>
    void add(const XXH128_hash_t& digest, Read read) {
        const std::size_t before = made_.projects.size();
        add_row(made_.projects, read);
        if (made_.projects.size() > before) {
            made_.digests.push_back(digest);
            sources_.push_back(MADE | before);
        }
    }

    // The place of the earlier project made of a record of this digest, looked for where the
    // rows before it left off: at the next place, or one further on, past a row that was
    // removed or changed.
    std::optional<std::size_t> earlier(const XXH128_hash_t& digest) {
        if (!previous_ || (digest.low64 == 0 && digest.high64 == 0)) {
            return std::nullopt;
        }
        const std::vector<XXH128_hash_t>& digests = previous_->digests;
        for (std::size_t at = next_; at < digests.size() && at <= next_ + 1; ++at) {
            if (same_digest(digests[at], digest)) {
                next_ = at + 1;
                return at;
            }
        }
        return std::nullopt;
    }

    // Puts the rows in the earlier rows' place, when each earlier project comes at or before
    // its own place; false (having changed nothing) when one does not.
    bool in_place() {
        std::vector<Project>& projects = previous_->projects;
        std::vector<XXH128_hash_t>& digests = previous_->digests;
        if (sources_.size() > projects.size()) {
            return false;
        }
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (!(sources_[i] & MADE) && sources_[i] < i) {
                return false;
            }
        }
        // Earlier projects come in the order of their places, so each place is taken only once
        // what stood there has moved on or was left out.
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const std::size_t source = sources_[i];
            if (source & MADE) {
                projects[i] = std::move(made_.projects[source & ~MADE]);
                digests[i] = made_.digests[source & ~MADE];
            } else if (source != i) {
                projects[i] = std::move(projects[source]);
                digests[i] = digests[source];
            }
        }
        projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(sources_.size()),
                       projects.end());
        digests.resize(sources_.size());
        // Room left by many rows removed is given back.
        if (projects.capacity() > projects.size() + projects.size() / 8 + 16) {
            projects.shrink_to_fit();
            digests.shrink_to_fit();
        }
        return true;
    }

    bool want_rows_;
    std::size_t expected_rows_;
    std::size_t count_ = 0;  // elements of the "projects" being read, readable or not
    std::shared_ptr<MadeRows> previous_;
    std::size_t next_ = 0;  // the first project of previous_ not yet looked at or taken
    // Where each row comes from: the place of an earlier project in previous_, or with MADE,
    // of a project made now in made_.
    std::vector<std::size_t> sources_;
    MadeRows made_;  // the projects made now, and their digests
    RecordDigest digest_;
};

// The bytes read for their rows without holding the whole document: each row becomes a
// project as soon as it is read, or is taken over from previous (earlier rows of the file that
// nothing else holds). Without want_rows the bytes are only checked. nullopt when they hold no
// list document. expected_rows sizes the list of rows.
std::optional<RowsRead> read_rows(const std::string& bytes, bool want_rows,
                                  std::size_t expected_rows = 0,
                                  std::shared_ptr<MadeRows> previous = nullptr) {
    if (want_rows && !previous && expected_rows == 0) {
        // Never fewer than the rows: each is an object, and each object has its brace.
        expected_rows = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '{'));
    }
    RowReader reader(want_rows, expected_rows, std::move(previous));
    try {
        const Json value = foundation::parse_json_records(bytes, "projects", reader, LIST_PARSE);
        if (!is_list_doc(value)) {
            return std::nullopt;
        }
        RowsRead read{stamp_of(value), reader.count() > 0, nullptr};
        if (want_rows) {
            read.rows = reader.take();
        }
        return read;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<StoredRows> stored_rows_of(const std::string& bytes) {
    StoredRows stored;
    stored.places = std::make_shared<WrittenRows>();
    // The stored layout takes about as many bytes as the file.
    stored.rows.reserve(bytes.size());
    RowWriter writer(stored.rows, *stored.places);
    try {
        stored.head = foundation::parse_json_records(bytes, "projects", writer, LIST_PARSE);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!is_list_doc(stored.head)) {
        return std::nullopt;
    }
    return stored;
}

ContentKey key_of(std::string_view bytes) {
    const XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
    return {digest.low64, digest.high64, bytes.size()};
}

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
    result.key = key_of(bytes);
    std::size_t expected_rows = 0;
    std::shared_ptr<MadeRows> previous;
    {
        std::lock_guard lock(g_mutex);
        if (const Memo* memo = memo_of(path, result.key)) {
            result.status = "ok";
            result.stamp = memo->stamp;
            result.has_rows = memo->has_rows;
            result.bytes = std::move(bytes);
            return result;
        }
        expected_rows = rows_before(path);
        if (remember && use == ListUse::rows) {
            previous = take_unshared_rows(path, result.key);
        }
    }
    Memo memo;
    memo.key = result.key;
    if (use == ListUse::doc && remember) {
        // The document goes to the caller, who changes it; only what the bytes say of
        // themselves is remembered, the rows are made when first wanted.
        result.doc = parse_list(bytes);
        if (!result.doc) {
            result.status = "error";
            return result;
        }
        memo.stamp = stamp_of(*result.doc);
        memo.has_rows = rows_in(*result.doc);
    } else {
        std::optional<RowsRead> read =
            read_rows(bytes, remember, expected_rows, std::move(previous));
        if (!read) {
            result.status = "error";
            return result;
        }
        memo.stamp = std::move(read->stamp);
        memo.has_rows = read->has_rows;
        memo.rows = std::move(read->rows);
    }
    result.status = "ok";
    result.stamp = memo.stamp;
    result.has_rows = memo.has_rows;
    if (remember) {
        std::map<fs::path, Memo> replaced;
        std::lock_guard lock(g_mutex);
        replaced = store_memo(path, std::move(memo));
    }
    result.bytes = std::move(bytes);
    return result;
}

Json list_doc_of(ListFile& file) {
    if (file.doc) {
        Json doc = std::move(*file.doc);
        file.doc.reset();
        return doc;
    }
    // Already checked, so the bytes hold a list document.
    std::optional<Json> parsed = parse_list(file.bytes);
    return parsed ? std::move(*parsed) : Json{{"projects", Json::array()}};
}

ListRows list_rows_of(const fs::path& path, const ListFile& file) {
    ListRows out;
    std::size_t expected_rows = 0;
    std::shared_ptr<MadeRows> previous;
    {
        std::lock_guard lock(g_mutex);
        if (Memo* memo = memo_of(path, file.key)) {
            out.rows = memo->rows;
            out.id = memo->id;
            if (!out.rows && memo->earlier) {
                expected_rows = memo->earlier->projects.size();
                previous = std::move(memo->earlier);
            }
        } else {
            expected_rows = rows_before(path);
            previous = take_unshared_rows(path, file.key);
        }
    }
    if (out.rows) {
        return out;
    }
    std::optional<RowsRead> read = read_rows(file.bytes, true, expected_rows, std::move(previous));
    if (!read) {
        out.rows = std::make_shared<const std::vector<Project>>();
        return out;
    }
    out.rows = read->rows;
    std::map<fs::path, Memo> replaced;
    std::lock_guard lock(g_mutex);
    if (Memo* same = memo_of(path, file.key)) {
        if (!same->rows) {
            same->rows = std::move(read->rows);
        } else {
            out.rows = same->rows;  // another thread's rows, so that both hand out the same
        }
        out.id = same->id;
    } else {
        Memo memo;
        memo.key = file.key;
        memo.stamp = std::move(read->stamp);
        memo.has_rows = read->has_rows;
        memo.rows = std::move(read->rows);
        replaced = store_memo(path, std::move(memo));
        out.id = g_memos.at(path).id;
    }
    return out;
}

ProjectList listing_of(const fs::path& path, std::uint64_t id, std::uint64_t overlay_id, int kind,
                       const std::function<ProjectList()>& make) {
    const auto key = std::make_pair(overlay_id, kind);
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_memos.find(path);
        if (found != g_memos.end() && found->second.id == id) {
            found->second.used = ++g_uses;
            if (const auto listed = found->second.listings.find(key);
                listed != found->second.listings.end()) {
                return listed->second;
            }
        }
    }
    ProjectList made = make();
    std::lock_guard lock(g_mutex);
    const auto found = g_memos.find(path);
    if (found != g_memos.end() && found->second.id == id) {
        auto& listings = found->second.listings;
        // Overlays come and go; the lists of ones no longer read need not stay.
        if (listings.size() >= 8 && !listings.contains(key)) {
            listings.clear();
        }
        listings.emplace(key, made);
    }
    return made;
}

void remember_written(const fs::path& path, const std::string& bytes, const Json& doc,
                      std::shared_ptr<const WrittenRows> written) {
    Memo memo;
    memo.key = key_of(bytes);
    memo.stamp = stamp_of(doc);
    memo.has_rows = written ? !written->spans.empty() : rows_in(doc);
    memo.written = std::move(written);
    std::map<fs::path, Memo> replaced;
    std::lock_guard lock(g_mutex);
    memo.earlier = take_unshared_rows(path, memo.key);
    replaced = store_memo(path, std::move(memo));
}

void remember_checked(const fs::path& path, const ListFile& checked) {
    Memo memo;
    memo.key = checked.key;
    memo.stamp = checked.stamp;
    memo.has_rows = checked.has_rows;
    std::map<fs::path, Memo> replaced;
    std::lock_guard lock(g_mutex);
    replaced = store_memo(path, std::move(memo));
}

std::shared_ptr<const WrittenRows> written_rows_of(const fs::path& path, const ContentKey& key) {
    std::lock_guard lock(g_mutex);
    const Memo* memo = memo_of(path, key);
    return memo ? memo->written : nullptr;
}

bool copy_known(const fs::path& path, const ContentKey& key, const foundation::files::Stamp& copy) {
    std::lock_guard lock(g_mutex);
    const Memo* memo = memo_of(path, key);
    return memo && memo->copy_stamp && *memo->copy_stamp == copy;
}

std::optional<KnownCopy> copy_at(const fs::path& path, const foundation::files::Stamp& copy) {
    std::lock_guard lock(g_mutex);
    const auto found = g_memos.find(path);
    if (found == g_memos.end() || found->second.copy_stamp != copy) {
        return std::nullopt;
    }
    found->second.used = ++g_uses;
    return KnownCopy{found->second.key, found->second.stamp};
}

void note_copy(const fs::path& path, const ContentKey& key, const foundation::files::Stamp& copy) {
    std::lock_guard lock(g_mutex);
    if (Memo* memo = memo_of(path, key)) {
        memo->copy_stamp = copy;
    }
}

}  // namespace quillbrook_core::project_data::store_detail
