// The firm vocabulary: phases, overhead categories and their synonyms, built-in activities,
// system processes, and the application tables that suggest activities and categories.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// ---- Phases ---------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 9> DEFAULT_PHASES = {"Pre-Design",
                                                                   "Schematic Design",
                                                                   "Design Development",
                                                                   "Construction Documents",
                                                                   "Entitlements",
                                                                   "Permitting",
                                                                   "Bidding",
                                                                   "Construction Administration",
                                                                   "Additional Services"};

inline constexpr const char* PHASES_PREF_KEY = "global_phases";

// The corrected spelling of a phase name, else the name unchanged (untrimmed); a value that is
// not text comes back unchanged.
Json correct_phase_name(const Json& phase);
std::string correct_phase_name(const std::string& phase);
std::string correct_phase_name(const char* phase);

// The user's own phase list, cleaned (and stored back once when cleaning changed it); when
// there is none, the built-in phases if use_default, else an empty list.
std::vector<std::string> get_own_phases(bool use_default = true);

// The firm's phase list without repeats and whether the firm locks it; empty and false when
// the firm gives no list or the team settings cannot be read. Never throws.
std::pair<std::vector<std::string>, bool> firm_phases();

// False exactly when the firm's phase list exists and is locked.
bool own_phases_allowed();

// The phase list in force: the firm's locked list; the firm's list and the user's additions;
// the user's own list; else the built-in phases. Never empty.
std::vector<std::string> get_global_phases();

// Stores the user's own list cleaned (the built-in phases when nothing is left); nullopt or an
// empty list removes it.
void set_global_phases(const std::optional<std::vector<std::string>>& phases);

// ---- Overhead categories ----------------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> DEFAULT_OVERHEAD_CATEGORIES = {
    "Administration", "Business Development",     "Internal Meetings",
    "Marketing",      "Professional Development", "Holiday",
    "Paid Time Off",  "Unpaid Time Off"};

// The first list of an installation that already holds data.
inline constexpr std::array<std::string_view, 12> LEGACY_OVERHEAD_CATEGORIES = {
    "Charity/Volunteer Work",
    "Continuing Education",
    "General Overhead",
    "Holiday",
    "Internal Meetings",
    "Legal",
    "Manual PTO",
    "Marketing",
    "Paid Time Off",
    "Teambuilding",
    "Template/Standards Development",
    "Unpaid Time Off"};

// A second name for the default list (the same object).
inline constexpr const auto& OVERHEAD_CATEGORIES = DEFAULT_OVERHEAD_CATEGORIES;

inline constexpr const char* OVERHEAD_CATEGORIES_PREF_KEY = "overhead_categories";

inline constexpr std::string_view GENERAL_OVERHEAD_NAMES[] = {
    "General Overhead",      "Administration", "Admin",  "General Administration",
    "Office Administration", "Overhead",       "General"};
inline constexpr std::string_view INTERNAL_MEETINGS_NAMES[] = {
    "Internal Meetings", "Meetings", "Internal Meeting", "Staff Meetings", "Team Meetings"};

// A standard category name (lower-cased) and the names a firm's list may carry it under, in
// the order they are tried.
struct OverheadEquivalents {
    std::string_view standard;
    std::span<const std::string_view> names;
};
inline constexpr std::array<OverheadEquivalents, 2> OVERHEAD_EQUIVALENTS = {
    {{"general overhead", GENERAL_OVERHEAD_NAMES}, {"internal meetings", INTERNAL_MEETINGS_NAMES}}};

// The stored list, cleaned; with none stored, a first list is chosen, stored (only while the
// preferences file is readable) and returned. Never empty.
std::vector<std::string> get_overhead_categories();

// Stores the list cleaned (the defaults when nothing is left); nullopt or empty removes it.
void set_overhead_categories(const std::optional<std::vector<std::string>>& categories);

// The entry of the list (the list in force when nullopt) that name stands for, compared
// trimmed and lower-cased, with the two standard names mapped through OVERHEAD_EQUIVALENTS;
// nullopt when nothing fits or name is null or empty text.
std::optional<std::string> resolve_overhead_category(
    const Json& name, const std::optional<std::vector<std::string>>& categories = std::nullopt);

// ---- Activities, system processes and application tables --------------------------------------

inline constexpr std::array<std::string_view, 14> ACTIVITIES = {
    "Additional Services", "Administration",  "Basic Services",   "Construction Administration",
    "Design/Drafting",     "Marketing",       "Meeting (office)", "Meeting (site)",
    "Permit Assistance",   "Quality Control", "Renderings",       "Research",
    "Specifications",      "Travel"};

// Image names of Windows system and shell processes, lower-case, sorted.
inline constexpr std::array<std::string_view, 23> SYSTEM_PROCESSES = {"cmd.exe",
                                                                      "conhost.exe",
                                                                      "cortana.exe",
                                                                      "csrss.exe",
                                                                      "dwm.exe",
                                                                      "lockapp.exe",
                                                                      "logonui.exe",
                                                                      "msmpeng.exe",
                                                                      "powershell.exe",
                                                                      "runtimebroker.exe",
                                                                      "searchhost.exe",
                                                                      "searchui.exe",
                                                                      "securityhealthsystray.exe",
                                                                      "shellexperiencehost.exe",
                                                                      "startmenuexperiencehost.exe",
                                                                      "svchost.exe",
                                                                      "systemsettings.exe",
                                                                      "taskhostw.exe",
                                                                      "taskmgr.exe",
                                                                      "textinputhost.exe",
                                                                      "video.ui.exe",
                                                                      "wdadesktopservice.exe",
                                                                      "wmiprvse.exe"};

// Whether a process image name belongs to a system process, or is "private" (a window on a
// never-record list). Case-insensitive, not trimmed.
bool is_system_process(const std::optional<std::string_view>& app);

// What a program's time suggests: an activity and an overhead category, each possibly none.
struct AppSuggestion {
    std::optional<std::string> activity;
    std::optional<std::string> overhead;

    bool operator==(const AppSuggestion&) const = default;
};

// An ordered mapping from image-name key (exact text) to its suggestion.
using AppTable = std::vector<std::pair<std::string, AppSuggestion>>;

// One consistent state of both application tables. Never changed once published:
// register_app_activities publishes a new one.
struct AppTables {
    AppTable BILLABLE_APPS;  // every overhead value is none
    AppTable OVERHEAD_APPS;

    // The first entry, billable then overhead, whose key lower-cased occurs in the lower-cased
    // image name: a billable entry gives its activity alone, an overhead entry both values;
    // no entry gives neither.
    AppSuggestion suggest(std::string_view app) const;
};

// The tables as they stand now; the snapshot stays valid and unchanged while it is held.
std::shared_ptr<const AppTables> app_tables();

// Merges entries into the tables: a key already there keeps its place and takes the new
// suggestion, a new key is appended. Empty or absent mappings change nothing. Readers holding
// a snapshot are not disturbed; later snapshots show the change for the life of the process.
void register_app_activities(const std::optional<AppTable>& billable = std::nullopt,
                             const std::optional<AppTable>& overhead = std::nullopt);

}  // namespace quillbrook_core::project_data
