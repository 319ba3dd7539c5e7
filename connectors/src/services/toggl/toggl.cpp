// The Toggl Track connector: its traits, its requests and workspace, the projects with their
// clients and tasks, and the time entries.
#include "services/toggl/toggl.hpp"

#include <algorithm>
#include <cmath>

#include "connectors/values.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::toggl {
namespace {

using base::ConnectorError;
using values::present;
using values::text_of;

constexpr const char* NO_WORKSPACE = "Reconnect Toggl Track and choose a workspace.";

// An id the service's body wants as a number; our own links hold them as digits.
std::int64_t linked_id(const std::string& id) {
    const std::optional<std::int64_t> number = values::strict_int(id);
    if (!number) {
        throw ConnectorError(
            base::REFUSED, "The linked Toggl Track project or task is no longer valid; relink it.");
    }
    return *number;
}

std::string workspace_path(std::int64_t workspace) {
    return "/workspaces/" + std::to_string(workspace);
}

}  // namespace

std::string _utc(const foundation::LocalDateTime& dt) {
    return values::utc_text(dt);
}

std::vector<Json> _rows(const Json& answer) {
    const Json* value = &answer;
    if (answer.is_object()) {
        value = foundation::find(answer, "data");
        if (value == nullptr) {
            value = foundation::find(answer, "items");
        }
    }
    std::vector<Json> rows;
    if (value != nullptr && value->is_array()) {
        std::copy_if(value->begin(), value->end(), std::back_inserter(rows),
                     [](const Json& item) { return item.is_object(); });
    }
    return rows;
}

const base::Traits& TogglConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "toggl";
        t.label = "Toggl Track";
        t.beta =
            "A newer connection, so give your first few entries in Toggl a quick look after "
            "connecting. Toggl's Free plan allows 30 API calls an hour, so sending may wait for "
            "the next hour on a busy day.";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        t.credential_fields = {
            {"token", "API token", true, "Your own token, so time goes in as you."},
        };
        t.token_help_url = TOKEN_PAGE;
        t.token_help_label = "Open Toggl Profile Settings";
        t.token_steps = {
            "Open Toggl Track and sign in.",
            "Click your profile picture, then Profile settings.",
            "Scroll to API Token, click to reveal it, and copy it below.",
        };
        t.blurb =
            "Send confirmed time to Toggl Track. Its projects come in with their clients, and "
            "tasks (on paid plans) become your phases.";
        return t;
    }();
    return traits;
}

TogglConnector::TogglConnector(Json credentials_, std::shared_ptr<http::JsonHttp> http_)
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)) {}

Json TogglConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    const std::string token = pasted("token", "Paste your Toggl Track API token.");
    const std::string authorization =
        "Basic " + foundation::encoding::base64_encode(token + ":api_token");
    return http->request(
        method, http::with_query(API + path, query),
        {.headers = http::Headers{{"Authorization", authorization}}, .body = body});
}

std::int64_t TogglConnector::_workspace() const {
    const Json* value = foundation::find(credentials, "workspace_id");
    if (value == nullptr || !foundation::truthy(*value)) {
        throw ConnectorError(base::AUTH, NO_WORKSPACE);
    }
    std::optional<std::int64_t> id;
    if (value->is_number_integer()) {
        id = value->get<std::int64_t>();
    } else if (value->is_string()) {
        id = values::strict_int(value->get<std::string>());
    }
    // A stored value that names no workspace is as good as none: the user chooses again.
    if (!id) {
        throw ConnectorError(base::AUTH, NO_WORKSPACE);
    }
    return *id;
}

Json TogglConnector::_me() {
    Json me;
    try {
        me = _call("GET", "/me");
    } catch (const ConnectorError& error) {
        if (error.status == 403) {
            throw ConnectorError(base::AUTH, "Toggl didn't accept that API token.", std::nullopt,
                                 403);
        }
        throw;
    }
    return me.is_object() ? me : Json::object();
}

std::vector<base::Account> TogglConnector::choose_account() {
    std::vector<base::Account> pairs = base::account_pairs(_rows(_call("GET", "/me/workspaces")));
    base::default_first(pairs, text_of(_me(), "default_workspace_id"));
    return pairs;
}

void TogglConnector::use_account(const std::string& account_id) {
    credentials["workspace_id"] = account_id;
}

std::string TogglConnector::whoami() {
    const Json me = _me();
    if (!present(credentials, "workspace_id") && present(me, "default_workspace_id")) {
        credentials["workspace_id"] = text_of(me, "default_workspace_id");
        credentials_changed = true;
    }
    return values::user_label(text_of(me, "fullname"), text_of(me, "email"), "Toggl Track user");
}

Json TogglConnector::account_info() {
    Json workspace;
    try {
        workspace = _call("GET", workspace_path(_workspace()));
    } catch (const ConnectorError&) {
        workspace = Json::object();
    }
    return Json{{"name", text_of(workspace, "name")}};
}

