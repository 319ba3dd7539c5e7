// What the project matcher and the learned matches share at unit level: the preference word
// lists, the firm and identity words, the learning epoch, evidence selection and its
// thresholds.
//
// _stands_alone is declared for the matcher and must not be called before it has a body.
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

// ---- Firm and identity words ------------------------------------------------------------------

// The firm name's labels, else (only while no firm name is set) the sign-ins' domain labels.
// Never throws.
std::vector<std::string> _firm_labels();
// The sign-ins' domain labels while no firm name is set, else none. Never throws.
std::vector<std::string> _domain_firm_labels();
// Lower-case words of at least 3 letters naming the signed-in user: the runs of a to z of the
// display name, of USERNAME and of the home folder's name, the stored identity words whole,
// and the domain labels. Throws when the home folder cannot be determined.
std::set<std::string> _windows_identity_words();

// ---- Learning epoch ---------------------------------------------------------------------------

// Raised by one whenever the learned matches or the learned answers change; only grows.
extern std::atomic<std::int64_t> _learn_epoch;

// Records that something learned changed, so that memoised matches are not used again.
void note_learning();

// Whether needle stands alone as a word in hay.
bool _stands_alone(const std::string& needle, const std::string& hay);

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

// Program-name fragments of mail and chat shell programs.
inline constexpr std::array<std::string_view, 5> _COMM_SHELL_APPS = {"outlook", "olk", "teams",
                                                                     "thunderbird", "hxmail"};

// Whether a lower-case program name contains one of _COMM_SHELL_APPS.
bool _is_comm_shell_app(std::string_view app_lower);

// The windows worth learning from, longest first. weights keeps its insertion order.
std::vector<EvidenceWindow> select_evidence(
    const std::vector<std::pair<EvidenceWindow, double>>& weights, double total_seconds);

}  // namespace quillbrook_core::project_data
