// The Paymo connector: its traits, its requests, the active projects with their open tasks,
// and the time entries.
#include "services/paymo/paymo.hpp"

#include <algorithm>
#include <map>

#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::paymo {
namespace {

using base::ConnectorError;
using values::present;
using values::text_of;

// The first row of a reply, or an empty object.
Json first_row(const Json& answer, std::string_view key) {
    const std::vector<Json> rows = _rows(answer, key);
    return rows.empty() ? Json::object() : rows.front();
}

}  // namespace

std::string _utc(const foundation::LocalDateTime& dt) {
    return values::utc_text(dt);
}

std::vector<Json> _rows(const Json& answer, std::string_view key) {
    const Json* value = answer.is_object() ? foundation::find(answer, key) : &answer;
    std::vector<Json> rows;
    if (value != nullptr && value->is_array()) {
        std::copy_if(value->begin(), value->end(), std::back_inserter(rows),
                     [](const Json& item) { return item.is_object(); });
    }
    return rows;
}

const base::Traits& PaymoConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "paymo";
        t.label = "Paymo";
        t.beta =
            "A newer connection, so give your first few entries in Paymo a quick look after "
            "connecting. Paymo's API needs its Plus or Pro plan.";
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_help_url = TOKEN_PAGE;
        t.token_help_label = "Open Paymo My Account";
        t.token_steps = {
            "Open Paymo and sign in.",
            "Click your name, then My Account, and find API Keys.",
            "Generate a new key and paste it below.",
        };
        t.blurb =
            "Send confirmed time to Paymo. Its projects come in with their tasks as your phases.";
        return t;
    }();
    return traits;
}

PaymoConnector::PaymoConnector(Json credentials_, std::shared_ptr<http::JsonHttp> http_)
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)) {}

Json PaymoConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    const std::string key = pasted("token", "Paste your Paymo API key.");
    const std::string authorization = "Basic " + foundation::encoding::base64_encode(key + ":x");
    return http->request(
        method, http::with_query(API + path, query),
        {.headers = http::Headers{{"Authorization", authorization}}, .body = body});
}

std::string PaymoConnector::whoami() {
    const Json user = first_row(_call("GET", "/me"), "users");
    return values::user_label(text_of(user, "name"), text_of(user, "email"), "Paymo user");
}

Json PaymoConnector::account_info() {
    Json company;
    try {
        company = first_row(_call("GET", "/company"), "company");
    } catch (const ConnectorError&) {
        company = Json::object();
    }
    return Json{{"name", text_of(company, "name")}};
}

std::vector<base::RemoteProject> PaymoConnector::list_projects() {
    partial_listing.clear();  // the service gives its whole lists in one reply each
    std::vector<base::RemoteProject> projects;
    std::map<std::string, std::size_t> place;
    const Json project_reply = _call("GET", "/projects", std::nullopt,
                                     {{"where", "active=true"}, {"include", "client.name"}});
    for (const Json& row : _rows(project_reply, "projects")) {
        base::RemoteProject project{text_of(row, "id"), text_of(row, "name"), text_of(row, "code"),
                                    text_of(values::object_of(row, "client"), "name")};
        const auto [at, added] = place.emplace(project.id, projects.size());
        if (added) {
            projects.push_back(std::move(project));
        } else {
            projects[at->second] = std::move(project);  // the later row, in the first's place
        }
    }
    const Json task_reply = _call("GET", "/tasks", std::nullopt, {{"where", "complete=false"}});
    for (const Json& row : _rows(task_reply, "tasks")) {
        const auto at = place.find(text_of(row, "project_id"));
        if (at != place.end()) {
            projects[at->second].tasks.push_back({text_of(row, "id"), text_of(row, "name")});
        }
    }
    base::sort_by_name(projects);
    return projects;
}

Json PaymoConnector::_body(const base::PushEntry& e) {
    if (e.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "Paymo keeps time on a task: choose a phase (a task in the project).");
    }
    const std::optional<std::int64_t> task = values::strict_int(e.task_id);
    if (!task) {
        throw ConnectorError(base::REFUSED, "The linked Paymo task is no longer valid; relink it.");
    }
    return Json{
        {"task_id", *task},
        {"start_time", _utc(e.start)},
        {"end_time", _utc(e.end)},
        {"description", e.notes},
    };
}

std::string PaymoConnector::create_entry(const base::PushEntry& e) {
    const Json body = _body(e);
    return values::new_record_id(first_row(_call("POST", "/entries", body), "entries"), "id",
                                 label());
}

std::optional<std::string> PaymoConnector::update_entry(const std::string& remote_id,
                                                        const base::PushEntry& e) {
    const Json body = _body(e);
    _call("PUT", "/entries/" + http::path_segment(remote_id), body);
    return std::nullopt;
}

void PaymoConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", "/entries/" + http::path_segment(remote_id));
}

}  // namespace connectors::paymo
