// What every picture of the program shares: the picture library opened on first use, and the
// Lanczos 3 weights of a resampling worked out in integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbrook_core::pictures {

// The units' code over libvips and the JPEG library is built into libraries of its own
// (PICTURE_LIBRARY and the tool server's), which no program links at start: a process that
// draws no picture maps no image library (libvips alone brings some fifty shared libraries
// and 9 MB resident). Each is opened here on its first use.
inline constexpr const char* PICTURE_LIBRARY = "libquillbrook_pictures.so";

// Opens the picture library `file_name`, which lies beside this library, once per process, and
// returns the address of its function `entry`. Throws std::runtime_error when it cannot be
// opened or has no such function. Safe from any thread.
void* picture_library_entry(const char* file_name, const char* entry);

// The input values that make one output value, and their weights.
struct Taps {
    std::size_t first = 0;
    std::vector<std::int64_t> weights;
};

// Lanczos 3 weights taking a side of `from` values to `to` values (either way), centre to
// centre, stretched over the input when it shrinks. Each output's weights are in fixed point
// with `bits` fractional bits and sum to exactly 1 << bits, so a flat side stays flat.
// Both sizes must be positive.
std::vector<Taps> lanczos_taps(std::size_t from, std::size_t to, int bits);

}  // namespace quillbrook_core::pictures
