// How a connection's remote projects meet the local project list: the setup mode of a new
// connection, pairing local projects with remote ones, adding remote projects as local ones
// (automatically, declined ones left out), making linked local projects follow the remote
// active state, tasks suggested for phases and overhead categories, the service's internal
// project, and following the service's list with a plan.
//
// These operations change the ConnectionState they are handed in memory only; storing it is
// the caller's (store::update_state). New and changed local projects go through the save
// operation the caller hands in; save_new_projects is the one that stores them in the project
// list.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/store.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace connectors::setup {

using base::RemoteProject;
using base::RemoteTask;
using foundation::Json;
using quillbrook_core::project_data::Project;
using store::ConnectionState;

// The auto_added value of a remote project the user declined.
inline constexpr const char* DECLINED = "(declined)";

// The words that mark a service's internal project, in order of preference.
inline constexpr std::array<std::string_view, 12> INTERNAL_WORDS = {
    "internal",       "overhead", "non billable", "nonbillable", "non-billable", "admin",
    "administration", "office",   "general",      "firm",        "operations",   "company"};

// The confidence words of a proposal.
inline constexpr const char* SURE = "sure";
inline constexpr const char* GUESS = "guess";
inline constexpr const char* NONE = "none";

// The setup modes a connection keeps under "mode" in its settings.
inline constexpr const char* MODE_MATCH = "match";
inline constexpr const char* MODE_FOLLOW = "follow";

// The proposed partner of one local project.
struct ProjectMatch {
    Project project;
    std::optional<RemoteProject> remote;  // nullopt exactly when confidence is "none"
    std::string confidence;               // "sure", "guess" or "none"

    bool operator==(const ProjectMatch&) const = default;
};

// What following the service's list would do.
struct FollowPlan {
    std::vector<RemoteProject> projects;  // the active remote projects but the internal one
    std::optional<RemoteProject> internal;
    std::vector<std::string> categories;  // the internal project's task names, in order
    std::string time_format;              // the account's "time_format"; empty when none

    bool operator==(const FollowPlan&) const = default;
};

// Stores a list of local projects; fails by throwing.
using SaveProjects = std::function<void(const std::vector<Project>&)>;
// Replaces the firm's overhead-category list.
using SetCategories = std::function<void(const std::vector<std::string>&)>;
// A day's time entries, read against the project list.
using LoadEntries = std::function<std::vector<quillbrook_core::time_blocks::TimeEntry>(
    const foundation::Date&, const std::vector<Project>&)>;

// ---- The close-match rule -------------------------------------------------------------------

// The similarity of a candidate and a text sought, 2*M/T, as Python's
// difflib.SequenceMatcher(None, candidate, sought).ratio(): T the characters (code points) of
// both, M those in the Ratcliff/Obershelp matching blocks; 1.0 when both are empty. As difflib
// does, a character that occurs more than 1 + n/100 times in a text sought of n >= 200
// characters starts no block, though a block may run over it.
double similarity(std::string_view candidate, std::string_view sought);

// The candidate of highest similarity to the text sought among those at least cutoff; of
// equal ones, the one that sorts last by code point; nullopt when none qualifies. As
// difflib.get_close_matches(sought, candidates, 1, cutoff).
std::optional<std::string> close_match(std::string_view sought,
                                       const std::vector<std::string>& candidates, double cutoff);

// ---- Matching (a new connection) -------------------------------------------------------------

// The snapshot's remote projects whose active flag is set, in stored order.
std::vector<RemoteProject> active_remote(const ConnectionState& state);

// "match" from 3 local projects or 10 recent entries on, else "follow".
std::string recommend_mode(long long project_count, long long recent_entries);

// One pairing per local project, in order of their numbers as text, and the remote projects no
// local project took, in their order. A remote project goes to one local project at most:
// first by the sure match over all, under the rule linking without asking follows (no
// look-alike's remote project, and none that two local projects would take: such a one is
// proposed to neither as sure), then by the looser match, the close name match (0.72) and the
// client.
std::pair<std::vector<ProjectMatch>, std::vector<RemoteProject>> match_projects(
    const std::vector<Project>& projects, const std::vector<RemoteProject>& remote);