base::Listing TogglConnector::_paged(const std::string& path, const http::Form& query,
                                     const std::string& rows_word) {
    base::Listing listing;
    base::SeenPages seen;
    for (int page = 1; page <= MAX_PAGES; ++page) {
        http::Form fields = query;
        http::set_in_place(fields, "page", std::to_string(page));
        http::set_in_place(fields, "per_page", std::to_string(PAGE));
        const Json answer = _call("GET", path, std::nullopt, fields);
        std::vector<Json> rows = _rows(answer);
        if (seen.repeats(rows)) {
            listing.cut_short = base::page_repeated(label(), rows_word);
            base::log_cut_short(API + path, listing.cut_short);
            return listing;
        }
        const std::size_t got = rows.size();
        std::move(rows.begin(), rows.end(), std::back_inserter(listing.rows));
        if (got == 0) {
            return listing;
        }
        const Json* total = foundation::find(answer, "total_count");
        if (total != nullptr && total->is_number_integer()) {
            if (static_cast<std::int64_t>(listing.rows.size()) >= total->get<std::int64_t>()) {
                return listing;
            }
        } else if (got < static_cast<std::size_t>(PAGE)) {
            return listing;
        }
    }
    listing.cut_short = base::over_page_cap(label(), rows_word, MAX_PAGES);
    base::log_cut_short(API + path, listing.cut_short);
    return listing;
}

std::vector<base::RemoteProject> TogglConnector::list_projects() {
    partial_listing.clear();
    const std::string workspace = workspace_path(_workspace());

    std::map<std::string, std::string> clients;
    for (const Json& row : _rows(_call("GET", workspace + "/clients"))) {
        clients[text_of(row, "id")] = text_of(row, "name");
    }

    const base::Listing project_rows =
        _paged(workspace + "/projects", {{"active", "true"}}, "projects");
    std::vector<base::RemoteProject> projects;
    std::map<std::string, std::size_t> place;
    for (const Json& row : project_rows.rows) {
        const Json* active = foundation::find(row, "active");
        if (active != nullptr && *active == false) {
            continue;
        }
        const std::string client_key =
            present(row, "client_id") ? text_of(row, "client_id") : text_of(row, "cid");
        std::string client = text_of(row, "client_name");
        if (client.empty()) {
            const auto found = clients.find(client_key);
            client = found == clients.end() ? std::string() : found->second;
        }
        base::RemoteProject project{text_of(row, "id"), text_of(row, "name"), "", client};
        const auto [at, added] = place.emplace(project.id, projects.size());
        if (added) {
            projects.push_back(std::move(project));
        } else {
            projects[at->second] = std::move(project);  // the later row, in the first's place
        }
    }

    base::Listing task_rows;
    try {
        task_rows = _paged(workspace + "/tasks", {{"active", "true"}}, "tasks");
    } catch (const ConnectorError& error) {
        if (error.kind != base::REFUSED) {
            throw;
        }
        task_rows = {};  // tasks are a paid feature: the projects come without them
    }
    for (const Json& row : task_rows.rows) {
        const auto at = place.find(text_of(row, "project_id"));
        const Json* active = foundation::find(row, "active");
        if (at == place.end() || (active != nullptr && !foundation::truthy(*active))) {
            continue;
        }
        projects[at->second].tasks.push_back({text_of(row, "id"), text_of(row, "name")});
    }

    partial_listing =
        !project_rows.cut_short.empty() ? project_rows.cut_short : task_rows.cut_short;
    base::sort_by_name(projects);
    return projects;
}

std::optional<bool> TogglConnector::_billable(const std::string& project_id) {
    if (!billables_) {
        billables_ = base::billable_flags(
            _paged(workspace_path(_workspace()) + "/projects", {{"active", "both"}}, "projects")
                .rows);
    }
    const auto found = billables_->find(project_id);
    return found == billables_->end() ? std::nullopt : found->second;
}

Json TogglConnector::_body(const base::PushEntry& e) {
    const std::int64_t workspace = _workspace();
    const std::int64_t project = linked_id(e.project_id);
    // A number and a flag, not an optional: at -O3 GCC wrongly warns that the optional's value
    // may be unset inside the JSON conversion.
    const bool has_task = !e.task_id.empty();
    const std::int64_t task = has_task ? linked_id(e.task_id) : 0;
    // The time that really passed, so that the service's end falls on the local end also across
    // a change of summer time; ties to the even second.
    const double seconds = std::nearbyint(values::elapsed(e.start, e.end).total_seconds());
    Json body = {
        {"created_with", "Quillbrook"},
        {"workspace_id", workspace},
        {"start", _utc(e.start)},
        {"duration", static_cast<std::int64_t>(std::max(seconds, 60.0))},
        {"description", e.notes},
        {"project_id", project},
    };
    if (const std::optional<bool> billable = _billable(e.project_id)) {
        body["billable"] = *billable;
    }
    if (has_task) {
        body["task_id"] = task;
    }
    return body;
}

std::string TogglConnector::create_entry(const base::PushEntry& e) {
    const std::string workspace = workspace_path(_workspace());
    const Json body = _body(e);
    const Json created = _call("POST", workspace + "/time_entries", body);
    if (!created.is_object() || !present(created, "id")) {
        throw ConnectorError(base::REFUSED, "Toggl didn't return an id for the new entry.");
    }
    return text_of(created, "id");
}

std::optional<std::string> TogglConnector::update_entry(const std::string& remote_id,
                                                        const base::PushEntry& e) {
    Json body = _body(e);
    if (!body.contains("task_id")) {
        body["task_id"] = nullptr;  // takes away a task the entry had at the service
    }
    _call("PUT", workspace_path(_workspace()) + "/time_entries/" + http::path_segment(remote_id),
          body);
    return std::nullopt;
}

void TogglConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE",
          workspace_path(_workspace()) + "/time_entries/" + http::path_segment(remote_id));
}

}  // namespace connectors::toggl
