// The outcome of a pass, and the records it writes into the connection's state.
#include "connectors/sync/result.hpp"

#include <stdexcept>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "words.hpp"

namespace connectors::sync {
namespace {

using store::link_value;

const Json* sent_copy(const ConnectionState& state, const std::string& entry_id) {
    const Json* record = foundation::find(state.ledger, entry_id);
    const Json* sent = record ? foundation::find(*record, "sent") : nullptr;
    return sent != nullptr && foundation::truthy(*sent) ? sent : nullptr;
}

}  // namespace

std::string SyncResult::summary(std::string_view label) const {
    const std::string head = std::string(label) + ": ";
    if (auth_failed) {
        return std::string(label) + ": reconnect needed";
    }
    std::vector<std::string> parts;
    if (sent != 0 || updated != 0 || deleted != 0) {
        std::string part = std::to_string(sent + updated) + " sent";
        if (deleted != 0) {
            part += ", " + std::to_string(deleted) + " removed";
        }
        parts.push_back(std::move(part));
    }
    if (problems != 0) {
        parts.push_back(std::to_string(problems) + " need attention");
    }
    if (waiting != 0) {
        parts.push_back(std::to_string(waiting) + " waiting");
    }
    return head + (parts.empty() ? std::string("up to date") : foundation::text::join(parts, ", "));
}

std::string _lock_reason(std::string_view code, std::string_view label) {
    const std::string name(label);
    if (code == "invoiced") {
        return "This time is already on " + _a(name) + " invoice, so it can only be changed there.";
    }
    return "Your office changed this entry in " + name + ", so it can only be changed there.";
}

Json _problem(const Op& o) {
    Json record = Json::object();
    record["date"] = o.date.isoformat();
    record["reason"] = o.reason.text;
    record["at"] = store::now_iso();
    if (!o.code().empty()) {
        record["code"] = o.code();
    }
    if (o.entry && o.entry->project) {
        record["project"] = o.entry->project->number;
    }
    return record;
}

Json _ledger_record(const ConnectionState& state, const Op& o, const std::string& remote_id) {
    if (!o.entry) {
        throw std::invalid_argument("A " + o.action + " without its entry cannot be recorded.");
    }
    const TimeEntry& entry = *o.entry;
    Json record = Json::object();
    record["remote_id"] = remote_id;
    record["hash"] = entry_hash(entry, o.project_id, o.task_id);
    record["date"] = o.date.isoformat();
    record["project_id"] = o.project_id;
    record["task_id"] = o.task_id;
    record["activity_id"] = activity_id(&state, _activity_of(entry));
    record["synced_at"] = store::now_iso();
    record["sent"] = entry.to_dict();
    return record;
}

void _record(ConnectionState& state, const Op& o, const std::string& remote_id) {
    _store_record(state, o.entry_id, _ledger_record(state, o, remote_id));
}

void _store_record(ConnectionState& state, const std::string& entry_id, Json record) {
    state.set_ledger_record(entry_id, std::move(record));
    state.problems.erase(entry_id);
    state.intents.erase(entry_id);
    state.touch(entry_id);
}

void _refused(ConnectionState& state, const base::Connector& connector, const Op& o,
              const base::ConnectorError& e, std::set<std::string>& live) {
    Json record = Json::object();
    record["date"] = o.date.isoformat();
    record["code"] = "refused";
    record["reason"] = connector.label() + " refused it: " + e.message;
    record["at"] = store::now_iso();
    state.problems[o.entry_id] = std::move(record);
    state.touch(o.entry_id);
    live.insert(o.entry_id);
}

void _locked(ConnectionState& state, const base::Connector& connector, const Op& o,
             const base::ConnectorError& e, std::set<std::string>& live, SyncResult& res) {
    const Json* sent = sent_copy(state, o.entry_id);
    if (sent == nullptr) {
        _refused(state, connector, o, e, live);
        return;
    }
    std::string date = link_value(state.ledger[o.entry_id], "date");
    Json restore = Json::object();
    restore["entry_id"] = o.entry_id;
    restore["date"] = date.empty() ? o.date.isoformat() : date;
    restore["sent"] = *sent;
    restore["reason"] = e.message;
    restore["deleted"] = o.action == DELETE;
    res.restore.push_back(std::move(restore));
    state.problems.erase(o.entry_id);
    state.touch(o.entry_id);
}

}  // namespace connectors::sync
