// Remote projects the user chose, added as linked local projects; and a linked project's remote
// tasks offered as its phases.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/setup.hpp"
#include "connectors/store.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace connectors::projects {

using base::RemoteProject;
using foundation::Json;
using quillbrook_core::project_data::Project;
using store::ConnectionState;

// One remote project the user chose to add, with the local number and name it should have
// (blanks around them ignored; a blank name means the remote project's).
struct AddChoice {
    std::string remote_id;
    std::string number;
    std::string name;

    bool operator==(const AddChoice&) const = default;
};

// The default local number offered for a remote project: its code, trimmed.
std::string suggested_number(const RemoteProject& rp);

// Turns every choice into a local project linked to its remote project in the state's
// projects (in memory; saving the state is the caller's): a number that is a local project's
// already (by normal form) links that project, any other makes a new one. Without save, the
// local projects consulted are existing and the stored list's others, and the new ones are
// added to the project list (setup::store_new_projects); with save, existing alone, and save
// gets the new ones. Returns the new projects and one sentence per refused choice. When the
// list was not saved: no projects, the one sentence that says so, and no link changed.
std::pair<std::vector<Project>, std::vector<std::string>> add_remote_projects(
    ConnectionState& state, const std::vector<AddChoice>& choices,
    const std::vector<Project>& existing,
    const std::optional<setup::SaveProjects>& save = std::nullopt);

// A connection's phase map: local project number (exactly as linked) to the task names of its
// remote project. Read-only and shared; replaced whole, never changed.
using PhaseMap = std::map<std::string, std::vector<std::string>>;

// The remote task names offered as phases for the local project: from the first connected kind
// (in sorted order) whose "task_phases" setting is on and whose link of that exact number
// gives a list that is not empty; nullptr when none does, for an empty number, or when
// anything fails on the way. The list is the cache's own, to be read only.
std::shared_ptr<const std::vector<std::string>> remote_phases(
    const std::optional<std::string>& project_number);

}  // namespace connectors::projects
