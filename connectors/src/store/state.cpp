// The connection state record and its file's object.
#include <algorithm>
#include <limits>
#include <utility>

#include "connectors/store.hpp"
#include "connectors/values.hpp"
#include "foundation/errors.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::store {
namespace {

using foundation::truthy;

// The member, or nullptr when it is absent or empty in Python's sense.
Json* filled(Json& data, const char* key) {
    auto found = data.find(key);
    return found == data.end() || !truthy(*found) ? nullptr : &*found;
}

Json map_field(Json& data, const char* key) {
    Json* value = filled(data, key);
    if (value == nullptr) {
        return Json::object();
    }
    if (!value->is_object()) {
        throw foundation::ValueError(std::string("The saved \"") + key + "\" is not a map.");
    }
    return std::move(*value);
}

std::vector<RemoteProject> remote_projects_field(Json& data) {
    std::vector<RemoteProject> projects;
    Json* value = filled(data, "remote_projects");
    if (value == nullptr) {
        return projects;
    }
    if (!value->is_array()) {
        throw foundation::ValueError("The saved remote projects are not a list.");
    }
    projects.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_object()) {
            throw foundation::ValueError(
                "The saved remote projects hold something that is not a project.");
        }
        projects.push_back(RemoteProject::from_dict(element));
    }
    return projects;
}

