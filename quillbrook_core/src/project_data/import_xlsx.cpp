// The XLSX reader of the project list import: the workbook read as a zip archive of XML parts,
// without a spreadsheet library. Elements are matched by local name whatever their prefix.
//
// Every part is streamed from the archive through expat, never held whole or as a tree, and what
// the reader keeps (the shared strings, the cell texts and records it builds, the parser's own
// allocations) is counted against one budget per workbook: a margin plus a multiple of its
// largest part. A small archive whose parts unpack to millions of tiny elements, or whose cells
// all copy one huge shared string, is refused with a sentence instead of taking gigabytes.
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"
#include "xlsx_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;

namespace {

using namespace xlsx_detail;

constexpr std::string_view RELATIONSHIPS_NS_END = "/officeDocument/2006/relationships";

// The workbook's shared strings, untrimmed, in order.
using SharedStrings = TextList;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string zip_code_message(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

std::unique_ptr<zip_t, ZipDiscard> open_archive(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive) {
        // libzip reads a file of no bytes as an empty archive; it is no workbook.
        if (zip_get_num_entries(archive, 0) == 0) {
            std::error_code ec;
            if (fs::file_size(path, ec) == 0 && !ec) {
                zip_discard(archive);
                throw SourceReadError("The project list " + foundation::py_repr(path.string()) +
                                      " is empty; it is not an XLSX workbook.");
            }
        }
        return std::unique_ptr<zip_t, ZipDiscard>(archive);
    }
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const int system_error = zip_error_code_system(&error);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
        const int number = code == ZIP_ER_NOENT ? ENOENT : (system_error ? system_error : EIO);
        throw foundation::files::FileError("Could not open " + path.string() + ": " +
                                               std::generic_category().message(number) + ".",
                                           number, path);
    }
    if (code == ZIP_ER_NOZIP) {
        throw SourceReadError("The project list " + foundation::py_repr(path.string()) +
                              " is not an XLSX workbook: it is not a zip archive.");
    }
    throw SourceReadError("The project list " + foundation::py_repr(path.string()) +
                          " is a damaged zip archive (" + zip_code_message(code) + ").");
}

// ---- The parts --------------------------------------------------------------------------------

// "xl/sharedStrings.xml": one entry per "si" directly under the root, the texts of every "t"
// below it joined.
class SharedStringsEvents final : public XmlEvents {
  public:
    SharedStringsEvents(Budget& budget, SharedStrings& table) : budget_(budget), table_(table) {}
    ~SharedStringsEvents() override { release_vector(budget_, frames_); }

    void start(std::string_view local, const XML_Char**) override {
        if (!frames_.empty()) {
            frames_.back().had_child = true;
        }
        const bool entry = frames_.size() == 1 && local == "si";
        in_entry_ = in_entry_ || entry;
        reserve_counted(budget_, frames_);
        frames_.push_back({local == "t", false, entry});
    }
    void end() override {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.entry) {
            table_.close();
            in_entry_ = false;
        }
    }
    void text(std::string_view data) override {
        // Only a "t" element's own text counts: what comes before its first child.
        if (in_entry_ && frames_.back().t && !frames_.back().had_child) {
            table_.append(data);
        }
    }

  private:
    struct Frame {
        bool t;
        bool had_child;
        bool entry;
    };
    Budget& budget_;
    SharedStrings& table_;
    std::vector<Frame> frames_;
    bool in_entry_ = false;
};

// "xl/workbook.xml": the relationship id of every "sheet" element, in order.
class WorkbookEvents final : public XmlEvents {
  public:
    WorkbookEvents(Budget& budget, TextList& ids) : budget_(budget), ids_(ids) {}
    ~WorkbookEvents() override {
        for (const Binding& binding : bindings_) {
            budget_.release(string_heap(binding.prefix.capacity()) +
                            string_heap(binding.name.capacity()));
        }
        release_vector(budget_, bindings_);
        release_vector(budget_, frames_);
    }

