// The ClickUp connector: its traits, its requests and Workspace, the Lists of the open tasks as
// projects, and the time entries.
#include "services/clickup/clickup.hpp"

#include <map>

#include "connectors/base/creates.hpp"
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
constexpr int TASKS_PER_PAGE = 100;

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
        t.can_find_created = true;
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
    : Connector(TRAITS(), std::move(credentials_), std::move(http_)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential =
                       [this] {
                           return http::auth::bearer(
                               pasted("token", "Paste your ClickUp API token."), "");
                       }}) {}

Json ClickUpConnector::_call(const std::string& method, const std::string& path,
                             const std::optional<Json>& body, const http::Form& query) {
    return api_.call(method, path, {.query = query, .body = body});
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
    // The page first, in the place ClickUp's own examples give it.
    const base::Listing listing = api_.pages(
        team_path(_team()) + "/task",
        {{"page", "0"}, {"include_closed", "false"}, {"subtasks", "false"}},
        {.rows_word = "tasks",
         .rows = http::rows::at({"tasks"}),
         .max_pages = MAX_PAGES,
         .first_page = 0,
         .page_size = TASKS_PER_PAGE,
         .last = [](const Json& answer, int, std::size_t) -> std::optional<bool> {
             const Json* last = foundation::find(answer, "last_page");
             return last != nullptr && *last == true ? std::optional<bool>(true) : std::nullopt;
         }});
    std::vector<base::RemoteProject> projects;
    std::map<std::string, std::size_t> place;
    for (const Json& task : listing.rows) {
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
    partial_listing = listing.cut_short;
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

std::string ClickUpConnector::make_entry(const base::PushEntry& e) {
    const std::string team = _team();
    const Json body = _body(e);
    const Json created = _call("POST", team_path(team) + "/time_entries", body);
    const Json* data = foundation::find(created, "data");
    const Json& entry = data != nullptr && data->is_object() ? *data : created;
    return values::new_record_id(entry, "id", label(), values::IdForm::text);
}

Json ClickUpConnector::create_marker(const base::PushEntry& e) {
    const Json body = _body(e);
    return {{"date", e.date.isoformat()},
            {"tid", body["tid"]},
            {"start", body["start"]},
            {"end", body["end"]},
            {"description", body["description"]}};
}

base::Found ClickUpConnector::find_created(const Json& marker,
                                           const std::unordered_set<std::string>& taken) {
    const std::string start = text_of(marker, "start");
    const std::string end = text_of(marker, "end");
    const std::optional<std::int64_t> from = values::strict_int(start);
    const std::optional<std::int64_t> to = values::strict_int(end);
    if (!from || !to) {
        throw ConnectorError(base::REFUSED,
                             "Quillbrook can't tell which ClickUp time entry to look for.");
    }
    // A day either side of the entry's span, so that ClickUp's reading of the bounds (an entry
    // that starts or ends on one, or crosses it) cannot leave it out; its start and end are
    // compared below.
    constexpr std::int64_t DAY_MS = 86'400'000;
    // ClickUp's own description asks this listing for a Content-Type, body or not.
    const Json reply = api_.call("GET", team_path(_team()) + "/time_entries",
                                 {.query = {{"start_date", std::to_string(*from - DAY_MS)},
                                            {"end_date", std::to_string(*to + DAY_MS)},
                                            {"task_id", text_of(marker, "tid")}},
                                  .headers = {{"Content-Type", "application/json"}}});
    const std::optional<std::vector<Json>> listed = http::rows::at({"data"})(reply);
    const std::vector<Json>& rows = base::searched_rows(listed, api_.unreadable("time entries"));
    // ClickUp writes the times as texts of milliseconds.
    const base::Sighting sought{.task = base::marked(marker, "tid"),
                                .start = start,
                                .end = end,
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& row : rows) {
        seen.push_back({.id = values::record_id_at(row, "id", values::IdForm::text).value_or(""),
                        .task = text_of(values::object_of(row, "task"), "id"),
                        .start = text_of(values::at(row, "start")),
                        .end = text_of(values::at(row, "end")),
                        .note = text_of(values::at(row, "description"))});
    }
    return base::find_ours(sought, seen, taken);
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
