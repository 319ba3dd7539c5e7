// The XLSX reader of the project list import: the workbook read as a zip archive of XML parts,
// without a spreadsheet library. Elements are matched by local name whatever their prefix.
#include <zip.h>

#include <cerrno>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string_view>
#include <system_error>

#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;

namespace {

constexpr std::string_view RELATIONSHIPS_NS_END = "/officeDocument/2006/relationships";
constexpr unsigned XML_OPTIONS =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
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

// The whole part, refused once it would unpack past _XLSX_PART_LIMIT: the size the archive
// declares is checked first, and the inflated bytes are counted as well, since a hostile
// archive can declare any size it likes.
std::string read_part(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) {
        throw MissingPartError(name);
    }
    const auto too_large = [&name]() {
        return SourceReadError("The workbook part " + foundation::py_repr(name) +
                               " unpacks to more than " +
                               std::to_string(_XLSX_PART_LIMIT / (1024 * 1024)) +
                               " MiB, far more than a project list needs; it is not read.");
    };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > _XLSX_PART_LIMIT) {
        throw too_large();
    }
    std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        throw SourceReadError("The workbook part " + foundation::py_repr(name) +
                              " cannot be read (" + zip_strerror(archive) + ").");
    }
    std::string bytes;
    if (stat.valid & ZIP_STAT_SIZE) {
        bytes.reserve(static_cast<std::size_t>(stat.size));
    }
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            throw SourceReadError("The workbook part " + foundation::py_repr(name) +
                                  " cannot be read (" + zip_file_strerror(file.get()) + ").");
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::uint64_t>(got) > _XLSX_PART_LIMIT) {
            throw too_large();
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool known_encoding(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name == "utf-16" || name == "utf-16le" || name == "utf-16be" || name == "iso-8859-1" ||
           name == "latin1" || name == "latin-1";
}

// Parses a part whole; malformed XML, bytes that are not the declared encoding and encodings
// the parser cannot decode are refused.
std::unique_ptr<pugi::xml_document> parse_part(const std::string& bytes, const std::string& name) {
    auto doc = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result result =
        doc->load_buffer(bytes.data(), bytes.size(), XML_OPTIONS, pugi::encoding_auto);
    const std::string where = "The workbook part " + foundation::py_repr(name);
    if (!result) {
        throw SourceReadError(where + " is not well-formed XML (" + result.description() +
                              " at byte " + std::to_string(result.offset) + ").");
    }
    for (pugi::xml_node node = doc->first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_declaration) {
            continue;
        }
        const pugi::xml_attribute declared = node.attribute("encoding");
        if (declared && !known_encoding(declared.value())) {
            throw SourceReadError(where + " is written in the text encoding " +
                                  foundation::py_repr(declared.value()) +
                                  ", which cannot be read.");
        }
    }
    if (result.encoding == pugi::encoding_utf8 && !text::is_valid_utf8(bytes)) {
        throw SourceReadError(where + " is not well-formed XML (it is not valid UTF-8).");
    }
    return doc;
}

std::string_view local_name(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_element(const pugi::xml_node& node, std::string_view local) {
    return node.type() == pugi::node_element && local_name(node) == local;
}

// Calls fn for each element below node (not node itself) with that local name, in document
// order. Iterative, so a deeply nested hostile part cannot exhaust the stack.
template <class Fn>
void each_descendant(const pugi::xml_node& node, std::string_view local, Fn&& fn) {
    pugi::xml_node current = node.first_child();
    while (current) {
        if (is_element(current, local)) {
            fn(current);
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling()) {
            current = current.parent();
        }
        if (current == node) {
            break;
        }
        current = current.next_sibling();
    }
}

template <class Fn>
void each_child(const pugi::xml_node& node, std::string_view local, Fn&& fn) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (is_element(child, local)) {
            fn(child);
        }
    }
}

// The element's own text: character data before its first child element (comments skipped);
// nullopt when there is none.
std::optional<std::string> own_text(const pugi::xml_node& node) {
    std::optional<std::string> out;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            break;
        }
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            if (!out) {
                out.emplace();
            }
            *out += child.value();
        }
    }
    return out;
}

