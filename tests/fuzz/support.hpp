// What every fuzz program shares: a fresh temporary root for the data folders, set up before
// the core library starts, a clock that never really sleeps (so that a reader's retries cost
// nothing), the day the documents are put on, and small file helpers. The support defines
// LLVMFuzzerInitialize: it calls start(), then the program's own prepare().
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace qb_fuzz {

// Makes the temporary root (under TMPDIR), points APPDATA, LOCALAPPDATA, HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, QUILLBROOK_APP_NAME and TZ at it, installs a fake clock and runs
// quillbrook_core::init(). The root is removed when the program exits normally.
void start();

// Defined by each fuzz program: what it sets up once, after start().
void prepare();

// A folder of the root for the program's own files, made on first use.
const std::filesystem::path& scratch();

// Writes the bytes whole, making the parent folders, with a modification time later than any
// write before; aborts when that fails, as a fuzz run on a file that is not there tests nothing.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file or folder, ignoring failures.
void remove_all(const std::filesystem::path& path);

// The fake clock's today (2024-03-15), the day the programs put their documents on.
foundation::Date today();
// Today at the hour and minute.
foundation::LocalDateTime at(int hour, int minute);
// Today's entries file.
std::filesystem::path entries_file();

// Makes a small project list the user's (2107 and 3001 active, 1999 inactive) and sets the
// preferences an ordinary working day has (the firm's activities, saving by the AI assistant
// allowed), so that the readers that resolve projects and activities find some.
void use_projects();

// The text members "id" of the objects in the document's list under key, in order.
std::vector<std::string> ids_in(const foundation::Json& doc, const char* key);

// With QB_FUZZ_VERBOSE set, prints why a reader refused an input (to see how deep a seed goes).
void refused(const std::exception& error);

namespace detail {
template <class Call>
void run_tolerating(Call& call) {
    call();
}
template <class Error, class... More, class Call>
void run_tolerating(Call& call) {
    try {
        detail::run_tolerating<More...>(call);
    } catch (const Error& error) {
        refused(error);
    }
}
}  // namespace detail

// Runs the call; the listed errors are a reader's documented refusals of a bad input, and any
// other exception ends the run as the fault it is.
template <class... Errors, class Call>
void tolerated(Call&& call) {
    detail::run_tolerating<Errors...>(call);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qb_fuzz
