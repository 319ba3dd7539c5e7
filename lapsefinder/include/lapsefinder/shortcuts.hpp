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

}  // namespace lapsefinder
