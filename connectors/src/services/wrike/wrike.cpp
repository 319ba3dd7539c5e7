// Wrike: a permanent access token as a bearer token, the region that accepts it found once
// and kept in the credentials, project folders with their active tasks, and one time log on
// the entry's task for every sent entry.
#include "services/wrike/wrike.hpp"

#include <algorithm>
#include <utility>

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

}  // namespace

WrikeConnector::WrikeConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

const base::Traits& WrikeConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "wrike";
        t.label = "Wrike";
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
    const std::string token = pasted("token", "Paste your Wrike access token.");
    std::string base = host.value_or("");
    if (base.empty()) {
        base = text_of(at(credentials, "host"));
    }
    if (base.empty()) {
        base = HOSTS[0];
    }
    std::string url = base + "/api/v4" + path;
    if (query) {
        url = http::with_query(url, *query);
    }
    http::Parts parts;
    parts.headers = http::Headers{{"Authorization", "bearer " + token}};
    return http->request(method, url, parts);
}

void WrikeConnector::_find_host() {
    if (!text_of(at(credentials, "host")).empty()) {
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
    const Json folders =
        _call("GET", "/folders", http::Form{{"project", "true"}, {"deleted", "false"}});
    std::vector<RemoteProject> projects;
    for (const Json* folder : values::objects(at(folders, "data"))) {
        const Json& status = at(at(*folder, "project"), "status");
        if (status.is_string() && std::find(CLOSED.begin(), CLOSED.end(),
                                            status.get_ref<const std::string&>()) != CLOSED.end()) {
            continue;
        }
        RemoteProject project{text_of(at(*folder, "id")), text_of(at(*folder, "title"))};
        if (project.id.empty()) {
            continue;  // no address for its tasks, nothing to link to
        }
        const Json tasks =
            _call("GET", "/folders/" + http::path_segment(project.id) + "/tasks",
                  http::Form{{"descendants", "true"}, {"subTasks", "true"}, {"status", "Active"}});
        for (const Json* task : values::objects(at(tasks, "data"))) {
            if (std::string id = text_of(at(*task, "id")); !id.empty()) {
                project.tasks.push_back(RemoteTask{std::move(id), text_of(at(*task, "title"))});
            }
        }
        projects.push_back(std::move(project));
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

std::string WrikeConnector::create_entry(const PushEntry& entry) {
    if (entry.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "Wrike keeps time on a task: choose a phase (a task in the project).");
    }
    const http::Form query = _query(entry);
    const Json reply =
        _call("POST", "/tasks/" + http::path_segment(entry.task_id) + "/timelogs", query);
    return entry.task_id + "/" + values::new_record_id(first_of_data(reply), "id", label());
}

std::optional<std::string> WrikeConnector::update_entry(const std::string& remote_id,
                                                        const PushEntry& entry) {
    const values::LogId id = values::log_id(remote_id, label());
    if (id.parent == entry.task_id) {
        _call("PUT", log_path(id.log), _query(entry));
        return std::nullopt;
    }
    return replace_entry(remote_id, entry);
}

void WrikeConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", log_path(values::log_id(remote_id, label()).log));
}

}  // namespace connectors::wrike
