// Wrike: a permanent access token as a bearer token, the region that accepts it found once
// and kept in the credentials, project folders with their active tasks, and one time log on
// the entry's task for every sent entry.
#include "services/wrike/wrike.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"

namespace connectors::wrike {
namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteProject;
using base::RemoteTask;
using values::at;
using values::text_of;

// The first element of a reply's data, or an empty object.
const Json& first_of_data(const Json& reply) {
    const Json& data = at(reply, "data");
    if (data.is_array() && !data.empty()) {
        return values::object_or_empty(data.front());
    }
    return values::object_or_empty(data);
}

std::string log_path(const std::string& log_id) {
    return "/timelogs/" + http::path_segment(log_id);
}

// The stored region, or the first one while none is stored.
std::string stored_host(const Json& credentials) {
    const std::string host = text_of(at(credentials, "host"));
    return host.empty() ? std::string(HOSTS[0]) : host;
}

// The records of a reply's data; whole is false for a reply that is not Wrike's list, or holds
// items that are no records.
struct Data {
    std::vector<Json> rows;
    bool whole = true;
};
Data data_rows(const Json& reply) {
    const std::optional<std::vector<Json>> items = http::rows::at({"data"})(reply);
    Data data{values::object_copies(items ? Json(*items) : Json())};
    data.whole = items && data.rows.size() == items->size();
    return data;
}

}  // namespace

WrikeConnector::WrikeConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [this] { return stored_host(this->credentials) + "/api/v4"; },
                   .domains = {DOMAIN},
                   .credential =
                       [this] {
                           return http::auth::bearer(
                               pasted("token", "Paste your Wrike access token."), "bearer");
                       },
                   // An address edited into the credentials, or one that is not https.
                   .foreign_base =
                       [] {
                           return ConnectorError(
                               base::AUTH,
                               "Quillbrook sends your Wrike token only to Wrike's own "
                               "addresses, so it didn't use the one stored; reconnect "
                               "Wrike.");
                       }}) {}

const base::Traits& WrikeConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "wrike";
        t.label = "Wrike";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Wrike a quick look after "
            "connecting. Time tracking needs Wrike's Business plan or higher.";
        t.blurb =
            "Send confirmed time to Wrike. Its projects come in with their tasks as your phases.";
        t.credential_fields = {
            {"token", "Permanent access token", true,
             "Wrike shows it only once, so paste it right away."},
        };
        t.token_steps = {
            "Open Wrike, click your profile picture, then Apps & Integrations, then the API tab.",
            "Create an app (any name, like Quillbrook), then choose Permanent access token and "
            "Create token.",
            "Copy the token and paste it below. Wrike shows it only once.",
        };
        return t;
    }();
    return traits;
}

Json WrikeConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<http::Form>& query,
                           const std::optional<std::string>& host) {
    const std::string base = host.value_or("");
    return api_.call(method, path,
                     {.query = query.value_or(http::Form()),
                      .base = base.empty() ? std::string() : base + "/api/v4"});
}

void WrikeConnector::_find_host() {
    const std::string stored = text_of(at(credentials, "host"));
    // A stored host that is not Wrike's own counts as none: the region is found again.
    if (!stored.empty() && http::on_service_hosts(stored, {DOMAIN})) {
        return;
    }
    for (const char* host : HOSTS) {
        try {
            _call("GET", "/contacts", http::Form{{"me", "true"}}, std::string(host));
        } catch (const ConnectorError& error) {
            if (error.kind == base::AUTH) {
                continue;  // not this region's account
            }
            throw;
        }
        credentials["host"] = host;
        credentials_changed = true;
        return;
    }
    throw ConnectorError(base::AUTH, "Wrike didn't accept that token.");
}

std::string WrikeConnector::whoami() {
    _find_host();
    const Json reply = _call("GET", "/contacts", http::Form{{"me", "true"}});
    const Json& me = first_of_data(reply);
    return values::user_label(values::joined_texts(me, {"firstName", "lastName"}),
                              text_of(at(me, "primaryEmail")), "Wrike user");
}

Json WrikeConnector::account_info() {
    std::string name;
    try {
        name = text_of(at(first_of_data(_call("GET", "/account")), "name"));
    } catch (const ConnectorError&) {
        // No account name for the setup: it asks the user instead.
    }
    return {{"name", name}};
}