    void start(std::string_view local, const XML_Char** attributes) override {
        std::uint32_t declared = 0;
        for (const XML_Char** a = attributes; *a; a += 2) {
            const std::string_view attribute = a[0];
            if (attribute.starts_with("xmlns:")) {
                const std::string_view value = a[1];
                budget_.charge(string_heap(attribute.size() - 6) + string_heap(value.size()));
                reserve_counted(budget_, bindings_);
                bindings_.push_back({std::string(attribute.substr(6)), std::string(value)});
                ++declared;
            }
        }
        reserve_counted(budget_, frames_);
        frames_.push_back(declared);
        if (local == "sheet") {
            if (const std::optional<std::string_view> id = relationship_id(attributes)) {
                ids_.add(*id);
            }
        }
    }
    void end() override {
        for (std::uint32_t i = 0; i < frames_.back(); ++i) {
            const Binding& binding = bindings_.back();
            budget_.release(string_heap(binding.prefix.capacity()) +
                            string_heap(binding.name.capacity()));
            bindings_.pop_back();
        }
        frames_.pop_back();
    }
    void text(std::string_view) override {}

  private:
    struct Binding {
        std::string prefix;
        std::string name;
    };

    // The namespace a prefix is bound to here (nearest declaration first), or nullopt.
    std::optional<std::string_view> namespace_of(std::string_view prefix) const {
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->prefix == prefix) {
                return it->name;
            }
        }
        return std::nullopt;
    }

    // The sheet's relationship id: its "id" attribute in the transitional relationships
    // namespace.
    std::optional<std::string_view> relationship_id(const XML_Char** attributes) const {
        for (const XML_Char** a = attributes; *a; a += 2) {
            const std::string_view name = a[0];
            const std::size_t colon = name.find(':');
            if (colon == std::string_view::npos || name.substr(colon + 1) != "id") {
                continue;
            }
            const std::optional<std::string_view> ns = namespace_of(name.substr(0, colon));
            if (ns && ns->ends_with(RELATIONSHIPS_NS_END)) {
                return std::string_view(a[1]);
            }
        }
        return std::nullopt;
    }

    Budget& budget_;
    TextList& ids_;
    std::vector<Binding> bindings_;
    std::vector<std::uint32_t> frames_;  // the bindings each open element declared
};

// The targets of the relationships the sheets name, by id; a sheet whose id has none, or an
// empty one, is passed over.
using Targets = std::map<std::string_view, std::string>;
constexpr std::uint64_t TARGET_NODE = block_bytes(32 + sizeof(Targets::value_type));

// "xl/_rels/workbook.xml.rels": every "Relationship" directly under the root; a later one with
// the same id replaces an earlier one.
class RelationshipEvents final : public XmlEvents {
  public:
    RelationshipEvents(Budget& budget, Targets& targets) : budget_(budget), targets_(targets) {}

    void start(std::string_view local, const XML_Char** attributes) override {
        if (depth_++ != 1 || local != "Relationship") {
            return;
        }
        // An absent Id names nothing a sheet can name, and an absent target is none.
        const char* id = plain_attribute(attributes, "Id");
        const auto wanted = id ? targets_.find(id) : targets_.end();
        if (wanted == targets_.end()) {
            return;
        }
        const char* target = plain_attribute(attributes, "Target");
        const std::string_view value = target ? target : "";
        budget_.release(string_heap(wanted->second.capacity()));
        budget_.charge(string_heap(value.size()));
        wanted->second = std::string(value);
    }
    void end() override { --depth_; }
    void text(std::string_view) override {}

  private:
    Budget& budget_;
    Targets& targets_;
    std::uint64_t depth_ = 0;
};

// A shared-string reference read as Python's int() reads it; the plain digits every spreadsheet
// program writes are read without its general rules.
std::optional<std::int64_t> shared_index(std::string_view raw) {
    if (raw.empty() || raw.size() > 9 ||
        !std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return foundation::parse_int(raw, true);
    }
    std::int64_t index = 0;
    for (const char c : raw) {
        index = index * 10 + (c - '0');
    }
    return index;
}

// A worksheet part: the first row with any text is the header row, every later row with text a
// record. Rows are those directly under a "sheetData" element; the rows of a "sheetData" nested
// inside another one come after all of the outer one's rows, in the order the "sheetData"
// elements begin.
class SheetEvents final : public XmlEvents {
  public:
    SheetEvents(Budget& budget, const SharedStrings& shared) : budget_(budget), shared_(shared) {}

    ~SheetEvents() override {
        for (Row& row : row_stack_) {
            release_row(row);
        }
        for (Row& row : pending_) {
            release_row(row);
        }
        for (const Cell& cell : cell_stack_) {
            budget_.release(string_heap(cell.ref.capacity()) + string_heap(cell.type.capacity()) +
                            string_heap(cell.value.capacity()) +
                            string_heap(cell.inline_text.capacity()));
        }
        release_vector(budget_, row_stack_);
        release_vector(budget_, pending_);
        release_vector(budget_, cell_stack_);
        release_vector(budget_, frames_);
    }

