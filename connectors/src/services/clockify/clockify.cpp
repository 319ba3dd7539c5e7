// The Clockify connector: its traits, the host that accepts the key, its requests and workspace,
// the projects with their clients and tasks, and the time entries.
#include "services/clockify/clockify.hpp"

#include <algorithm>

#include "connectors/base/creates.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::clockify {
namespace {

using base::ConnectorError;
using values::present;
using values::text_of;

// The object items of a listing reply that is a list; nothing of any other reply.
std::vector<Json> list_rows(const Json& answer) {
    return values::object_copies(answer);
}

// The kinds of failure that say this host does not know the key, so the next is tried.
bool other_host_may_know(const ConnectorError& error) {
    return error.kind == base::AUTH || error.kind == base::REFUSED || error.kind == base::NOT_FOUND;
}

// The base address requests go to without a host of their own: the stored one, else the first.
std::string stored_base(const Json& credentials) {
    return present(credentials, "host") ? text_of(credentials, "host") : HOSTS.front();
}

}  // namespace

std::string _utc(const foundation::LocalDateTime& dt) {
    return values::utc_text(dt);
}

const base::Traits& ClockifyConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "clockify";
        t.label = "Clockify";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Clockify a quick look after "
            "connecting. New Free-plan workspaces allow 30 API calls an hour, so sending may "
            "wait for the next hour on a busy day.";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_help_url = TOKEN_PAGE;
        t.token_help_label = "Open Clockify API Keys";
        t.token_steps = {
            "Open Clockify and sign in.",
            "Click your profile picture, then Preferences, then the Advanced tab.",
            "Under API keys, click Manage API keys, generate a key, and paste it below.",
        };
        t.blurb =
            "Send confirmed time to Clockify. Its projects come in with their clients, and their "
            "tasks become your phases.";
        return t;
    }();
    return traits;
}

ClockifyConnector::ClockifyConnector(Json credentials_, std::shared_ptr<http::JsonHttp> http_)
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)),
      api_(*this, {.base = [this] { return stored_base(credentials) + "/api/v1"; },
                   .domains = {DOMAIN},
                   .credential =
                       [this] {
                           return http::auth::key("X-Api-Key",
                                                  pasted("token", "Paste your Clockify API key."));
                       },
                   // The stored host is only ever one we found, but the key must never follow an
                   // edited one.
                   .foreign_base =
                       [] {
                           return ConnectorError(
                               base::REFUSED,
                               "Quillbrook sends your Clockify key only to Clockify's own "
                               "addresses, so it didn't use the one stored; reconnect "
                               "Clockify.");
                       }}) {}

Json ClockifyConnector::_call(const std::string& method, const std::string& path,
                              const std::optional<Json>& body, const http::Form& query,
                              const std::string& host) {
    return api_.call(method, path,
                     {.query = query, .body = body, .base = host.empty() ? "" : host + "/api/v1"});
}

std::string ClockifyConnector::_workspace() const {
    const Json* value = foundation::find(credentials, "workspace_id");
    if (value == nullptr || !foundation::truthy(*value)) {
        throw ConnectorError(base::AUTH, "Reconnect Clockify and choose a workspace.");
    }
    return foundation::to_text(*value);
}

Json ClockifyConnector::_find_host() {
    const std::string stored = text_of(credentials, "host");
    std::vector<std::string> hosts;
    if (!stored.empty()) {
        hosts.push_back(stored);
    }
    hosts.insert(hosts.end(), HOSTS.begin(), HOSTS.end());
    std::optional<ConnectorError> held;
    for (const std::string& host : hosts) {
        Json user;
        try {
            user = _call("GET", "/user", std::nullopt, {}, host);
        } catch (const ConnectorError& error) {
            if (!other_host_may_know(error)) {
                throw;
            }
            if (!held) {
                held = error;
            }
            continue;
        }
        if (text_of(credentials, "host") != host) {
            credentials["host"] = host;
            credentials_changed = true;
        }
        return user.is_object() ? user : Json::object();
    }
    throw ConnectorError(base::AUTH,
                         held ? "Clockify didn't accept that API key (" + held->message + ")."
                              : std::string("Clockify didn't accept that API key."));
}

