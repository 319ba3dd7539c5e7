// The learned answers document: loading, noticing changes on disk, moving a document that
// cannot be used aside before a write (never writing over it), the reset before a rebuild and the
// process-wide store. The rest of the cycle is learned_common's.
#include <atomic>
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
using learned_common::stamp_or_none;

AnswersSingleton _singleton;
std::atomic<bool> _rebuilding{false};

LearnedAnswersBusy::LearnedAnswersBusy(fs::path lock_path)
    : Busy(LEARNED_ANSWERS_BUSY_MESSAGE, std::move(lock_path)) {}

namespace {

bool is_current_version(const Json& document) {
    return learned_common::is_version(document, FORMAT);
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

}  // namespace

fs::path LEARNED_ANSWERS_LOG_PATH() {
    return screenshot_memory::DATA_ROOT / "learned_answers.log";
}

// ---- The document ---------------------------------------------------------------------------

Json LearnedAnswers::Steps::_empty() {
    return Json{{"version", FORMAT},
                {"generation", 0},
                {"titles", Json::object()},
                {"meetings", Json::object()}};
}

LearnedAnswers::LearnedAnswers(fs::path path)
    : LearnedDocument(std::move(path), {.wait_seconds = LEARNED_ANSWERS_LOCK_WAIT_SECONDS,
                                        .poll_seconds = LEARNED_ANSWERS_LOCK_POLL_SECONDS,
                                        .stale_seconds = LEARNED_ANSWERS_LOCK_STALE_SECONDS}) {
    install(Steps::_empty());
    project_data::note_learning();
    Steps::_load(*this);
}

void LearnedAnswers::installed() {
    titles_index_.invalidate();
}

void LearnedAnswers::Steps::_load(LearnedAnswers& store) {
    std::lock_guard lock(store.mutex_);
    store.file_usable_ = false;
    try {
        const std::optional<files::Stamp> stamp = files::stamp_of(store.path_);
        if (!stamp) {
            return;
        }
        const std::optional<std::string> bytes = files::read_with_retries(store.path_, 1);
        if (!bytes) {
            return;
        }
        Json document = foundation::parse_json(*bytes, {.refuse_bom = true});
        if (document.is_object() && is_current_version(document)) {
            store.install_completed(std::move(document), _empty());
            store.file_usable_ = true;
        }
        store.mtime_ = stamp;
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
    install(Steps::_empty());
    needs_rebuild_ = true;
    project_data::note_learning();
    Steps::_load(*this);
    mtime_ = observed;
}

void LearnedAnswers::before_write_locked() {
    const std::optional<files::Stamp> current = stamp_or_none(path_);
    if (current && !(current == mtime_ && file_usable_)) {
        if (const OnDisk what = look_at(path_); what != OnDisk::usable) {
            keep_aside(path_, what);
        }
    }
}

void LearnedAnswers::written_locked() {
    file_usable_ = true;
}

void LearnedAnswers::throw_busy(fs::path lock_path) const {
    throw LearnedAnswersBusy(std::move(lock_path));
}

std::int64_t LearnedAnswers::generation_locked() const {
    const Json* stored = foundation::find(data_, "generation");
    return stored ? _whole_number(*stored, "generation") : 0;
}

void LearnedAnswers::reset_for_rebuild() {
    std::lock_guard lock(mutex_);
    project_data::note_learning();
    const std::int64_t kept_generation = generation_locked();
    const Json* stored = foundation::find(data_, "meetings");
    Json meetings = stored ? *stored : Json::object();
    install(Steps::_empty());
    data_["generation"] = kept_generation;
    data_["meetings"] = std::move(meetings);
}

// ---- The process-wide store -------------------------------------------------------------------

LearnedAnswers& get_learned_answers(bool rebuild) {
    // A failed rebuild leaves the store as the replay left it, unsaved.
    return learned_common::current(_singleton, _rebuilding, rebuild, [](LearnedAnswers* store) {
        time_blocks::rebuild_learned_answers(store);
    });
}

}  // namespace quillbrook_core::learned_answers
