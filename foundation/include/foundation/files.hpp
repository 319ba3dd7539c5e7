// Files on this machine: atomic document replacement, reads that retry, stamps for caches,
// cross-process lock files and append-only logs. Every wait goes through foundation::clock, so a
// fake clock drives the retries and lock waits in tests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::files {

// A file operation that failed. what() is a sentence fit to show; the errno is kept so that a
// caller can tell a refused operation from a missing file or a full disk.
class FileError : public std::runtime_error {
  public:
    FileError(const std::string& message, int error_number, std::filesystem::path path);

    int error_number() const noexcept { return error_number_; }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    int error_number_;
    std::filesystem::path path_;
};

// What a cache keys on: a rewrite changes at least one field even within the file system's
// time granularity when it changes the size or, as replace_atomically does, the inode.
struct Stamp {
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970 (st_mtim)
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator==(const Stamp&) const = default;
};

// How a document is replaced: the owner's retries of a refused rename, and whether the data is
// only flushed (the default) or synced to the disk.
struct ReplacePolicy {
    int attempts = 1;             // tries of the rename in all; less than 1 counts as 1
    double delay_seconds = 0.05;  // pause between two tries
    bool sync = false;            // fsync the file before the rename and its folder after
    std::vector<int> retry_on = {EACCES, EPERM, EBUSY, ETXTBSY};  // errno values worth a retry
};

// Writes bytes to "<name>.<pid>-<n>-<host tag>.tmp" beside the target (created exclusively,
// mode 0666 less the umask), then renames it over the target. Throws FileError; on any failure
// the temporary is gone and the target untouched. The target's folder must exist. After a
// write, the target's temporaries left by writers of this host whose pid no longer runs (killed
// mid-write) are removed.
//
// Returns the stamp of the file it wrote: what the target is right after the rename, however
// soon another writer replaces it, so that a cache can tell its own write from a later one. The
// file's modification time is this host's clock to the nanosecond, not the kernel's coarser
// one, so that two writes of one size never share a stamp.
Stamp replace_atomically(const std::filesystem::path& target, std::string_view bytes,
                         const ReplacePolicy& policy = {});

// Fills the open temporary of replace_atomically_with or create_atomically_with: returns 0 or
// the errno of a failed write. It may also throw (a FileError about its own source, say); the
// temporary is removed either way and the exception goes on to the caller.
using FillTemporary = std::function<int(int fd)>;

// replace_atomically with the content written by fill instead of given bytes: the same
// temporary, policy and rename; the file keeps the time the fill leaves it (a copy keeps its
// source's).
Stamp replace_atomically_with(const std::filesystem::path& target, const FillTemporary& fill,
                              const ReplacePolicy& policy = {});

// The same temporary, but it never replaces anything: the finished file is hard-linked into
// place, so that a target appearing meanwhile (another process making the same file) is kept.
// False when something was at the target. Where the file system has no hard links, a rename
// while the target is absent. The policy's retries do not apply; its sync does.
bool create_atomically_with(const std::filesystem::path& target, const FillTemporary& fill,
                            const ReplacePolicy& policy = {});

// Removes from the folder the temporaries of the writes above (and of lock files) that writers
// of this host left when they were killed: those whose pid no longer runs, of any file whose
// name begins with prefix (of every file, by default). A write removes its own target's; this
// is for files each written once under a name of their own (a day's pictures, a copy kept aside
// under its time), whose names are never written again. Those of writers still running, and of
// other hosts, stay. Returns how many went. Best effort; never throws.
int remove_dead_temporaries_in(const std::filesystem::path& folder, std::string_view prefix = {});

// The rename step of replace_atomically, replaceable so tests can refuse renames. A hook
// returns 0 on success or the errno of the refusal; an empty hook restores ::rename. Returns
// the hook it replaces. Process-wide.
using RenameHook =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
RenameHook set_rename_hook(RenameHook hook);

// How many times the functions here asked the system to put a file or a folder on the disk
// (fsync, fdatasync) in this process so far: what a test or a benchmark counts flushes by.
std::uint64_t disk_syncs() noexcept;

// The whole file as bytes, or nullopt when it does not exist (ENOENT, not retried). Any other
// failure is retried attempts times in all, delay_seconds apart, then thrown as FileError.
// With max_bytes, a file longer than that is refused at once (FileError with EFBIG) after
// reading at most one byte past the bound, whatever size the file claims. Unless the file grew
// while it was read, the text has READ_SPARE_BYTES of capacity past its end, so that a parser
// that reads in blocks past the end (parse_json_records) reads it where it is.
inline constexpr std::size_t READ_SPARE_BYTES = 64;
std::optional<std::string> read_with_retries(const std::filesystem::path& path, int attempts = 3,
                                             double delay_seconds = 0.05,
                                             std::optional<std::size_t> max_bytes = std::nullopt);

// The stamp of the file (symbolic links followed), or nullopt when it does not exist. Throws
// FileError for other failures.
std::optional<Stamp> stamp_of(const std::filesystem::path& path);

// The owner's rules for a lock file.
struct LockPolicy {
    double wait_seconds = 5.0;    // how long acquire() keeps trying (monotonic clock)
    double poll_seconds = 0.05;   // pause between two tries
    double stale_seconds = 30.0;  // a lock file without our live owner marker that is older
                                  // than this (mtime vs wall clock) is abandoned and broken;
                                  // 0 or less breaks none by age
};

