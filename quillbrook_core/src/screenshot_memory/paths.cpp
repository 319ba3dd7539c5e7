// The application name, the per-user folders and the one-time copy of older data folders.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "foundation/text.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

namespace fs = std::filesystem;
using foundation::files::FileError;

namespace {

std::string g_app_name;
fs::path g_config_root;
fs::path g_data_root;
fs::path g_prefs_path;
fs::path g_ms_token_path;
fs::path g_google_token_path;
fs::path g_google_client_config_path;
fs::path g_projects_csv_path;
fs::path g_projects_store_path;
fs::path g_private_projects_path;
fs::path g_screenshot_root;
fs::path g_state_root;
fs::path g_log_root;
fs::path g_legacy_app_root;
fs::path g_legacy_wexmoor_root;
std::vector<fs::path> g_legacy_roots;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path home_folder() {
    if (const std::string home = env("HOME"); !home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

FileError file_error(const std::string& doing, const fs::path& path, int error_number) {
    return FileError("Could not " + doing + " " + path.string() + ": " +
                         std::generic_category().message(error_number) + ".",
                     error_number, path);
}

// Whether the path names something, links followed (a dangling link names nothing).
bool exists_following(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An XDG base folder: the variable's value when it is an absolute path (a relative one is
// ignored, as the base directory rules say), else the fallback under the home folder.
fs::path xdg_folder(const char* variable, const fs::path& fallback) {
    const std::string value = env(variable);
    return !value.empty() && fs::path(value).is_absolute() ? fs::path(value) : fallback;
}

// The roaming or local profile folder: the variable's value; where it is unset or empty, the XDG
// base folder. Earlier versions fell back to a Windows-style folder under the home folder
// instead: while only that one holds the application's folder, it stays in use, so that no data
// is left behind, nor moved under a program that may still be running from it.
fs::path profile_folder(const char* variable, const fs::path& xdg, const fs::path& earlier,
                        const std::string& app_name) {
    if (const std::string value = env(variable); !value.empty()) {
        return value;
    }
    struct stat st {};
    const bool xdg_taken = ::lstat((xdg / app_name).c_str(), &st) == 0 || errno != ENOENT;
    if (!xdg_taken && ::stat((earlier / app_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return earlier;
    }
    return xdg;
}

void make_dirs(const fs::path& dir) {
    foundation::files::ensure_dir(dir);
}

void close_quietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The folders being copied, outermost first, by device and inode: a link back to one of them
// would copy the tree into itself without end.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

void copy_tree(const fs::path& src, const fs::path& dst, std::vector<std::string>& problems,
               Ancestors& ancestors);

void note_problem(std::vector<std::string>& problems, const std::exception& e) {
    problems.emplace_back(e.what());
}

// What a path names, links followed, judged before anything opens it: opening a named pipe
// waits for a writer that never comes, and a device may act on being opened.
struct stat regular_file_or_folder(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw file_error("copy", path, errno);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw FileError("Could not copy " + path.string() + ": it is not a regular file or folder.",
                        EINVAL, path);
    }
    return st;
}

// Copies the entries of src into the new folder dst, then gives dst the stamps of src.
void copy_tree_into(const fs::path& src, const fs::path& dst, const std::vector<fs::path>& entries,
                    std::vector<std::string>& problems, Ancestors& ancestors) {
    if (::mkdir(dst.c_str(), foundation::files::permissions_for(dst, 0777)) != 0) {
        throw file_error("create the folder", dst, errno);
    }
    for (const fs::path& entry : entries) {
        const fs::path target = dst / entry.filename();
        try {
            const struct stat st = regular_file_or_folder(entry);
            if (S_ISDIR(st.st_mode)) {
                const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
                if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                    throw FileError("Could not copy " + entry.string() +
                                        ": it leads back into the folder being copied.",
                                    ELOOP, entry);
                }
                copy_tree(entry, target, problems, ancestors);
            } else {
                detail::copy_file_with_stamps(entry, target, false);
            }
        } catch (const std::exception& e) {
            note_problem(problems, e);
        }
    }
    try {
        detail::copy_stamps(src, dst);
    } catch (const std::exception& e) {
        note_problem(problems, e);
    }
}

// The folder's device and inode, links followed.
std::pair<dev_t, ino_t> folder_id(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw file_error("list the folder", dir, errno);
    }
    return {st.st_dev, st.st_ino};
}

std::vector<fs::path> list_folder(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        throw file_error("list the folder", dir, errno);
    }
    std::vector<fs::path> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            entries.push_back(dir / std::string(name));
        }
        errno = 0;
    }
    const int error_number = errno;
    ::closedir(handle);
    if (error_number != 0) {
        throw file_error("list the folder", dir, error_number);
    }
    return entries;
}