// The texts of every "t" element below node, joined with nothing between them.
std::string joined_t_texts(const pugi::xml_node& node) {
    std::string out;
    each_descendant(node, "t", [&out](const pugi::xml_node& t) {
        if (const std::optional<std::string> value = own_text(t)) {
            out += *value;
        }
    });
    return out;
}

// An attribute with exactly this name (no prefix), or nullopt.
std::optional<std::string> plain_attribute(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        return std::nullopt;
    }
    return std::string(attribute.value());
}

// The namespace a prefix is bound to at node (nearest declaration first), or nullopt.
std::optional<std::string> namespace_of(pugi::xml_node node, const std::string& prefix) {
    const std::string declaration = "xmlns:" + prefix;
    for (; node; node = node.parent()) {
        if (const pugi::xml_attribute bound = node.attribute(declaration.c_str())) {
            return std::string(bound.value());
        }
    }
    return std::nullopt;
}

// The sheet's relationship id: its "id" attribute in the transitional relationships namespace.
std::optional<std::string> sheet_relationship_id(const pugi::xml_node& sheet) {
    for (const pugi::xml_attribute attribute : sheet.attributes()) {
        const std::string_view name = attribute.name();
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != "id") {
            continue;
        }
        const std::optional<std::string> ns =
            namespace_of(sheet, std::string(name.substr(0, colon)));
        if (ns && ns->size() >= RELATIONSHIPS_NS_END.size() &&
            std::string_view(*ns).substr(ns->size() - RELATIONSHIPS_NS_END.size()) ==
                RELATIONSHIPS_NS_END) {
            return std::string(attribute.value());
        }
    }
    return std::nullopt;
}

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

// The row number a cell reference names (its ASCII digits), refused beyond the last row.
void check_row(const std::string& cell_ref) {
    std::int64_t row = 0;
    for (const char c : cell_ref) {
        if (c >= '0' && c <= '9') {
            row = row * 10 + (c - '0');
            if (row > _XLSX_MAX_ROWS) {
                throw SourceReadError(
                    "The workbook has a cell reference beyond row " +
                    std::to_string(_XLSX_MAX_ROWS) +
                    ", the last a spreadsheet can have: " + foundation::py_repr(cell_ref) + ".");
            }
        }
    }
}

}  // namespace

int _column_index(const std::string& cell_ref) {
    std::string letters;
    const text::CodePoints points(cell_ref);
    for (auto it = points.begin(); it != points.end(); ++it) {
        if (text::isalpha(*it)) {
            letters.append(cell_ref, it.offset(), it.end_offset() - it.offset());
        }
    }
    std::int64_t index = 0;
    const std::string upper = text::upper(letters);
    for (const char32_t c : text::CodePoints(upper)) {
        index = index * 26 + (static_cast<std::int64_t>(c) - 64);
        // Each letter adds at least one, so once past the last column it stays past it.
        if (index > _XLSX_MAX_COLUMNS) {
            throw SourceReadError(
                "The workbook has a cell reference beyond column XFD, the last a spreadsheet "
                "can have: " +
                foundation::py_repr(cell_ref) + ".");
        }
    }
    return index > 0 ? static_cast<int>(index - 1) : 0;
}

std::string _cell_text(const pugi::xml_node& cell, const std::vector<std::string>& shared_strings) {
    const std::optional<std::string> type = plain_attribute(cell, "t");
    if (type == "inlineStr") {
        return text::strip(joined_t_texts(cell));
    }
    pugi::xml_node value;
    each_child(cell, "v", [&value](const pugi::xml_node& v) {
        if (!value) {
            value = v;
        }
    });
    const std::optional<std::string> raw = value ? own_text(value) : std::nullopt;
    if (!raw) {
        return "";
    }
    if (type == "s") {
        const std::optional<std::int64_t> index = foundation::parse_int(*raw, true);
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= shared_strings.size()) {
            return "";
        }
        return text::strip(shared_strings[static_cast<std::size_t>(*index)]);
    }
    if (type == "b") {
        return *raw == "1" ? "TRUE" : "FALSE";
    }
    return text::strip(*raw);
}

