// What the project matcher and the learned matches share at unit level: the preference word
// lists, the news of a change to what was learned, evidence selection and its thresholds. The
// firm and identity words, the learning epoch and the word check are the unit's own
// (src/project_data/internal.hpp).
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook_core::project_data {

// ---- Preference word lists ------------------------------------------------------------------
// Readers give the stored items as trimmed lower-case text in stored order (repeats kept);
// writers store them without repeats in code-point order.

inline constexpr const char* MATCHER_IGNORE_WORDS_PREF_KEY = "matcher_ignore_words";
std::vector<std::string> get_matcher_ignore_words();
void set_matcher_ignore_words(const std::optional<std::vector<std::string>>& words);

inline constexpr const char* OVERHEAD_SITE_WORDS_PREF_KEY = "overhead_site_words";
inline constexpr std::array<std::string_view, 6> DEFAULT_OVERHEAD_SITE_WORDS = {
    "monograph", "quickbooks", "qbo", "slack", "gmail", "google"};
// The defaults while no list is stored; a stored empty list means no site words.
std::vector<std::string> get_overhead_site_words();
// nullopt brings the defaults back; an empty list is stored.
void set_overhead_site_words(const std::optional<std::vector<std::string>>& words);

// ---- Learning epoch ---------------------------------------------------------------------------

// Records that something learned changed, so that memoised matches are not used again.
void note_learning();

// ---- Evidence -------------------------------------------------------------------------------

// One window of an entry: program, title, document path (empty text for none).
struct EvidenceWindow {
    std::string app;
    std::string title;
    std::string file_path;

    auto operator<=>(const EvidenceWindow&) const = default;
};

inline constexpr int EVIDENCE_MIN_SECONDS = 180;
inline constexpr double EVIDENCE_MIN_SHARE = 0.2;
inline constexpr double EVIDENCE_MIN_SHARE_COMM = 0.4;
inline constexpr int TITLE_MIN_VOTES = 2;
inline constexpr double TITLE_MIN_AGREEMENT = 0.7;
inline constexpr int TOKEN_REJECT_PENALTY = 2;

// The windows worth learning from, longest first. weights keeps its insertion order.
std::vector<EvidenceWindow> select_evidence(
    const std::vector<std::pair<EvidenceWindow, double>>& weights, double total_seconds);

}  // namespace quillbrook_core::project_data
