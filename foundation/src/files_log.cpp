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

std::filesystem::path aside_path(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const std::string base =
        "unreadable-" + file.stem().string() + "-" + strftime(clock::now(), "%H%M%S");
    const std::string extension = file.extension().string();
    fs::path candidate = file.parent_path() / (base + extension);
    for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n) {
        candidate = file.parent_path() / (base + "-" + std::to_string(n) + extension);
    }
    return candidate;
}

}  // namespace foundation::files