std::vector<std::string> _load_shared_strings(zip* zip_file) {
    std::string bytes;
    try {
        bytes = read_part(zip_file, "xl/sharedStrings.xml");
    } catch (const MissingPartError&) {
        return {};
    }
    const auto doc = parse_part(bytes, "xl/sharedStrings.xml");
    std::vector<std::string> table;
    each_child(doc->document_element(), "si",
               [&table](const pugi::xml_node& si) { table.push_back(joined_t_texts(si)); });
    return table;
}

Table _read_xlsx_sheet(zip* zip_file, const std::string& target,
                       const std::vector<std::string>& shared_strings) {
    const auto doc = parse_part(read_part(zip_file, target), target);
    std::vector<std::string> headers;
    bool have_headers = false;
    // The data rows' cells first, then the records: the table's size is checked before a
    // wide header is multiplied over the rows.
    std::vector<std::map<int, std::string>> data_rows;

    const auto read_row = [&](const pugi::xml_node& row) {
        std::map<int, std::string> values;
        each_child(row, "c", [&](const pugi::xml_node& cell) {
            const std::string ref = plain_attribute(cell, "r").value_or("");
            check_row(ref);
            values[_column_index(ref)] = _cell_text(cell, shared_strings);
        });
        if (values.empty()) {
            return;
        }
        bool any_text = false;
        for (auto& [column, value] : values) {
            value = text::strip(value);
            any_text = any_text || !value.empty();
        }
        if (!any_text) {
            return;
        }
        if (have_headers) {
            data_rows.push_back(std::move(values));
            return;
        }
        // Every cell of the header row counts, a trailing empty one too.
        std::vector<std::string> row_values(static_cast<std::size_t>(values.rbegin()->first) + 1);
        for (auto& [column, value] : values) {
            row_values[static_cast<std::size_t>(column)] = std::move(value);
        }
        headers = _dedupe_headers(row_values);
        have_headers = true;
    };
    each_descendant(*doc, "sheetData", [&](const pugi::xml_node& sheet_data) {
        each_child(sheet_data, "row", read_row);
    });

    _check_table_size(data_rows.size(), headers.size());
    const _RecordLayout layout = _record_layout(headers);
    std::vector<Json> rows;
    rows.reserve(data_rows.size());
    for (std::map<int, std::string>& values : data_rows) {
        // Values beyond the header's width are dropped; a header the row does not reach
        // maps to the empty text.
        std::vector<std::string> row_values(headers.size());
        for (auto& [column, value] : values) {
            if (static_cast<std::size_t>(column) < headers.size()) {
                row_values[static_cast<std::size_t>(column)] = std::move(value);
            }
        }
        rows.push_back(_make_record(layout, std::move(row_values)));
    }
    return {std::move(headers), std::move(rows)};
}

Table _read_xlsx_table(const fs::path& path) {
    const auto archive = open_archive(path);
    const std::vector<std::string> shared_strings = _load_shared_strings(archive.get());
    const auto workbook =
        parse_part(read_part(archive.get(), "xl/workbook.xml"), "xl/workbook.xml");
    const auto relationships = parse_part(read_part(archive.get(), "xl/_rels/workbook.xml.rels"),
                                          "xl/_rels/workbook.xml.rels");

    std::map<std::string, std::string> targets;
    each_child(relationships->document_element(), "Relationship",
               [&targets](const pugi::xml_node& relationship) {
                   const std::optional<std::string> id = plain_attribute(relationship, "Id");
                   const std::optional<std::string> target =
                       plain_attribute(relationship, "Target");
                   // Python's dict of attribute values: an absent attribute is a None key or
                   // target, which no sheet can name or read.
                   if (id) {
                       targets[*id] = target.value_or("");
                   }
               });

    std::optional<Table> found;
    each_descendant(*workbook, "sheet", [&](const pugi::xml_node& sheet) {
        if (found) {
            return;
        }
        const std::optional<std::string> id = sheet_relationship_id(sheet);
        if (!id) {
            return;
        }
        const auto target = targets.find(*id);
        if (target == targets.end() || target->second.empty()) {
            return;
        }
        Table table = _read_xlsx_sheet(archive.get(), part_name(target->second), shared_strings);
        if (!table.first.empty()) {
            found = std::move(table);
        }
    });
    if (found) {
        return std::move(*found);
    }
    return {};
}

}  // namespace quillbrook_core::project_data
