#include "foundation/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/clock.hpp"
#include "foundation/json.hpp"

namespace foundation::files {

namespace fs = std::filesystem;

FileError::FileError(const std::string& message, int error_number, fs::path path)
    : std::runtime_error(message), error_number_(error_number), path_(std::move(path)) {}

namespace {

FileError error_for(std::string_view doing, const fs::path& path, int error_number) {
    std::string message = "Could not ";
    message += doing;
    message += " ";
    message += path.string();
    message += ": ";
    message += std::generic_category().message(error_number);
    message += ".";
    return FileError(message, error_number, path);
}

int open_retrying(const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The errors of link() on a file system that has no hard links.
bool no_hard_links(int error_number) {
    return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS ||
           error_number == EMLINK;
}

Stamp stamp_from(const struct stat& st) {
    Stamp stamp;
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

std::mutex g_rename_mutex;
RenameHook g_rename_hook;  // empty: ::rename

std::atomic<std::uint64_t> g_temp_counter{0};

// fsync and fdatasync calls made, for disk_syncs.
std::atomic<std::uint64_t> g_syncs{0};

int counted_fsync(int fd) {
    ++g_syncs;
    return ::fsync(fd);
}

int counted_fdatasync(int fd) {
    ++g_syncs;
    return ::fdatasync(fd);
}

int rename_once(const fs::path& from, const fs::path& to) {
    RenameHook hook;
    {
        std::lock_guard lock(g_rename_mutex);
        hook = g_rename_hook;
    }
    // Called outside the lock: a hook may wait.
    if (hook) {
        return hook(from, to);
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Best effort: the rename is done, so a folder that cannot be synced does not undo the write.
void sync_folder(const fs::path& dir) {
    const int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        counted_fsync(fd);
        ::close(fd);
    }
}

std::string host_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return "";
    }
    return buffer;
}

bool process_alive(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Eight hex digits naming this host in the temporaries it writes, so that a writer can tell
// its own host's leftovers from those of another machine writing into a shared folder.
std::string host_tag() {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : host_name()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(hash));
    return buffer;
}

// Creates the temporary "<name>.<pid>-<n>-<host tag>.tmp" exclusively. The pid and a
// process-wide counter make the name unique among our own writers; a leftover of a crashed
// process with the same pid is stepped over.
int create_temporary(const fs::path& target, fs::path& temp) {
    const std::string prefix = target.filename().string() + "." + std::to_string(::getpid()) + "-";
    const std::string suffix = "-" + host_tag() + ".tmp";
    for (int tries = 0;; ++tries) {
        temp = target;
        temp.replace_filename(prefix + std::to_string(++g_temp_counter) + suffix);
        const int fd =
            open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, permissions_for(target, 0666));
        if (fd >= 0 || errno != EEXIST || tries >= 100) {
            return fd;
        }
    }
}

// The pid in the name of one of this host's temporaries of the target, or 0.
long temporary_owner(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return 0;
    }
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size() || dash > 9) {
        return 0;
    }
    long pid = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i == dash) {
            continue;
        }
        if (middle[i] < '0' || middle[i] > '9') {
            return 0;
        }
        if (i < dash) {
            pid = pid * 10 + (middle[i] - '0');
        }
    }
    return pid;
}

// Whether the name ends as a temporary of any host does: "-<8 hex digits>.tmp".
bool any_host_suffix(std::string_view name, std::string& suffix) {
    constexpr std::size_t LENGTH = 1 + 8 + 4;
    if (name.size() < LENGTH || !name.ends_with(".tmp") || name[name.size() - LENGTH] != '-') {
        return false;
    }
    const std::string_view tag = name.substr(name.size() - LENGTH + 1, 8);
    if (tag.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return false;
    }
    suffix = std::string(name.substr(name.size() - LENGTH));
    return true;
}

// The pid in the name of one of this host's temporaries of any file whose own name begins with
// the prefix, or 0: the file's own name is all before the last "." ahead of "<pid>-<n>" and
// the suffix.
long any_temporary_owner(std::string_view name, std::string_view suffix,
                         std::string_view own_prefix) {
    if (!name.ends_with(suffix) || !name.starts_with(own_prefix)) {
        return 0;
    }
    const std::size_t dot = name.substr(0, name.size() - suffix.size()).rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot < own_prefix.size()) {
        return 0;
    }
    return temporary_owner(name, name.substr(0, dot + 1), suffix);
}