    void start(std::string_view local, const XML_Char** attributes) override {
        Frame frame;
        const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        if (parent) {
            frames_.back().had_child = true;
        }
        if (local == "sheetData") {
            frame.kind = Kind::sheet_data;
            frame.sheet_data = sheet_data_count_++;
            frame.outermost = open_sheet_data_++ == 0;
        } else if (parent && parent->kind == Kind::sheet_data && local == "row") {
            frame.kind = Kind::row;
            open_row(parent->outermost, parent->sheet_data);
        } else if (parent && parent->kind == Kind::row && local == "c") {
            frame.kind = Kind::cell;
            open_cell(attributes);
        } else if (parent && parent->kind == Kind::cell && local == "v" && !top_cell().is_inline &&
                   !top_cell().value_seen) {
            frame.kind = Kind::value;
            top_cell().value_seen = true;
        } else if (local == "t" && open_inline_cells_ > 0) {
            frame.kind = Kind::t;
        }
        reserve_counted(budget_, frames_);
        frames_.push_back(frame);
    }

    void end() override {
        const Frame frame = frames_.back();
        frames_.pop_back();
        switch (frame.kind) {
            case Kind::cell:
                close_cell();
                break;
            case Kind::row:
                close_row();
                break;
            case Kind::sheet_data:
                --open_sheet_data_;
                if (frame.outermost) {
                    take_pending_rows();
                }
                break;
            default:
                break;
        }
    }

    void text(std::string_view data) override {
        if (frames_.empty() || frames_.back().had_child) {
            return;
        }
        // An element's own text is what comes before its first child.
        if (frames_.back().kind == Kind::value) {
            Cell& cell = top_cell();
            append(cell.value, data);
            cell.has_value = true;
        } else if (frames_.back().kind == Kind::t) {
            // The texts of every "t" at any depth below an inline-string cell, nested cells'
            // own ones included.
            for (std::size_t i = 0; i < open_cells_; ++i) {
                if (cell_stack_[i].is_inline) {
                    append(cell_stack_[i].inline_text, data);
                }
            }
        }
    }

    // The table, once the whole part has parsed.
    Table finish() {
        if (too_many_cells_) {
            _check_table_size(data_rows_, headers_.size());
        }
        return {std::move(headers_), std::move(records_)};
    }

  private:
    enum class Kind : std::uint8_t { other, sheet_data, row, cell, value, t };
    struct Frame {
        Kind kind = Kind::other;
        bool had_child = false;
        bool outermost = false;        // a sheetData inside no other
        std::uint64_t sheet_data = 0;  // a sheetData's place among them, in the order they begin
    };
    // One cell while it is read.
    struct Cell {
        std::string ref;
        bool has_type = false;
        std::string type;
        bool is_inline = false;
        bool value_seen = false;
        bool has_value = false;
        std::string value;  // its first "v" element's own text
        std::string inline_text;
    };
    // A cell of a row: its column and trimmed text. A cell a live data row drops (beyond the
    // header's width) keeps only whether it had any text.
    struct RowCell {
        int column;
        bool any_text;
        std::string text;
    };
    struct Row {
        bool live = false;  // taken as soon as it ends, not after an outer sheetData's rows
        bool drops_wide = false;
        std::uint64_t sheet_data = 0;
        std::vector<RowCell> cells;
        std::uint64_t text_heap = 0;
        std::optional<std::string> bad_ref;  // a reference past the last row or column
    };

    void append(std::string& s, std::string_view data) {
        reserve_counted(budget_, s, data.size());
        s.append(data);
    }

    Cell& top_cell() { return cell_stack_[open_cells_ - 1]; }
    Row& top_row() { return row_stack_[open_rows_ - 1]; }

    void release_row(Row& row) {
        budget_.release(row.text_heap + (row.bad_ref ? string_heap(row.bad_ref->capacity()) : 0));
        row.text_heap = 0;
        release_vector(budget_, row.cells);
    }

    void open_row(bool live, std::uint64_t sheet_data) {
        if (open_rows_ == row_stack_.size()) {
            reserve_counted(budget_, row_stack_);
            row_stack_.emplace_back();
        }
        Row& row = row_stack_[open_rows_++];
        row.live = live;
        // Nothing else is taken while a live row is read, so the header row is settled now.
        row.drops_wide = live && have_headers_;
        row.sheet_data = sheet_data;
        row.cells.clear();
        row.bad_ref.reset();
    }

