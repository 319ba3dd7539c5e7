// Teamwork: the firm's own site with the user's API key in Basic authorisation, listings read
// page by page, the projects with their companies and open tasks, and time logs on a task or,
// without one, on the project itself.
#include "services/teamwork/teamwork.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"

namespace connectors::teamwork {
namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteProject;
using base::RemoteTask;
using values::at;
using values::text_of;

std::string log_path(const std::string& log_id) {
    return std::string(V3) + "/time/" + http::path_segment(log_id) + ".json";
}

// The local day a time log was logged on: Teamwork gives the instant, in UTC; nullopt when it
// gives none that reads.
std::optional<foundation::Date> logged_on(const Json& log) {
    try {
        return foundation::to_local(
                   foundation::parse_isoformat_datetime(text_of(at(log, "timeLogged"))))
            .date();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string site_address(const std::string& typed) {
    std::string text = foundation::text::strip(typed);
    if (!text.empty() && text.find("://") == std::string::npos) {
        text = "https://" + text;
    }
    const http::SplitUrl parts = http::split_url(text);
    const std::string host = parts.host_and_port();
    const bool open_bracket =
        host.find('[') != std::string::npos && host.find(']') == std::string::npos;
    if (parts.scheme != "https" || parts.hostname().empty() || open_bracket) {
        throw ConnectorError(
            base::AUTH, std::string("Paste your Teamwork address, like ") + EXAMPLE_SITE + ".");
    }
    return "https://" + parts.netloc;
}

TeamworkConnector::TeamworkConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

const base::Traits& TeamworkConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "teamwork";
        t.label = "Teamwork";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Teamwork a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Teamwork projects. Their tasks become your phases, and time "
            "can also go to a project with no task.";
        t.credential_fields = {
            {"site", "Your Teamwork address", false,
             std::string("Copy it from your browser's address bar, like ") + EXAMPLE_SITE + "."},
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_steps = {
            "Open Teamwork and sign in. Copy the address from your browser's address bar into the "
            "first box.",
            "Click your avatar at the bottom left, choose Edit my details, then API & Mobile.",
            "Click Show your token and copy the key into the second box.",
        };
        t.task_optional = true;
        return t;
    }();
    return traits;
}

http::ServiceApi TeamworkConnector::api() {
    const std::string key = pasted("token", "Paste your Teamwork API key.");
    const std::string site = site_address(text_of(at(credentials, "site")));
    // The site is the firm's own: the key goes to its host alone, over https.
    return http::ServiceApi(*this, {.base = [site] { return site; },
                                    .domains = {http::split_url(site).hostname()},
                                    .credential = [key] { return http::auth::basic(key, "x"); }});
}

Json TeamworkConnector::_call(const std::string& method, const std::string& path,
                              const std::optional<Json>& body,
                              const std::optional<http::Form>& query) {
    return api().call(method, path, {.query = query.value_or(http::Form{}), .body = body});
}

std::pair<base::Listing, Json> TeamworkConnector::_paged(const std::string& path,
                                                         const std::string& key,
                                                         const http::Form& query, bool silent_cap) {
    Json groups = Json::object();
    const http::Paging paging = {
        .rows_word = key == "timelogs" ? "time logs" : key,
        .rows =
            [&groups, key](const Json& reply) {
                for (const auto& [name, records] :
                     values::object_or_empty(at(reply, "included")).items()) {
                    if (!records.is_object()) {
                        continue;
                    }
                    Json& group = groups[name];
                    if (!group.is_object()) {
                        group = Json::object();
                    }
                    for (const auto& [id, record] : records.items()) {
                        group[id] = record;
                    }
                }
                return http::rows::at({key})(reply);
            },
        .max_pages = MAX_PAGES,
        .silent_cap = silent_cap,
        .size_param = "pageSize",
        .page_size = PAGE,
        .last = [](const Json& reply, int, std::size_t) -> std::optional<bool> {
            return !foundation::truthy(at(at(at(reply, "meta"), "page"), "hasMore"));
        }};
    base::Listing listing = api().pages(path, query, paging);
    return {std::move(listing), std::move(groups)};
}

std::string TeamworkConnector::whoami() {
    const Json reply = _call("GET", std::string(V3) + "/me.json");
    const Json& person = values::object_or_empty(at(values::object_or_empty(reply), "person"));
    const Json& id = at(person, "id");
    if (foundation::truthy(id)) {
        const Json* stored = foundation::find(credentials, "user_id");
        if (stored == nullptr || *stored != id) {
            credentials["user_id"] = id;
            credentials_changed = true;
        }
    }
    std::string email = text_of(at(person, "email"));
    if (email.empty()) {
        email = text_of(at(person, "emailAddress"));
    }
    return values::user_label(values::joined_texts(person, {"firstName", "lastName"}), email,
                              "Teamwork user");
}

Json TeamworkConnector::account_info() {
    Json account = Json::object();
    try {
        account = values::object_or_empty(
            at(values::object_or_empty(_call("GET", "/account.json")), "account"));
    } catch (const ConnectorError&) {
        // No account name for the setup: it asks the user instead.
    }
    std::string name = text_of(at(account, "companyname"));
    if (name.empty()) {
        name = text_of(at(account, "name"));
    }
    return {{"name", name}};
}

std::vector<RemoteProject> TeamworkConnector::list_projects() {
    partial_listing.clear();
    const auto listed = _paged(std::string(V3) + "/projects.json", "projects",
                               {{"onlyProjectsThatCanLogTime", "true"},
                                {"projectStatuses", "active"},
                                {"include", "companies"}});
    const Json& companies = values::object_or_empty(at(listed.second, "companies"));

    std::vector<RemoteProject> projects;
    std::map<std::string, std::size_t> by_id;
    for (const Json& row : listed.first.rows) {
        const Json& type = at(row, "type");
        const std::string id = text_of(at(row, "id"));
        if (!(type.is_null() || type == "normal") || id.empty()) {
            continue;
        }
        const std::string company_id = text_of(at(row, "companyId"));
        const Json& company = company_id.empty() ? at(companies, "") : at(companies, company_id);
        RemoteProject project{id, text_of(at(row, "name")), "",
                              company_id.empty() ? std::string() : text_of(at(company, "name"))};
        const auto [place, added] = by_id.emplace(id, projects.size());
        if (added) {
            projects.push_back(std::move(project));
        } else {
            projects[place->second] = std::move(project);  // the later row, in the first's place
        }
    }
    partial_listing = listed.first.cut_short;
    if (projects.empty()) {
        return projects;
    }

    std::vector<std::string> ids;
    for (const RemoteProject& project : projects) {
        ids.push_back(project.id);
    }
    const auto tasks = _paged(
        std::string(V3) + "/tasks.json", "tasks",
        {{"projectIds", foundation::text::join(ids, ",")}, {"includeCompletedTasks", "false"}});
    if (partial_listing.empty()) {
        partial_listing = tasks.first.cut_short;
    }
    for (const Json& row : tasks.first.rows) {
        const auto project = by_id.find(text_of(at(row, "projectId")));
        const std::string id = text_of(at(row, "id"));
        if (project == by_id.end() || id.empty()) {
            continue;
        }
        projects[project->second].tasks.push_back(RemoteTask{id, text_of(at(row, "name"))});
    }
    base::sort_by_name(projects);
    return projects;
}

Json TeamworkConnector::_timelog(const PushEntry& entry) {
    const std::int64_t minutes = std::max<std::int64_t>(1, values::minutes_of(entry.hours));
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", entry.start.hour(), entry.start.minute(),
                  entry.start.second());
    Json log = Json::object();
    log["date"] = entry.date.isoformat();
    log["time"] = clock;
    log["hasStartTime"] = true;
    log["hours"] = foundation::floor_div(minutes, std::int64_t{60});
    log["minutes"] = foundation::floor_mod(minutes, std::int64_t{60});
    log["description"] = entry.notes;
    log["isUtc"] = false;
    if (!entry.task_id.empty()) {
        const std::optional<std::int64_t> task = values::strict_int(entry.task_id);
        if (!task) {
            throw std::invalid_argument("The Teamwork task id " +
                                        foundation::py_repr(entry.task_id) +
                                        " is not a whole number.");
        }
        log["taskId"] = *task;
    }
    return {{"timelog", log}};
}

std::string TeamworkConnector::make_entry(const PushEntry& entry) {
    const std::string path =
        entry.task_id.empty()
            ? std::string(V3) + "/projects/" + http::path_segment(entry.project_id) + "/time.json"
            : std::string(V3) + "/tasks/" + http::path_segment(entry.task_id) + "/time.json";
    const Json body = _timelog(entry);
    const Json reply = _call("POST", path, body);
    return entry.project_id + "/" +
           values::new_record_id(values::object_or_empty(at(reply, "timelog")), "id", label(),
                                 values::IdForm::integer);
}

Json TeamworkConnector::create_marker(const PushEntry& entry) {
    return {{"date", entry.date.isoformat()},
            {"project_id", entry.project_id},
            {"task_id", entry.task_id.empty() ? Json() : values::integer_or_null(entry.task_id)},
            {"minutes", std::max<std::int64_t>(1, values::minutes_of(entry.hours))},
            {"description", entry.notes}};
}

std::string TeamworkConnector::_user_id() {
    if (!foundation::truthy(at(credentials, "user_id"))) {
        whoami();
    }
    std::string user = text_of(at(credentials, "user_id"));
    if (user.empty()) {
        throw ConnectorError(base::NETWORK,
                             "Quillbrook couldn't tell whose Teamwork time logs to look through.");
    }
    return user;
}

base::Found TeamworkConnector::find_created(const Json& marker,
                                            const std::unordered_set<std::string>& taken) {
    const std::string project = text_of(marker, "project_id");
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which Teamwork time log to look for.");
    // The key sees the logs of everyone on the project: only the connected user's are ours.
    const std::string user = _user_id();
    // A day either side, so that Teamwork's reading of the dates (in the user's own zone, or as
    // instants) cannot leave the log out; the date itself is compared below.
    const auto listed = _paged(std::string(V3) + "/time.json", "timelogs",
                               {{"projectIds", project},
                                {"startDate", days.first.isoformat()},
                                {"endDate", days.last.isoformat()}},
                               false);
    // A log without a task names none (0 or null): the same as a marker's null.
    const auto task_of = [](const Json& task) {
        return foundation::truthy(task) ? text_of(task) : std::string();
    };
    const base::Sighting sought{.user = user,
                                .project = project,
                                .task = task_of(at(marker, "task_id")),
                                .day = days.day.isoformat(),
                                .length = base::whole_length(at(marker, "minutes")),
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& log : base::searched_rows(listed.first)) {
        const auto id = values::record_id_at(log, "id", values::IdForm::integer);
        const std::optional<foundation::Date> day = logged_on(log);
        seen.push_back({.id = id ? project + "/" + *id : "",
                        .user = text_of(at(log, "userId")),
                        .project = text_of(at(log, "projectId")),
                        .task = task_of(at(log, "taskId")),
                        .day = day ? day->isoformat() : "",
                        .length = base::whole_length(at(log, "minutes")),
                        .note = text_of(at(log, "description"))});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> TeamworkConnector::update_entry(const std::string& remote_id,
                                                           const PushEntry& entry) {
    return update_log(remote_id, entry.project_id, entry, [&](const std::string& log) {
        _call("PATCH", log_path(log), _timelog(entry));
    });
}

void TeamworkConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", log_path(values::log_id(remote_id, label()).log));
}

}  // namespace connectors::teamwork
