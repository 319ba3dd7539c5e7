// Where a local time entry goes at a service, or why it cannot go yet.
#include "connectors/sync/resolve.hpp"

#include "connectors/registry.hpp"
#include "connectors/sync/matching.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "words.hpp"

namespace connectors::sync {
namespace {

namespace text = foundation::text;
namespace pd = quillbrook_core::project_data;
using foundation::Json;
using store::link_value;

// A link that is no object (a text, a number where a link belongs) reads as an empty one, so
// that the entry is reported as unlinked rather than the whole plan failing on it.
const Json& as_link(const Json* link) {
    static const Json empty = Json::object();
    return link != nullptr && link->is_object() ? *link : empty;
}

bool flag(const Json& link, std::string_view key) {
    const Json* value = foundation::find(link, key);
    return value != nullptr && foundation::truthy(*value);
}

std::string unlinked_project(const std::string& label, const std::string& number) {
    return "Project " + number + " isn't linked to " + _a(label) + " project.";
}

std::string no_task(const std::string& label, const std::optional<std::string>& phase,
                    const std::string& number) {
    const std::string part = phase && !phase->empty() ? "phase \"" + *phase + "\""
                                                      : std::string("entries with no phase");
    return "Choose " + _a(label) + " task for " + part + " on project " + number + ".";
}

std::string unlinked_category(const std::string& label, const std::string& category) {
    return "Choose " + _a(label) + " task for category \"" + category + "\".";
}

std::string category_not_linked(const std::string& label, const std::string& category) {
    return category + " isn't linked to " + _a(label) + " task.";
}

}  // namespace

std::string _label(std::string_view kind) {
    if (const registry::ConnectorClass* found = registry::AVAILABLE().find(kind)) {
        return found->traits().label;
    }
    return _capitalised(kind);
}

std::optional<std::string> _task_for(const base::RemoteProject* remote, const Json& link,
                                     const std::optional<std::string>& phase,
                                     const Json* phase_map) {
    const std::string key = phase.value_or("");
    // The link's own choice for this phase, unchecked against the snapshot.
    if (std::string chosen = link_value(as_link(foundation::find(link, "phase_tasks")), key);
        !chosen.empty()) {
        return chosen;
    }
    // The connection-wide choice, when the linked remote project has that task (or is unknown).
    if (phase_map != nullptr) {
        if (std::string mapped = link_value(*phase_map, key); !mapped.empty()) {
            if (remote == nullptr) {
                return mapped;
            }
            for (const base::RemoteTask& task : remote->tasks) {
                if (task.id == mapped) {
                    return mapped;
                }
            }
        }
    }
    if (remote != nullptr && phase && !phase->empty()) {
        const std::string wanted = _norm(*phase);
        for (const base::RemoteTask& task : remote->tasks) {
            if (_norm(task.name) == wanted) {
                return task.id;
            }
        }
    }
    if (std::string fallback = link_value(link, "default_task_id"); !fallback.empty()) {
        return fallback;
    }
    if (remote != nullptr && remote->tasks.size() == 1) {
        return remote->tasks.front().id;
    }
    return std::nullopt;
}

std::string _activity_of(const TimeEntry& entry) {
    return foundation::truthy_member_text(entry.extra, "activity");
}

std::string activity_id(const ConnectionState* state, std::string_view name) {
    if (state == nullptr || name.empty()) {
        return {};
    }
    const std::string wanted = _norm(name);
    for (const base::RemoteTask& activity : state->remote_activities) {
        if (_norm(activity.name) == wanted) {
            return activity.id;
        }
    }
    return {};
}

PrivateNumbers::PrivateNumbers() {
    for (const std::string& number : pd::private_project_numbers()) {
        if (std::string key = pd::_number_key(Json(number)); !key.empty()) {
            keys_.insert(std::move(key));
        }
    }
}

bool PrivateNumbers::covers(const pd::Project& project) const {
    if (project.private_) {
        return true;
    }
    const std::string key = pd::_number_key(Json(project.number));
    return !key.empty() && keys_.contains(key);
}

Resolution resolve(const TimeEntry& entry, const ConnectionState& state,
                   const ResolveOptions& options) {
    return resolve(entry, state, options, PrivateNumbers());
}

Resolution resolve(const TimeEntry& entry, const ConnectionState& state,
                   const ResolveOptions& options, const PrivateNumbers& private_numbers) {
    if (entry.project && private_numbers.covers(*entry.project)) {
        return std::nullopt;
    }
    if (options.pass_through) {
        return RemoteIds{};
    }
    const std::string label = _label(state.kind);
    if (entry.project) {
        const std::string& number = entry.project->number;
        const Json& link = as_link(foundation::find(state.projects, number));
        if (flag(link, "skip")) {
            return std::nullopt;
        }
        std::string project_id = link_value(link, "project_id");
        if (project_id.empty()) {
            return Unsendable{UNLINKED_PROJECT, unlinked_project(label, number)};
        }
        const base::RemoteProject* remote = state.remote_project(project_id);
        if (std::optional<std::string> task =
                _task_for(remote, link, entry.phase, &state.phase_map)) {
            return RemoteIds{std::move(project_id), std::move(*task)};
        }
        if (options.task_optional) {
            return RemoteIds{std::move(project_id), ""};
        }
        return Unsendable{NO_TASK, no_task(label, entry.phase, number)};
    }
    const std::string category =
        entry.overhead && !entry.overhead->empty() ? *entry.overhead : std::string("Other");
    const Json& link = as_link(foundation::find(state.overhead, category));
    if (flag(link, "skip")) {
        return std::nullopt;
    }
    std::string project_id = link_value(link, "project_id");
    if (project_id.empty()) {
        if (options.categories_unlinked) {
            return RemoteIds{};
        }
        // Held back and said so, as an unlinked project is: never left unsent in silence.
        return Unsendable{UNLINKED_CATEGORY, category_not_linked(label, category)};
    }
    std::string task_id = link_value(link, "task_id");
    if (task_id.empty()) {
        if (options.task_optional) {
            return RemoteIds{std::move(project_id), ""};
        }
        return Unsendable{UNLINKED_CATEGORY, unlinked_category(label, category)};
    }
    return RemoteIds{std::move(project_id), std::move(task_id)};
}

}  // namespace connectors::sync