std::vector<base::Account> ClockifyConnector::choose_account() {
    const Json user = _find_host();
    const std::string default_id = present(user, "defaultWorkspace")
                                       ? text_of(user, "defaultWorkspace")
                                       : text_of(user, "activeWorkspace");
    std::vector<base::Account> pairs = base::account_pairs(list_rows(_call("GET", "/workspaces")));
    base::default_first(pairs, default_id);
    return pairs;
}

void ClockifyConnector::use_account(const std::string& account_id) {
    credentials["workspace_id"] = account_id;
}

std::string ClockifyConnector::whoami() {
    const Json user = _find_host();
    if (!present(credentials, "workspace_id")) {
        const std::string workspace = present(user, "defaultWorkspace")
                                          ? text_of(user, "defaultWorkspace")
                                          : text_of(user, "activeWorkspace");
        if (!workspace.empty()) {
            credentials["workspace_id"] = workspace;
            credentials_changed = true;
        }
    }
    return values::user_label(text_of(user, "name"), text_of(user, "email"), "Clockify user");
}

Json ClockifyConnector::account_info() {
    Json workspace;
    try {
        workspace = _call("GET", "/workspaces/" + http::path_segment(_workspace()));
    } catch (const ConnectorError&) {
        workspace = Json::object();
    }
    if (workspace.is_null()) {
        workspace = Json::object();
    }
    if (!workspace.is_object()) {
        return Json::object();
    }
    return Json{{"name", text_of(workspace, "name")}};
}

base::Listing ClockifyConnector::_paged(const std::string& path, const http::Form& query,
                                        const std::string& rows_word) {
    return api_.pages(path, query,
                      {.rows_word = rows_word,
                       .rows = http::rows::list(),
                       .max_pages = MAX_PAGES,
                       .size_param = "page-size",
                       .page_size = PAGE});
}

std::vector<base::RemoteProject> ClockifyConnector::list_projects() {
    partial_listing.clear();
    const std::string workspace = "/workspaces/" + http::path_segment(_workspace());
    const base::Listing project_rows =
        _paged(workspace + "/projects", {{"archived", "false"}, {"hydrated", "true"}}, "projects");
    std::string cut_short = project_rows.cut_short;

    // The tasks of the projects whose rows do not carry them, fetched once per project however
    // often the listing repeats it.
    std::vector<std::string> uncarried;
    for (const Json& row : project_rows.rows) {
        const Json* carried = foundation::find(row, "tasks");
        if (!present(row, "archived") && (carried == nullptr || !carried->is_array())) {
            uncarried.push_back(text_of(row, "id"));
        }
    }
    const auto fetched =
        http::fetch_each<std::vector<Json>>(uncarried, [&](const std::string& id, std::size_t) {
            base::Listing task_rows =
                _paged(workspace + "/projects/" + http::path_segment(id) + "/tasks",
                       {{"is-active", "true"}}, "tasks");
            if (cut_short.empty()) {
                cut_short = task_rows.cut_short;
            }
            return std::move(task_rows.rows);
        });
    std::vector<base::RemoteProject> projects;
    for (const Json& row : project_rows.rows) {
        if (present(row, "archived")) {
            continue;
        }
        base::RemoteProject project{text_of(row, "id"), text_of(row, "name"), "",
                                    text_of(row, "clientName")};
        std::vector<Json> tasks;
        if (const Json* carried = foundation::find(row, "tasks");
            carried != nullptr && carried->is_array()) {
            tasks.assign(carried->begin(), carried->end());
        } else if (const auto known = fetched.find(project.id); known != fetched.end()) {
            tasks = known->second;
        }
        for (const Json& task : tasks) {
            if (!task.is_object()) {
                continue;
            }
            const std::string status = present(task, "status")
                                           ? foundation::text::upper(text_of(task, "status"))
                                           : std::string("ACTIVE");
            if (status == "ACTIVE") {
                project.tasks.push_back({text_of(task, "id"), text_of(task, "name")});
            }
        }
        projects.push_back(std::move(project));
    }
    partial_listing = cut_short;
    base::sort_by_name(projects);
    return projects;
}

