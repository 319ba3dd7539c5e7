// Linking local projects on their own, and the project list as the pass sees it.
#include "connectors/sync/linking.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace connectors::sync {

namespace pd = quillbrook_core::project_data;

Claims::Claims(const store::ConnectionState& state) {
    for (const auto& item : state.projects.items()) {
        if (std::string id = store::link_value(item.value(), "project_id"); !id.empty()) {
            linked_.insert(std::move(id));
        }
    }
}

void Claims::claim(const std::string& remote_id, const std::string& number, std::size_t at) {
    const auto [found, fresh] = claims_.try_emplace(remote_id, Claim{number, at, false});
    if (!fresh && found->second.number != number) {
        found->second.contested = true;
    }
}

bool Claims::contested(const std::string& remote_id) const {
    const auto found = claims_.find(remote_id);
    return found != claims_.end() && found->second.contested;
}

std::optional<std::size_t> Claims::sole(const std::string& remote_id) const {
    const auto found = claims_.find(remote_id);
    if (found == claims_.end() || found->second.contested || linked(remote_id)) {
        return std::nullopt;
    }
    return found->second.at;
}

namespace {

// What linking without asking would do: each unlinked active local project's sure match among
// the active remote projects, claimed.
struct SureMatches {
    std::vector<base::RemoteProject> active;
    std::vector<std::optional<std::size_t>> found;  // per local project: its match in active
    Claims claims;
};

SureMatches sure_matches(const store::ConnectionState& state,
                         const std::vector<Project>& projects) {
    SureMatches sure{.active = {},
                     .found = std::vector<std::optional<std::size_t>>(projects.size()),
                     .claims = Claims(state)};
    for (const base::RemoteProject& rp : state.remote_projects) {
        if (rp.active) {
            sure.active.push_back(rp);
        }
    }
    const std::vector<Candidate> candidates = _candidates(sure.active);
    // Linked without asking: a look-alike of another local project is left for the user, and
    // so is a remote project two of them would take.
    const LookAlikes alikes(projects);
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const Project& project = projects[i];
        if (!project.is_active() || state.projects.contains(project.number)) {
            continue;
        }
        sure.found[i] = alikes.sure_index(_local(project.number, project.name), candidates);
        if (sure.found[i]) {
            sure.claims.claim(sure.active[*sure.found[i]].id, project.number, i);
        }
    }
    return sure;
}

}  // namespace

int auto_link(store::ConnectionState& state, const std::vector<Project>& projects) {
    const SureMatches sure = sure_matches(state, projects);
    int added = 0;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const std::optional<std::size_t>& found = sure.found[i];
        // A number listed twice links once.
        if (found && sure.claims.sole(sure.active[*found].id) == i &&
            !state.projects.contains(projects[i].number)) {
            state.projects[projects[i].number] = store::project_link(sure.active[*found]);
            ++added;
        }
    }
    return added;
}

void _tell_contests(std::vector<Op>& ops, const store::ConnectionState& state,
                    const std::vector<Project>& projects) {
    const SureMatches sure = sure_matches(state, projects);
    // Remote id -> the numbers that would each take it, in list order.
    std::map<std::string, std::vector<std::string>> contenders;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (sure.found[i] && sure.claims.contested(sure.active[*sure.found[i]].id)) {
            std::vector<std::string>& numbers = contenders[sure.active[*sure.found[i]].id];
            if (std::find(numbers.begin(), numbers.end(), projects[i].number) == numbers.end()) {
                numbers.push_back(projects[i].number);
            }
        }
    }
    if (contenders.empty()) {
        return;
    }
    std::map<std::string, std::string> told;  // local number -> its sentence
    for (const base::RemoteProject& rp : sure.active) {
        const auto found = contenders.find(rp.id);
        if (found == contenders.end()) {
            continue;
        }
        const std::vector<std::string>& numbers = found->second;
        std::string named = "Projects " + numbers.front();
        for (std::size_t k = 1; k < numbers.size(); ++k) {
            named += (k + 1 == numbers.size() ? " and " : ", ") + numbers[k];
        }
        const std::string sentence =
            named + (numbers.size() == 2 ? " would both take " : " would all take ") +
            _label(state.kind) + " project '" + (rp.name.empty() ? rp.id : rp.name) +
            "'; link one of them by hand.";
        for (const std::string& number : numbers) {
            told.try_emplace(number, sentence);
        }
    }
    for (Op& o : ops) {
        if (o.code() != UNLINKED_PROJECT || !o.entry || !o.entry->project) {
            continue;
        }
        if (const auto found = told.find(o.entry->project->number); found != told.end()) {
            o.reason = Unsendable{UNLINKED_PROJECT, found->second};
        }
    }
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
