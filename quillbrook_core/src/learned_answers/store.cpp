// The learned answers document: loading, noticing changes on disk, saving under the lock file
// (a document that cannot be used is moved aside first, never written over), the generation,
// the reset before a rebuild and the process-wide store.
#include <atomic>
#include <cerrno>
#include <exception>

#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace quillbrook_core::learned_answers {

namespace fs = std::filesystem;
namespace files = foundation::files;

AnswersSingleton _singleton;
std::atomic<bool> _rebuilding{false};

LearnedAnswersBusy::LearnedAnswersBusy(fs::path lock_path)
    : FileError(LEARNED_ANSWERS_BUSY_MESSAGE, ETIMEDOUT, std::move(lock_path)) {}

namespace {

constexpr const char* MEMBERS[] = {"version", "generation", "titles", "meetings"};

// Never reused within the process, so a replaced document never looks like the old one.
std::atomic<std::uint64_t> g_next_identity{1};

std::optional<files::Stamp> stamp_or_none(const fs::path& path) {
    try {
        return files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_current_version(const Json& document) {
    const Json* version = foundation::find(document, "version");
    return version && version->is_number() && version->get<double>() == FORMAT;
}

// What lies in the file: a document of this version, something else that parses (another
// version, another kind of value), or something that cannot be read as JSON at all.
enum class OnDisk { usable, old_version, unreadable };

OnDisk look_at(const fs::path& path) {
    try {
        const std::optional<std::string> bytes = files::read_with_retries(path, 1);
        if (!bytes) {
            return OnDisk::usable;  // gone meanwhile: nothing to keep
        }
        const Json document = foundation::parse_json(*bytes, {.refuse_bom = true});
        return document.is_object() && is_current_version(document) ? OnDisk::usable
                                                                    : OnDisk::old_version;
    } catch (const std::exception&) {
        return OnDisk::unreadable;
    }
}

// "learned_answers.<kind>-<local time>.json" beside the document; a name already taken gets
// "-2", "-3", ...
fs::path aside_path(const fs::path& path, const char* kind) {
    const std::string base = path.stem().string() + "." + kind + "-" +
                             foundation::strftime(foundation::clock::now(), "%Y%m%d-%H%M%S");
    fs::path candidate = path.parent_path() / (base + ".json");
    for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n) {
        candidate = path.parent_path() / (base + "-" + std::to_string(n) + ".json");
    }
    return candidate;
}

// Moves a document this store cannot use out of the way of the next write, so that the
// answers it may hold are kept. Throws when the move fails: nothing may be written then.
void keep_aside(const fs::path& path, OnDisk what) {
    const bool unreadable = what == OnDisk::unreadable;
    const fs::path kept = aside_path(path, unreadable ? "unreadable" : "old-version");
    fs::rename(path, kept);
    files::write_log_line(LEARNED_ANSWERS_LOG_PATH(),
                          path.filename().string() +
                              (unreadable ? " could not be read" : " is of another version") +
                              "; kept as " + kept.filename().string() + ", a new one written");
}

fs::path lock_path_of(const fs::path& document) {
    return document.parent_path() / (document.stem().string() + ".lock");
}

// The lock beside the document, taken; nullptr when the lock file cannot be made at all (the
// write that follows fails as well and is swallowed as any failed save).
std::unique_ptr<files::LockFile> take_file_lock(const fs::path& document) {
    auto lock = std::make_unique<files::LockFile>(
        lock_path_of(document),
        files::LockPolicy{.wait_seconds = LEARNED_ANSWERS_LOCK_WAIT_SECONDS,
                          .poll_seconds = LEARNED_ANSWERS_LOCK_POLL_SECONDS,
                          .stale_seconds = LEARNED_ANSWERS_LOCK_STALE_SECONDS});
    bool acquired = false;
    try {
        files::ensure_dir(document.parent_path());
        acquired = lock->acquire();
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!acquired) {
        throw LearnedAnswersBusy(lock->path());
    }
    return lock;
}

}  // namespace

fs::path LEARNED_ANSWERS_LOG_PATH() {
    return screenshot_memory::DATA_ROOT / "learned_answers.log";
}

// ---- The document ---------------------------------------------------------------------------

Json LearnedAnswers::_empty() {
    return Json{{"version", FORMAT},
                {"generation", 0},
                {"titles", Json::object()},
                {"meetings", Json::object()}};
}

LearnedAnswers::LearnedAnswers(fs::path path) : path_(std::move(path)) {
    install(_empty());
    project_data::note_learning();
    _load();
}

void LearnedAnswers::install(Json document) {
    data_ = std::move(document);
    data_identity_ = g_next_identity++;
    titles_index_.invalidate();
}

void LearnedAnswers::_load() {
    std::lock_guard lock(mutex_);
    file_usable_ = false;
    try {
        const std::optional<files::Stamp> stamp = files::stamp_of(path_);
        if (!stamp) {
            return;
        }
        const std::optional<std::string> bytes = files::read_with_retries(path_, 1);
        if (!bytes) {
            return;
        }
        Json document = foundation::parse_json(*bytes, {.refuse_bom = true});
        if (document.is_object() && is_current_version(document)) {
            const Json empty = _empty();
            for (const char* member : MEMBERS) {
                if (!document.contains(member)) {
                    document[member] = empty[member];
                }
            }
            install(std::move(document));
            needs_rebuild_ = false;
            file_usable_ = true;
        }
        mtime_ = stamp;
    } catch (const std::exception&) {
        // Not read: the store stays as it is, and the file is looked at again once it changes.
    }
}

void LearnedAnswers::reload_if_changed() {
    std::lock_guard lock(mutex_);
    const std::optional<files::Stamp> observed = stamp_or_none(path_);
    if (observed == mtime_) {
        return;
    }
    install(_empty());
    needs_rebuild_ = true;
    project_data::note_learning();
    _load();
    mtime_ = observed;
}

void LearnedAnswers::write_locked() {
    try {
        files::ensure_dir(path_.parent_path());
        const std::optional<files::Stamp> current = stamp_or_none(path_);
        if (current && !(current == mtime_ && file_usable_)) {
            if (const OnDisk what = look_at(path_); what != OnDisk::usable) {
                keep_aside(path_, what);
            }
        }
        // The stamp of the file written, not one looked up afterwards: that could be another
        // program's write, which would then never be read.
        mtime_ = files::replace_atomically(
            path_, foundation::write_json(data_, foundation::WriteOptions::indented(true)),
            files::ReplacePolicy{.attempts = 1});
        file_usable_ = true;
    } catch (const std::exception&) {
        // The file keeps what it held; memory keeps the change for the next successful save.
    }
}

void LearnedAnswers::save() {
    std::lock_guard lock(mutex_);
    if (defer_save_) {
        return;
    }
    if (holds_ > 0) {
        write_locked();  // the hold has the lock file
        return;
    }
    try {
        const std::unique_ptr<files::LockFile> file_lock = take_file_lock(path_);
        write_locked();
    } catch (const LearnedAnswersBusy&) {
        // Swallowed as any failed save.
    }
}

std::int64_t LearnedAnswers::generation() const {
    std::lock_guard lock(mutex_);
    const Json* stored = foundation::find(data_, "generation");
    return stored ? _whole_number(*stored, "generation") : 0;
}

void LearnedAnswers::_bump() {
    std::lock_guard lock(mutex_);
    data_["generation"] = generation() + 1;
    project_data::note_learning();
    save();
}

void LearnedAnswers::reset_for_rebuild() {
    std::lock_guard lock(mutex_);
    project_data::note_learning();
    const std::int64_t kept_generation = generation();
    const Json* stored = foundation::find(data_, "meetings");
    Json meetings = stored ? *stored : Json::object();
    install(_empty());
    data_["generation"] = kept_generation;
    data_["meetings"] = std::move(meetings);
}

// ---- State ------------------------------------------------------------------------------------

Json LearnedAnswers::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::uint64_t LearnedAnswers::data_identity() const {
    std::lock_guard lock(mutex_);
    return data_identity_;
}

std::optional<files::Stamp> LearnedAnswers::_mtime() const {
    std::lock_guard lock(mutex_);
    return mtime_;
}

bool LearnedAnswers::needs_rebuild() const {
    std::lock_guard lock(mutex_);
    return needs_rebuild_;
}

void LearnedAnswers::set_needs_rebuild(bool value) {
    std::lock_guard lock(mutex_);
    needs_rebuild_ = value;
}

bool LearnedAnswers::_defer_save() const {
    std::lock_guard lock(mutex_);
    return defer_save_;
}

void LearnedAnswers::set_defer_save(bool value) {
    std::lock_guard lock(mutex_);
    defer_save_ = value;
}

// ---- Holding the store ------------------------------------------------------------------------

LearnedAnswers::Hold::Hold(LearnedAnswers& store) : store_(store), lock_(store.mutex_) {
    if (store_.holds_ == 0) {
        file_lock_ = take_file_lock(store_.path_);
        store_.reload_if_changed();  // what another process wrote since we last looked
    }
    ++store_.holds_;
}

LearnedAnswers::Hold::~Hold() {
    --store_.holds_;
}

// ---- The process-wide store -------------------------------------------------------------------

LearnedAnswers& get_learned_answers(bool rebuild) {
    LearnedAnswers* store = nullptr;
    bool created = false;
    {
        std::lock_guard lock(_singleton.mutex);
        if (!_singleton.instance) {
            _singleton.instance = std::make_unique<LearnedAnswers>();
            created = true;
        }
        store = _singleton.instance.get();
    }
    if (!created) {
        store->reload_if_changed();
    }
    if (rebuild && store->needs_rebuild() && !_rebuilding.exchange(true)) {
        // Let go of the flag however the rebuild ends, or no rebuild would ever run again.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = false; }
        } release{_rebuilding};
        try {
            // Under the hold another process may turn out to have written the file already.
            const LearnedAnswers::Hold hold(*store);
            if (store->needs_rebuild()) {
                time_blocks::rebuild_learned_answers(store);
            }
        } catch (const std::exception&) {
            // A failed rebuild leaves the store as the replay left it, unsaved.
        }
        store->set_needs_rebuild(false);
    }
    return *store;
}

}  // namespace quillbrook_core::learned_answers
