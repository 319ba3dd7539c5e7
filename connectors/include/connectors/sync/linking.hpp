// Linking local projects to a service's projects on their own, on every pass of a service
// whose entries need links; and the local project list as the pass's adopt step hands it to
// the project setup.
#pragma once

#include <vector>

#include "connectors/store.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace connectors::sync {

using quillbrook_core::project_data::Project;

// Links each active local project that has no entry in the state's projects (whatever that
// entry holds, a skipped one included) to its sure match among the snapshot's active remote
// projects: {"project_id"}, with "default_task_id" when the remote project has exactly one
// task. A match that could be another of the given projects' is not made: a project whose
// number normalises like another's ("24-017" and "24017", active or not) links only to the
// remote project whose code is its number as written; none links by name or by its number
// standing in the text to a remote project whose code is another's number, nor by a name
// another project shares. Several projects may still link to one remote project. Changes the
// state in memory only (links_rev untouched). Returns the links added.
int auto_link(store::ConnectionState& state, const std::vector<Project>& projects);

}  // namespace connectors::sync
