// Tasks for phases and overhead categories, the service's internal project, and the follow
// plan.
#include <algorithm>
#include <unordered_set>

#include "close_match.hpp"
#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "sync/internal.hpp"

namespace connectors::setup {
namespace {

namespace text = foundation::text;

// How close a task's name must come to a phase's to be suggested.
constexpr double TASK_CUTOFF = 0.75;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Each word of INTERNAL_WORDS as a whole word: no letter or digit of any script, nor an
// underscore, right before or after it.
const std::vector<foundation::Regex>& internal_word_patterns() {
    static const std::vector<foundation::Regex> patterns = [] {
        std::vector<foundation::Regex> made;
        for (const std::string_view word : INTERNAL_WORDS) {
            made.emplace_back("(?<!\\w)" + foundation::escape(word) + "(?!\\w)");
        }
        return made;
    }();
    return patterns;
}

// find_internal_project, as the index of the project found.
std::optional<std::size_t> internal_index(const std::vector<RemoteProject>& remote,
                                          std::string_view company) {
    if (const std::string comp = sync::_norm(company); !comp.empty()) {
        for (std::size_t i = 0; i < remote.size(); ++i) {
            if (!remote[i].client.empty() && sync::_norm(remote[i].client) == comp) {
                return i;
            }
        }
    }
    std::vector<std::string> texts;
    texts.reserve(remote.size());
    for (const RemoteProject& rp : remote) {
        texts.push_back(text::lower(rp.name + " " + rp.client));
    }
    for (const foundation::Regex& word : internal_word_patterns()) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (word.found_in(texts[i])) {
                return i;
            }
        }
    }
    return std::nullopt;
}

Json category_link(const RemoteProject& internal, const RemoteTask& task) {
    return Json{{"project_id", internal.id}, {"task_id", task.id}};
}

}  // namespace

std::vector<RemoteTask> all_tasks(const std::vector<RemoteProject>& remote) {
    std::vector<RemoteTask> tasks;
    std::unordered_set<std::string> seen;
    for (const RemoteProject& rp : remote) {
        for (const RemoteTask& task : rp.tasks) {
            if (seen.insert(task.id).second) {
                tasks.push_back(task);
            }
        }
    }
    std::vector<std::string> keys;
    keys.reserve(tasks.size());
    for (const RemoteTask& task : tasks) {
        keys.push_back(text::lower(task.name));
    }
    std::vector<std::size_t> order(tasks.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<RemoteTask> sorted;
    sorted.reserve(tasks.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(tasks[i]));
    }
    return sorted;
}

std::string _initials(std::string_view phrase) {
    std::string out;
    bool in_run = false;
    for (const char c : phrase) {
        const bool part = is_ascii_alnum(c);
        if (part && !in_run) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        in_run = part;
    }
    return out;
}

std::pair<std::optional<RemoteTask>, std::string> suggest_task(
    std::string_view phase, const std::vector<RemoteTask>& tasks) {
    std::vector<std::string> normal;
    normal.reserve(tasks.size());
    for (const RemoteTask& task : tasks) {
        normal.push_back(sync::_norm(task.name));
    }
    const std::string want = sync::_norm(phase);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (normal[i] == want) {
            return {tasks[i], SURE};
        }
    }
    if (const std::string ini = _initials(phase); ini.size() >= 2) {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (normal[i] == ini) {
                return {tasks[i], GUESS};
            }
        }
    }
    if (want.size() >= 4) {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const std::string& other = normal[i];
            if (other.size() >= 4 && (other.starts_with(want) || want.starts_with(other))) {
                return {tasks[i], GUESS};
            }
        }
    }
    // Blanks and punctuation take part here: the names lower-cased only.
    std::vector<std::u32string> names;
    names.reserve(tasks.size());
    for (const RemoteTask& task : tasks) {
        names.push_back(text::decode_utf8(text::lower(task.name)));
    }
    const detail::Sought sought(text::decode_utf8(text::lower(phase)));
    if (const std::optional<std::size_t> best = detail::best_index(sought, names, TASK_CUTOFF)) {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (names[i] == names[*best]) {
                return {tasks[i], GUESS};
            }
        }
    }
    return {std::nullopt, NONE};
}

std::optional<RemoteProject> find_internal_project(const std::vector<RemoteProject>& remote,
                                                   std::string_view company) {
    const std::optional<std::size_t> found = internal_index(remote, company);
    if (!found) {
        return std::nullopt;
    }
    return remote[*found];
}

int link_categories(ConnectionState& state, const std::vector<std::string>& categories,
                    const std::optional<RemoteProject>& internal) {
    if (!internal) {
        return 0;
    }
    int linked = 0;
    for (const std::string& category : categories) {
        const Json* link = foundation::find(state.overhead, category);
        if (link != nullptr && (!store::link_value(*link, "project_id").empty() ||
                                !store::link_value(*link, "skip").empty())) {
            continue;
        }
        const auto [task, confidence] = suggest_task(category, internal->tasks);
        if (task && confidence == SURE) {
            state.overhead[category] = category_link(*internal, *task);
            ++linked;
        }
    }
    return linked;
}

int link_categories_to_project(ConnectionState& state, const std::vector<std::string>& categories,
                               const RemoteProject& internal) {
    int linked = 0;
    for (const std::string& category : categories) {
        const Json* link = foundation::find(state.overhead, category);
        if (link != nullptr && (!store::link_value(*link, "skip").empty() ||
                                !store::link_value(*link, "task_id").empty())) {
            continue;
        }
        state.overhead[category] = Json{{"project_id", internal.id}};
        ++linked;
    }
    return linked;
}

FollowPlan plan_follow(const ConnectionState& state, const Json& account) {
    std::vector<RemoteProject> active = active_remote(state);
    const std::optional<std::size_t> found =
        internal_index(active, foundation::member_text(account, "name"));
    FollowPlan plan{.projects = {},
                    .internal = std::nullopt,
                    .categories = {},
                    .time_format = foundation::member_text(account, "time_format")};
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (found && i == *found) {
            continue;  // the entry itself; another that only looks alike stays
        }
        plan.projects.push_back(active[i]);
    }
    if (found) {
        plan.internal = active[*found];
        for (const RemoteTask& task : plan.internal->tasks) {
            plan.categories.push_back(task.name);
        }
    }
    return plan;
}

std::vector<Project> apply_follow(ConnectionState& state, const FollowPlan& plan,
                                  const std::vector<Project>& existing, const SaveProjects& save,
                                  const SetCategories& set_categories) {
    // First, so that adding never makes the internal project a local one.
    state.internal_project_id = plan.internal ? plan.internal->id : "";
    std::vector<Project> added = auto_add_projects(state, existing, save);
    if (plan.internal && !plan.categories.empty()) {
        if (set_categories) {
            set_categories(plan.categories);
        } else {
            quillbrook_core::project_data::set_overhead_categories(plan.categories);
        }
        for (const RemoteTask& task : plan.internal->tasks) {
            state.overhead[task.name] = category_link(*plan.internal, task);
        }
    }
    return added;
}

Json phase_usage(const LoadEntries& load_entries, const std::vector<Project>& projects,
                 const std::vector<foundation::Date>& days) {
    Json counts = Json::object();
    for (const foundation::Date& day : days) {
        for (const quillbrook_core::time_blocks::TimeEntry& entry : load_entries(day, projects)) {
            if (!entry.project || !entry.phase || entry.phase->empty()) {
                continue;
            }
            Json& count = counts[*entry.phase];
            count = count.is_number() ? count.get<long long>() + 1 : 1;
        }
    }
    return counts;
}

}  // namespace connectors::setup
