// The learned matches: the user's yes and no votes per window, token counts and rejections,
// kept in "learned_matches.json" in the state folder, and the one process-wide instance.
//
// The tray program, the tool server and the review program all teach the same file, so every
// change is made under the lock file beside it ("learned_matches.lock"): take the lock, take in
// the file when another process changed it, change, write, release. Inside a process all
// threads share one store; each operation holds the store's mutex for its whole run, and a Hold
// keeps the store (and the file) to one thread across several operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/learned_common.hpp"
#include "quillbrook_core/project_data/matching.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// "learned_matches.json" in the "state" folder beside PROJECTS_CSV_PATH. A function, since the
// folders are fixed by init(), after this library is loaded.
std::filesystem::path LEARNED_MATCHES_PATH();

inline constexpr int LEARNED_FORMAT_VERSION = 2;
inline constexpr int _LEARNED_MAX_TITLES = 2000;
inline constexpr int _LEARNED_MAX_TOKENS = 5000;

// The lock beside the document: how long a change waits for another process, and when a lock
// left by a process that died is broken.
inline constexpr double LEARNED_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double LEARNED_LOCK_POLL_SECONDS = 0.05;
inline constexpr double LEARNED_LOCK_STALE_SECONDS = 60.0;
// Reads of the document: tries and the pause between two of them.
inline constexpr int LEARNED_READ_ATTEMPTS = 4;
inline constexpr double LEARNED_READ_DELAY_SECONDS = 0.05;

// DATA_ROOT joined with "learned_matches.log": where a file that cannot be read is noted, once
// while it stays so, when a vote could not be saved into it.
std::filesystem::path LEARNED_MATCHES_LOG_PATH();

inline constexpr const char* LEARNED_BUSY_MESSAGE =
    "The learned matches are busy in another program; try again in a moment.";

// The lock beside the learned matches stayed taken for the whole wait; nothing was changed.
class LearnedMatchesBusy : public learned_common::Busy {
  public:
    explicit LearnedMatchesBusy(std::filesystem::path lock_path);
};

// Positions of the keys of one JSON object, so that a store at its limits is searched by hash
// rather than by walking thousands of keys. Valid while the object is changed only through it.
// Not guarded: the mutex of the store that owns it covers it.
class KeyIndex {
  public:
    Json* find(Json& object, const std::string& key);
    // The member under key, appended with value when missing.
    Json& get_or_add(Json& object, const std::string& key, Json value);
    void erase(Json& object, const std::string& key);
    // After the object was replaced or reordered from outside.
    void invalidate() {
        positions_.clear();
        built_ = false;
    }

  private:
    void build(const Json& object);
    std::unordered_map<std::string, std::size_t> positions_;
    bool built_ = false;
};

// The document of the learned matches on the cycle every learned document shares (see
// learned_common.hpp); while the file cannot be read, nothing is written over it.
class LearnedMatches : public learned_common::LearnedDocument {
  public:
    explicit LearnedMatches(std::filesystem::path path = LEARNED_MATCHES_PATH());

    void reload_if_changed() override;
    // Changes whenever the learned content changes; read-only. A generation that cannot be
    // read as a whole number counts as 0.
    std::int64_t generation() const { return LearnedDocument::generation(); }
    static std::string _title_key(const std::string& app_lower, const std::string& title_lower);
    // Teach or reject under a hold; true when the store changed and the change is saved or
    // deferred to the rebuild's one save. False while the file cannot be read: what was taught
    // stays in memory only, and the log says so once.
    bool learn(const std::string& project_number, const std::vector<EvidenceWindow>& evidence,
               const std::optional<std::string>& when = std::nullopt);
    bool reject(const std::string& project_number, const std::vector<EvidenceWindow>& evidence,
                const std::optional<std::string>& when = std::nullopt, bool log = true);
    void reset_for_rebuild() override;
    std::set<std::string> vetoes(const std::string& app_lower, const std::string& title_lower);
    // Project number or none, score, reason.
    std::tuple<std::optional<std::string>, double, std::string> score(
        const std::string& app_lower, const std::string& title_lower,
        const std::string& path_lower);

    // Empty while the file serves; while it cannot be read, the sentence that says so (the one
    // the log gets the first time a vote cannot be saved). Read under the store's mutex.
    std::string status() const;

    // The steps of the unit's own sources and tests on a store
    // (project_data/learned_internal.hpp).
    struct Steps;

  private:
    void installed() override;
    std::int64_t generation_locked() const override;
    // Prunes to the limits.
    void before_bump_locked() override;
    // Never while the file cannot be read.
    bool may_save_locked() const override;
    [[noreturn]] void throw_busy(std::filesystem::path lock_path) const override;
    Json& titles();
    Json& tokens();
    std::set<std::string> vetoes_locked(const std::string& app_lower,
                                        const std::string& title_lower);
    // Whether what was just taught reaches the file: false while the file cannot be read (it
    // is never written over then), said once in the log.
    bool kept_locked();

    KeyIndex titles_index_;
    KeyIndex tokens_index_;
    bool unreadable_ = false;
    bool unreadable_said_ = false;  // the log has been told since the file became unreadable
    std::set<std::string> ignore_words_;
};

// The one process-wide LearnedMatches, made by get_learned_matches and kept for the rest of
// the process.
using LearnedSingleton = learned_common::Instance<LearnedMatches>;
extern LearnedSingleton _learned_singleton;

// The process-wide learned matches, made on first use, current with the file, and rebuilt
// from the saved entries first when the file is missing or of another format version.
LearnedMatches& get_learned_matches();
// Teach or reject on the process-wide store with today's date; false on any failure.
bool learn_project_associations(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);
bool reject_project_association(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);

}  // namespace quillbrook_core::project_data
