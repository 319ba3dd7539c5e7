// What the learned documents (the learned answers and the learned matches) share: one JSON
// document in the state folder that several processes teach, the store of it in memory, the
// lock file beside it, the generation, the Hold, the replay of a rebuild with its one deferred
// save, and the one process-wide instance of each.
//
// Every member runs under the store's mutex; every change that reaches the file is one
// read-change-write under the lock file ("<stem>.lock" beside the document). What differs from
// store to store (what the document holds, how a file that cannot be used is met, which number
// the generation is) each store says through the hooks below.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/files.hpp"
#include "foundation/json.hpp"

namespace quillbrook_core::learned_common {

using foundation::Json;

// The lock beside a document: how long a change waits for another process, how often it looks,
// and when a lock left by a process that died is broken.
struct LockTimes {
    double wait_seconds;
    double poll_seconds;
    double stale_seconds;
};

// The lock beside a learned document stayed taken for the whole wait; nothing was changed.
// Each store throws its own kind, with its own sentence.
class Busy : public foundation::files::FileError {
  public:
    Busy(const char* message, std::filesystem::path lock_path);
};

// The file's stamp, or none when it is missing or cannot be looked at.
std::optional<foundation::files::Stamp> stamp_or_none(const std::filesystem::path& path);

// Whether the document's "version" is a number equal to version.
bool is_version(const Json& document, int version);

// Any thread may call any member: each takes the store's mutex, and a Hold keeps the store to
// one thread across several calls.
class LearnedDocument {
  public:
    LearnedDocument(const LearnedDocument&) = delete;
    LearnedDocument& operator=(const LearnedDocument&) = delete;
    virtual ~LearnedDocument() = default;

    // Keeps the store to the calling thread for the hold's life: other threads wait on the
    // store's mutex and other processes on the lock file. The outermost hold takes the lock
    // file and then takes in the file when another process changed it. Holds nest. Throws the
    // store's Busy when another process keeps the lock past the wait; when the lock file cannot
    // be made at all (a read-only folder), the hold goes on without it, as the write that
    // follows will fail and be swallowed as any failed save is. A hold belongs to the thread
    // that made it and ends on that thread.
    class Hold {
      public:
        explicit Hold(LearnedDocument& store);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        LearnedDocument& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        std::unique_ptr<foundation::files::LockFile> file_lock_;
    };

    // Notices a changed, new or vanished file and takes it in. Never throws for the file.
    virtual void reload_if_changed() = 0;
    // Writes the document unless saving is deferred or the store refuses it; failures (the
    // lock kept by another process included) are swallowed, and memory keeps the content for
    // the next successful save.
    void save();
    // The document's generation, read by the store's rule.
    std::int64_t generation() const;
    // Drops the learned content before a rebuild (what is kept is the store's to say).
    virtual void reset_for_rebuild() = 0;

    // ---- State, read and set under the store's mutex ----

    const std::filesystem::path& path() const noexcept { return path_; }
    // A copy of the document in memory.
    Json data() const;
    // Changes whenever a new document replaces the one in memory (a load, a reload, a reset
    // that installs an empty one), never for a change made in place, and is never reused
    // within the process, so a reader can tell a replaced document from one changed in place.
    std::uint64_t data_identity() const;
    bool needs_rebuild() const;
    void set_needs_rebuild(bool value);
    bool _defer_save() const;
    void set_defer_save(bool value);

    // The steps of the learned stores' own sources and tests on a store
    // (learned_common/internal.hpp).
    struct Steps;

  protected:
    LearnedDocument(std::filesystem::path path, LockTimes lock_times);

    // Puts the document in memory under a new identity.
    void install(Json document);
    // Installs a document of this store's kind with the members it lacks added at the end from
    // fresh (in fresh's order); it then needs no rebuild.
    void install_completed(Json document, const Json& fresh);

    // ---- What each store says, always called under the store's mutex ----

    // After install: indexes into the old document are dropped here.
    virtual void installed() {}
    // The generation stored in data_.
    virtual std::int64_t generation_locked() const = 0;
    // Before the generation is raised (pruning to the limits, for one).
    virtual void before_bump_locked() {}
    // False when the file must not be written now.
    virtual bool may_save_locked() const { return true; }
    // Under the lock file, right before the write: may move aside a file it must not write
    // over, and throws when it cannot (nothing is written then).
    virtual void before_write_locked() {}
    // After a write that succeeded.
    virtual void written_locked() {}
    // Throws the store's Busy for the lock file.
    [[noreturn]] virtual void throw_busy(std::filesystem::path lock_path) const = 0;

    mutable std::recursive_mutex mutex_;
    int holds_ = 0;  // depth of the holds of the thread that has the store
    std::filesystem::path path_;
    std::optional<foundation::files::Stamp> mtime_;
    Json data_;
    std::uint64_t data_identity_ = 0;
    bool needs_rebuild_ = true;
    bool defer_save_ = false;

  private:
    // The lock beside the document, taken; nullptr when the lock file cannot be made at all.
    // Throws the store's Busy when another process keeps it past the wait.
    std::unique_ptr<foundation::files::LockFile> take_file_lock();
    // Writes the document while the lock file is held. Failures are swallowed.
    void write_locked();

    LockTimes lock_times_;
};

// A store's one instance in the process and whether it is being rebuilt; instance is read and
// set only under mutex, and never replaced once made (tests drop it between cases).
template <class Store>
struct Instance {
    std::mutex mutex;
    std::unique_ptr<Store> instance;
};

// The process's store: made on the first call, afterwards compared with the file and reloaded
// when it changed; when it needs a rebuild and rebuild is true, rebuilt once under a hold by
// run(store) unless another thread is rebuilding it (rebuilding is that flag). A rebuild that
// fails leaves the store as the rebuild left it, and is not tried again until the store needs
// one anew.
template <class Store, class Rebuild>
Store& current(Instance<Store>& slot, std::atomic<bool>& rebuilding, bool rebuild, Rebuild run) {
    Store* store = nullptr;
    bool created = false;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.instance) {
            slot.instance = std::make_unique<Store>();
            created = true;
        }
        store = slot.instance.get();
    }
    if (!created) {
        store->reload_if_changed();
    }
    if (rebuild && store->needs_rebuild() && !rebuilding.exchange(true)) {
        // Let go of the flag however the rebuild ends, or no rebuild would ever run again.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = false; }
        } release{rebuilding};
        try {
            // Under the hold another process may turn out to have written the file already.
            const LearnedDocument::Hold hold(*store);
            if (store->needs_rebuild()) {
                run(store);
            }
        } catch (const std::exception&) {
            // Left as the rebuild left it.
        }
        store->set_needs_rebuild(false);
    }
    return *store;
}

}  // namespace quillbrook_core::learned_common