std::optional<bool> ClockifyConnector::_billable(const std::string& project_id) {
    if (!billables_) {
        billables_ = base::billable_flags(
            _paged("/workspaces/" + http::path_segment(_workspace()) + "/projects", {}, "projects")
                .rows);
    }
    const auto found = billables_->find(project_id);
    return found == billables_->end() ? std::nullopt : found->second;
}

Json ClockifyConnector::_body(const base::PushEntry& e) {
    Json body = {
        {"start", _utc(e.start)},
        {"end", _utc(e.end)},
        {"description", e.notes},
        {"projectId", e.project_id},
    };
    if (const std::optional<bool> billable = _billable(e.project_id)) {
        body["billable"] = *billable;
    }
    if (!e.task_id.empty()) {
        body["taskId"] = e.task_id;
    }
    return body;
}

std::string ClockifyConnector::make_entry(const base::PushEntry& e) {
    const std::string workspace = "/workspaces/" + http::path_segment(_workspace());
    const Json body = _body(e);
    const Json created = _call("POST", workspace + "/time-entries", body);
    return values::new_record_id(created, "id", label(), values::IdForm::text);
}

Json ClockifyConnector::create_marker(const base::PushEntry& e) {
    return {{"date", e.date.isoformat()},
            {"projectId", e.project_id},
            {"taskId", e.task_id.empty() ? Json(nullptr) : Json(e.task_id)},
            {"start", _utc(e.start)},
            {"end", _utc(e.end)},
            {"description", e.notes}};
}

base::Found ClockifyConnector::find_created(const Json& marker,
                                            const std::unordered_set<std::string>& taken) {
    const std::string start = text_of(marker, "start");
    const std::string user = text_of(_find_host(), "id");
    if (start.size() < 10 || user.empty()) {
        throw ConnectorError(base::NETWORK,
                             "Quillbrook couldn't tell whose Clockify entries to look through.");
    }
    // The user's entries that started from a day before the start to a day after, so that
    // Clockify's reading of the bounds cannot leave it out; the start itself is compared below.
    const std::string refusal = "Quillbrook can't tell which Clockify entry to look for.";
    const base::Listing found = _paged("/workspaces/" + http::path_segment(_workspace()) +
                                           "/user/" + http::path_segment(user) + "/time-entries",
                                       {{"start", base::utc_moved(start, -1, refusal)},
                                        {"end", base::utc_moved(start, 1, refusal)},
                                        {"project", text_of(marker, "projectId")}},
                                       "time entries");
    const base::Sighting sought{.project = base::marked(marker, "projectId"),
                                .task = base::marked(marker, "taskId"),
                                .start = start,
                                .end = base::marked(marker, "end"),
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        const Json& times = values::at(row, "timeInterval");
        seen.push_back({.id = values::record_id_at(row, "id", values::IdForm::text).value_or(""),
                        .project = text_of(row, "projectId"),
                        .task = text_of(row, "taskId"),
                        .start = text_of(times, "start"),
                        .end = text_of(times, "end"),
                        .note = text_of(row, "description")});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> ClockifyConnector::update_entry(const std::string& remote_id,
                                                           const base::PushEntry& e) {
    Json body = _body(e);
    if (!body.contains("taskId")) {
        body["taskId"] = nullptr;  // clears a task the entry had at the service
    }
    _call("PUT",
          "/workspaces/" + http::path_segment(_workspace()) + "/time-entries/" +
              http::path_segment(remote_id),
          body);
    return std::nullopt;
}

void ClockifyConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", "/workspaces/" + http::path_segment(_workspace()) + "/time-entries/" +
                        http::path_segment(remote_id));
}

}  // namespace connectors::clockify
