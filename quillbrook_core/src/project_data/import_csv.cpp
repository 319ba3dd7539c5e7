// The CSV dialect of the project lists, read and written by hand: comma-separated records with
// quoted fields, strict UTF-8 with an optional byte-order mark.
#include <cerrno>
#include <cstdio>

#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/project_data/csv.hpp"
#include "quillbrook_core/project_data/import.hpp"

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

// Checks the bytes as Python's strict UTF-8 decoder does and names the first bad byte as it
// would.
void check_utf8(std::string_view s) {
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
            decode_error(s, i, i + 1, "invalid start byte");
        }
        for (int j = 1; j <= extra; ++j) {
            if (i + j >= n) {
                decode_error(s, i, n, "unexpected end of data");
            }
            const auto c = static_cast<unsigned char>(s[i + j]);
            const unsigned char lo = j == 1 ? low : 0x80;
            const unsigned char hi = j == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                decode_error(s, i, i + 1, "invalid continuation byte");
            }
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
}

}  // namespace

std::vector<std::vector<std::string>> _csv_records(std::string_view s) {
    std::vector<std::vector<std::string>> records;
    const std::size_t n = s.size();
    std::size_t pos = 0;
    while (pos < n) {
        std::vector<std::string> record;
        if (is_break(s[pos])) {
            skip_break(s, pos);
            records.push_back(std::move(record));  // an empty line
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
            record.push_back(std::move(field));
            if (pos < n && s[pos] == ',') {
                ++pos;
                continue;  // a comma at the very end still opens an empty field
            }
            if (pos < n) {
                skip_break(s, pos);
            }
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::string _decode_utf8_sig(std::string_view bytes) {
    if (bytes.starts_with(BOM)) {
        bytes.remove_prefix(BOM.size());
    }
    check_utf8(bytes);
    return std::string(bytes);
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
    const std::optional<std::string> bytes = foundation::files::read_with_retries(path, 1);
    if (!bytes) {
        throw foundation::files::FileError(
            "Could not read " + path.string() + ": No such file or directory.", ENOENT, path);
    }
    const std::vector<std::vector<std::string>> records = _csv_records(_decode_utf8_sig(*bytes));
    Table table;
    if (records.empty()) {
        return table;
    }
    std::vector<std::string> names;
    for (const std::string& field : records.front()) {
        names.push_back(text::strip(field));
    }
    table.first = _dedupe_headers(names);
    const std::vector<std::string>& headers = table.first;
    std::vector<std::size_t> data;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string>& record = records[r];
        bool blank = true;
        for (const std::string& field : record) {
            if (!text::strip(field).empty()) {
                blank = false;
                break;
            }
        }
        if (!blank) {
            data.push_back(r);
        }
    }
    // Counted before any record is made: a wide header over many lines must not multiply
    // into far more cells than the file holds.
    _check_table_size(data.size(), headers.size());
    const _RecordLayout layout = _record_layout(headers);
    table.second.reserve(data.size());
    for (const std::size_t r : data) {
        const std::vector<std::string>& record = records[r];
        std::vector<std::string> values;
        values.reserve(headers.size());
        for (std::size_t i = 0; i < headers.size() && i < record.size(); ++i) {
            values.push_back(text::strip(record[i]));
        }
        table.second.push_back(_make_record(layout, std::move(values)));
    }
    return table;
}

}  // namespace quillbrook_core::project_data
