#include "foundation/files.hpp"
#include "foundation/time.hpp"

namespace foundation::files {

std::string log_line(std::string_view text) {
    std::string line = strftime(clock::now(), "%Y-%m-%d %H:%M:%S");
    line += "  ";
    line += text;
    return line;
}

void write_log_line(const std::filesystem::path& path, std::string_view text) noexcept {
    // Logging must never break the caller: a line that cannot be written is dropped.
    try {
        append_line(path, log_line(text));
    } catch (...) {
    }
}

}  // namespace foundation::files
