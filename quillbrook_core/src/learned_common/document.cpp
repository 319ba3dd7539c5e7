// The cycle every learned document goes through: the document in memory, saving under the lock
// file, the generation, the Hold and the replay of a rebuild.
#include <cerrno>
#include <utility>

#include "internal.hpp"
#include "quillbrook_core/learned_common.hpp"
#include "quillbrook_core/project_data/matching.hpp"

namespace quillbrook_core::learned_common {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

// Shared by every store of the process and never reused, so that a replaced document never
// looks like the old one.
std::atomic<std::uint64_t> g_next_identity{1};

}  // namespace

Busy::Busy(const char* message, fs::path lock_path)
    : FileError(message, ETIMEDOUT, std::move(lock_path)) {}

std::optional<files::Stamp> stamp_or_none(const fs::path& path) {
    try {
        return files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_version(const Json& document, int version) {
    const Json* stored = foundation::find(document, "version");
    return stored && stored->is_number() && stored->get<double>() == version;
}

LearnedDocument::LearnedDocument(fs::path path, LockTimes lock_times)
    : path_(std::move(path)), lock_times_(lock_times) {}

void LearnedDocument::install(Json document) {
    std::lock_guard lock(mutex_);
    data_ = std::move(document);
    data_identity_ = g_next_identity++;
    installed();
}

void LearnedDocument::install_completed(Json document, const Json& fresh) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : fresh.items()) {
        if (!document.contains(key)) {
            document[key] = value;
        }
    }
    install(std::move(document));
    needs_rebuild_ = false;
}

// ---- Saving ----------------------------------------------------------------------------------

std::unique_ptr<files::LockFile> LearnedDocument::take_file_lock() {
    auto lock = std::make_unique<files::LockFile>(
        path_.parent_path() / (path_.stem().string() + ".lock"),
        files::LockPolicy{.wait_seconds = lock_times_.wait_seconds,
                          .poll_seconds = lock_times_.poll_seconds,
                          .stale_seconds = lock_times_.stale_seconds});
    bool acquired = false;
    try {
        files::ensure_dir(path_.parent_path());
        acquired = lock->acquire();
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!acquired) {
        throw_busy(lock->path());
    }
    return lock;
}

void LearnedDocument::write_locked() {
    try {
        files::ensure_dir(path_.parent_path());
        before_write_locked();
        // The stamp of the file written, not one looked up afterwards: that could be another
        // program's write, which would then never be read.
        mtime_ = files::replace_atomically(
            path_, foundation::write_json(data_, foundation::WriteOptions::indented(true)),
            files::ReplacePolicy{.attempts = 1});
        written_locked();
    } catch (const std::exception&) {
        // The file keeps what it held; memory keeps the change for the next successful save.
    }
}

void LearnedDocument::save() {
    std::lock_guard lock(mutex_);
    if (defer_save_ || !may_save_locked()) {
        return;
    }
    if (holds_ > 0) {
        write_locked();  // the hold has the lock file
        return;
    }
    try {
        const std::unique_ptr<files::LockFile> file_lock = take_file_lock();
        write_locked();
    } catch (const Busy&) {
        // Swallowed as any failed save.
    }
}

// ---- The generation and the rebuild -----------------------------------------------------------

std::int64_t LearnedDocument::generation() const {
    std::lock_guard lock(mutex_);
    return generation_locked();
}

void LearnedDocument::Steps::_bump(LearnedDocument& store) {
    std::lock_guard lock(store.mutex_);
    store.before_bump_locked();
    store.data_["generation"] = store.generation_locked() + 1;
    project_data::note_learning();
    store.save();
}

void LearnedDocument::Steps::_replay(LearnedDocument& store, const std::function<void()>& replay) {
    std::lock_guard lock(store.mutex_);
    store.reset_for_rebuild();
    store.set_defer_save(true);
    try {
        replay();
    } catch (...) {
        store.set_defer_save(false);
        throw;
    }
    store.set_defer_save(false);
    _bump(store);
}

// ---- State ------------------------------------------------------------------------------------

Json LearnedDocument::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::uint64_t LearnedDocument::data_identity() const {
    std::lock_guard lock(mutex_);
    return data_identity_;
}

std::optional<files::Stamp> LearnedDocument::Steps::_mtime(const LearnedDocument& store) {
    std::lock_guard lock(store.mutex_);
    return store.mtime_;
}

bool LearnedDocument::needs_rebuild() const {
    std::lock_guard lock(mutex_);
    return needs_rebuild_;
}

void LearnedDocument::set_needs_rebuild(bool value) {
    std::lock_guard lock(mutex_);
    needs_rebuild_ = value;
}

bool LearnedDocument::_defer_save() const {
    std::lock_guard lock(mutex_);
    return defer_save_;
}

void LearnedDocument::set_defer_save(bool value) {
    std::lock_guard lock(mutex_);
    defer_save_ = value;
}

// ---- Holding the store ------------------------------------------------------------------------

LearnedDocument::Hold::Hold(LearnedDocument& store) : store_(store), lock_(store.mutex_) {
    if (store_.holds_ == 0) {
        file_lock_ = store_.take_file_lock();
        store_.reload_if_changed();  // what another process wrote since we last looked
    }
    ++store_.holds_;
}

LearnedDocument::Hold::~Hold() {
    --store_.holds_;
}

}  // namespace quillbrook_core::learned_common
