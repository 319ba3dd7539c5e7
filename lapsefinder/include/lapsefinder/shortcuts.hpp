// The target of a Windows shortcut: a bounded reader of the shell link binary format that takes
// the few fields naming the target's local or network path, for any bytes, never failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lapsefinder {

// Bytes of a shortcut that are looked at; the rest is never read.
inline constexpr std::size_t MAX_LINK_BYTES = 65536;

// The target path of the shortcut file, or "" when it cannot be read, is no shell link or
// names no target. Never throws.
std::string lnk_target(const std::filesystem::path& path);

// The same, from the shortcut's bytes (only the first MAX_LINK_BYTES count).
std::string _lnk_target_of(std::string_view data);

// The unsigned 32-bit little-endian integer at `at`; 0 when it would reach past the end.
std::uint32_t _u32(std::string_view data, std::size_t at);

// The zero-terminated string at `at` (none when at is 0 or past the end): UTF-16LE two-byte
// units when wide, else bytes of the active ANSI code page; what does not decode is U+FFFD. An
// unterminated string runs to the end of the data.
std::string _cstr(std::string_view data, std::size_t at, bool wide);

}  // namespace lapsefinder
