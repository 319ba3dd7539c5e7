// Applying the changes the office made at the service to the local entries and the ledger.
#include "connectors/sync/apply.hpp"

#include <algorithm>
#include <map>

#include "internal.hpp"

namespace connectors::sync {
namespace {

namespace tb = quillbrook_core::time_blocks;
using store::link_value;

std::string description(const std::optional<TimeEntry>& base) {
    std::string text;
    if (base) {
        text = base->project ? base->project->display() : base->overhead.value_or("");
    }
    return text.empty() ? std::string("An entry") : text;
}

std::set<std::string> ids_of(const std::vector<TimeEntry>& entries) {
    std::set<std::string> ids;
    for (const TimeEntry& e : entries) {
        ids.insert(e.entry_id);
    }
    return ids;
}

// The day's entries without this id, then the new one, sorted by start (stable).
std::vector<TimeEntry> with(const std::vector<TimeEntry>& entries, const TimeEntry& added) {
    std::vector<TimeEntry> out;
    for (const TimeEntry& e : entries) {
        if (e.entry_id != added.entry_id) {
            out.push_back(e);
        }
    }
    out.push_back(added);
    std::stable_sort(out.begin(), out.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
    return out;
}

std::vector<TimeEntry> without(const std::vector<TimeEntry>& entries, const std::string& id) {
    std::vector<TimeEntry> out;
    for (const TimeEntry& e : entries) {
        if (e.entry_id != id) {
            out.push_back(e);
        }
    }
    return out;
}

// The service's version laid over the entry; gives the lock code.
std::string apply_remote(TimeEntry& entry, const base::RemoteEntry& remote,
                         const store::ConnectionState& state,
                         const std::map<std::string, Project>& by_number,
                         const std::optional<std::string>& base_phase) {
    const foundation::Time time_of_day = entry.start.time();
    entry.start =
        foundation::LocalDateTime(remote.date.year(), remote.date.month(), remote.date.day(),
                                  time_of_day.hour(), time_of_day.minute(), time_of_day.second());
    entry.end = entry.start + foundation::Duration::from_minutes(remote.minutes);
    entry.note = remote.notes;
    if (!remote.project_id.empty()) {
        for (const auto& item : state.projects.items()) {
            if (link_value(item.value(), "project_id") == remote.project_id) {
                const auto found = by_number.find(item.key());
                if (!item.key().empty() && found != by_number.end()) {
                    entry.project = found->second;
                    entry.overhead = std::nullopt;
                }
                break;
            }
        }
    }
    if (entry.project) {
        entry.phase = _phase_for_task(state, entry.project->number, remote.task_id, base_phase);
    }
    if (!remote.activity_id.empty()) {
        for (const base::RemoteTask& activity : state.remote_activities) {
            if (activity.id == remote.activity_id) {
                if (!activity.name.empty()) {
                    entry.extra["activity"] = activity.name;
                }
                break;
            }
        }
    }
    return remote.billed ? INVOICED : CHANGED;
}

}  // namespace

std::vector<std::string> apply_their_side(const std::vector<Change>& changes,
                                          store::ConnectionState& state,
                                          const std::vector<Project>& projects,
                                          const std::string& label, const LoadEntries& load_entries,
                                          const SaveEntries& save_entries,
                                          std::vector<std::string>* unapplied) {
    const SaveEntries save = save_entries
                                 ? save_entries
                                 : SaveEntries([](const Date& d, const std::vector<TimeEntry>& e,
                                                  const std::set<std::string>& ids) {
                                       tb::save_entries_for_date(d, e, ids);
                                   });
    std::map<std::string, Project> by_number;
    for (const Project& p : projects) {
        by_number.insert_or_assign(p.number, p);
    }
    std::vector<std::string> lines;
    for (const Change& change : changes) {
        const Json* found = foundation::find(state.ledger, change.entry_id);
        if (found == nullptr || !foundation::truthy(*found)) {
            continue;
        }
        const Json record = *found;
        Date day;
        try {
            day = Date::fromisoformat(link_value(record, "date"));
        } catch (const std::exception&) {
            continue;
        }
        const std::vector<TimeEntry> current = load_entries(day, projects);
        std::optional<TimeEntry> base;
        for (const TimeEntry& e : current) {
            if (e.entry_id == change.entry_id) {
                base = e;
                break;
            }
        }
        const Json* sent = foundation::find(record, "sent");
        if (!base && sent != nullptr && foundation::truthy(*sent)) {
            base = TimeEntry::from_dict(*sent, projects);
        }
        const std::string head = description(base) + ", " + _day_text(day);
        if (change.kind == REMOVED) {
            tb::mark_removed(day, {change.entry_id}, label);
            Json removed = Json::object();
            removed["remote_id"] = link_value(record, "remote_id");
            removed["date"] = record.contains("date") ? record["date"] : Json(nullptr);
            removed["removed"] = true;
            state.ledger[change.entry_id] = std::move(removed);
            state.problems.erase(change.entry_id);
            lines.push_back(head + ": removed in " + label);
            continue;
        }
        if (!base) {
            continue;
        }
        TimeEntry updated = *base;
        std::string lock = change.kind == INVOICED ? INVOICED : CHANGED;
        if (change.remote) {
            lock = apply_remote(updated, *change.remote, state, by_number, base->phase);
        }
        updated.extra["locked_by"] = label;
        updated.extra["locked_why"] = lock;
        const Date new_day = updated.start.date();
        try {
            if (new_day == day) {
                save(day, with(current, updated), ids_of(current));
            } else {
                // The new day first: a failure after it leaves the entry on both days, never on
                // neither. The row there, if an earlier half-done move left one, is replaced.
                const std::vector<TimeEntry> there = load_entries(new_day, projects);
                TimeEntry moved = updated;
                moved.extra.erase("revision");
                for (const TimeEntry& e : there) {
                    if (e.entry_id == moved.entry_id && e.extra.contains("revision")) {
                        moved.extra["revision"] = e.extra["revision"];
                    }
                }
                save(new_day, with(there, moved), ids_of(there));
                try {
                    save(day, without(current, change.entry_id), ids_of(current));
                } catch (const std::exception& error) {
                    if (unapplied != nullptr) {
                        unapplied->push_back(head + ": moved by " + label + " to " +
                                             _day_text(new_day) +
                                             ", but it could not be taken off its old day yet (" +
                                             error.what() + ")");
                    }
                    continue;
                }
            }
        } catch (const std::exception& error) {
            if (unapplied != nullptr) {
                unapplied->push_back(head + ": not updated from " + label + " yet (" +
                                     error.what() + ")");
            }
            continue;
        }
        Json rewritten = record;
        rewritten["sent"] = updated.to_dict();
        const std::string project_id =
            change.remote ? change.remote->project_id : link_value(record, "project_id");
        const std::string task_id =
            change.remote ? change.remote->task_id : link_value(record, "task_id");
        rewritten["hash"] = entry_hash(updated, project_id, task_id);
        rewritten["project_id"] = project_id;
        rewritten["task_id"] = task_id;
        rewritten["date"] = new_day.isoformat();
        rewritten["locked"] = lock;
        if (change.remote && !change.remote->activity_id.empty()) {
            rewritten["activity_id"] = change.remote->activity_id;
        }
        state.ledger[change.entry_id] = std::move(rewritten);
        state.problems.erase(change.entry_id);
        if (change.kind == CHANGED) {
            lines.push_back(head + ": changed in " + label);
        }
    }
    return lines;
}

}  // namespace connectors::sync