// Marks the remote project declined in the state's auto_added (any number recorded for it
// goes), so that it is never added automatically.
void decline_remote(ConnectionState& state, std::string_view remote_id);
template <std::integral Number>
void decline_remote(ConnectionState& state, Number remote_id) {
    decline_remote(state, std::to_string(remote_id));
}

// The local number an added remote project gets: its code when not empty, else its name,
// trimmed (a code of blanks gives "").
std::string number_for(const RemoteProject& rp);

// ---- Following the service's list ------------------------------------------------------------

// Links every active remote project that no local project is linked to, and that is neither
// the internal project nor declined nor added once and since removed: to the unlinked local
// project that is a sure match for it (where two or more are, to none, and no row is made: the
// user links it), else to an unlinked one carrying its number, else to a new local project made
// from it (recorded in auto_added). save gets the new ones, once, when there are any; when it
// throws, the state is left as it was. Returns the new projects.
std::vector<Project> auto_add_projects(ConnectionState& state, const std::vector<Project>& existing,
                                       const SaveProjects& save);

// Sets each linked local project active or inactive after its remote project, in place in
// existing, and saves the changed ones at once; returns them in link order. A shared firm list
// is never changed from here: in the shared list mode nothing changes and nothing is saved.
std::vector<Project> mirror_archived(const ConnectionState& state, std::vector<Project>& existing,
                                     const SaveProjects& save);

// The distinct tasks of the projects (each id as first met), sorted by lower-cased name.
std::vector<RemoteTask> all_tasks(const std::vector<RemoteProject>& remote);

// The task that stands for a phase or category: by equal normal form ("sure"), by the phase's
// initials, a common start of 4 characters or more, or the close match of the names (0.75)
// ("guess"); else nullopt and "none".
std::pair<std::optional<RemoteTask>, std::string> suggest_task(
    std::string_view phase, const std::vector<RemoteTask>& tasks);

// The firm's internal project: the first whose client is the company (by normal form), else
// the first holding the earliest word of INTERNAL_WORDS as a whole word in its name and client.
std::optional<RemoteProject> find_internal_project(const std::vector<RemoteProject>& remote,
                                                   std::string_view company = "");

// Links each category that has no link to a remote project (and is not skipped) to the
// internal project's task that is its sure suggestion; returns how many it linked.
int link_categories(ConnectionState& state, const std::vector<std::string>& categories,
                    const std::optional<RemoteProject>& internal);

// Links each category without a task (and not skipped) to the internal project as a whole,
// replacing its link; returns how many it linked.
int link_categories_to_project(ConnectionState& state, const std::vector<std::string>& categories,
                               const RemoteProject& internal);

// What following the service's list would do, from the active remote projects and the
// account's "name" and "time_format". Changes nothing.
FollowPlan plan_follow(const ConnectionState& state, const Json& account);

// Carries the plan out: records the internal project, adds the remote projects
// (auto_add_projects), and, when the plan has categories, makes them the firm's overhead
// categories (set_categories, else the project vocabulary's) and links each task of the
// internal project under its name. Returns the added projects.
std::vector<Project> apply_follow(ConnectionState& state, const FollowPlan& plan,
                                  const std::vector<Project>& existing, const SaveProjects& save,
                                  const SetCategories& set_categories = nullptr);

// Entries per phase name over the days, counting those with a project and a phase; a map of
// names to counts in the order first met.
Json phase_usage(const LoadEntries& load_entries, const std::vector<Project>& projects,
                 const std::vector<foundation::Date>& days);

// ---- Storing new projects --------------------------------------------------------------------

// Adds the projects to the project list through its store's save, which merges them into the
// list as it stands under the list's lock; a live project another program gave one of the
// numbers meanwhile is kept as it is (its number is in the result's kept). Never throws.
quillbrook_core::project_data::ProjectSaveResult store_new_projects(
    const std::vector<Project>& rows);

// store_new_projects as a save operation: throws std::runtime_error with the store's error
// sentence (else its status word) when the list was not saved.
void save_new_projects(const std::vector<Project>& rows);

}  // namespace connectors::setup