// Removes from the folder the temporaries of the named target (when the name is empty: of any
// file whose name begins with name_prefix) that writers of this host left when they were killed
// mid-write: those whose pid no longer runs; with older_than, also those of any host whose file
// is older than that many seconds (for temporaries that live a moment only, as a lock's do).
// Returns how many went. Best effort; never throws.
int sweep_dead_temporaries(const fs::path& folder, std::string_view target_name, double older_than,
                           std::string_view name_prefix = {}) {
    const std::string prefix = std::string(target_name) + ".";
    const std::string suffix = "-" + host_tag() + ".tmp";
    const auto owner = [&](std::string_view name, std::string_view tail) {
        return target_name.empty() ? any_temporary_owner(name, tail, name_prefix)
                                   : temporary_owner(name, prefix, tail);
    };
    const long self = static_cast<long>(::getpid());
    const int dir_fd =
        open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (dir_fd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    int removed = 0;
    std::string other;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = owner(entry->d_name, suffix);
        if (pid > 0 && pid != self && !process_alive(pid)) {
            removed += ::unlinkat(dir_fd, entry->d_name, 0) == 0 ? 1 : 0;
            continue;
        }
        struct stat st {};
        if (older_than > 0 && pid != self && any_host_suffix(entry->d_name, other) &&
            owner(entry->d_name, other) > 0 &&
            ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            clock::time() - static_cast<double>(st.st_mtim.tv_sec) > older_than) {
            removed += ::unlinkat(dir_fd, entry->d_name, 0) == 0 ? 1 : 0;
        }
    }
    ::closedir(dir);
    return removed;
}

// The target's temporaries left by killed writers, as sweep_dead_temporaries tells them.
void remove_dead_temporaries(const fs::path& target, double older_than = 0) {
    sweep_dead_temporaries(target.parent_path(), target.filename().string(), older_than);
}

}  // namespace

std::uint64_t disk_syncs() noexcept {
    return g_syncs.load();
}

int remove_dead_temporaries_in(const fs::path& folder, std::string_view prefix) {
    return sweep_dead_temporaries(folder, "", 0, prefix);
}

RenameHook set_rename_hook(RenameHook hook) {
    std::lock_guard lock(g_rename_mutex);
    return std::exchange(g_rename_hook, std::move(hook));
}

namespace {

// Many kernels stamp a write with a clock of a few milliseconds' grain, and a freed inode number
// soon comes back: two writes of one size within a tick could leave equal stamps, and a process
// that keys on the stamp would miss the other's change. This clock, at nanoseconds, tells every
// write of this host apart. A file system that refuses keeps the kernel's time. Only for
// written bytes: a fill of its own may give the file a time of its own (a copy keeps its source's).
void stamp_now(int fd) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, now};
        (void)::futimens(fd, times);
    }
}

