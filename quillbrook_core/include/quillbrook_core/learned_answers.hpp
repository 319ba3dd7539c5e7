// The learned answers: how the user classified window titles (votes per title key) and
// meetings (an answer per subject and day), kept in "learned_answers.json" in the state folder,
// and the one process-wide store.
//
// One LearnedAnswers is shared by every thread of a process (the draft loop, the away popups):
// each operation runs under the store's mutex, and every change made for the user is one
// read-change-write under a lock file beside the document ("learned_answers.lock"), so that
// changes made at the same time by other processes are taken in rather than written over.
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
#include "quillbrook_core/learned_common.hpp"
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
class LearnedAnswersBusy : public learned_common::Busy {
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

class LearnedAnswers;

// The process's store and whether get_learned_answers is rebuilding it.
using AnswersSingleton = learned_common::Instance<LearnedAnswers>;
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

// The document of the learned answers on the cycle every learned document shares (see
// learned_common.hpp); a file there that this store cannot use is moved aside before the next
// write, never written over.
class LearnedAnswers : public learned_common::LearnedDocument {
  public:
    explicit LearnedAnswers(std::filesystem::path path = LEARNED_ANSWERS_PATH());

    void reload_if_changed() override;
    // Drops the learned titles before a rebuild; keeps the generation and the meetings.
    void reset_for_rebuild() override;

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

    // The steps of the unit's own sources and tests on a store (learned_answers/internal.hpp).
    struct Steps;

  private:
    void installed() override;
    // The document's "generation" as an integer, 0 when absent. Throws foundation::ValueError
    // when it cannot be read as an integer.
    std::int64_t generation_locked() const override;
    // A file there that this store cannot use is moved aside first.
    void before_write_locked() override;
    void written_locked() override;
    [[noreturn]] void throw_busy(std::filesystem::path lock_path) const override;

    bool file_usable_ = false;  // the file at mtime_ held a document of this version
    project_data::KeyIndex titles_index_;
};

}  // namespace quillbrook_core::learned_answers
