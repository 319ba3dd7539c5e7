// What the files module shows its own tests and nobody else.
#pragma once

#include <cstddef>

namespace foundation::files::internal {

// How many paths the PathLock table holds now.
std::size_t path_locks_in_table();

}  // namespace foundation::files::internal
