// Comma-separated text as spreadsheets write it: records split at CR LF, LF or CR, fields at
// commas, a field that begins with a double quote quoted (commas, line breaks and doubled
// quotes inside it belong to it). The project list's CSV readers, its migration and its export
// use these; nobody outside the unit does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook_core::project_data {

// Every record of the text in order; an empty line is a record without fields. Lenient with
// malformed input: a quote inside an unquoted field is kept, text after a closing quote joins
// the field, and a quoted field still open at the end ends there.
std::vector<std::vector<std::string>> _csv_records(std::string_view text);

// The file's bytes as UTF-8 text with a byte-order mark at the very start dropped. Throws
// foundation::ValueError, with Python's sentence for the first bad byte, when the bytes are not
// UTF-8.
std::string _decode_utf8_sig(std::string_view bytes);

// Where bytes read as CSV text stop being UTF-8: the line (from 1, a byte-order mark at the
// start passed over; CR LF, LF and CR each end one) and the first byte that is not; nullopt
// when they are UTF-8.
struct NotUtf8 {
    std::size_t line = 1;
    unsigned char byte = 0;
};
std::optional<NotUtf8> _not_utf8(std::string_view bytes);

// One field as the export writes it: in double quotes (inner ones doubled) only when it holds
// a comma, a double quote, a CR or a LF.
std::string _csv_field(std::string_view value);

}  // namespace quillbrook_core::project_data