    void open_cell(const XML_Char** attributes) {
        if (open_cells_ == cell_stack_.size()) {
            reserve_counted(budget_, cell_stack_);
            cell_stack_.emplace_back();
        }
        Cell& cell = cell_stack_[open_cells_++];
        const char* ref = plain_attribute(attributes, "r");
        const char* type = plain_attribute(attributes, "t");
        cell.ref.clear();
        append(cell.ref, ref ? ref : "");
        cell.has_type = type != nullptr;
        cell.type.clear();
        append(cell.type, type ? type : "");
        cell.is_inline = cell.has_type && cell.type == "inlineStr";
        cell.value_seen = false;
        cell.has_value = false;
        cell.value.clear();
        cell.inline_text.clear();
        open_inline_cells_ += cell.is_inline ? 1 : 0;
    }

    // The cell's text by its type: inline or shared string, boolean, or the stored value.
    std::string_view cell_text(const Cell& cell) const {
        if (cell.is_inline) {
            return stripped(cell.inline_text);
        }
        if (!cell.has_value) {
            return {};
        }
        if (cell.has_type && cell.type == "s") {
            const std::optional<std::int64_t> index = shared_index(cell.value);
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= shared_.size()) {
                return {};
            }
            return stripped(shared_[static_cast<std::size_t>(*index)]);
        }
        if (cell.has_type && cell.type == "b") {
            return cell.value == "1" ? "TRUE" : "FALSE";
        }
        return stripped(cell.value);
    }

    void close_cell() {
        Cell& cell = top_cell();
        --open_cells_;
        open_inline_cells_ -= cell.is_inline ? 1 : 0;
        Row& row = top_row();
        if (row.bad_ref) {
            return;
        }
        int column = 0;
        try {
            check_row(cell.ref);
            column = _column_index(cell.ref);
        } catch (const SourceReadError&) {
            // A row taken later refuses the reference when its turn comes.
            if (row.live) {
                throw;
            }
            budget_.charge(string_heap(cell.ref.size()));
            row.bad_ref = cell.ref;
            return;
        }
        const std::string_view value = cell_text(cell);
        const bool keep = !(row.drops_wide && static_cast<std::size_t>(column) >= headers_.size());
        const std::uint64_t heap = keep ? string_heap(value.size()) : 0;
        budget_.charge(heap);
        row.text_heap += heap;
        reserve_counted(budget_, row.cells);
        row.cells.push_back({column, !value.empty(), keep ? std::string(value) : std::string()});
    }

    void close_row() {
        Row& row = top_row();
        --open_rows_;
        if (row.live) {
            take_row(row);
            return;
        }
        reserve_counted(budget_, pending_);
        pending_.push_back(std::move(row));
        // The moved-from row keeps nothing.
        row.text_heap = 0;
        row.bad_ref.reset();
    }

    void take_pending_rows() {
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Row& a, const Row& b) { return a.sheet_data < b.sheet_data; });
        for (Row& row : pending_) {
            take_row(row);
            release_row(row);
            std::vector<RowCell>().swap(row.cells);
            row.bad_ref.reset();
        }
        pending_.clear();
    }

    // The row value map: a later cell of a column replaces an earlier one.
    static void settle_columns(std::vector<RowCell>& cells) {
        bool ordered = true;
        for (std::size_t i = 1; i < cells.size() && ordered; ++i) {
            ordered = cells[i - 1].column < cells[i].column;
        }
        if (ordered) {
            return;
        }
        std::stable_sort(cells.begin(), cells.end(),
                         [](const RowCell& a, const RowCell& b) { return a.column < b.column; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i + 1 < cells.size() && cells[i + 1].column == cells[i].column) {
                continue;
            }
            if (kept != i) {
                cells[kept] = std::move(cells[i]);
            }
            ++kept;
        }
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(kept), cells.end());
    }

    void take_row(Row& row) {
        if (row.bad_ref) {
            check_row(*row.bad_ref);
            _column_index(*row.bad_ref);
        }
        settle_columns(row.cells);
        const bool any_text = std::any_of(row.cells.begin(), row.cells.end(),
                                          [](const RowCell& cell) { return cell.any_text; });
        if (any_text && have_headers_) {
            add_record(row);
        } else if (any_text) {
            set_headers(row);
        }
        row.cells.clear();
        budget_.release(row.text_heap);
        row.text_heap = 0;
    }

    // Every cell of the header row counts, a trailing empty one too.
    void set_headers(Row& row) {
        const std::size_t width = static_cast<std::size_t>(row.cells.back().column) + 1;
        // The values, the headers and the layout made of them, and the maps that make them
        // (a header may gain a number, " (2)"), counted high before they are made and exactly
        // once they are.
        std::uint64_t estimate = 4 * vector_heap(width, sizeof(std::string)) +
                                 vector_heap(width, sizeof(std::size_t)) +
                                 width * (16 + block_bytes(80) + block_bytes(64));
        for (const RowCell& cell : row.cells) {
            estimate += 3 * string_heap(cell.text.size() + 8) + string_heap(cell.text.size());
        }
        budget_.charge(estimate);
        std::vector<std::string> values(width);
        for (RowCell& cell : row.cells) {
            values[static_cast<std::size_t>(cell.column)] = std::move(cell.text);
        }
        headers_ = _dedupe_headers(values);
        layout_ = _record_layout(headers_);
        have_headers_ = true;
        std::uint64_t exact = vector_heap(headers_.capacity(), sizeof(std::string)) +
                              vector_heap(layout_.keys.capacity(), sizeof(std::string)) +
                              vector_heap(layout_.slot.capacity(), sizeof(std::size_t));
        for (const std::string& header : headers_) {
            exact += string_heap(header.capacity());
        }
        for (const std::string& key : layout_.keys) {
            exact += string_heap(key.capacity());
        }
        if (exact > estimate) {
            budget_.charge(exact - estimate);
        } else {
            budget_.release(estimate - exact);
        }
    }

    void add_record(Row& row) {
        ++data_rows_;
        if (too_many_cells_ || data_rows_ > TABLE_CELL_LIMIT / headers_.size()) {
            // Refused once the whole part has parsed; the records go at once.
            too_many_cells_ = true;
            for (const Json& record : records_) {
                budget_.release(record_heap(record));
            }
            release_vector(budget_, records_);
            std::vector<Json>().swap(records_);
            return;
        }
        const std::size_t width = headers_.size();
        // The record, with the row's values and the work list it is made from. The texts it
        // takes over move out of the row's cells, so they leave the row's count first.
        std::uint64_t cost = 2 * vector_heap(width, sizeof(std::string)) +
                             block_bytes(sizeof(Json::object_t)) +
                             block_bytes(Json::object_t::bytes_for(layout_.keys.size()));
        for (const std::string& key : layout_.keys) {
            cost += string_heap(key.size()) + block_bytes(sizeof(std::string));
        }
        std::uint64_t moved = 0;
        for (const RowCell& cell : row.cells) {
            if (static_cast<std::size_t>(cell.column) < width) {
                moved += string_heap(cell.text.capacity());
            }
        }
        budget_.release(moved);
        row.text_heap -= std::min(moved, row.text_heap);
        budget_.charge(cost + moved);
        reserve_counted(budget_, records_);
        // Values beyond the header's width are dropped; a header the row does not reach maps
        // to the empty text.
        std::vector<std::string> values(width);
        for (RowCell& cell : row.cells) {
            if (static_cast<std::size_t>(cell.column) < width) {
                values[static_cast<std::size_t>(cell.column)] = std::move(cell.text);
            }
        }
        records_.push_back(_make_record(layout_, std::move(values)));
        // The values and the work list are gone; the record stays.
        budget_.release(cost + moved - record_heap(records_.back()));
    }

    // What a record holds beyond itself, as add_record counts it.
    static std::uint64_t record_heap(const Json& record) {
        const auto& members = record.get_ref<const Json::object_t&>();
        std::uint64_t heap = block_bytes(sizeof(Json::object_t)) +
                             block_bytes(Json::object_t::bytes_for(members.size()));
        for (const auto& [key, value] : members) {
            heap += string_heap(key.size()) + block_bytes(sizeof(std::string)) +
                    string_heap(value.get_ref<const std::string&>().capacity());
        }
        return heap;
    }

    // The row number a cell reference names (its ASCII digits), refused beyond the last row.
    static void check_row(const std::string& cell_ref) {
        std::int64_t number = 0;
        for (const char c : cell_ref) {
            if (c >= '0' && c <= '9') {
                number = number * 10 + (c - '0');
                if (number > XLSX_MAX_ROWS) {
                    throw SourceReadError("The workbook has a cell reference beyond row " +
                                          std::to_string(XLSX_MAX_ROWS) +
                                          ", the last a spreadsheet can have: " +
                                          foundation::py_repr(cell_ref) + ".");
                }
            }
        }
    }

    Budget& budget_;
    const SharedStrings& shared_;
    std::vector<Frame> frames_;
    std::vector<Row> row_stack_;  // kept for the next rows; open_rows_ of them are open
    std::size_t open_rows_ = 0;
    std::vector<Cell> cell_stack_;
    std::size_t open_cells_ = 0;
    std::size_t open_inline_cells_ = 0;
    std::vector<Row> pending_;  // rows of nested sheetData elements
    std::uint64_t sheet_data_count_ = 0;
    std::uint64_t open_sheet_data_ = 0;

    bool have_headers_ = false;
    std::vector<std::string> headers_;
    RecordLayout layout_;
    std::vector<Json> records_;
    std::size_t data_rows_ = 0;
    bool too_many_cells_ = false;
};