void copy_tree(const fs::path& src, const fs::path& dst, std::vector<std::string>& problems,
               Ancestors& ancestors) {
    // The source is listed before the target is made, so a source that is no folder leaves
    // nothing behind.
    const std::vector<fs::path> entries = list_folder(src);
    ancestors.push_back(folder_id(src));
    copy_tree_into(src, dst, entries, problems, ancestors);
    ancestors.pop_back();
}

}  // namespace

const std::string& APP_NAME = g_app_name;
const fs::path& CONFIG_ROOT = g_config_root;
const fs::path& DATA_ROOT = g_data_root;
const fs::path& APP_ROOT = g_data_root;
const fs::path& PREFS_PATH = g_prefs_path;
const fs::path& MS_TOKEN_PATH = g_ms_token_path;
const fs::path& GOOGLE_TOKEN_PATH = g_google_token_path;
const fs::path& GOOGLE_CLIENT_CONFIG_PATH = g_google_client_config_path;
const fs::path& PROJECTS_CSV_PATH = g_projects_csv_path;
const fs::path& PROJECTS_STORE_PATH = g_projects_store_path;
const fs::path& PRIVATE_PROJECTS_PATH = g_private_projects_path;
const fs::path& SCREENSHOT_ROOT = g_screenshot_root;
const fs::path& STATE_ROOT = g_state_root;
const fs::path& LOG_ROOT = g_log_root;
const fs::path& LEGACY_APP_ROOT = g_legacy_app_root;
const fs::path& LEGACY_WEXMOOR_ROOT = g_legacy_wexmoor_root;
const std::vector<fs::path>& LEGACY_ROOTS = g_legacy_roots;

CopyTreeError::CopyTreeError(std::vector<std::string> problems)
    : std::runtime_error([&] {
          std::string message = "Some files could not be copied:";
          for (const std::string& problem : problems) {
              message += " " + problem;
          }
          return message;
      }()),
      problems_(std::move(problems)) {}

void _fix_constants() {
    std::string name = env("QUILLBROOK_APP_NAME");
    if (name.empty()) {
        name = DEFAULT_APP_NAME;
    }
    name = foundation::text::strip(name);
    if (name.empty()) {
        name = DEFAULT_APP_NAME;
    }
    g_app_name = name;

    const fs::path home = home_folder();
    g_legacy_app_root = home / g_app_name;
    g_legacy_wexmoor_root = home / "Wexmoor_TimeTracker";
    g_legacy_roots = {g_legacy_app_root, g_legacy_wexmoor_root};

    g_config_root = profile_folder("APPDATA", xdg_folder("XDG_CONFIG_HOME", home / ".config"),
                                   home / "AppData" / "Roaming", g_app_name) /
                    g_app_name;
    g_data_root =
        profile_folder("LOCALAPPDATA", xdg_folder("XDG_DATA_HOME", home / ".local" / "share"),
                       home / "AppData" / "Local", g_app_name) /
        g_app_name;
    // Whatever the application makes in its own folders is the user's alone.
    foundation::files::set_private_folders({g_config_root, g_data_root});

    g_prefs_path = g_config_root / "prefs.json";
    g_ms_token_path = g_config_root / "ms_token.json";
    g_google_token_path = g_config_root / "google_token.json";
    g_google_client_config_path = g_config_root / "google_oauth_client.json";
    g_projects_csv_path = g_data_root / "projects.csv";
    g_projects_store_path = g_data_root / "projects.json";
    g_private_projects_path = g_data_root / "private_projects.json";
    g_screenshot_root = g_data_root / "screenshots";
    g_state_root = g_data_root / "state";
    g_log_root = g_data_root / "logs";
}

std::vector<fs::path> _legacy_paths(const std::string& name) {
    std::vector<fs::path> paths;
    for (const fs::path& root : LEGACY_ROOTS) {
        paths.push_back(root / name);
    }
    return paths;
}

