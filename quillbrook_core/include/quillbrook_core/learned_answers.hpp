// The learned answers: how the user classified window titles (votes per title key) and
// meetings (an answer per subject and day), kept in "learned_answers.json" in the state folder,
// and the one process-wide store.
//
// One LearnedAnswers is shared by every thread of a process (the draft loop, the away popups):
// each operation runs under the store's mutex, and every change made for the user is one
// read-change-write under a lock file beside the document, so that changes made at the same
// time by other processes are taken in rather than written over.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matching.hpp"

namespace quillbrook_core::learned_answers {

using foundation::Date;
using foundation::Json;
using project_data::EvidenceWindow;

// ---- Constants ------------------------------------------------------------------------------

// STATE_ROOT joined with "learned_answers.json". A function, since the folders are fixed by
// init(), after this library is loaded.
std::filesystem::path LEARNED_ANSWERS_PATH();

// The document version this store reads and writes.
inline constexpr int FORMAT = 1;
// The leading answer of a title or subject needs at least this many votes ...
inline constexpr int MIN_VOTES = 2;
// ... and at least this share of all its votes (inclusive) to count as decided.
inline constexpr double MIN_AGREEMENT = 0.7;
// The answer meaning not work.
inline constexpr const char* NOT_WORK = "N";

// A decided answer and the votes (for a meeting: the days) behind it.
using Decision = std::pair<std::string, std::int64_t>;

// The lock beside the document, "learned_answers.lock": how long a change waits for another
// process, and when a lock left by a process that died is broken.
inline constexpr double LEARNED_ANSWERS_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double LEARNED_ANSWERS_LOCK_POLL_SECONDS = 0.05;
inline constexpr double LEARNED_ANSWERS_LOCK_STALE_SECONDS = 60.0;
inline constexpr const char* LEARNED_ANSWERS_BUSY_MESSAGE =
    "The learned answers are busy in another program; try again in a moment.";

// DATA_ROOT joined with "learned_answers.log": where a document moved aside is noted.
std::filesystem::path LEARNED_ANSWERS_LOG_PATH();

// The lock beside the learned answers stayed taken for the whole wait; nothing was changed.
class LearnedAnswersBusy : public foundation::files::FileError {
  public:
    explicit LearnedAnswersBusy(std::filesystem::path lock_path);
};

// ---- Free functions ---------------------------------------------------------------------------

// "P:" followed by the number, unchanged (nothing trimmed).
std::string project_answer(const std::string& number);
// "C:" followed by the name, unchanged.
std::string category_answer(const std::string& name);
// The key a meeting subject is stored under: lower-case letters a to z and single blanks,
// dates, clock times, digits and punctuation removed; possibly empty.
std::string normalize_subject(const std::optional<std::string>& subject);
// The answer with the most votes (ties: the greatest text) when it has at least MIN_VOTES and
// at least MIN_AGREEMENT of all votes; otherwise none.
std::optional<Decision> _decide(const std::map<std::string, std::int64_t>& counts);

class LearnedAnswers;

// The process's store and whether get_learned_answers is rebuilding it; instance is read and
// set only under mutex, and never replaced once made (tests drop it between cases).
struct AnswersSingleton {
    std::mutex mutex;
    std::unique_ptr<LearnedAnswers> instance;
};
extern AnswersSingleton _singleton;
extern std::atomic<bool> _rebuilding;

// The process's store: made on the first call from LEARNED_ANSWERS_PATH, afterwards compared
// with the file and reloaded when it changed; rebuilt from the saved entries first when it came
// up without a usable document and rebuild is true. Never replaced once made.
LearnedAnswers& get_learned_answers(bool rebuild = true);

// Records the answer for the windows on the process's store with today's date, unless the
// store still waits for its rebuild. Never throws: any failure gives false.
bool learn_answer(const std::string& answer, const std::vector<EvidenceWindow>& evidence);

// ---- The store --------------------------------------------------------------------------------

// Any thread may call any member: each takes the store's mutex, and a Hold keeps the store to
// one thread across several calls.
class LearnedAnswers {
  public:
    explicit LearnedAnswers(std::filesystem::path path = LEARNED_ANSWERS_PATH());
    LearnedAnswers(const LearnedAnswers&) = delete;
    LearnedAnswers& operator=(const LearnedAnswers&) = delete;

