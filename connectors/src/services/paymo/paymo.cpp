// The Paymo connector: its traits, its requests, the active projects with their open tasks,
// and the time entries.
#include "services/paymo/paymo.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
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

// The elements of a listing of Paymo's shape: the list under key, or a reply that is itself a
// list; nullopt for any other reply.
std::function<std::optional<std::vector<Json>>(const Json&)> listed_rows(const std::string& key) {
    return [key](const Json& reply) {
        return reply.is_array() ? http::rows::list()(reply) : http::rows::at({key})(reply);
    };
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
        t.can_find_created = true;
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
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential =
                       [this] {
                           return http::auth::basic(pasted("token", "Paste your Paymo API key."),
                                                    "x");
                       }}) {}

Json PaymoConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    return api_.call(method, path, {.query = query, .body = body});
}

base::Listing PaymoConnector::_listed(const std::string& path, const http::Form& query,
                                      const std::string& key, const std::string& rows_word) {
    return api_.pages(path, query, http::unpaged(rows_word, listed_rows(key)));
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
    const base::Listing project_rows =
        _listed("/projects", {{"where", "active=true"}, {"include", "client.name"}}, "projects",
                "projects");
    for (const Json& row : project_rows.rows) {
        base::RemoteProject project{text_of(row, "id"), text_of(row, "name"), text_of(row, "code"),
                                    text_of(values::object_of(row, "client"), "name")};
        const auto [at, added] = place.emplace(project.id, projects.size());
        if (added) {
            projects.push_back(std::move(project));
        } else {
            projects[at->second] = std::move(project);  // the later row, in the first's place
        }
    }
    const base::Listing task_rows =
        _listed("/tasks", {{"where", "complete=false"}}, "tasks", "tasks");
    for (const Json& row : task_rows.rows) {
        const auto at = place.find(text_of(row, "project_id"));
        if (at != place.end()) {
            projects[at->second].tasks.push_back({text_of(row, "id"), text_of(row, "name")});
        }
    }
    partial_listing =
        !project_rows.cut_short.empty() ? project_rows.cut_short : task_rows.cut_short;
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

std::string PaymoConnector::make_entry(const base::PushEntry& e) {
    const Json body = _body(e);
    return values::new_record_id(first_row(_call("POST", "/entries", body), "entries"), "id",
                                 label(), values::IdForm::integer);
}

Json PaymoConnector::create_marker(const base::PushEntry& e) {
    return {{"date", e.date.isoformat()},
            {"task_id", values::integer_or_null(e.task_id)},
            {"start_time", _utc(e.start)},
            {"end_time", _utc(e.end)},
            {"description", e.notes}};
}

base::Found PaymoConnector::find_created(const Json& marker,
                                         const std::unordered_set<std::string>& taken) {
    const std::string task = text_of(marker, "task_id");
    if (task.empty()) {
        return base::Found::absent();  // such an entry is refused before anything is sent
    }
    const std::string start = text_of(marker, "start_time");
    const std::string end = text_of(marker, "end_time");
    // A day either side, so that the service's reading of the span's ends cannot leave the
    // entry out; its start and end are compared below.
    const std::string refusal = "Quillbrook can't tell which Paymo entry to look for.";
    const std::string from = base::utc_moved(start, -1, refusal);
    const std::string to = base::utc_moved(end, 1, refusal);
    // The key may see everyone's entries on the task: only the connected user's are ours.
    const std::optional<std::string> user = values::record_id_at(
        first_row(_call("GET", "/me"), "users"), "id", values::IdForm::integer);
    if (!user) {
        throw ConnectorError(base::NETWORK,
                             "Quillbrook couldn't tell whose Paymo time entries to look through.");
    }
    const base::Listing found =
        _listed("/entries",
                {{"where", "task_id=" + task + " and user_id=" + *user +
                               " and time_interval in (\"" + from + "\",\"" + to + "\")"}},
                "entries", "time entries");
    const base::Sighting sought{.user = *user,
                                .task = task,
                                .start = start,
                                .end = end,
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        seen.push_back(
            {.id = values::record_id_at(row, "id", values::IdForm::integer).value_or(""),
             .user = values::record_id_at(row, "user_id", values::IdForm::integer).value_or(""),
             .task = text_of(values::at(row, "task_id")),
             .start = text_of(row, "start_time"),
             .end = text_of(row, "end_time"),
             .note = text_of(values::at(row, "description"))});
    }
    return base::find_ours(sought, seen, taken);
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