namespace {

// The first source that exists, when dst is still free; nullopt when there is nothing to copy.
std::optional<fs::path> source_to_copy(const std::vector<fs::path>& sources, const fs::path& dst) {
    if (detail::anything_at(dst)) {
        return std::nullopt;
    }
    for (const fs::path& src : sources) {
        if (exists_following(src)) {
            return src;
        }
    }
    return std::nullopt;
}

}  // namespace

void _copy_first_existing_file_if_missing(const std::vector<fs::path>& sources,
                                          const fs::path& dst) {
    if (const std::optional<fs::path> src = source_to_copy(sources, dst)) {
        make_dirs(dst.parent_path());
        detail::copy_file_with_stamps(*src, dst, false);
    }
}

void _copy_first_existing_dir_if_missing(const std::vector<fs::path>& sources,
                                         const fs::path& dst) {
    const std::optional<fs::path> src = source_to_copy(sources, dst);
    if (!src) {
        return;
    }
    const std::vector<fs::path> entries = list_folder(*src);
    make_dirs(dst.parent_path());
    std::vector<std::string> problems;
    Ancestors ancestors{folder_id(*src)};
    copy_tree_into(*src, dst, entries, problems, ancestors);
    if (!problems.empty()) {
        throw CopyTreeError(std::move(problems));
    }
}

void migrate_legacy_app_data() {
    try {
        make_dirs(CONFIG_ROOT);
        make_dirs(DATA_ROOT);
        _copy_first_existing_file_if_missing(_legacy_paths("prefs.json"), PREFS_PATH);
        _copy_first_existing_file_if_missing(_legacy_paths("projects.csv"), PROJECTS_CSV_PATH);
        _copy_first_existing_file_if_missing(_legacy_paths("google_oauth_client.json"),
                                             GOOGLE_CLIENT_CONFIG_PATH);
        _copy_first_existing_dir_if_missing(_legacy_paths("logs"), LOG_ROOT);
        _copy_first_existing_dir_if_missing(_legacy_paths("screenshots"), SCREENSHOT_ROOT);
        _copy_first_existing_dir_if_missing(_legacy_paths("state"), STATE_ROOT);
    } catch (const std::exception&) {
        // The remaining items are tried again at the next start.
    }
}

namespace detail {

bool anything_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    throw file_error("examine", path, errno);
}

void copy_stamps(const fs::path& src, const fs::path& dst) {
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) {
        throw file_error("examine", src, errno);
    }
    // The read-only attribute comes along; in the user's own folders nothing opens to others.
    if (::chmod(dst.c_str(), foundation::files::permissions_for(dst, st.st_mode & 07777)) != 0) {
        throw file_error("set the permissions of", dst, errno);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) {
        throw file_error("set the times of", dst, errno);
    }
}

void copy_file_with_stamps(const fs::path& src, const fs::path& dst, bool replace) {
    if (S_ISDIR(regular_file_or_folder(src).st_mode)) {
        throw file_error("copy", src, EISDIR);
    }
    // Not blocking, should the file have turned into a named pipe since.
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        throw file_error("read", src, errno);
    }
    struct stat st {};
    int stat_error = 0;
    if (::fstat(in, &st) != 0) {
        stat_error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        stat_error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (stat_error != 0) {
        close_quietly(in);
        throw file_error("copy", src, stat_error);
    }

    // The copy is made beside the target and put in place whole, so a reader never sees a
    // half-copied file.
    const auto fill = [&](int out) -> int {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw file_error("read", src, errno);
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return errno;
                }
                done += w;
            }
        }
        if (::fchmod(out, foundation::files::permissions_for(dst, st.st_mode & 07777)) != 0) {
            throw file_error("set the permissions of", dst, errno);
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) {
            throw file_error("set the times of", dst, errno);
        }
        return 0;
    };
    try {
        if (replace) {
            foundation::files::replace_atomically_with(dst, fill);
        } else {
            // A target that appeared meanwhile (another process copying the same item) is kept.
            foundation::files::create_atomically_with(dst, fill);
        }
    } catch (...) {
        close_quietly(in);
        throw;
    }
    close_quietly(in);
}

}  // namespace detail

}  // namespace quillbrook_core::screenshot_memory