    // Keeps the store to the calling thread for the hold's life: other threads wait on the
    // store's mutex and other processes on the lock file. The outermost hold takes the lock
    // file and then takes in the file when another process changed it. Holds nest. Throws
    // LearnedAnswersBusy when another process keeps the lock past the wait; when the lock file
    // cannot be made at all (a read-only folder), the hold goes on without it, as the write
    // that follows will fail and be swallowed as any failed save is. A hold belongs to the
    // thread that made it and ends on that thread.
    class Hold {
      public:
        explicit Hold(LearnedAnswers& store);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        LearnedAnswers& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        std::unique_ptr<foundation::files::LockFile> file_lock_;
    };

    // A fresh empty document: "version", "generation", "titles", "meetings", in that order.
    static Json _empty();
    // Reads the file into the store (construction and reload_if_changed only). Never throws.
    void _load();
    // Notices a changed, new or vanished file and loads again. Never throws for the file.
    void reload_if_changed();
    // Writes the document unless saving is deferred. Never throws; a failure keeps the data in
    // memory for the next save.
    void save();
    // The document's "generation" as an integer, 0 when absent. Throws foundation::ValueError
    // when it cannot be read as an integer.
    std::int64_t generation() const;
    // Raises the generation, tells the project matchers, saves.
    void _bump();
    // Drops the learned titles before a rebuild; keeps the generation and the meetings.
    void reset_for_rebuild();

    // The title key of a window (lower-cased application, "|", lower-cased title with white
    // space collapsed), or none when the window says too little to be learned from.
    static std::optional<std::string> _content_key(const std::optional<std::string>& app,
                                                   const std::optional<std::string>& title);
    // One vote for the answer per distinct window that has a key, dated when (else today),
    // under a hold; true when a vote was added.
    bool learn_title(const std::string& answer, const std::vector<EvidenceWindow>& evidence,
                     const std::optional<std::string>& when = std::nullopt);
    // The decided answer for the window, or none.
    std::optional<Decision> title_answer(const std::string& app, const std::string& title);
    // Stores (or, for none, removes) the answer of the subject's meeting on the date, under a
    // hold; true when the store changed.
    bool set_meeting(const std::string& subject, const Date& date,
                     const std::optional<std::string>& answer);
    // The decided answer for the subject from the days strictly before `before` (all days when
    // none), or none.
    std::optional<Decision> meeting_answer(const std::string& subject,
                                           const std::optional<Date>& before = std::nullopt);

    // ---- State, read and set under the store's mutex ----

    const std::filesystem::path& path() const noexcept { return path_; }
    // A copy of the document in memory.
    Json data() const;
    // Changes whenever a load, a reload or a reset installs a new document (never reused
    // within the process), so a reader can tell a replaced document from one changed in place.
    std::uint64_t data_identity() const;
    // The file's stamp as last seen by a load, a save or a change check; none until seen.
    std::optional<foundation::files::Stamp> _mtime() const;
    bool needs_rebuild() const;
    void set_needs_rebuild(bool value);
    bool _defer_save() const;
    void set_defer_save(bool value);

  private:
    void install(Json document);
    // Writes the document while the lock file is held: a file there that this store cannot
    // use is moved aside first. Failures are swallowed.
    void write_locked();

    mutable std::recursive_mutex mutex_;
    int holds_ = 0;  // depth of the holds of the thread that has the store
    std::filesystem::path path_;
    std::optional<foundation::files::Stamp> mtime_;
    bool file_usable_ = false;  // the file at mtime_ held a document of this version
    bool needs_rebuild_ = true;
    bool defer_save_ = false;
    Json data_;
    std::uint64_t data_identity_ = 0;
    project_data::_KeyIndex titles_index_;
};

}  // namespace quillbrook_core::learned_answers