std::vector<RemoteProject> WrikeConnector::list_projects() {
    partial_listing.clear();
    const std::string unreadable_folders = api_.unreadable("project folders");
    const Data folders =
        data_rows(_call("GET", "/folders", http::Form{{"project", "true"}, {"deleted", "false"}}));
    if (!folders.whole) {
        partial_listing = unreadable_folders;
        base::log_cut_short(api_.base_address() + "/folders", partial_listing);
    }
    // The folders that are not closed, and each one's tasks once.
    std::vector<const Json*> open;
    std::vector<std::string> ids;
    for (const Json& folder : folders.rows) {
        const Json& status = at(at(folder, "project"), "status");
        if (status.is_string() && std::find(CLOSED.begin(), CLOSED.end(),
                                            status.get_ref<const std::string&>()) != CLOSED.end()) {
            continue;
        }
        open.push_back(&folder);
        ids.push_back(text_of(at(folder, "id")));
    }
    const auto tasks_of =
        http::fetch_each<std::vector<RemoteTask>>(ids, [this](const std::string& id, std::size_t) {
            const std::string path = "/folders/" + http::path_segment(id) + "/tasks";
            const Data tasks = data_rows(_call(
                "GET", path,
                http::Form{{"descendants", "true"}, {"subTasks", "true"}, {"status", "Active"}}));
            if (!tasks.whole && partial_listing.empty()) {
                partial_listing = api_.unreadable("tasks");
                base::log_cut_short(api_.base_address() + path, partial_listing);
            }
            std::vector<RemoteTask> read;
            for (const Json& task : tasks.rows) {
                if (std::string task_id = text_of(at(task, "id")); !task_id.empty()) {
                    read.push_back(RemoteTask{std::move(task_id), text_of(at(task, "title"))});
                }
            }
            return read;
        });
    std::vector<RemoteProject> projects;
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (ids[i].empty()) {
            continue;  // no address for its tasks, nothing to link to
        }
        projects.push_back(
            RemoteProject{ids[i], text_of(at(*open[i], "title")), "", "", tasks_of.at(ids[i])});
    }
    base::sort_by_name(projects);
    return projects;
}

http::Form WrikeConnector::_query(const PushEntry& entry) {
    if (entry.hours > 24.0) {
        throw ConnectorError(base::REFUSED, "Wrike takes at most 24 hours in one entry. Split it.");
    }
    return {{"comment", entry.notes.empty() ? std::string(" ") : entry.notes},
            {"hours", values::hours_text(values::hours4(entry.hours))},
            {"trackedDate", entry.date.isoformat()},
            {"plainText", "true"}};
}

std::string WrikeConnector::make_entry(const PushEntry& entry) {
    if (entry.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "Wrike keeps time on a task: choose a phase (a task in the project).");
    }
    const http::Form query = _query(entry);
    const Json reply =
        _call("POST", "/tasks/" + http::path_segment(entry.task_id) + "/timelogs", query);
    return entry.task_id + "/" +
           values::new_record_id(first_of_data(reply), "id", label(), values::IdForm::text);
}

Json WrikeConnector::create_marker(const PushEntry& entry) {
    return {{"date", entry.date.isoformat()},
            {"taskId", entry.task_id},
            {"hours", values::hours4(entry.hours)},
            {"comment", entry.notes.empty() ? std::string(" ") : entry.notes}};
}

base::Found WrikeConnector::find_created(const Json& marker,
                                         const std::unordered_set<std::string>& taken) {
    const std::string task = text_of(marker, "taskId");
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which Wrike time log to look for.");
    // A day either side; the date itself is compared below.
    const std::optional<std::vector<Json>> listed = http::rows::at({"data"})(_call(
        "GET", "/tasks/" + http::path_segment(task) + "/timelogs",
        http::Form{{"me", "true"},
                   {"trackedDate",
                    Json{{"start", days.first.isoformat()}, {"end", days.last.isoformat()}}.dump()},
                   {"plainText", "true"}}));
    const std::vector<Json>& logs = base::searched_rows(listed, api_.unreadable("time logs"));
    // Hours to four places, as they are sent.
    const auto length = [](const Json& hours) -> std::optional<std::int64_t> {
        if (!hours.is_number()) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(std::nearbyint(values::hours4(hours.get<double>()) * 1e4));
    };
    const base::Sighting sought{.task = task,
                                .day = days.day.isoformat(),
                                .length = length(at(marker, "hours")),
                                .note = base::marked(marker, "comment")};
    std::vector<base::Sighting> seen;
    for (const Json& log : logs) {
        const auto id = values::record_id_at(log, "id", values::IdForm::text);
        seen.push_back({.id = id ? task + "/" + *id : "",
                        .task = text_of(log, "taskId"),
                        .day = text_of(log, "trackedDate").substr(0, 10),
                        .length = length(at(log, "hours")),
                        .note = text_of(log, "comment")});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> WrikeConnector::update_entry(const std::string& remote_id,
                                                        const PushEntry& entry) {
    return update_log(remote_id, entry.task_id, entry,
                      [&](const std::string& log) { _call("PUT", log_path(log), _query(entry)); });
}

void WrikeConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", log_path(values::log_id(remote_id, label()).log));
}

}  // namespace connectors::wrike