// The number its text form spells in decimal digits; 0 for anything else (a sign, a point).
long long links_rev_field(Json& data) {
    Json* value = filled(data, "links_rev");
    if (value == nullptr) {
        return 0;
    }
    const std::string text = foundation::text_or_str(*value);
    long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        if (number > (std::numeric_limits<long long>::max() - (c - '0')) / 10) {
            return 0;  // beyond what the record holds: no revision to trust
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

std::vector<RemoteTask> activities_field(const Json& data) {
    std::vector<RemoteTask> activities;
    const Json* value = foundation::find(data, "remote_activities");
    if (value == nullptr || !value->is_array()) {
        return activities;
    }
    for (const Json& element : *value) {
        std::string id = values::text_of(element, "id");
        if (id.empty()) {
            continue;
        }
        activities.push_back({std::move(id), values::text_of(element, "name")});
    }
    return activities;
}

}  // namespace

Json ConnectionState::to_dict() const {
    Json out = _to_dict_without_records(*this);
    out["ledger"] = ledger.json();
    out["problems"] = problems;
    return out;
}

Json _to_dict_without_records(const ConnectionState& state) {
    Json out = Json::object();
    out["format"] = FORMAT;
    out["kind"] = state.kind;
    Json remote = Json::array();
    for (const RemoteProject& project : state.remote_projects) {
        remote.push_back(project.to_dict());
    }
    out["remote_projects"] = std::move(remote);
    out["remote_fetched_at"] = state.remote_fetched_at;
    out["projects"] = state.projects;
    out["overhead"] = state.overhead;
    out["phase_map"] = state.phase_map;
    out["auto_added"] = state.auto_added;
    out["internal_project_id"] = state.internal_project_id;
    out["ledger"] = Json::object();
    out["problems"] = Json::object();
    out["last_sync"] = state.last_sync;
    out["last_summary"] = state.last_summary;
    out["signed_out"] = state.signed_out;
    Json activities = Json::array();
    for (const RemoteTask& activity : state.remote_activities) {
        activities.push_back({{"id", activity.id}, {"name", activity.name}});
    }
    out["remote_activities"] = std::move(activities);
    out["account"] = state.account;
    out["links_rev"] = state.links_rev;
    if (!state.connection_id.empty()) {
        out["connection_id"] = state.connection_id;
    }
    return out;
}

ConnectionState ConnectionState::from_dict(const std::string& kind, const Json& data) {
    return from_dict(kind, Json(data));
}

ConnectionState ConnectionState::from_dict(const std::string& kind, Json&& data) {
    if (!data.is_object()) {
        throw foundation::ValueError("A saved connection state is not a map.");
    }
    ConnectionState state{.kind = kind};
    state.remote_projects = remote_projects_field(data);
    state.remote_fetched_at = foundation::truthy_member_text(data, "remote_fetched_at");
    state.projects = map_field(data, "projects");
    state.overhead = map_field(data, "overhead");
    state.phase_map = map_field(data, "phase_map");
    state.auto_added = map_field(data, "auto_added");
    state.internal_project_id = foundation::truthy_member_text(data, "internal_project_id");
    state.ledger = map_field(data, "ledger");
    state.problems = map_field(data, "problems");
    state.last_sync = foundation::truthy_member_text(data, "last_sync");
    state.last_summary = foundation::truthy_member_text(data, "last_summary");
    const Json* signed_out = foundation::find(data, "signed_out");
    state.signed_out = signed_out != nullptr && truthy(*signed_out);
    state.remote_activities = activities_field(data);
    state.account = foundation::truthy_member_text(data, "account");
    state.links_rev = links_rev_field(data);
    state.connection_id = foundation::truthy_member_text(data, "connection_id");
    return state;
}

const RemoteProject* ConnectionState::remote_project(std::string_view id) const {
    for (const RemoteProject& project : remote_projects) {
        if (project.id == id) {
            return &project;
        }
    }
    return nullptr;
}

bool ConnectionState::operator==(const ConnectionState& other) const {
    return kind == other.kind && remote_projects == other.remote_projects &&
           remote_fetched_at == other.remote_fetched_at && projects == other.projects &&
           overhead == other.overhead && phase_map == other.phase_map &&
           auto_added == other.auto_added && internal_project_id == other.internal_project_id &&
           ledger == other.ledger && problems == other.problems && last_sync == other.last_sync &&
           last_summary == other.last_summary && signed_out == other.signed_out &&
           remote_activities == other.remote_activities && account == other.account &&
           links_rev == other.links_rev && connection_id == other.connection_id &&
           unreadable == other.unreadable && on_disk == other.on_disk && intents == other.intents;
}

void ConnectionState::touch(const std::string& entry_id) {
    if (std::find(touched.begin(), touched.end(), entry_id) == touched.end()) {
        touched.push_back(entry_id);
    }
}

Ledger::Ledger(Json members) {
    *this = std::move(members);
}

Ledger& Ledger::operator=(Json members) {
    if (members.is_null()) {
        members = Json::object();
    }
    if (!members.is_object()) {
        throw foundation::ValueError("A ledger is a map of records.");
    }
    members_ = std::move(members);
    places_.clear();
    placed_ = false;
    return *this;
}

Ledger& Ledger::operator=(const Ledger& other) {
    if (this != &other) {
        *this = Json(other.members_);
    }
    return *this;
}

const std::unordered_map<std::string, Json*>& Ledger::places() const {
    if (!placed_) {
        // The members never move while others are added or erased (foundation::Json): a value's
        // place lasts until its own member is erased.
        places_.clear();
        if (members_.is_object()) {
            Members& members = const_cast<Json&>(members_).get_ref<Members&>();
            places_.reserve(members.size());
            for (auto& [key, value] : members) {
                places_.emplace(key, &value);
            }
        }
        placed_ = true;
    }
    return places_;
}

const Json* Ledger::find(const std::string& entry_id) const {
    const auto& placed = places();
    const auto found = placed.find(entry_id);
    return found == placed.end() ? nullptr : found->second;
}

Json* Ledger::find(const std::string& entry_id) {
    return const_cast<Json*>(std::as_const(*this).find(entry_id));
}

const Json& Ledger::at(const std::string& entry_id) const {
    if (const Json* found = find(entry_id)) {
        return *found;
    }
    throw std::out_of_range("The ledger holds no record of " + entry_id + ".");
}

Json& Ledger::operator[](const std::string& entry_id) {
    if (Json* found = find(entry_id)) {
        return *found;
    }
    set(entry_id, Json());
    return *places_.at(entry_id);
}

void Ledger::set(const std::string& entry_id, Json record) {
    if (Json* found = find(entry_id)) {
        *found = std::move(record);
        return;
    }
    if (!members_.is_object()) {
        members_ = Json::object();
    }
    // Not there, as the places know: added without another look.
    Members::Container& members = members_.get_ref<Members&>();
    members.emplace_back(entry_id, std::move(record));
    places_.emplace(entry_id, &members.back().second);
}

std::size_t Ledger::erase(const std::string& entry_id) {
    if (find(entry_id) == nullptr) {
        return 0;
    }
    places_.erase(entry_id);
    return members_.erase(entry_id);
}

std::string link_value(const Json& link, std::string_view key) {
    return values::text_of(link, key);
}

Json project_link(const RemoteProject& rp) {
    Json link = Json::object();
    link["project_id"] = rp.id;
    if (rp.tasks.size() == 1) {
        link["default_task_id"] = rp.tasks.front().id;
    }
    return link;
}

std::string now_iso() {
    return foundation::strftime(foundation::clock::now(), "%Y-%m-%dT%H:%M:%S");
}

std::filesystem::path _state_path(const std::string& kind) {
    // The kind names a file in the folder; a kind read from the preferences never reaches
    // another folder.
    if (kind.empty() || kind == "." || kind == ".." ||
        kind.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        throw foundation::ValueError(
            "A service kind names a file of its own: " + foundation::py_repr(kind) + " does not.");
    }
    return quillbrook_core::screenshot_memory::STATE_ROOT / "connections" / (kind + ".json");
}

}  // namespace connectors::store