// A cross-process lock: a file created exclusively. It appears under its name already holding
// its owner marker, one line of JSON: {"pid", "time", "host", "boot" (the kernel's boot id),
// "flock"} (written into a temporary "<name>.<pid>-<n>-<host tag>.tmp" beside it and
// hard-linked into place), and the holder keeps an flock on it, taken before the link, while it
// holds it. A waiter breaks a lock at once when its marker names a holder that is gone (the
// flock can be taken, or on this host and boot the pid no longer runs); a holder that is alive
// is never broken. A lock file without such a marker (another program's, or one from another
// host or boot) is broken once it is older than the stale age. Destruction releases. Not shared
// between threads: each thread that locks uses its own LockFile.
class LockFile {
  public:
    LockFile(std::filesystem::path lock_path, LockPolicy policy);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock, trying for the policy's wait; false means another holder kept it (busy).
    // True at once when already held. Throws FileError when the lock file cannot be created for
    // another reason than an existing lock (for example a missing folder).
    [[nodiscard]] bool acquire();
    // Removes the lock file if it is still the one this object created; never throws.
    void release() noexcept;
    // Runs action only while the lock file is still this object's: the path still names the
    // file it created. False, without running action, when the lock is not held or was taken
    // away meanwhile by a program that judges locks by their age alone (and may since have
    // given the document to another writer). What action throws passes through.
    bool run_while_held(const std::function<void()>& action);
    bool held() const noexcept { return fd_ >= 0; }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    bool try_create();
    bool create_in_place();
    bool break_if_abandoned();

    std::filesystem::path path_;
    LockPolicy policy_;
    int fd_ = -1;  // open on our lock file while held
    std::uint64_t inode_ = 0;
    std::uint64_t device_ = 0;
};

// Holds a LockFile for a scope: acquires on construction and releases on destruction what it
// acquired. A lock already held on entry stays held after the scope.
// Belongs to the thread that made it, as the LockFile it holds does.
class ScopedLock {
  public:
    explicit ScopedLock(LockFile& lock);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // False when the lock was busy after the wait.
    bool held() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_; }

  private:
    LockFile& lock_;
    bool owns_;
    bool held_;
};

// Serialises the writers of one document inside this process, for the life of the object:
// one recursive mutex per path (a read-modify-write may hold it around a save that takes it
// again). The process-wide table keeps a path only while a thread holds or waits for it, so
// it never grows beyond the threads at work. Paths are compared after lexical normalisation.
// Any thread may lock any path; one object belongs to the thread that made it.
class PathLock {
  public:
    explicit PathLock(const std::filesystem::path& path);
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

    struct Slot;

  private:
    Slot* slot_;
};

// How append_line writes.
struct AppendOptions {
    // Makes the file, and its folder, when missing; without, a missing file is a FileError with
    // ENOENT.
    bool create = true;
    // For a file that one writer alone appends to: when its last line was left without its end
    // (a write cut short by a kill or a full disk), the end comes first, so that the new line
    // never continues the cut one. Not for a file of several writers, where another's write in
    // flight would look cut.
    bool end_cut_line = false;
    // On the disk (fdatasync, and the folder synced when the file was made) before it
    // returns, not only in the system's cache.
    bool durable = false;
};

// Where append_line's write went: the file, and its size before and after the write (before
// counted back from after, so another writer's write just after this one shows as a before
// that is not where this writer left the file).
struct Appended {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
};

// Appends the line and "\n" in one write with O_APPEND, so concurrent writers never interleave
// within a line. Throws FileError.
Appended append_line(const std::filesystem::path& path, std::string_view line,
                     const AppendOptions& options = {});

// "<local time %Y-%m-%d %H:%M:%S>  <text>" for the clock's now.
std::string log_line(std::string_view text);

// Appends log_line(text) to the log; a log that cannot be written is dropped, never thrown.
void write_log_line(const std::filesystem::path& path, std::string_view text) noexcept;

// Creates the folder and its parents if missing, each with permissions_for its own path and
// 0777. Throws FileError.
void ensure_dir(const std::filesystem::path& dir);

// ---- Private folders ----------------------------------------------------------------------
//
// The folders whose contents belong to this user alone (the application's per-user folders):
// whatever this module makes inside one of them, or the folder itself, gets no permission for
// the group or other accounts (files 0600, folders 0700, less the umask). Anywhere else (a
// firm's shared folder) files keep 0666 and folders 0777 less the umask, as the other accounts
// that share them need. Replaced whole by each call; empty at start. Process-wide.
void set_private_folders(std::vector<std::filesystem::path> folders);

// Whether the path is one of the private folders or lies inside one, judged on the path's
// text made absolute (links are not followed).
bool in_private_folder(const std::filesystem::path& path);

// The permission bits for a file or folder made at path that asks for mode: mode itself, less
// every group and other bit (and the set-id and sticky bits) in a private folder.
unsigned permissions_for(const std::filesystem::path& path, unsigned mode);

// Takes the group and other permissions off an existing folder of this user's (links
// followed); a folder of another owner, or anything that is not a folder, is left alone.
// False when it could not be examined or changed. Never throws.
bool keep_folder_private(const std::filesystem::path& folder) noexcept;

// A free name beside file for keeping an unreadable copy of it:
// "unreadable-<stem>-<HHMMSS><extension>" at the clock's local time, with "-2", "-3" ... before
// the extension when that name is taken, so an earlier copy is never replaced. Creates nothing;
// throws std::filesystem::filesystem_error when the folder cannot be looked at.
std::filesystem::path aside_path(const std::filesystem::path& file);

}  // namespace foundation::files
