// The entries still held back, planned again from the state as last saved.
#include "connectors/sync/held_back.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "connectors/registry.hpp"
#include "connectors/sync/plan.hpp"
#include "internal.hpp"
#include "outside/activities.hpp"
#include "outside/note_policy.hpp"
#include "store/internal.hpp"

namespace connectors::sync {

namespace tb = quillbrook_core::time_blocks;

std::vector<std::pair<std::string, std::string>> held_back(
    const std::string& kind, const foundation::Json& problems,
    const std::vector<quillbrook_core::project_data::Project>& projects,
    const LoadEntries& load_entries) {
    const registry::ConnectorClass* found = registry::AVAILABLE().find(kind);
    if (found == nullptr) {
        throw std::invalid_argument("unknown connector '" + kind + "'");
    }
    const base::Traits& traits = found->traits();
    const store::ConnectionState state = store::load_state(kind);
    if (state.unreadable) {
        throw store::StateUnreadable(kind, store::_state_path(kind), traits.label);
    }
    std::vector<std::pair<Date, std::set<std::string>>> days;
    for (const auto& item : problems.items()) {
        Date day;
        try {
            day = Date::fromisoformat(store::link_value(item.value(), "date"));
        } catch (const std::exception&) {
            continue;
        }
        auto at = std::find_if(days.begin(), days.end(),
                               [&day](const auto& d) { return d.first == day; });
        if (at == days.end()) {
            days.emplace_back(day, std::set<std::string>{});
            at = days.end() - 1;
        }
        at->second.insert(item.key());
    }
    // A create whose answer was lost stays held back until a pass finds it or finds it gone.
    std::set<std::string> unanswered;
    for (const auto& item : state.intents.items()) {
        unanswered.insert(item.key());
    }
    std::vector<std::pair<std::string, std::string>> held;
    for (const auto& [day, ids] : days) {
        std::vector<TimeEntry> kept;
        for (TimeEntry& e : load_entries ? load_entries(day, projects)
                                         : tb::load_entries_for_date(day, projects)) {
            if (ids.contains(e.entry_id)) {
                kept.push_back(std::move(e));
            }
        }
        const bool notes = outside::note_policy::is_required();
        const bool activity = outside::activities::required();
        std::vector<Op> ops =
            _hold_unsettled(plan(state, {{day, std::move(kept)}}, day,
                                 PlanOptions{.require_notes = notes,
                                             .pass_through = !traits.needs_links,
                                             .task_optional = traits.task_optional,
                                             .require_activity = activity,
                                             .categories_unlinked = traits.categories_unlinked}),
                            unanswered, traits, state.intents);
        if (traits.needs_links) {
            _tell_contests(ops, state, projects);
        }
        for (const Op& op : ops) {
            if (op.action == PROBLEM && ids.contains(op.entry_id)) {
                held.emplace_back(op.entry_id, op.reason.text);
            }
        }
    }
    return held;
}

}  // namespace connectors::sync