// Makes the temporary beside the target and fills it; returns its name, or throws with the
// temporary gone.
fs::path write_temporary(const fs::path& target, const FillTemporary& fill, bool sync,
                         Stamp* written = nullptr) {
    fs::path temp;
    const int fd = create_temporary(target, temp);
    if (fd < 0) {
        throw error_for("write", target, errno);
    }
    int error_number = 0;
    try {
        error_number = fill(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (error_number == 0 && sync && counted_fsync(fd) != 0) {
        error_number = errno;
    }
    struct stat st {};
    if (error_number == 0 && written) {
        if (::fstat(fd, &st) == 0) {
            *written = stamp_from(st);
        } else {
            error_number = errno;
        }
    }
    if (::close(fd) != 0 && error_number == 0 && errno != EINTR) {
        error_number = errno;
    }
    if (error_number != 0) {
        ::unlink(temp.c_str());
        throw error_for("write", target, error_number);
    }
    return temp;
}

}  // namespace

Stamp replace_atomically(const fs::path& target, std::string_view bytes,
                         const ReplacePolicy& policy) {
    return replace_atomically_with(
        target,
        [bytes](int fd) {
            const int error_number = write_all(fd, bytes);
            if (error_number == 0) {
                stamp_now(fd);
            }
            return error_number;
        },
        policy);
}

Stamp replace_atomically_with(const fs::path& target, const FillTemporary& fill,
                              const ReplacePolicy& policy) {
    Stamp written;
    const fs::path temp = write_temporary(target, fill, policy.sync, &written);
    const int attempts = std::max(policy.attempts, 1);
    for (int attempt = 1;; ++attempt) {
        const int error_number = rename_once(temp, target);
        if (error_number == 0) {
            break;
        }
        const bool retried = std::find(policy.retry_on.begin(), policy.retry_on.end(),
                                       error_number) != policy.retry_on.end();
        if (!retried || attempt >= attempts) {
            ::unlink(temp.c_str());
            throw error_for("replace", target, error_number);
        }
        clock::sleep(policy.delay_seconds);
    }
    if (policy.sync) {
        sync_folder(target.parent_path());
    }
    remove_dead_temporaries(target);
    return written;  // a rename keeps the inode, size and modification time
}

bool create_atomically_with(const fs::path& target, const FillTemporary& fill,
                            const ReplacePolicy& policy) {
    const fs::path temp = write_temporary(target, fill, policy.sync);
    int error_number = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    const bool no_links = no_hard_links(error_number);
    struct stat probe {};
    if (no_links && ::lstat(target.c_str(), &probe) != 0 && errno == ENOENT) {
        // A file system without hard links: a plain rename, the target just seen absent.
        error_number = rename_once(temp, target);
        if (error_number == 0) {
            if (policy.sync) {
                sync_folder(target.parent_path());
            }
            return true;
        }
    }
    ::unlink(temp.c_str());
    if (error_number == EEXIST) {
        return false;
    }
    if (error_number != 0) {
        throw error_for("write", target, error_number);
    }
    if (policy.sync) {
        sync_folder(target.parent_path());
    }
    return true;
}

std::optional<std::string> read_with_retries(const fs::path& path, int attempts,
                                             double delay_seconds,
                                             std::optional<std::size_t> max_bytes) {
    attempts = std::max(attempts, 1);
    for (int attempt = 1;; ++attempt) {
        int error_number = 0;
        std::string bytes;
        const int fd = open_retrying(path.c_str(), O_RDONLY, 0);
        if (fd < 0) {
            error_number = errno;
        } else {
            // Room for the whole file and one byte more, so that a large document arrives in
            // one read and the next sees its end; a file that grows meanwhile still reads whole.
            struct stat st {};
            std::size_t room = 65536;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
                room = static_cast<std::size_t>(st.st_size) + 1;
            }
            // Never more than one byte past the bound: enough to tell that the file passes it.
            const std::size_t most = max_bytes ? *max_bytes + 1 : SIZE_MAX;
            bytes.reserve(std::min(room, most) + READ_SPARE_BYTES);
            bytes.resize(std::min(room, most));
            std::size_t used = 0;
            for (;;) {
                if (used == bytes.size()) {
                    if (used >= most) {
                        ::close(fd);
                        throw error_for("read", path, EFBIG);
                    }
                    bytes.resize(std::min(bytes.size() * 2, most));
                }
                const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
                if (n > 0) {
                    used += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    break;
                } else if (errno != EINTR) {
                    error_number = errno;
                    break;
                }
            }
            bytes.resize(used);
            ::close(fd);
        }
        if (error_number == 0) {
            return bytes;
        }
        if (error_number == ENOENT) {
            return std::nullopt;
        }
        if (attempt >= attempts) {
            throw error_for("read", path, error_number);
        }
        clock::sleep(delay_seconds);
    }
}

std::optional<Stamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw error_for("look at", path, errno);
    }
    return stamp_from(st);
}

