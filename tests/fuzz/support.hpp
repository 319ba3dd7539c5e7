// What every fuzz program shares: a fresh temporary root for the data folders, set up before
// the core library starts, a clock that never really sleeps (so that a reader's retries cost
// nothing), and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/time.hpp"

namespace qb_fuzz {

// Makes the temporary root (under TMPDIR), points APPDATA, LOCALAPPDATA, HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, QUILLBROOK_APP_NAME and TZ at it, installs a fake clock and runs
// quillbrook_core::init(). The root is removed when the program exits normally. Call once, from
// LLVMFuzzerInitialize.
void start();

// The temporary root made by start().
const std::filesystem::path& root();

// A folder of the root for the target's own files, made on first use.
const std::filesystem::path& scratch();

// Writes the bytes whole, making the parent folders; aborts when that fails, as a fuzz run on
// a file that is not there would test nothing.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file or folder, ignoring failures.
void remove_all(const std::filesystem::path& path);

// With QB_FUZZ_VERBOSE set, prints why a reader refused an input (to see how deep a seed goes).
void refused(const std::exception& error);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qb_fuzz

namespace qb_fuzz {

// The fake clock's today (2024-03-15), the day the programs put their documents on.
foundation::Date today();

// Makes a small project list the user's (2107 and 3001 active, 1999 inactive) and sets the
// preferences an ordinary working day has (the firm's activities, saving by the AI assistant
// allowed), so that the readers that resolve projects and activities find some.
void use_projects();

}  // namespace qb_fuzz
