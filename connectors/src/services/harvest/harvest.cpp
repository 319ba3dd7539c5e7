// The Harvest connector: the token's user, the company's clock mode, project assignments page
// by page, and time entries in hours or in start and end times.
#include "services/harvest/harvest.hpp"

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::harvest {
namespace {

using base::ConnectorError;
using base::PushEntry;
using foundation::Json;
using values::text_of;

constexpr const char* FIRST_PAGE = "/users/me/project_assignments?per_page=2000";

std::string entry_path(const std::string& remote_id) {
    return "/time_entries/" + std::to_string(values::whole_number(remote_id));
}

}  // namespace

std::string _clock(const foundation::LocalDateTime& when) {
    const int hour = when.hour();
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    const int minute = when.minute();
    return std::to_string(twelve) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) +
           (hour < 12 ? "am" : "pm");
}

const base::Traits& HarvestConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "harvest";
        t.label = "Harvest";
        t.can_find_created = true;
        const std::string help_page = TOKEN_HELP_URL;
        t.credential_fields = {
            {"account_id", "Account ID", false,
             "Shown next to your token on the Harvest developers page."},
            {"token", "Personal access token", true,
             "Create one at " + help_page.substr(std::string_view("https://").size()) + "."},
        };
        t.token_help_url = help_page;
        t.token_steps = {
            "Open the Harvest developers page and sign in.",
            "Choose Create new personal access token and give it any name, like Quillbrook.",
            "Copy the token and the Account ID into the boxes below.",
        };
        return t;
    }();
    return traits;
}

HarvestConnector::HarvestConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential = [this] { return http::Credential{_headers()}; }}) {}

http::Headers HarvestConnector::_headers() const {
    const std::string refusal = "Enter your Harvest account ID and personal access token.";
    const std::string token = pasted("token", refusal);
    const std::string account = pasted("account_id", refusal);
    return {{"Authorization", "Bearer " + token}, {"Harvest-Account-Id", account}};
}

Json HarvestConnector::_call(const std::string& method, const std::string& path_or_url,
                             const std::optional<Json>& body) {
    try {
        return api_.call(method, path_or_url, {.body = body});
    } catch (const ConnectorError& error) {
        if (error.status == 403 && (path_or_url == "/users/me" || path_or_url == "/company")) {
            throw ConnectorError(base::AUTH, "Harvest didn't accept that token for this account.",
                                 std::nullopt, 403);
        }
        throw;
    }
}

base::Listing HarvestConnector::_paged(const std::string& first, const std::string& rows_key,
                                       const std::string& rows_word) {
    return api_.pages(first, {},
                      {.rows_word = rows_word,
                       .rows = http::rows::at({rows_key}),
                       .max_pages = MAX_PAGES,
                       .next = [](const Json& page) {
                           return text_of(values::object_of(page, "links"), "next");
                       }});
}

std::string HarvestConnector::whoami() {
    const Json me = _call("GET", "/users/me");
    return values::user_label(values::joined_texts(me, {"first_name", "last_name"}),
                              text_of(me, "email"), "Harvest user");
}

Json HarvestConnector::account_info() {
    const Json company = _call("GET", "/company");
    _timestamp_mode = values::present(company, "wants_timestamp_timers");
    const std::string format = text_of(company, "time_format");
    return {{"name", text_of(company, "name")},
            {"time_format", format == "hours_minutes" ? "hm"
                            : format == "decimal"     ? "decimal"
                                                      : ""}};
}

bool HarvestConnector::_uses_timestamps() {
    if (!_timestamp_mode) {
        const Json company = _call("GET", "/company");
        _timestamp_mode = values::present(company, "wants_timestamp_timers");
    }
    return *_timestamp_mode;
}

std::vector<base::RemoteProject> HarvestConnector::list_projects() {
    partial_listing.clear();
    base::Listing listing = _paged(FIRST_PAGE, "project_assignments", "project assignments");
    std::vector<base::RemoteProject> projects;
    for (const Json& assignment : listing.rows) {
        const Json& project = values::object_of(assignment, "project");
        const Json& client = values::object_of(assignment, "client");
        base::RemoteProject remote{text_of(project, "id"), text_of(project, "name"),
                                   text_of(project, "code"), text_of(client, "name")};
        for (const Json* task_assignment : values::objects_at(assignment, "task_assignments")) {
            const Json* active = foundation::find(*task_assignment, "is_active");
            if (active != nullptr && *active == false) {
                continue;
            }
            const Json& task = values::object_of(*task_assignment, "task");
            remote.tasks.push_back({text_of(task, "id"), text_of(task, "name"), true});
        }
        const Json* assignment_active = foundation::find(assignment, "is_active");
        const Json* project_active = foundation::find(project, "is_active");
        remote.active = !(assignment_active != nullptr && *assignment_active == false) &&
                        !(project_active != nullptr && *project_active == false);
        projects.push_back(std::move(remote));
    }
    partial_listing = std::move(listing.cut_short);
    return projects;
}

