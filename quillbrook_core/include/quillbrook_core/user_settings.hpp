// Firm-wide team settings: the catalogue of keys with their allowed values and defaults, the
// firm's settings document in the shared project list folder (with a mirror in the state folder
// for when the share is out of reach), and the resolution of each setting between the firm's
// locked or suggested value, the user's own preference and a built-in default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/json.hpp"

namespace quillbrook_core::user_settings {

using foundation::Json;

// ---- Catalogue ----------------------------------------------------------------------------

// File name of the firm's settings document, in the shared folder and as the mirror.
inline constexpr const char* FILENAME = "team_settings.json";
// Format number writers put in the document; nothing here reads or checks it.
inline constexpr int FORMAT = 1;
// Seconds between two looks at the shared document.
inline constexpr int RECHECK_SECONDS = 5;
// Most characters (code points, after trimming) of a text setting and of each list item.
inline constexpr std::size_t MAX_TEXT = 120;
// Most items of a list setting.
inline constexpr std::size_t MAX_LIST = 200;

// STATE_ROOT / FILENAME. STATE_ROOT is fixed by init(), so this is a constant from then on.
std::filesystem::path MIRROR_PATH();

inline constexpr const char* PREF_FIRM_ACTIVITIES = "firm_activities";
inline constexpr const char* PREF_FIRM_PHASES = "firm_phases";
inline constexpr const char* PREF_ACTIVITY_POLICY = "activity_policy";
inline constexpr const char* PREF_NOTE_POLICY = "entry_note_policy";
inline constexpr const char* PREF_INCREMENT = "time_increment_minutes";
inline constexpr const char* PREF_HOURS_FORMAT = "hours_format";
inline constexpr const char* PREF_TIME_GRID = "time_grid_minutes";
inline constexpr const char* PREF_FIRM_NAME = "firm_name";
inline constexpr const char* PREF_AI_THOROUGHNESS = "ai_thoroughness";
inline constexpr const char* PREF_ASK_LEVEL = "inbox_ask_level";
inline constexpr const char* PREF_AI_PERMISSION = "ai_permission";
inline constexpr const char* PREF_UPDATE_INSTALL = "update_install";

inline constexpr const char* NOTE_REQUIRED = "required";
inline constexpr const char* NOTE_RECOMMENDED = "recommended";
inline constexpr const char* NOTE_OPTIONAL = "optional";
inline constexpr std::array<std::string_view, 3> NOTE_POLICIES = {NOTE_REQUIRED, NOTE_RECOMMENDED,
                                                                  NOTE_OPTIONAL};
inline constexpr const char* DEFAULT_NOTE_POLICY = NOTE_RECOMMENDED;

inline constexpr const char* ACTIVITY_OFF = "off";
inline constexpr const char* ACTIVITY_OPTIONAL = "optional";
inline constexpr const char* ACTIVITY_REQUIRED = "required";
inline constexpr std::array<std::string_view, 3> ACTIVITY_POLICIES = {
    ACTIVITY_OFF, ACTIVITY_OPTIONAL, ACTIVITY_REQUIRED};
inline constexpr const char* DEFAULT_ACTIVITY_POLICY = ACTIVITY_OPTIONAL;

inline constexpr std::array<int, 4> INCREMENT_CHOICES = {5, 6, 15, 30};
inline constexpr int DEFAULT_INCREMENT = 6;
// The increments for which a billing rounding is reported.
inline constexpr std::array<int, 2> ROUNDED_INCREMENTS = {15, 30};

inline constexpr std::array<std::string_view, 2> HOURS_FORMATS = {"decimal", "hm"};
inline constexpr const char* DEFAULT_HOURS_FORMAT = "decimal";

// 6 before 5: the order is the catalogue's, not ascending. The default is derived
// (get_slot_minutes).
inline constexpr std::array<int, 2> GRID_CHOICES = {6, 5};

inline constexpr std::array<std::string_view, 2> AI_THOROUGHNESS = {"thorough", "quick"};
inline constexpr const char* DEFAULT_AI_THOROUGHNESS = "thorough";

inline constexpr std::array<std::string_view, 3> ASK_LEVELS = {"all", "most", "few"};
inline constexpr const char* DEFAULT_ASK_LEVEL = "most";

inline constexpr std::array<std::string_view, 2> AI_PERMISSIONS = {"suggest", "save"};
inline constexpr const char* DEFAULT_AI_PERMISSION = "suggest";

inline constexpr std::array<std::string_view, 2> UPDATE_INSTALLS = {"click", "auto"};
inline constexpr const char* DEFAULT_UPDATE_INSTALL = "click";

enum class RuleKind { text, text_list, choice };

// What a key allows: free text, a list of texts, or one of the choices (texts or numbers).
struct Rule {
    RuleKind kind;
    std::span<const std::string_view> text_choices{};
    std::span<const int> number_choices{};
};

struct KnownSetting {
    std::string_view key;
    Rule rule;
};

// Every team setting, in the catalogue's order. A key not listed here is no team setting.
inline constexpr std::array<KnownSetting, 12> KNOWN = {{
    {PREF_FIRM_ACTIVITIES, {RuleKind::text_list}},
    {PREF_FIRM_PHASES, {RuleKind::text_list}},
    {PREF_ACTIVITY_POLICY, {RuleKind::choice, ACTIVITY_POLICIES}},
    {PREF_NOTE_POLICY, {RuleKind::choice, NOTE_POLICIES}},
    {PREF_INCREMENT, {RuleKind::choice, {}, INCREMENT_CHOICES}},
    {PREF_HOURS_FORMAT, {RuleKind::choice, HOURS_FORMATS}},
    {PREF_TIME_GRID, {RuleKind::choice, {}, GRID_CHOICES}},
    {PREF_FIRM_NAME, {RuleKind::text}},
    {PREF_AI_THOROUGHNESS, {RuleKind::choice, AI_THOROUGHNESS}},
    {PREF_ASK_LEVEL, {RuleKind::choice, ASK_LEVELS}},
    {PREF_AI_PERMISSION, {RuleKind::choice, AI_PERMISSIONS}},
    {PREF_UPDATE_INSTALL, {RuleKind::choice, UPDATE_INSTALLS}},
}};

// One firm-wide setting as the firm's document gives it.
struct TeamValue {
    Json value;
    bool locked;