// A relationship target as a part name: relative to the workbook's folder unless it already
// starts there, or is an absolute part name ("/xl/...").
std::string part_name(const std::string& target) {
    if (target.starts_with("/")) {
        return target.substr(1);
    }
    if (target.starts_with("xl/")) {
        return target;
    }
    return "xl/" + target;
}

void _load_shared_strings(zip_t* archive, SharedStrings& table, Budget& budget) {
    SharedStringsEvents events(budget, table);
    try {
        stream_part(archive, "xl/sharedStrings.xml", events, budget);
    } catch (const MissingPartError& error) {
        // Only a missing shared-string part is forgiven.
        if (error.part != "xl/sharedStrings.xml") {
            throw;
        }
    }
}

Table _read_xlsx_sheet(zip_t* archive, const std::string& target, const SharedStrings& shared,
                       Budget& budget) {
    SheetEvents events(budget, shared);
    stream_part(archive, target, events, budget);
    return events.finish();
}

Table read_table(const fs::path& path, Budget& budget) {
    const auto archive = open_archive(path);
    SharedStrings shared(budget);
    _load_shared_strings(archive.get(), shared, budget);

    TextList ids(budget);
    {
        WorkbookEvents events(budget, ids);
        stream_part(archive.get(), "xl/workbook.xml", events, budget);
    }
    Targets targets;
    std::uint64_t targets_heap = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (targets.try_emplace(ids[i]).second) {
            budget.charge(TARGET_NODE);
            targets_heap += TARGET_NODE;
        }
    }
    {
        RelationshipEvents events(budget, targets);
        stream_part(archive.get(), "xl/_rels/workbook.xml.rels", events, budget);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& target = targets.find(ids[i])->second;
        if (target.empty()) {
            continue;
        }
        Table table = _read_xlsx_sheet(archive.get(), part_name(target), shared, budget);
        if (!table.first.empty()) {
            return table;
        }
    }
    for (const auto& [id, target] : targets) {
        budget.release(string_heap(target.capacity()));
    }
    budget.release(targets_heap);
    return {};
}

}  // namespace

