// Reading back sent entries and holding them against what was sent.
#include "connectors/sync/read_back.hpp"

#include <algorithm>
#include <set>

#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "internal.hpp"

namespace connectors::sync {
namespace {

using foundation::Json;
using store::link_value;

bool is_set(const Json& record, std::string_view key) {
    const Json* value = foundation::find(record, key);
    return value != nullptr && foundation::truthy(*value);
}

// Minutes of the sent span, half to even, at least one.
long long sent_minutes(const foundation::LocalDateTime& start,
                       const foundation::LocalDateTime& end) {
    const double minutes = foundation::round_half_even((end - start).total_seconds() / 60.0);
    return std::max(1LL, static_cast<long long>(minutes));
}

// Whether the service's entry differs from what the record says was sent; remote may be
// replaced by the copy whose note has its category taken off.
bool differs(base::Connector& connector, const Json& record, const Json& sent,
             base::RemoteEntry& remote) {
    const auto start = foundation::LocalDateTime::fromisoformat(link_value(sent, "start"));
    const auto end = foundation::LocalDateTime::fromisoformat(link_value(sent, "end"));
    const std::string sent_task = link_value(record, "task_id");
    const bool uses_activities = connector.traits().uses_activities;
    const bool task_moved =
        remote.task_id != sent_task &&
        !(uses_activities && remote.task_id.empty() && sent_task == remote.activity_id);
    const std::string sent_activity = link_value(record, "activity_id");
    const bool activity_moved = !sent_activity.empty() && sent_activity != remote.activity_id;
    const std::string category =
        link_value(sent, "project_number").empty() ? link_value(sent, "overhead") : "";
    const std::string project_id = link_value(record, "project_id");
    if (!category.empty() && connector.traits().categories_unlinked && project_id.empty()) {
        remote.notes = base::without_category(category, connector.note_as_sent(remote.notes));
    }
    return remote.date != start.date() || remote.minutes != sent_minutes(start, end) ||
           connector.note_as_sent(remote.notes) !=
               connector.note_as_sent(link_value(sent, "note")) ||
           remote.project_id != project_id || task_moved || activity_moved;
}

}  // namespace

ReadBack read_back(base::Connector& connector, const store::ConnectionState& state,
                   const EntriesByDate& entries_by_date) {
    std::set<std::string> days;
    for (const auto& [day, entries] : entries_by_date) {
        days.insert(day.isoformat());
    }
    struct Candidate {
        std::string entry_id;
        std::string remote_id;
        const Json* record;
    };
    std::vector<Candidate> candidates;
    for (const auto& item : state.ledger.items()) {
        const Json& record = item.value();
        std::string remote_id = link_value(record, "remote_id");
        if (!remote_id.empty() && !is_set(record, "removed") &&
            days.contains(link_value(record, "date"))) {
            candidates.push_back({item.key(), std::move(remote_id), &record});
        }
    }
    ReadBack out;
    if (candidates.empty()) {
        return out;
    }
    std::vector<std::string> ids;
    for (const Candidate& c : candidates) {
        ids.push_back(c.remote_id);
    }
    connector.partial_read.clear();
    const std::map<std::string, std::optional<base::RemoteEntry>> answer =
        connector.read_entries(ids);
    out.partial = connector.partial_read;
    for (const Candidate& c : candidates) {
        const auto found = answer.find(c.remote_id);
        if (found == answer.end() || !found->second) {
            // Missing from a partial answer tells nothing; an explicit none is gone.
            if (found != answer.end() || out.partial.empty()) {
                out.changes.push_back({REMOVED, c.entry_id});
            }
            continue;
        }
        base::RemoteEntry remote = *found->second;
        const Json* sent = foundation::find(*c.record, "sent");
        bool changed = false;
        try {
            changed = sent != nullptr && foundation::truthy(*sent) &&
                      differs(connector, *c.record, *sent, remote);
        } catch (const foundation::ValueError&) {
            // A sent row without readable times (never written so): nothing to compare.
        }
        if (changed) {
            out.changes.push_back({CHANGED, c.entry_id, std::move(remote)});
            continue;
        }
        if (remote.billed && link_value(*c.record, "locked") != INVOICED) {
            out.changes.push_back({INVOICED, c.entry_id});
        }
    }
    return out;
}

std::optional<std::string> _phase_for_task(const store::ConnectionState& state,
                                           const std::optional<std::string>& number,
                                           const std::string& task_id,
                                           const std::optional<std::string>& keep) {
    if (task_id.empty()) {
        return keep;
    }
    const Json* found = foundation::find(state.projects, number.value_or(""));
    const bool linked = found != nullptr && found->is_object() && !found->empty();
    auto first_phase = [&task_id](const Json* map) -> std::optional<std::string> {
        if (map == nullptr || !map->is_object()) {
            return std::nullopt;
        }
        for (const auto& item : map->items()) {
            if (link_value(*map, item.key()) == task_id) {
                return item.key();
            }
        }
        return std::nullopt;
    };
    if (linked) {
        if (auto phase = first_phase(foundation::find(*found, "phase_tasks"))) {
            return phase;
        }
    }
    if (auto phase = first_phase(&state.phase_map)) {
        return phase;
    }
    if (linked) {
        if (const base::RemoteProject* rp =
                state.remote_project(link_value(*found, "project_id"))) {
            for (const base::RemoteTask& task : rp->tasks) {
                if (task.id == task_id) {
                    return task.name;
                }
            }
        }
    }
    return keep;
}

}  // namespace connectors::sync
