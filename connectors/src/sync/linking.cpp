// Linking local projects on their own, and the project list as the pass sees it.
#include "connectors/sync/linking.hpp"

#include <unordered_set>

#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace connectors::sync {

namespace pd = quillbrook_core::project_data;

int auto_link(store::ConnectionState& state, const std::vector<Project>& projects) {
    std::vector<base::RemoteProject> active;
    for (const base::RemoteProject& rp : state.remote_projects) {
        if (rp.active) {
            active.push_back(rp);
        }
    }
    const std::vector<_Candidate> candidates = _candidates(active);
    // Linked without asking: a look-alike of another local project is left for the user.
    const _LookAlikes alikes(projects);
    int added = 0;
    for (const Project& project : projects) {
        if (!project.is_active() || state.projects.contains(project.number)) {
            continue;
        }
        if (const std::optional<std::size_t> found =
                alikes.sure_index(_local(project.number, project.name), candidates)) {
            state.projects[project.number] = store::project_link(active[*found]);
            ++added;
        }
    }
    return added;
}

std::vector<Project> _current_projects(const std::vector<Project>& projects) {
    std::vector<Project> current = projects;
    std::unordered_set<std::string> given;
    for (const Project& project : projects) {
        given.insert(project.number);
    }
    for (const Project& project : pd::load_projects()) {
        if (!given.contains(project.number)) {
            current.push_back(project);
        }
    }
    return current;
}

void _save_projects(const std::vector<Project>& rows) {
    setup::save_new_projects(rows);
}

bool _list_is_shared() {
    return pd::get_project_list_mode() == "shared";
}

}  // namespace connectors::sync