    bool operator==(const TeamValue&) const = default;
};

// Key -> TeamValue in the document's order.
using TeamSettings = nlohmann::ordered_map<std::string, TeamValue>;

// Whether the value may be used for the setting named by key: texts of 1 to MAX_TEXT characters
// once trimmed, lists of at most MAX_LIST such texts, or exactly one of a key's choices (a
// number by its numeric value, 6.0 for 6; never a boolean). False for keys outside KNOWN.
bool valid(std::string_view key, const Json& value);

// ---- The firm's document ------------------------------------------------------------------

// The folder of the shared project list; nullopt in local list mode and on any failure.
std::optional<std::filesystem::path> shared_folder();

// shared_folder() / FILENAME, or nullopt.
std::optional<std::filesystem::path> team_path();

// The firm's document: the shared one, the mirror when the share cannot be reached or its
// document not read (only a mirror that copies this very document), or an empty object. Looks
// at the share at most once per RECHECK_SECONDS unless forced, and reads it again only when its
// stamp changed. Returns a copy of the cached document.
Json load_document(bool force = false);

// The firm's settings, parsed anew from load_document(force).
TeamSettings settings(bool force = false);

// "updated_by" and "updated_at" of the document as text; empty when not set.
std::pair<std::string, std::string> last_changed();

// Forgets the cached document, so that the next look reads the share again.
void reset_cache();

// ---- Resolution ---------------------------------------------------------------------------

// The firm's entry for the key, or nullopt when the firm's document has no valid one.
std::optional<TeamValue> get(const std::string& key);

// The value in force for the key: a locked team value, else the user's own valid value (text
// trimmed), else an unlocked team value, else builtin as given. prefs nullopt reads the
// preferences file; a null result means none.
Json resolve(const std::string& key, const std::optional<Json>& prefs, const Json& builtin);

// Whether the firm locks the key.
bool is_locked(const std::string& key);

// The firm's suggested value: an unlocked team value; nullopt without an entry or when locked.
std::optional<Json> firm_default(const std::string& key);

// Minutes of the firm's time increment: one of INCREMENT_CHOICES.
int get_increment();
// Minutes of one slot of the time grid: the grid in force, else 5 with the "hm" hours format
// and 6 otherwise.
int get_slot_minutes();
// The increment when it is one of ROUNDED_INCREMENTS, else 0.
int get_billing_rounding();
std::string get_hours_format();
std::string get_note_policy();
std::string get_activity_policy();
std::string get_ai_thoroughness();
std::string get_ask_level();
std::string get_ai_permission();
std::string get_update_install();
// The firm name in force, trimmed; empty when nobody set one.
std::string get_firm_name();

}  // namespace quillbrook_core::user_settings
