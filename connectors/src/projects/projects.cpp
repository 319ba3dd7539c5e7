// Adding chosen remote projects as local ones, and remote tasks as phases.
#include "connectors/projects.hpp"

#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "connectors/sync/matching.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "store/internal.hpp"
#include "sync/internal.hpp"

namespace connectors::projects {
namespace {

namespace pd = quillbrook_core::project_data;
namespace text = foundation::text;

constexpr const char* NOT_SAVED =
    "Couldn't save the project list (is the shared folder reachable?). Nothing was added.";

// The kind as a word of a sentence: "quickbooks" gives "Quickbooks".
std::string kind_word(const std::string& kind) {
    return text::upper(text::slice(kind, 0, 1)) + text::lower(text::slice(kind, 1));
}

struct CacheEntry {
    std::optional<foundation::files::Stamp> stamp;  // nullopt: no file, or it could not be examined
    std::shared_ptr<const PhaseMap> phases;
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry> g_cache;

std::optional<foundation::files::Stamp> stamp_or_none(const std::filesystem::path& path) {
    try {
        return foundation::files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string suggested_number(const RemoteProject& rp) {
    return text::strip(rp.code);
}

std::pair<std::vector<Project>, std::vector<std::string>> add_remote_projects(
    ConnectionState& state, const std::vector<AddChoice>& choices,
    const std::vector<Project>& existing, const std::optional<setup::SaveProjects>& save) {
    // The number key of each local project consulted, to its number (a later one wins).
    std::unordered_map<std::string, std::string> index;
    for (const Project& project : existing) {
        index[sync::_norm(project.number)] = project.number;
    }
    if (!save) {
        std::unordered_set<std::string> given;
        for (const Project& project : existing) {
            given.insert(project.number);
        }
        for (const Project& project : pd::load_projects()) {
            if (!given.contains(project.number)) {
                index[sync::_norm(project.number)] = project.number;
            }
        }
    }

    std::vector<Project> added;
    std::vector<std::string> problems;
    Json pending = Json::object();
    for (const AddChoice& choice : choices) {
        const RemoteProject* rp = state.remote_project(choice.remote_id);
        if (rp == nullptr) {
            continue;
        }
        const std::string number = text::strip(choice.number);
        const std::string name = text::strip(choice.name);
        if (number.empty()) {
            problems.push_back("\"" + rp->name + "\" needs a Quillbrook project number.");
            continue;
        }
        const std::string key = sync::_norm(number);
        std::string target;
        if (const auto found = index.find(key); found != index.end()) {
            target = found->second;
            const Json* link = foundation::find(state.projects, target);
            const std::string linked = link ? store::link_value(*link, "project_id") : "";
            if (!linked.empty() && linked != rp->id) {
                problems.push_back(target + " is already linked to another " +
                                   kind_word(state.kind) + " project.");
                continue;
            }
        } else {
            added.push_back(Project{
                .number = number, .name = name.empty() ? rp->name : name, .client = rp->client});
            index[key] = number;
            target = number;
        }
        pending[target] = store::project_link(*rp);
    }

    if (!added.empty()) {
        if (save) {
            (*save)(added);
        } else {
            const pd::ProjectSaveResult result = setup::store_new_projects(added);
            if (!result.saved) {
                return {{}, {NOT_SAVED}};
            }
            // A project another program gave the number meanwhile is kept, and linked: it
            // was not added here.
            const std::set<std::string> kept(result.kept.begin(), result.kept.end());
            std::erase_if(added, [&](const Project& p) { return kept.contains(p.number); });
        }
    }
    for (auto& item : pending.items()) {
        state.projects[item.key()] = std::move(item.value());
    }
    return {std::move(added), std::move(problems)};
}

std::shared_ptr<const PhaseMap> _phase_map(const std::string& kind) {
    const std::optional<foundation::files::Stamp> stamp = stamp_or_none(store::_state_path(kind));
    {
        std::lock_guard lock(g_cache_mutex);
        const auto found = g_cache.find(kind);
        if (found != g_cache.end() && found->second.stamp == stamp) {
            return found->second.phases;
        }
    }
    // Read outside the lock; a file unreadable now maps nothing until it changes.
    const ConnectionState state = store::load_state(kind);
    auto phases = std::make_shared<PhaseMap>();
    for (const auto& item : state.projects.items()) {
        const std::string id = store::link_value(item.value(), "project_id");
        const RemoteProject* rp = id.empty() ? nullptr : state.remote_project(id);
        if (rp == nullptr || rp->tasks.empty()) {
            continue;
        }
        std::vector<std::string> names;
        for (const base::RemoteTask& task : rp->tasks) {
            if (!task.name.empty()) {
                names.push_back(task.name);
            }
        }
        (*phases)[item.key()] = std::move(names);
    }
    std::lock_guard lock(g_cache_mutex);
    g_cache[kind] = {stamp, phases};
    return phases;
}

std::shared_ptr<const std::vector<std::string>> remote_phases(
    const std::optional<std::string>& project_number) {
    if (!project_number || project_number->empty()) {
        return nullptr;
    }
    try {
        for (const std::string& kind : store::connected_kinds()) {
            if (!store::setting_on(store::connection_settings(kind), "task_phases")) {
                continue;
            }
            std::shared_ptr<const PhaseMap> phases = _phase_map(kind);
            const auto found = phases->find(*project_number);
            if (found != phases->end() && !found->second.empty()) {
                // Shares the map's ownership, so the list lives as long as the caller holds it.
                return {phases, &found->second};
            }
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    return nullptr;
}

}  // namespace connectors::projects
