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
#include "quillbrook_core/project_data/matching.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// "learned_matches.json" in the "state" folder beside PROJECTS_CSV_PATH. A function, since the
// folders are fixed by init(), after this library is loaded.
std::filesystem::path LEARNED_MATCHES_PATH();

inline constexpr int LEARNED_FORMAT_VERSION = 2;
inline constexpr int _LEARNED_MAX_TITLES = 2000;
inline constexpr int _LEARNED_MAX_TOKENS = 5000;
inline constexpr int _LEARNED_MAX_REJECTIONS = 2000;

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
class LearnedMatchesBusy : public foundation::files::FileError {
  public:
    explicit LearnedMatchesBusy(std::filesystem::path lock_path);
};

// Positions of the keys of one JSON object, so that a store at its limits is searched by hash
// rather than by walking thousands of keys. Valid while the object is changed only through it.
// Not guarded: the mutex of the store that owns it covers it.
class _KeyIndex {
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

// Any thread may call any member: each takes the store's mutex, and a Hold keeps the store to
// one thread across several calls.
class LearnedMatches {
  public:
    explicit LearnedMatches(std::filesystem::path path = LEARNED_MATCHES_PATH());
    LearnedMatches(const LearnedMatches&) = delete;
    LearnedMatches& operator=(const LearnedMatches&) = delete;

    // Keeps the store to the calling thread for the hold's life: other threads wait on the
    // store's mutex and other processes on the lock file. The outermost hold takes the lock
    // file and then takes in the file when another process changed it. Holds nest. Throws
    // LearnedMatchesBusy when another process keeps the lock past the wait; when the lock file
    // cannot be made at all (a read-only folder), the hold goes on without it, as the write
    // that follows will fail and be swallowed as any failed save is. A hold belongs to the
    // thread that made it and ends on that thread.
    class Hold {
      public:
        explicit Hold(LearnedMatches& store);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        LearnedMatches& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        std::unique_ptr<foundation::files::LockFile> file_lock_;
    };

    static Json _empty();
    // A status word ("ok", "missing", "unreadable") and the document read, if any.
    std::pair<std::string, std::optional<Json>> _read();
    void _take(const std::optional<Json>& raw);
    void _load();
    void reload_if_changed();
    // Writes the document unless saving is deferred or the file is unreadable; failures are
    // swallowed and the content reaches the file with the next successful save.
    void save();
    // Changes whenever the learned content changes; read-only.
    std::int64_t generation() const;
    void _bump();
    bool _is_identity(const std::string& tok) const;
    std::set<std::string> _tokens_for(const std::string& app_lower, const std::string& title_lower,
                                      const std::string& path_lower) const;
    static std::string _title_key(const std::string& app_lower, const std::string& title_lower);
    // The live votes of one window inside the store's data, or nullptr. The pointer is valid
    // only while the caller holds the store (a Hold) and changes nothing else.
    Json* _title_votes(const std::string& key, bool create = false);
    // Teach or reject under a hold; true when the store changed and the change is saved or
    // deferred to the rebuild's one save. False while the file cannot be read: what was taught
    // stays in memory only, and the log says so once.
    bool learn(const std::string& project_number, const std::vector<EvidenceWindow>& evidence,
               const std::optional<std::string>& when = std::nullopt);
    bool reject(const std::string& project_number, const std::vector<EvidenceWindow>& evidence,
                const std::optional<std::string>& when = std::nullopt, bool log = true);
    void reset_for_rebuild();
    void _prune();
    std::set<std::string> vetoes(const std::string& app_lower, const std::string& title_lower);
    // Project number or none, score, reason.
    std::tuple<std::optional<std::string>, double, std::string> score(
        const std::string& app_lower, const std::string& title_lower,
        const std::string& path_lower);

    // The fields, read under the store's mutex. data() is a copy of the document.
    const std::filesystem::path& path() const { return path_; }
    Json data() const;
    // Changes each time a new document replaces the one in memory (a reload), never for a
    // change made in place, and is never reused within the process; with generation() it tells
    // whether results built on the store are still current.
    std::uint64_t data_identity() const;
    bool needs_rebuild() const;
    void set_needs_rebuild(bool value);
    bool _defer_save() const;
    void set_defer_save(bool value);
    bool _unreadable() const;
    // Empty while the file serves; while it cannot be read, the sentence that says so (the one
    // the log gets the first time a vote cannot be saved).
    std::string status() const;
    const std::set<std::string>& _ignore_words() const { return ignore_words_; }

  private:
    void install(Json document);
    Json& titles();
    Json& tokens();
    std::int64_t generation_locked() const;
    std::set<std::string> vetoes_locked(const std::string& app_lower,
                                        const std::string& title_lower);
    void write_locked();
    // Whether what was just taught reaches the file: false while the file cannot be read (it
    // is never written over then), said once in the log.
    bool kept_locked();

    mutable std::recursive_mutex mutex_;
    int holds_ = 0;  // depth of the holds of the thread that has the store
    std::filesystem::path path_;
    std::optional<foundation::files::Stamp> mtime_;
    Json data_;
    std::uint64_t data_identity_ = 0;
    _KeyIndex titles_index_;
    _KeyIndex tokens_index_;
    bool needs_rebuild_ = true;
    bool defer_save_ = false;
    bool unreadable_ = false;
    bool unreadable_said_ = false;  // the log has been told since the file became unreadable
    std::set<std::string> ignore_words_;
};

// The one process-wide LearnedMatches, made by get_learned_matches and kept for the rest of
// the process; instance is read and set only under mutex.
struct LearnedSingleton {
    std::mutex mutex;
    std::unique_ptr<LearnedMatches> instance;
};
extern LearnedSingleton _learned_singleton;

// True only while get_learned_matches runs a rebuild of the learned matches.
extern std::atomic<bool> _learned_rebuilding;

// The process-wide learned matches, made on first use, current with the file, and rebuilt
// from the saved entries first when the file is missing or of another format version.
LearnedMatches& get_learned_matches();
// Teach or reject on the process-wide store with today's date; false on any failure.
bool learn_project_associations(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);
bool reject_project_association(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);

}  // namespace quillbrook_core::project_data
