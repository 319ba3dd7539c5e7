// The project list import's table readers: the errors they raise for a file that cannot be
// read, and the bounds that keep a hostile workbook or CSV file from exhausting memory. The
// readers themselves are declared in import.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/json.hpp"

namespace quillbrook_core::project_data {

// A linked project list that cannot be read as a table (a damaged or hostile workbook, a file
// too large to import). what() is a sentence for the user. It is not an invalid-value error,
// so planning passes it to the caller unchanged instead of calling the file unsupported.
class SourceReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A part that the workbook must hold is not in its archive. Only a missing shared-string part
// is forgiven.
class MissingPartError : public SourceReadError {
  public:
    explicit MissingPartError(std::string part_name);

    std::string part;
};

// A workbook part may unpack to at most this many bytes; a larger one (a zip bomb,
// or a workbook far beyond any project list) is refused before it is inflated past the bound.
inline constexpr std::uint64_t _XLSX_PART_LIMIT = 64ull * 1024 * 1024;

// What reading one workbook may hold in memory at once: this margin plus this many times its
// largest part as unpacked. The reader counts what it keeps (the shared strings, the cell texts
// and records it builds, the XML parser's own allocations) and refuses the workbook past it.
inline constexpr std::uint64_t _XLSX_MEMORY_FLOOR = 32ull * 1024 * 1024;
inline constexpr std::uint64_t _XLSX_MEMORY_FACTOR = 8;

// What one workbook's reading held by the reader's own count: the most at once, and the bound
// it was held to when it ended.
struct _XlsxMemory {
    std::uint64_t peak = 0;
    std::uint64_t limit = 0;
};

// A linked CSV file may hold at most this many bytes; a larger one is refused unread.
inline constexpr std::size_t _CSV_SIZE_LIMIT = 64ull * 1024 * 1024;

// The last column (XFD) and row a spreadsheet can address; a cell reference beyond them is
// refused rather than widening a row to match it.
inline constexpr int _XLSX_MAX_COLUMNS = 16384;
inline constexpr std::int64_t _XLSX_MAX_ROWS = 1048576;

// A table may hold at most this many cells (data rows times headers): a wide header row over
// many short rows would otherwise multiply into far more memory than the file takes.
inline constexpr std::size_t _TABLE_CELL_LIMIT = 2'000'000;

}  // namespace quillbrook_core::project_data
