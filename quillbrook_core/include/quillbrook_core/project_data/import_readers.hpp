// The project list import's table readers: the errors they raise for a file that cannot be
// read. The readers themselves, what reading a workbook held in memory and the bounds that keep
// a hostile workbook or CSV file from exhausting memory are the unit's own
// (src/project_data/internal.hpp).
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

}  // namespace quillbrook_core::project_data
