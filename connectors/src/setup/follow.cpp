// The local list following the service's: remote projects added as local ones, linked local
// projects active or inactive after their remote ones, and storing the new projects.
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "sync/internal.hpp"

namespace connectors::setup {
namespace {

namespace pd = quillbrook_core::project_data;
namespace text = foundation::text;

// A local project auto-adding may link: an existing one (its index) or a row it made.
struct Known {
    std::string number;
    std::optional<std::size_t> existing;
};

}  // namespace

std::vector<Project> auto_add_projects(ConnectionState& state, const std::vector<Project>& existing,
                                       const SaveProjects& save) {
    std::unordered_set<std::string> numbers;
    std::unordered_map<std::string, Known> by_number;
    std::vector<sync::Local> locals;
    locals.reserve(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) {
        const Project& project = existing[i];
        numbers.insert(project.number);
        by_number[sync::_norm(project.number)] = {project.number, i};  // a later one wins
        locals.push_back(sync::_local(project.number, project.name));
    }
    // The remote projects linked already, and the unlinked local projects that would take each.
    sync::Claims claims(state);
    // The unlinked local projects, in order; a project leaves once linked.
    std::vector<bool> free(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) {
        free[i] = !state.projects.contains(existing[i].number);
    }

    // Linked without asking: a look-alike of another local project is left for the user, and
    // so is a remote project two of them would take.
    const sync::LookAlikes alikes(existing);

    std::vector<Project> added;
    Json links = Json::object();
    Json marks = Json::object();
    for (const RemoteProject& rp : active_remote(state)) {
        if (claims.linked(rp.id) || rp.id == state.internal_project_id) {
            continue;
        }
        // Declined, or added once and its local project removed since: left alone.
        if (const std::string prior = store::link_value(state.auto_added, rp.id);
            !prior.empty() && !numbers.contains(prior)) {
            continue;
        }
        const sync::Candidate candidate = sync::_candidate_of(rp);
        for (std::size_t i = 0; i < existing.size() && !claims.contested(rp.id); ++i) {
            if (free[i] && alikes.sure_of_one(locals[i], candidate)) {
                claims.claim(rp.id, existing[i].number, i);
            }
        }
        if (claims.contested(rp.id)) {
            continue;  // neither is linked, nor a row made of it: the user links it
        }
        std::optional<std::string> target;
        if (const std::optional<std::size_t> sole = claims.sole(rp.id)) {
            target = existing[*sole].number;
            free[*sole] = false;
        } else {
            const std::string number = number_for(rp);
            if (number.empty()) {
                continue;
            }
            const std::string key = sync::_norm(number);
            if (alikes.shared_number(key)) {
                // Several local projects carry this number in some spelling: only the one
                // that carries it as written is this remote project's.
                std::optional<std::size_t> written;
                for (std::size_t i = 0; i < existing.size() && !written; ++i) {
                    if (existing[i].number == number) {
                        written = i;
                    }
                }
                if (!written || state.projects.contains(number) || links.contains(number)) {
                    continue;
                }
                target = number;
                free[*written] = false;
            } else if (const auto same = by_number.find(key); same != by_number.end()) {
                const Known& known = same->second;
                if (state.projects.contains(known.number) || links.contains(known.number)) {
                    continue;
                }
                target = known.number;
                if (known.existing) {
                    free[*known.existing] = false;
                }
            } else {
                const std::string name = text::strip(rp.name);
                added.push_back(Project{
                    .number = number, .name = name.empty() ? number : name, .client = rp.client});
                by_number[key] = {number, std::nullopt};
                marks[rp.id] = number;
                target = number;
            }
        }
        links[*target] = store::project_link(rp);
        claims.link(rp.id);
    }

    if (!added.empty()) {
        save(added);  // a failure leaves the state as it was
    }
    for (auto& item : links.items()) {
        state.projects[item.key()] = std::move(item.value());
    }
    for (auto& item : marks.items()) {
        state.auto_added[item.key()] = std::move(item.value());
    }
    return added;
}

std::vector<Project> mirror_archived(const ConnectionState& state, std::vector<Project>& existing,
                                     const SaveProjects& save) {
    std::vector<Project> changed;
    // A firm's shared list is the firm's: one user's connection does not archive its projects.
    if (pd::get_project_list_mode() == "shared") {
        return changed;
    }
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < existing.size(); ++i) {
        index[existing[i].number] = i;  // a later one wins
    }
    for (const auto& item : state.projects.items()) {
        const std::string id = store::link_value(item.value(), "project_id");
        if (id.empty()) {
            continue;
        }
        const RemoteProject* rp = state.remote_project(id);
        const auto local = index.find(item.key());
        if (rp == nullptr || local == index.end()) {
            continue;
        }
        Project& project = existing[local->second];
        if (project.is_active() != rp->active) {
            project.status = rp->active ? pd::PROJECT_STATUS_ACTIVE : pd::PROJECT_STATUS_INACTIVE;
            changed.push_back(project);
        }
    }
    if (!changed.empty()) {
        save(changed);
    }
    return changed;
}

pd::ProjectSaveResult store_new_projects(const std::vector<Project>& rows) {
    return pd::get_project_store().save(rows, std::nullopt, {.keep_live = true});
}

void save_new_projects(const std::vector<Project>& rows) {
    const pd::ProjectSaveResult result = store_new_projects(rows);
    if (!result.saved) {
        throw std::runtime_error(result.error.empty() ? result.status : result.error);
    }
}

}  // namespace connectors::setup