void ensure_dir(const fs::path& dir) {
    if (dir.empty()) {
        return;
    }
    // The missing folders, innermost first: each is made with the permissions of its own place.
    std::vector<fs::path> missing;
    for (fs::path at = dir;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw error_for("create the folder", dir, at == dir ? EEXIST : ENOTDIR);
            }
            break;
        }
        if (errno != ENOENT) {
            throw error_for("create the folder", dir, errno);
        }
        missing.push_back(at);
        fs::path parent = at.parent_path();
        if (parent.empty() || parent == at) {
            break;
        }
        at = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another writer may make the same folder meanwhile.
        if (::mkdir(it->c_str(), permissions_for(*it, 0777)) != 0 && errno != EEXIST) {
            throw error_for("create the folder", dir, errno);
        }
    }
    struct stat st {};
    if (!missing.empty() && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        throw error_for("create the folder", dir, EEXIST);
    }
}

Appended append_line(const fs::path& path, std::string_view line, const AppendOptions& options) {
    if (options.create) {
        ensure_dir(path.parent_path());
    }
    std::string record;
    record.reserve(line.size() + 2);
    // Read too where its last byte is looked at.
    const int flags = (options.end_cut_line ? O_RDWR : O_WRONLY) | O_APPEND;
    int fd = open_retrying(path.c_str(), flags | (options.create && !options.durable ? O_CREAT : 0),
                           permissions_for(path, 0666));
    // A file made for a durable line is on the disk only once its folder names it.
    bool made = false;
    if (fd < 0 && errno == ENOENT && options.create && options.durable) {
        fd = open_retrying(path.c_str(), flags | O_CREAT | O_EXCL, permissions_for(path, 0666));
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = open_retrying(path.c_str(), flags, 0);
        }
    }
    if (fd < 0) {
        throw error_for("append to", path, errno);
    }
    int error_number = 0;
    if (options.end_cut_line) {
        struct stat st {};
        char last = '\n';
        if (::fstat(fd, &st) != 0) {
            error_number = errno;
        } else if (st.st_size > 0) {
            const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
            error_number = n == 1 ? 0 : n < 0 ? errno : EIO;
        }
        if (last != '\n') {
            record.push_back('\n');
        }
    }
    record.append(line);
    record.push_back('\n');
    if (error_number == 0) {
        error_number = write_all(fd, record);
    }
    if (error_number == 0 && options.durable && counted_fdatasync(fd) != 0) {
        error_number = errno;
    }
    Appended appended;
    if (struct stat st{}; error_number == 0) {
        if (::fstat(fd, &st) != 0) {
            error_number = errno;
        } else {
            appended = {.device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .before = st.st_size - static_cast<std::int64_t>(record.size()),
                        .after = st.st_size};
        }
    }
    ::close(fd);
    if (error_number != 0) {
        throw error_for("append to", path, error_number);
    }
    if (made) {
        sync_folder(path.parent_path());
    }
    return appended;
}

// --- lock files ---
//
// A lock is a file created with O_CREAT|O_EXCL. Breaking an abandoned one is where races hide:
// two waiters may judge the same abandoned file, the first removes it and a third process
// creates a fresh lock, and the second must not then remove that fresh lock. So every removal
// of the lock path, by a breaker or by a holder releasing, follows one rule:
//
//   open the file at the path, take flock(LOCK_EX) on that open file, check that the path still
//   names the same inode (and, for a breaker, that this inode is the abandoned one), unlink,
//   close.
//
// While one process holds the flock on inode I and has seen the path name I, the path cannot
// change before its unlink: taking I off the path needs that same flock, and nobody can create
// a new file there while I is on it (rename is never used on lock paths). A fresh lock cannot
// inherit I's number either, since the remover's open file keeps I alive. So a removal only
// ever takes away the inode it checked.
//
// Our holders make the lock whole before it takes the lock's name: a temporary beside it,
// flocked and holding the owner marker (pid, host, boot id), hard-linked to the name, and the
// flock kept until the lock is removed. A lock of ours is therefore never seen empty, and a
// waiter that finds our marker and can take the flock knows that the holder's open file is
// gone, that is, the holder ended without releasing: the lock is broken at once. On the
// same host and boot a pid that no longer runs says the same where the file system has no
// flock. A holder known to be alive is never broken, however long it holds. A lock file without
// our marker (an outside program that follows the bare protocol, or one of ours from another
// host or boot, whose processes cannot be seen from here) keeps the age rule. Where the file
// system has no flock the inode check still runs, leaving only the short window between the
// check and the unlink. Where it has no hard links, the lock is created empty under its name
// and given its marker once flocked, as the bare protocol does.

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

