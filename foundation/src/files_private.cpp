// The private folders: which paths are this user's alone, and the permissions made there.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "foundation/files.hpp"

namespace foundation::files {

namespace fs = std::filesystem;

namespace {

std::mutex g_private_mutex;
std::vector<fs::path> g_private_folders;  // absolute, normal, without a trailing separator

// The path made absolute and normal, without a trailing separator; empty when the working
// folder cannot be found for a relative one.
fs::path comparable(const fs::path& path) {
    std::error_code error;
    fs::path whole = path.is_absolute() ? path : fs::absolute(path, error);
    if (error) {
        return {};
    }
    whole = whole.lexically_normal();
    if (!whole.has_filename() && whole.has_relative_path()) {
        whole = whole.parent_path();
    }
    return whole;
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return true;
}

}  // namespace

void set_private_folders(std::vector<fs::path> folders) {
    std::vector<fs::path> kept;
    for (const fs::path& folder : folders) {
        if (fs::path whole = comparable(folder); !whole.empty()) {
            kept.push_back(std::move(whole));
        }
    }
    std::lock_guard lock(g_private_mutex);
    g_private_folders = std::move(kept);
}

bool in_private_folder(const fs::path& path) {
    const fs::path whole = comparable(path);
    if (whole.empty()) {
        return false;
    }
    std::lock_guard lock(g_private_mutex);
    for (const fs::path& folder : g_private_folders) {
        if (inside(whole, folder)) {
            return true;
        }
    }
    return false;
}

unsigned permissions_for(const fs::path& path, unsigned mode) {
    return in_private_folder(path) ? mode & 0700u : mode & 07777u;
}

bool keep_folder_private(const fs::path& folder) noexcept {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    if ((st.st_mode & 077) == 0) {
        return true;
    }
    return ::chmod(folder.c_str(), st.st_mode & 07700) == 0;
}

}  // namespace foundation::files