int _column_index(const std::string& cell_ref) {
    const auto beyond = [&cell_ref]() {
        return SourceReadError(
            "The workbook has a cell reference beyond column XFD, the last a spreadsheet can "
            "have: " +
            foundation::py_repr(cell_ref) + ".");
    };
    // Each letter adds at least one, so once past the last column it stays past it.
    std::int64_t index = 0;
    const auto add = [&index, &beyond](std::int64_t letter) {
        index = index * 26 + letter;
        if (index > XLSX_MAX_COLUMNS) {
            throw beyond();
        }
    };
    if (text::isascii(cell_ref)) {
        for (const char c : cell_ref) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                add((c & ~0x20) - 64);
            }
        }
    } else {
        std::string letters;
        const text::CodePoints points(cell_ref);
        for (auto it = points.begin(); it != points.end(); ++it) {
            if (text::isalpha(*it)) {
                letters.append(cell_ref, it.offset(), it.end_offset() - it.offset());
            }
        }
        for (const char32_t c : text::CodePoints(text::upper(letters))) {
            add(static_cast<std::int64_t>(c) - 64);
        }
    }
    return index > 0 ? static_cast<int>(index - 1) : 0;
}

Table _read_xlsx_table(const fs::path& path, XlsxMemory& memory) {
    Budget budget;
    struct Report {
        const Budget& budget;
        XlsxMemory& memory;
        ~Report() { memory = {budget.peak(), budget.limit()}; }
    } report{budget, memory};
    return read_table(path, budget);
}

Table _read_xlsx_table(const fs::path& path) {
    XlsxMemory memory;
    return _read_xlsx_table(path, memory);
}

}  // namespace quillbrook_core::project_data