double mtime_seconds(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

enum class Flock { taken, busy, unsupported };

Flock flock_exclusive(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            return Flock::taken;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? Flock::busy : Flock::unsupported;
        }
    }
}

// The kernel's id of this boot; empty where it cannot be read.
const std::string& boot_id() {
    static const std::string id = [] {
        std::string text;
        const int fd = open_retrying("/proc/sys/kernel/random/boot_id", O_RDONLY, 0);
        if (fd >= 0) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.assign(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }();
    return id;
}

// Who holds a lock, as its marker says.
struct LockOwner {
    long pid = 0;
    std::string host;
    std::string boot;
    bool flock = false;  // whether the holder took the flock before writing the marker
};

std::string owner_marker(bool flocked) {
    Json marker = Json::object();
    marker["pid"] = static_cast<std::int64_t>(::getpid());
    marker["time"] = clock::time();
    marker["host"] = host_name();
    marker["boot"] = boot_id();
    marker["flock"] = flocked;
    return write_json(marker) + "\n";
}

// The marker in the open lock file; nullopt for anything else (an empty file, an older or
// outside program's content, a marker still being written).
std::optional<LockOwner> read_owner(int fd) {
    char buffer[1024];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) {
        return std::nullopt;
    }
    try {
        const Json marker = parse_json(std::string_view(buffer, static_cast<std::size_t>(n)));
        const Json* pid = foundation::find(marker, "pid");
        const Json* host = foundation::find(marker, "host");
        const Json* boot = foundation::find(marker, "boot");
        const Json* flocked = foundation::find(marker, "flock");
        if (!pid || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0 || !host ||
            !host->is_string() || !boot || !boot->is_string() || !flocked ||
            !flocked->is_boolean()) {
            return std::nullopt;
        }
        return LockOwner{static_cast<long>(pid->get<std::int64_t>()), host->get<std::string>(),
                         boot->get<std::string>(), flocked->get<bool>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

LockFile::LockFile(fs::path lock_path, LockPolicy policy)
    : path_(std::move(lock_path)), policy_(policy) {}

LockFile::~LockFile() {
    release();
}

bool LockFile::try_create() {
    // The lock is made whole beside its name and then linked to it: a temporary that holds our
    // flock and our complete marker. A kill at any step leaves either no lock or one that says
    // who held it; the flock is taken before the link, so no waiter ever finds our marker on a
    // file whose flock is free while we live.
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) {
        return false;  // taken: not worth a temporary (the link alone decides)
    }
    fs::path temp;
    const int fd = create_temporary(path_, temp);
    if (fd < 0) {
        throw error_for("create the lock file", path_, errno);
    }
    // Nobody else knows the temporary yet: the flock is free.
    const bool flocked = flock_exclusive(fd, /*wait=*/false) == Flock::taken;
    int error_number = write_all(fd, owner_marker(flocked));
    struct stat made {};
    if (error_number == 0 && ::fstat(fd, &made) != 0) {
        error_number = errno;
    }
    if (error_number == 0 && ::link(temp.c_str(), path_.c_str()) != 0) {
        error_number = errno;
    }
    ::unlink(temp.c_str());
    if (error_number != 0) {
        ::close(fd);
        if (error_number == EEXIST) {
            return false;
        }
        if (no_hard_links(error_number)) {
            return create_in_place();
        }
        throw error_for("create the lock file", path_, error_number);
    }
    fd_ = fd;
    inode_ = static_cast<std::uint64_t>(made.st_ino);
    device_ = static_cast<std::uint64_t>(made.st_dev);
    return true;
}

// Where the file system has no hard links: the lock is created empty under its name, flocked,
// and only then given its marker, so a kill in between leaves a lock that keeps the age rule.
bool LockFile::create_in_place() {
    const int fd =
        open_retrying(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, permissions_for(path_, 0666));
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw error_for("create the lock file", path_, errno);
    }
    // Waits only for a waiter that is looking at the fresh file; it lets go at once.
    const bool flocked = flock_exclusive(fd, /*wait=*/true) == Flock::taken;
    struct stat opened {};
    struct stat current {};
    if (::fstat(fd, &opened) != 0) {
        const int error_number = errno;
        ::close(fd);
        throw error_for("create the lock file", path_, error_number);
    }
    if (::stat(path_.c_str(), &current) != 0 || !same_file(opened, current)) {
        ::close(fd);  // taken away as abandoned before we held it: try again
        return false;
    }
    // Written only now that the flock is held: a marker always means a held flock.
    write_all(fd, owner_marker(flocked));
    fd_ = fd;
    inode_ = static_cast<std::uint64_t>(opened.st_ino);
    device_ = static_cast<std::uint64_t>(opened.st_dev);
    return true;
}

namespace {

// Whether the lock file open at fd (of that stat, flock as got) was left by a holder that is
// gone, or, without a marker of ours on this host and boot, is older than the stale age.
bool abandoned(int fd, const struct stat& opened, bool flock_taken, double stale_seconds) {
    if (const std::optional<LockOwner> owner = read_owner(fd)) {
        if (!owner->boot.empty() && owner->boot == boot_id() && owner->host == host_name()) {
            return (flock_taken && owner->flock) || !process_alive(owner->pid);
        }
    }
    return stale_seconds > 0 && clock::time() - mtime_seconds(opened) > stale_seconds;
}

}  // namespace

// True when the path is free to try again at once: the abandoned lock was removed here, or the
// lock vanished meanwhile.
bool LockFile::break_if_abandoned() {
    const int fd = open_retrying(path_.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return errno == ENOENT;
    }
    bool removed = false;
    const Flock flocked = flock_exclusive(fd, /*wait=*/false);
    struct stat opened {};
    struct stat current {};
    // Judged on the inode actually opened and locked: it may be a fresh lock by now.
    if (flocked != Flock::busy && ::fstat(fd, &opened) == 0 &&
        abandoned(fd, opened, flocked == Flock::taken, policy_.stale_seconds) &&
        ::stat(path_.c_str(), &current) == 0 && same_file(opened, current)) {
        removed = ::unlink(path_.c_str()) == 0;
    }
    ::close(fd);  // drops the flock
    return removed;
}

bool LockFile::acquire() {
    if (held()) {
        return true;
    }
    const double poll = std::max(policy_.poll_seconds, 0.001);
    const double deadline = clock::monotonic() + std::max(policy_.wait_seconds, 0.0);
    int immediate_retries = 0;
    for (;;) {
        if (try_create()) {
            // A holder killed between its temporary and the link left the temporary behind.
            remove_dead_temporaries(path_, policy_.stale_seconds);
            return true;
        }
        // Bounded, so that locks that keep vanishing and reappearing cannot spin us forever.
        if (break_if_abandoned() && ++immediate_retries <= 100) {
            continue;
        }
        const double now = clock::monotonic();
        if (now >= deadline) {
            return false;
        }
        clock::sleep(std::min(poll, deadline - now));
    }
}

void LockFile::release() noexcept {
    if (fd_ < 0) {
        return;
    }
    flock_exclusive(fd_, /*wait=*/true);  // held already, unless the file system has no flock
    struct stat current {};
    if (::stat(path_.c_str(), &current) == 0 &&
        static_cast<std::uint64_t>(current.st_ino) == inode_ &&
        static_cast<std::uint64_t>(current.st_dev) == device_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

bool LockFile::run_while_held(const std::function<void()>& action) {
    if (fd_ < 0) {
        return false;
    }
    // The holder's flock stays held throughout, so none of our waiters judges it gone.
    struct stat current {};
    if (::stat(path_.c_str(), &current) != 0 ||
        static_cast<std::uint64_t>(current.st_ino) != inode_ ||
        static_cast<std::uint64_t>(current.st_dev) != device_) {
        return false;
    }
    action();
    return true;
}

ScopedLock::ScopedLock(LockFile& lock)
    : lock_(lock), owns_(!lock.held()), held_(lock.held() || lock.acquire()) {
    owns_ = owns_ && held_;
}

ScopedLock::~ScopedLock() {
    if (owns_) {
        lock_.release();
    }
}

}  // namespace foundation::files
