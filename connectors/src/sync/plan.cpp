// The change hash, the push record and the plan of one service kind.
#include "connectors/sync/plan.hpp"

#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/crypto.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::sync {
namespace {

using foundation::Json;
using store::link_value;
namespace tb = quillbrook_core::time_blocks;

Json text_or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

bool is_set(const Json& record, std::string_view key) {
    const Json* value = foundation::find(record, key);
    return value != nullptr && foundation::truthy(*value);
}

Op ledger_op(const char* action, const std::string& entry_id, const Date& date,
             std::optional<TimeEntry> entry = std::nullopt, std::string remote_id = {}) {
    return Op{.action = action,
              .entry_id = entry_id,
              .date = date,
              .entry = std::move(entry),
              .remote_id = std::move(remote_id)};
}

Op problem(const TimeEntry& entry, const Date& date, Unsendable reason) {
    return Op{.action = PROBLEM,
              .entry_id = entry.entry_id,
              .date = date,
              .entry = entry,
              .reason = std::move(reason)};
}

// The operation for one entry of a covered day, if any.
std::optional<Op> entry_op(const TimeEntry& entry, const Date& date, const Json* record,
                           const ConnectionState& state, const PlanOptions& options,
                           const PrivateNumbers& private_numbers) {
    if (record != nullptr && is_set(*record, "removed")) {
        return ledger_op(REMOVE_AGAIN, entry.entry_id, date, entry);
    }
    if (record != nullptr && is_set(*record, "locked") && is_set(*record, "sent")) {
        // The service holds it locked: only a change of the entry itself counts, measured
        // under the ids it was sent with.
        const std::string now =
            entry_hash(entry, link_value(*record, "project_id"), link_value(*record, "task_id"));
        if (now != link_value(*record, "hash")) {
            return ledger_op(RESTORE, entry.entry_id, date, entry);
        }
        return std::nullopt;
    }
    Resolution resolution =
        resolve(entry, state,
                ResolveOptions{.pass_through = options.pass_through,
                               .task_optional = options.task_optional,
                               .categories_unlinked = options.categories_unlinked},
                private_numbers);
    if (!resolution) {
        if (record != nullptr) {
            return ledger_op(DELETE, entry.entry_id, date, std::nullopt,
                             link_value(*record, "remote_id"));
        }
        return std::nullopt;
    }
    if (Unsendable* refusal = std::get_if<Unsendable>(&*resolution)) {
        return problem(entry, date, std::move(*refusal));
    }
    if (options.require_notes && foundation::text::strip(entry.note).empty()) {
        return problem(entry, date, Unsendable{NO_NOTE, NO_NOTE_SENTENCE});
    }
    if (options.require_activity && _activity_of(entry).empty()) {
        return problem(entry, date, Unsendable{NO_ACTIVITY, NO_ACTIVITY_SENTENCE});
    }
    RemoteIds& ids = std::get<RemoteIds>(*resolution);
    if (record == nullptr) {
        return Op{.action = CREATE,
                  .entry_id = entry.entry_id,
                  .date = date,
                  .entry = entry,
                  .project_id = std::move(ids.project_id),
                  .task_id = std::move(ids.task_id)};
    }
    if (entry_hash(entry, ids.project_id, ids.task_id) != link_value(*record, "hash")) {
        return Op{.action = UPDATE,
                  .entry_id = entry.entry_id,
                  .date = date,
                  .entry = entry,
                  .remote_id = link_value(*record, "remote_id"),
                  .project_id = std::move(ids.project_id),
                  .task_id = std::move(ids.task_id)};
    }
    return std::nullopt;
}

std::optional<Date> record_date(const Json& record) {
    try {
        const std::string text = link_value(record, "date");
        return text.empty() ? std::nullopt : std::optional<Date>(Date::fromisoformat(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string entry_hash(const TimeEntry& entry, std::string_view project_id,
                       std::string_view task_id) {
    Json key = Json::array();
    key.push_back(entry.start.isoformat());
    key.push_back(entry.end.isoformat());
    key.push_back(foundation::round_half_even(entry.duration_hours(), 4));
    key.push_back(entry.project ? Json(entry.project->number) : Json(nullptr));
    key.push_back(text_or_null(entry.phase));
    key.push_back(text_or_null(entry.overhead));
    key.push_back(base::collapse(entry.note));
    key.push_back(std::string(project_id));
    key.push_back(std::string(task_id));
    if (std::string activity = _activity_of(entry); !activity.empty()) {
        key.push_back(std::move(activity));
    }
    // json.dumps with its defaults: one line, ", " between elements, ASCII only.
    return foundation::crypto::sha1_hex(foundation::write_json(key)).substr(0, 16);
}

base::PushEntry _push(const TimeEntry& entry, const std::string& project_id,
                      const std::string& task_id, const ConnectionState* state) {
    const bool has_project = entry.project.has_value();
    std::string activity = _activity_of(entry);
    std::string activity_remote = activity_id(state, activity);
    return base::PushEntry{
        .date = entry.start.date(),
        .start = entry.start,
        .end = entry.end,
        .hours = entry.duration_hours(),
        .notes = base::collapse(entry.note),
        .project_id = project_id,
        .task_id = task_id,
        .entry_id = entry.entry_id,
        .project_number = has_project ? entry.project->number : std::string(),
        .project_name = has_project ? entry.project->name : std::string(),
        .client = has_project ? entry.project->client : std::string(),
        .phase = has_project ? entry.phase.value_or("") : std::string(),
        .category = has_project ? std::string() : entry.overhead.value_or(""),
        .activity = std::move(activity),
        .activity_id = std::move(activity_remote),
    };
}

DayRead read_days(const Date& first, const Date& last,
                  const std::vector<quillbrook_core::project_data::Project>& projects,
                  const LoadEntries& reader) {
    DayRead read;
    for (Date day = first; day <= last; day += foundation::Duration(1)) {
        try {
            read.days.emplace(
                day, reader ? reader(day, projects) : tb::read_entries_for_date(day, projects));
        } catch (const tb::EntriesUnreadable& error) {
            read.unreadable.emplace(day, error.what());
        }
        if (day == Date::max()) {
            break;
        }
    }
    return read;
}

std::vector<Op> plan(const ConnectionState& state, const EntriesByDate& entries_by_date,
                     const Date& since, const PlanOptions& options) {
    const PrivateNumbers private_numbers;
    // A JSON object finds a member by walking its members: index the ledger once.
    std::unordered_map<std::string_view, const Json*> ledger;
    ledger.reserve(state.ledger.size());
    for (const auto& item : state.ledger.items()) {
        ledger.emplace(item.key(), &item.value());
    }
    std::vector<Op> ops;
    std::set<std::string> seen;
    std::set<Date> covered;
    for (auto day = entries_by_date.lower_bound(since); day != entries_by_date.end(); ++day) {
        covered.insert(day->first);
        for (const TimeEntry& entry : day->second) {
            seen.insert(entry.entry_id);
            const auto found = ledger.find(entry.entry_id);
            const Json* record = found == ledger.end() ? nullptr : found->second;
            if (std::optional<Op> op =
                    entry_op(entry, day->first, record, state, options, private_numbers)) {
                ops.push_back(std::move(*op));
            }
        }
    }
    for (const auto& item : state.ledger.items()) {
        const std::string& entry_id = item.key();
        const Json& record = item.value();
        if (seen.contains(entry_id)) {
            continue;
        }
        const std::optional<Date> date = record_date(record);
        if (!date || !covered.contains(*date) || is_set(record, "removed")) {
            continue;
        }
        if (is_set(record, "locked") && is_set(record, "sent")) {
            ops.push_back(ledger_op(RESTORE, entry_id, *date));
        } else {
            ops.push_back(
                ledger_op(DELETE, entry_id, *date, std::nullopt, link_value(record, "remote_id")));
        }
    }
    return ops;
}

}  // namespace connectors::sync
