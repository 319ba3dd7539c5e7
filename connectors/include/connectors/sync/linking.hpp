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
// remote project that carries its number as written, as its code or at the head of its name,
// and by the head only when the code is not another project's number ("24-017 Riverside" with
// the code "24017" is 24017's); none links by name or by its number standing in the text to a
// remote project whose code is another's number, nor by a name another project shares. One
// linking gives a remote project to one local project at most: a remote project linked already
// (by the user or an earlier pass) is not linked again, and one that two or more of the
// projects being linked would take goes to none of them: their entries are held back as
// unlinked for the user to link. Changes the state in memory only (links_rev untouched). Returns
// the links added.
int auto_link(store::ConnectionState& state, const std::vector<Project>& projects);

}  // namespace connectors::sync
