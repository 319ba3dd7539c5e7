// The ClickUp connector: its traits, its requests and Workspace, the Lists of the open tasks as
// projects, and the time entries.
#include "services/clickup/clickup.hpp"

#include <map>

#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::clickup {
namespace {

using base::ConnectorError;
using values::present;
using values::text_of;

// The tasks the service puts on one page: a shorter page is the last.
constexpr std::size_t TASKS_PER_PAGE = 100;

// The object items of the reply's member that is a list.
std::vector<Json> member_rows(const Json& answer, std::string_view key) {
    std::vector<Json> rows;
    const Json* value = foundation::find(answer, key);
    if (value != nullptr && value->is_array()) {
        std::copy_if(value->begin(), value->end(), std::back_inserter(rows),
                     [](const Json& item) { return item.is_object(); });
    }
    return rows;
}

std::string team_path(const std::string& team) {
    return "/team/" + http::path_segment(team);
}

}  // namespace

std::int64_t _ms(const foundation::LocalDateTime& dt) {
    return values::epoch_ms(dt);
}

const base::Traits& ClickUpConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "clickup";
        t.label = "ClickUp";
        t.beta =
            "A newer connection, so give your first few entries in ClickUp a quick look after "
            "connecting. ClickUp's Free and Unlimited plans limit time-tracking actions.";
        t.credential_fields = {
            {"token", "Personal API token", true,
             "Your token starts with pk_. It doesn't expire unless you make a new one."},
        };
        t.token_help_url = TOKEN_PAGE;
        t.token_help_label = "Open ClickUp Apps Settings";
        t.token_steps = {
            "Open ClickUp and sign in.",
            "Click your avatar at the top right, then Settings, then Apps.",
            "Under API Token, click Generate (or Copy if you already have one) and paste it "
            "below.",
        };
        t.blurb =
            "Send confirmed time to ClickUp tasks. Each ClickUp List is a project, and its tasks "
            "are the phases you log to.";
        return t;
    }();
    return traits;
}

ClickUpConnector::ClickUpConnector(Json credentials_, std::shared_ptr<http::JsonHttp> http_)
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)) {}

Json ClickUpConnector::_call(const std::string& method, const std::string& path,
                             const std::optional<Json>& body, const http::Form& query) {
    const std::string token = pasted("token", "Paste your ClickUp API token.");
    return http->request(method, http::with_query(API + path, query),
                         {.headers = http::Headers{{"Authorization", token}}, .body = body});
}

std::string ClickUpConnector::_team() const {
    const std::string team = foundation::text::strip(text_of(credentials, "team_id"));
    if (team.empty()) {
        throw ConnectorError(base::AUTH, "Choose your ClickUp Workspace.");
    }
    return team;
}

std::vector<base::Account> ClickUpConnector::choose_account() {
    return base::account_pairs(member_rows(_call("GET", "/team"), "teams"));
}

void ClickUpConnector::use_account(const std::string& account_id) {
    credentials["team_id"] = account_id;
}

std::string ClickUpConnector::whoami() {
    const Json user = values::object_of(_call("GET", "/user"), "user");
    if (present(user, "id")) {
        const Json* stored = foundation::find(credentials, "user_id");
        if (stored == nullptr || *stored != user["id"]) {
            credentials["user_id"] = user["id"];
            credentials_changed = true;
        }
    }
    return values::user_label(text_of(user, "username"), text_of(user, "email"), "ClickUp user");
}

Json ClickUpConnector::account_info() {
    const Json* stored = foundation::find(credentials, "team_id");
    std::string name;
    try {
        const std::vector<base::Account> pairs = choose_account();
        for (const base::Account& pair : pairs) {
            if (stored != nullptr && !stored->is_null() &&
                pair.first == foundation::to_text(*stored)) {
                name = pair.second;
                break;
            }
        }
    } catch (const ConnectorError&) {
        name.clear();
    }
    return Json{{"name", name}};
}

std::vector<base::RemoteProject> ClickUpConnector::list_projects() {
    partial_listing.clear();
    std::vector<base::RemoteProject> projects;
    std::map<std::string, std::size_t> place;
    base::SeenPages seen;
    std::string cut_short;
    std::string path;
    int page = 0;
    for (; page < MAX_PAGES; ++page) {
        path = team_path(_team()) + "/task";
        const Json answer = _call(
            "GET", path, std::nullopt,
            {{"page", std::to_string(page)}, {"include_closed", "false"}, {"subtasks", "false"}});
        const std::vector<Json> tasks = member_rows(answer, "tasks");
        if (seen.repeats(tasks)) {
            cut_short = base::page_repeated(label(), "tasks");
            break;
        }
        for (const Json& task : tasks) {
            const Json list = values::object_of(task, "list");
            if (!present(list, "id")) {
                continue;
            }
            const Json folder = values::object_of(task, "folder");
            const std::string key = text_of(list, "id");
            auto [at, added] = place.emplace(key, projects.size());
            if (added) {
                const bool hidden = present(folder, "hidden");
                projects.push_back(
                    {key, text_of(list, "name"), "", hidden ? "" : text_of(folder, "name")});
            }
            projects[at->second].tasks.push_back({text_of(task, "id"), text_of(task, "name")});
        }
        const Json* last = foundation::find(answer, "last_page");
        if (tasks.size() < TASKS_PER_PAGE || (last != nullptr && *last == true)) {
            break;
        }
    }
    if (page == MAX_PAGES) {
        cut_short = base::over_page_cap(label(), "tasks", MAX_PAGES);
    }
    if (!cut_short.empty()) {
        base::log_cut_short(API + path, cut_short);
    }
    partial_listing = cut_short;
    base::sort_by_name(projects);
    return projects;
}

Json ClickUpConnector::_body(const base::PushEntry& e) {
    if (e.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "ClickUp keeps time on a task: choose a phase (a task in the List).");
    }
    const std::int64_t start = _ms(e.start);
    const std::int64_t end = _ms(e.end);
    return Json{
        {"start", start},         {"end", end}, {"duration", end - start}, {"tid", e.task_id},
        {"description", e.notes},
    };
}

std::string ClickUpConnector::create_entry(const base::PushEntry& e) {
    const std::string team = _team();
    const Json body = _body(e);
    const Json created = _call("POST", team_path(team) + "/time_entries", body);
    const Json* data = foundation::find(created, "data");
    const Json& entry = data != nullptr && data->is_object() ? *data : created;
    return values::new_record_id(entry, "id", label());
}

std::optional<std::string> ClickUpConnector::update_entry(const std::string& remote_id,
                                                          const base::PushEntry& e) {
    Json body = _body(e);
    body.erase("duration");
    body["tags"] = Json::array();
    _call("PUT", team_path(_team()) + "/time_entries/" + http::path_segment(remote_id), body);
    return std::nullopt;
}

void ClickUpConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", team_path(_team()) + "/time_entries/" + http::path_segment(remote_id));
}

}  // namespace connectors::clickup