Json HarvestConnector::_body(const PushEntry& entry) {
    const auto project = values::strict_int(entry.project_id);
    const auto task = values::strict_int(entry.task_id);
    if (!project || !task) {
        throw ConnectorError(base::REFUSED,
                             "The linked Harvest project or task is no longer valid; relink it.");
    }
    Json body = {{"project_id", *project},
                 {"task_id", *task},
                 {"spent_date", entry.date.isoformat()},
                 {"notes", entry.notes}};
    if (_uses_timestamps()) {
        body["started_time"] = _clock(entry.start);
        body["ended_time"] = _clock(entry.end);
    } else {
        body["hours"] = values::hours4(entry.hours);
    }
    return body;
}

Json HarvestConnector::create_marker(const PushEntry& entry) {
    const auto project = values::strict_int(entry.project_id);
    const auto task = values::strict_int(entry.task_id);
    if (!project || !task) {
        throw ConnectorError(base::REFUSED,
                             "The linked Harvest project or task is no longer valid; relink it.");
    }
    // Both forms of the length: which one the record keeps is the company's clock mode, which
    // a marker is made without asking.
    return {{"date", entry.date.isoformat()},
            {"project_id", *project},
            {"task_id", *task},
            {"notes", entry.notes},
            {"hours", values::hours4(entry.hours)},
            {"started_time", _clock(entry.start)},
            {"ended_time", _clock(entry.end)}};
}

base::Found HarvestConnector::find_created(const Json& marker,
                                           const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which Harvest time entry to look for.");
    // The token may see the whole account's time: only the connected user's entries are ours.
    const std::string user = text_of(_call("GET", "/users/me"), "id");
    if (user.empty()) {
        throw ConnectorError(
            base::NETWORK, "Quillbrook couldn't tell whose Harvest time entries to look through.");
    }
    http::Form query;
    query.emplace_back("user_id", user);
    query.emplace_back("project_id", text_of(marker, "project_id"));
    query.emplace_back("task_id", text_of(marker, "task_id"));
    query.emplace_back("from", days.first.isoformat());
    query.emplace_back("to", days.last.isoformat());
    const base::Listing found =
        _paged(http::with_query("/time_entries", query), "time_entries", "time entries");
    // The record keeps its clock times in timestamp mode, its hours otherwise.
    const bool timed = _uses_timestamps();
    base::Sighting sought{.user = user,
                          .project = base::marked(marker, "project_id"),
                          .task = base::marked(marker, "task_id"),
                          .day = days.day.isoformat(),
                          .note = base::marked(marker, "notes")};
    if (timed) {
        sought.start = base::marked(marker, "started_time");
        sought.end = base::marked(marker, "ended_time");
    } else {
        // Whole minutes: Harvest may keep fewer places than were sent.
        sought.length = values::minutes_read(values::at(marker, "hours"));
    }
    std::vector<base::Sighting> seen;
    for (const Json& record : base::searched_rows(found)) {
        base::Sighting row{
            .id = values::record_id_at(record, "id", values::IdForm::integer).value_or(""),
            .user = text_of(values::object_of(record, "user"), "id"),
            .project = text_of(values::object_of(record, "project"), "id"),
            .task = text_of(values::object_of(record, "task"), "id"),
            .day = text_of(record, "spent_date"),
            .note = text_of(record, "notes")};
        if (timed) {
            row.start = text_of(record, "started_time");
            row.end = text_of(record, "ended_time");
        } else {
            row.length = values::minutes_read(values::at(record, "hours"));
        }
        seen.push_back(std::move(row));
    }
    return base::find_ours(sought, seen, taken);
}

std::string HarvestConnector::make_entry(const PushEntry& entry) {
    return values::new_record_id(_call("POST", "/time_entries", _body(entry)), "id", "Harvest",
                                 values::IdForm::integer);
}

std::optional<std::string> HarvestConnector::update_entry(const std::string& remote_id,
                                                          const PushEntry& entry) {
    const std::string path = entry_path(remote_id);
    _call("PATCH", path, _body(entry));
    return std::nullopt;
}

void HarvestConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", entry_path(remote_id));
}

}  // namespace connectors::harvest
