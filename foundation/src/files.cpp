#include "foundation/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/clock.hpp"

namespace foundation::files {

namespace fs = std::filesystem;

FileError::FileError(const std::string& message, int error_number, fs::path path)
    : std::runtime_error(message), error_number_(error_number), path_(std::move(path)) {}

bool FileError::permission_refused() const noexcept {
    return error_number_ == EACCES || error_number_ == EPERM;
}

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
        ::fsync(fd);
        ::close(fd);
    }
}

// Creates the temporary exclusively. The pid and a process-wide counter make the name unique
// among our own writers; a leftover of a crashed process with the same pid is stepped over.
int create_temporary(const fs::path& target, fs::path& temp) {
    const std::string prefix = target.filename().string() + "." + std::to_string(::getpid()) + "-";
    for (int tries = 0;; ++tries) {
        temp = target;
        temp.replace_filename(prefix + std::to_string(++g_temp_counter) + ".tmp");
        const int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST || tries >= 100) {
            return fd;
        }
    }
}

}  // namespace

RenameHook set_rename_hook(RenameHook hook) {
    std::lock_guard lock(g_rename_mutex);
    return std::exchange(g_rename_hook, std::move(hook));
}

namespace {

// Makes the temporary beside the target and fills it; returns its name, or throws with the
// temporary gone.
fs::path write_temporary(const fs::path& target, const FillTemporary& fill, bool sync) {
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
    if (error_number == 0 && sync && ::fsync(fd) != 0) {
        error_number = errno;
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

void replace_atomically(const fs::path& target, std::string_view bytes,
                        const ReplacePolicy& policy) {
    replace_atomically_with(
        target, [bytes](int fd) { return write_all(fd, bytes); }, policy);
}

void replace_atomically_with(const fs::path& target, const FillTemporary& fill,
                             const ReplacePolicy& policy) {
    const fs::path temp = write_temporary(target, fill, policy.sync);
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
}

bool create_atomically_with(const fs::path& target, const FillTemporary& fill,
                            const ReplacePolicy& policy) {
    const fs::path temp = write_temporary(target, fill, policy.sync);
    int error_number = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    const bool no_links = error_number == EPERM || error_number == EOPNOTSUPP ||
                          error_number == ENOSYS || error_number == EMLINK;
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
                                             double delay_seconds) {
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
            bytes.resize(room);
            std::size_t used = 0;
            for (;;) {
                if (used == bytes.size()) {
                    bytes.resize(bytes.size() * 2);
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
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw error_for("create the folder", dir, error.value());
    }
}

void append_line(const fs::path& path, std::string_view line) {
    ensure_dir(path.parent_path());
    std::string record;
    record.reserve(line.size() + 1);
    record.append(line);
    record.push_back('\n');
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) {
        throw error_for("append to", path, errno);
    }
    const int error_number = write_all(fd, record);
    ::close(fd);
    if (error_number != 0) {
        throw error_for("append to", path, error_number);
    }
}

// --- lock files ---
//
// A lock is a file created with O_CREAT|O_EXCL. Breaking a stale one is where races hide: two
// waiters may judge the same abandoned file stale, the first removes it and a third process
// creates a fresh lock, and the second must not then remove that fresh lock. So every removal
// of the lock path, by a breaker or by a holder releasing, follows one rule:
//
//   open the file at the path, take flock(LOCK_EX) on that open file, check that the path still
//   names the same inode (and, for a breaker, that this inode is the stale one), unlink, close.
//
// While one process holds the flock on inode I and has seen the path name I, the path cannot
// change before its unlink: taking I off the path needs that same flock, and nobody can create
// a new file there while I is on it (rename is never used on lock paths). A fresh lock cannot
// inherit I's number either, since the remover's open file keeps I alive. So a removal only
// ever takes away the inode it checked: a breaker removes only the file it judged stale, and a
// holder only its own. Holders do not keep the flock while holding, so a lock left by a process
// that still runs but has held it past the stale age is broken, as the age says it should be.
// Where the file system has no flock the check still runs, leaving only the short window
// between the check and the unlink.

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

double mtime_seconds(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// False only when another process holds the flock; a file system without flock counts as
// taken (see above).
bool flock_exclusive(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return errno != EWOULDBLOCK;
        }
    }
}

std::string lock_content() {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "{\"pid\": %ld, \"time\": %.3f}\n",
                  static_cast<long>(::getpid()), clock::time());
    return buffer;
}

}  // namespace

LockFile::LockFile(fs::path lock_path, LockPolicy policy)
    : path_(std::move(lock_path)), policy_(policy) {}

LockFile::~LockFile() {
    release();
}

bool LockFile::try_create() {
    const int fd = open_retrying(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw error_for("create the lock file", path_, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error_number = errno;
        ::unlink(path_.c_str());
        ::close(fd);
        throw error_for("create the lock file", path_, error_number);
    }
    // For whoever looks at a lock left behind; the file's existence alone is the lock.
    write_all(fd, lock_content());
    fd_ = fd;
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    return true;
}

// True when the path is free to try again at once: the stale lock was removed here, or the
// lock vanished meanwhile.
bool LockFile::break_if_stale() {
    if (policy_.stale_seconds <= 0) {
        return false;
    }
    struct stat seen {};
    if (::stat(path_.c_str(), &seen) != 0) {
        return errno == ENOENT;
    }
    if (clock::time() - mtime_seconds(seen) <= policy_.stale_seconds) {
        return false;
    }
    const int fd = open_retrying(path_.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return errno == ENOENT;
    }
    bool removed = false;
    struct stat opened {};
    struct stat current {};
    // Judged again on the inode actually opened and locked: it may be a fresh lock by now.
    if (flock_exclusive(fd, /*wait=*/false) && ::fstat(fd, &opened) == 0 &&
        clock::time() - mtime_seconds(opened) > policy_.stale_seconds &&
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
            return true;
        }
        // Bounded, so that locks that keep vanishing and reappearing cannot spin us forever.
        if (break_if_stale() && ++immediate_retries <= 100) {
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
    flock_exclusive(fd_, /*wait=*/true);  // keeps a breaker out between the check and unlink
    struct stat current {};
    if (::stat(path_.c_str(), &current) == 0 &&
        static_cast<std::uint64_t>(current.st_ino) == inode_ &&
        static_cast<std::uint64_t>(current.st_dev) == device_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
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
