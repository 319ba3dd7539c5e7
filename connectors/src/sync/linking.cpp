// Linking local projects on their own, and the project list as the pass sees it.
#include "connectors/sync/linking.hpp"

#include <unordered_set>

#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace connectors::sync {

namespace pd = quillbrook_core::project_data;

_Claims::_Claims(const store::ConnectionState& state) {
    for (const auto& item : state.projects.items()) {
        if (std::string id = store::link_value(item.value(), "project_id"); !id.empty()) {
            linked_.insert(std::move(id));
        }
    }
}

void _Claims::claim(const std::string& remote_id, const std::string& number, std::size_t at) {
    const auto [found, fresh] = claims_.try_emplace(remote_id, Claim{number, at, false});
    if (!fresh && found->second.number != number) {
        found->second.contested = true;
    }
}

bool _Claims::contested(const std::string& remote_id) const {
    const auto found = claims_.find(remote_id);
    return found != claims_.end() && found->second.contested;
}

std::optional<std::size_t> _Claims::sole(const std::string& remote_id) const {
    const auto found = claims_.find(remote_id);
    if (found == claims_.end() || found->second.contested || linked(remote_id)) {
        return std::nullopt;
    }
    return found->second.at;
}

int auto_link(store::ConnectionState& state, const std::vector<Project>& projects) {
    std::vector<base::RemoteProject> active;
    for (const base::RemoteProject& rp : state.remote_projects) {
        if (rp.active) {
            active.push_back(rp);
        }
    }
    const std::vector<_Candidate> candidates = _candidates(active);
    // Linked without asking: a look-alike of another local project is left for the user, and
    // so is a remote project two of them would take.
    const _LookAlikes alikes(projects);
    _Claims claims(state);
    std::vector<std::optional<std::size_t>> found(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const Project& project = projects[i];
        if (!project.is_active() || state.projects.contains(project.number)) {
            continue;
        }
        found[i] = alikes.sure_index(_local(project.number, project.name), candidates);
        if (found[i]) {
            claims.claim(active[*found[i]].id, project.number, i);
        }
    }
    int added = 0;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        // A number listed twice links once.
        if (found[i] && claims.sole(active[*found[i]].id) == i &&
            !state.projects.contains(projects[i].number)) {
            state.projects[projects[i].number] = store::project_link(active[*found[i]]);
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
