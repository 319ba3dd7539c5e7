// The Toggl Track connector: its traits, its requests and workspace, the projects with their
// clients and tasks, and the time entries.
#include "services/toggl/toggl.hpp"

#include <algorithm>
#include <cmath>

#include "connectors/base/creates.hpp"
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

std::optional<std::vector<Json>> _page_rows(const Json& answer) {
    const Json* value = &answer;
    if (answer.is_object()) {
        value = foundation::find(answer, "data");
        if (value == nullptr) {
            value = foundation::find(answer, "items");
        }
        if (value == nullptr) {
            return std::nullopt;
        }
    }
    if (value->is_null()) {
        return std::vector<Json>();
    }
    if (!value->is_array()) {
        return std::nullopt;
    }
    return std::vector<Json>(value->begin(), value->end());
}

std::vector<Json> _rows(const Json& answer) {
    std::vector<Json> rows;
    for (Json& item : _page_rows(answer).value_or(std::vector<Json>())) {
        if (item.is_object()) {
            rows.push_back(std::move(item));
        }
    }
    return rows;
}

const base::Traits& TogglConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "toggl";
        t.label = "Toggl Track";
        t.can_find_created = true;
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
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential =
                       [this] {
                           return http::auth::basic(
                               pasted("token", "Paste your Toggl Track API token."), "api_token");
                       }}) {}

Json TogglConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    return api_.call(method, path, {.query = query, .body = body});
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
    return api_.pages(
        path, query,
        {.rows_word = rows_word,
         .rows = _page_rows,
         .max_pages = MAX_PAGES,
         .size_param = "per_page",
         .page_size = PAGE,
         // With a total the listing reads until it has that many rows, short pages or not.
         .last = [](const Json& answer, int, std::size_t rows_so_far) -> std::optional<bool> {
             const Json* total = foundation::find(answer, "total_count");
             if (total == nullptr || !total->is_number_integer()) {
                 return std::nullopt;
             }
             return static_cast<std::int64_t>(rows_so_far) >= total->get<std::int64_t>();
         }});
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
    Json body = sent_fields(e);
    if (const std::optional<bool> billable = _billable(e.project_id)) {
        body["billable"] = *billable;
    }
    if (!e.task_id.empty()) {
        body["task_id"] = linked_id(e.task_id);
    }
    return body;
}

Json TogglConnector::sent_fields(const base::PushEntry& e) const {
    const std::int64_t workspace = _workspace();
    const std::int64_t project = linked_id(e.project_id);
    if (!e.task_id.empty()) {
        linked_id(e.task_id);  // refused before anything is sent
    }
    // The time that really passed, so that the service's end falls on the local end also across
    // a change of summer time; ties to the even second.
    const double seconds = std::nearbyint(foundation::elapsed(e.start, e.end).total_seconds());
    return {
        {"created_with", "Quillbrook"},
        {"workspace_id", workspace},
        {"start", _utc(e.start)},
        {"duration", static_cast<std::int64_t>(std::max(seconds, 60.0))},
        {"description", e.notes},
        {"project_id", project},
    };
}

std::string TogglConnector::make_entry(const base::PushEntry& e) {
    const std::string workspace = workspace_path(_workspace());
    const Json body = _body(e);
    return values::new_record_id(_call("POST", workspace + "/time_entries", body), "id", "Toggl",
                                 values::IdForm::integer);
}

Json TogglConnector::create_marker(const base::PushEntry& e) {
    Json marker = {{"date", e.date.isoformat()}};
    const Json fields = sent_fields(e);
    for (const auto& [key, value] : fields.items()) {
        if (key != "created_with") {
            marker[key] = value;
        }
    }
    marker["task_id"] = e.task_id.empty() ? Json(nullptr) : Json(linked_id(e.task_id));
    return marker;
}

namespace {

// An instant's text in one form (UTC, whole seconds), nullopt for a text that names none.
std::optional<std::string> instant_of(const std::string& text) {
    try {
        return foundation::strftime(foundation::to_utc(foundation::parse_isoformat_datetime(text)),
                                    "%Y-%m-%dT%H:%M:%S");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

base::Found TogglConnector::find_created(const Json& marker,
                                         const std::unordered_set<std::string>& taken) {
    const std::string start = text_of(marker, "start");
    const std::string refusal = "Quillbrook can't tell which Toggl Track entry to look for.";
    // The user's entries from a day before the start to a day after, in full UTC times: Toggl
    // Track may read a bare date in the user's own time zone, which would leave out an entry
    // near midnight. The start itself is compared below.
    const Json reply = _call("GET", "/me/time_entries", std::nullopt,
                             {{"start_date", base::utc_moved(start, -1, refusal)},
                              {"end_date", base::utc_moved(start, 1, refusal)}});
    const std::optional<std::vector<Json>> listed = http::rows::list(true)(reply);
    const std::vector<Json>& rows = base::searched_rows(listed, api_.unreadable("time entries"));
    // The workspace and the project together: the project's number is the workspace's own.
    const auto project_of = [](const Json& object) {
        return text_of(values::at(object, "workspace_id")) + "/" +
               text_of(values::at(object, "project_id"));
    };
    const base::Sighting sought{.project = project_of(marker),
                                .task = base::marked(marker, "task_id"),
                                .start = instant_of(start),
                                .length = base::whole_length(values::at(marker, "duration")),
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& row : rows) {
        seen.push_back({.id = values::record_id_at(row, "id", values::IdForm::integer).value_or(""),
                        .project = project_of(row),
                        .task = text_of(values::at(row, "task_id")),
                        .start = instant_of(text_of(row, "start")),
                        .length = base::whole_length(values::at(row, "duration")),
                        .note = text_of(values::at(row, "description"))});
    }
    return base::find_ours(sought, seen, taken);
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
