// The CSV dialect of the project lists, read and written by hand: comma-separated records with
// quoted fields, strict UTF-8 with an optional byte-order mark.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "csv.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_break(char c) {
    return c == '\r' || c == '\n';
}

// Steps over one line break (CR LF counts as one) at pos.
void skip_break(std::string_view s, std::size_t& pos) {
    if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') {
        pos += 2;
    } else {
        pos += 1;
    }
}

std::string hex_byte(unsigned char byte) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02x", byte);
    return buffer;
}

[[noreturn]] void decode_error(std::string_view s, std::size_t start, std::size_t end,
                               const char* reason) {
    std::string message = "'utf-8' codec can't decode ";
    if (end - start == 1) {
        message += "byte " + hex_byte(static_cast<unsigned char>(s[start])) + " in position " +
                   std::to_string(start);
    } else {
        message += "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
    }
    message += ": ";
    message += reason;
    throw foundation::ValueError(message);
}

// The first bytes that are not UTF-8, as Python's strict decoder finds them: where they start
// and end, and why.
struct Utf8Fault {
    std::size_t start;
    std::size_t end;
    const char* reason;
};

std::optional<Utf8Fault> first_utf8_fault(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return Utf8Fault{i, i + 1, "invalid start byte"};
        }
        for (int j = 1; j <= extra; ++j) {
            if (i + j >= n) {
                return Utf8Fault{i, n, "unexpected end of data"};
            }
            const auto c = static_cast<unsigned char>(s[i + j]);
            const unsigned char lo = j == 1 ? low : 0x80;
            const unsigned char hi = j == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                return Utf8Fault{i, i + 1, "invalid continuation byte"};
            }
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return std::nullopt;
}

// Checks the bytes as Python's strict UTF-8 decoder does and names the first bad byte as it
// would.
void check_utf8(std::string_view s) {
    if (const std::optional<Utf8Fault> fault = first_utf8_fault(s)) {
        decode_error(s, fault->start, fault->end, fault->reason);
    }
}

std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with(BOM)) {
        bytes.remove_prefix(BOM.size());
    }
    return bytes;
}

}  // namespace

namespace {

// Calls fn(record, any_text) for each record of s in order, where any_text tells whether a
// field of the whole record has text besides white space. Only the first max_fields fields of
// a record are kept; the rest are read and dropped, so that a hostile line of commas costs no
// memory beyond the fields the caller keeps.
template <class Fn>
void each_csv_record(std::string_view s, std::size_t max_fields, Fn&& fn) {
    const std::size_t n = s.size();
    std::size_t pos = 0;
    while (pos < n) {
        std::vector<std::string> record;
        bool any_text = false;
        if (is_break(s[pos])) {
            skip_break(s, pos);
            fn(std::move(record), false);  // an empty line
            continue;
        }
        for (;;) {
            std::string field;
            if (pos < n && s[pos] == '"') {
                ++pos;
                for (;;) {
                    if (pos >= n) {
                        break;  // still quoted at the end: the field ends there
                    }
                    const char c = s[pos];
                    if (c == '"') {
                        if (pos + 1 < n && s[pos + 1] == '"') {
                            field += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;  // the closing quote
                        break;
                    }
                    field += c;
                    ++pos;
                }
            }
            // Unquoted text, or what follows a closing quote up to the next comma or break.
            while (pos < n && s[pos] != ',' && !is_break(s[pos])) {
                field += s[pos];
                ++pos;
            }
            any_text = any_text || !text::strip(field).empty();
            if (record.size() < max_fields) {
                record.push_back(std::move(field));
            }
            if (pos < n && s[pos] == ',') {
                ++pos;
                continue;  // a comma at the very end still opens an empty field
            }
            if (pos < n) {
                skip_break(s, pos);
            }
            break;
        }
        fn(std::move(record), any_text);
    }
}

// The text of the bytes: a byte-order mark at the very start dropped, checked to be UTF-8.
std::string_view utf8_text(std::string_view bytes) {
    bytes = without_bom(bytes);
    check_utf8(bytes);
    return bytes;
}

}  // namespace

std::optional<NotUtf8> _not_utf8(std::string_view bytes) {
    const std::string_view text = without_bom(bytes);
    const std::optional<Utf8Fault> fault = first_utf8_fault(text);
    if (!fault) {
        return std::nullopt;
    }
    std::size_t line = 1;
    for (std::size_t pos = 0; pos < fault->start;) {
        if (is_break(text[pos])) {
            skip_break(text, pos);
            ++line;
        } else {
            ++pos;
        }
    }
    return NotUtf8{.line = line, .byte = static_cast<unsigned char>(text[fault->start])};
}

std::vector<std::vector<std::string>> _csv_records(std::string_view s) {
    std::vector<std::vector<std::string>> records;
    each_csv_record(s, SIZE_MAX, [&records](std::vector<std::string>&& record, bool) {
        records.push_back(std::move(record));
    });
    return records;
}

std::string _decode_utf8_sig(std::string_view bytes) {
    return std::string(utf8_text(bytes));
}

std::string _csv_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

Table _read_csv_table(const fs::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = foundation::files::read_with_retries(path, 1, 0.05, CSV_SIZE_LIMIT);
    } catch (const foundation::files::FileError& error) {
        if (error.error_number() != EFBIG) {
            throw;
        }
        throw SourceReadError("The project list " + foundation::py_repr(path.string()) +
                              " is larger than " + std::to_string(CSV_SIZE_LIMIT / (1024 * 1024)) +
                              " MiB, far more than a project list needs; it is not imported.");
    }
    if (!bytes) {
        throw foundation::files::FileError(
            "Could not read " + path.string() + ": No such file or directory.", ENOENT, path);
    }
    const std::string_view csv = utf8_text(*bytes);

    // The header row and the number of data lines first, holding no data: the table's size is
    // checked before any record is made, so a wide header over many lines cannot multiply into
    // far more cells than the file holds.
    Table table;
    bool first = true;
    std::size_t data_rows = 0;
    each_csv_record(csv, TABLE_CELL_LIMIT + 1, [&](std::vector<std::string>&& record, bool text) {
        if (first) {
            first = false;
            if (record.size() > TABLE_CELL_LIMIT) {
                _check_table_size(1, record.size());  // a header row alone too wide to hold
            }
            std::vector<std::string> names;
            names.reserve(record.size());
            for (const std::string& field : record) {
                names.push_back(text::strip(field));
            }
            table.first = _dedupe_headers(names);
        } else if (text) {
            ++data_rows;
        }
    });
    if (first) {
        return table;  // no record at all
    }
    const std::vector<std::string>& headers = table.first;
    _check_table_size(data_rows, headers.size());

    const RecordLayout layout = _record_layout(headers);
    table.second.reserve(data_rows);
    first = true;
    each_csv_record(csv, headers.size(), [&](std::vector<std::string>&& record, bool text) {
        if (first) {
            first = false;
            return;
        }
        if (!text) {
            return;
        }
        for (std::string& value : record) {
            value = text::strip(value);
        }
        table.second.push_back(_make_record(layout, std::move(record)));
    });
    return table;
}

}  // namespace quillbrook_core::project_data
