// The learned matches: the user's yes and no votes per window, token counts and rejections,
// kept in "learned_matches.json" in the state folder, and the one process-wide instance.
//
// Declared for the learned matches' own implementation: no member of LearnedMatches and none
// of the entry points below has a body yet, and nothing may call them before they have one.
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
#include <utility>
#include <vector>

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

class LearnedMatches {
  public:
    explicit LearnedMatches(std::filesystem::path path = LEARNED_MATCHES_PATH());

    static Json _empty();
    // A status word and the document read, if any.
    std::pair<std::string, std::optional<Json>> _read();
    void _take(const std::optional<Json>& raw);
    void _load();
    void reload_if_changed();
    void save();
    // Changes whenever the learned content changes; read-only.
    std::int64_t generation() const;
    void _bump();
    bool _is_identity(const std::string& tok);
    std::set<std::string> _tokens_for(const std::string& app_lower, const std::string& title_lower,
                                      const std::string& path_lower);
    static std::string _title_key(const std::string& app_lower, const std::string& title_lower);
    // The votes of one window inside the store's data, or nullptr.
    Json* _title_votes(const std::string& key, bool create = false);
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

// The process-wide learned matches, made on first use.
LearnedMatches& get_learned_matches();
bool learn_project_associations(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);
bool reject_project_association(const std::string& project_number,
                                const std::vector<EvidenceWindow>& evidence);

}  // namespace quillbrook_core::project_data
