// What every picture of the program shares: the image library's start-up and its failures, and
// the Lanczos 3 weights of a resampling worked out in integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbrook_core::pictures {

// Starts libvips once per process, without its loadable modules (no picture here needs them),
// without its operation cache and with one worker thread. Throws std::runtime_error when the
// library cannot start. Safe from any thread.
void start_image_library();

// Throws std::runtime_error "<step>: <the library's reason>" for the library failure just met,
// and clears the library's error text.
[[noreturn]] void image_library_failure(const char* step);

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
