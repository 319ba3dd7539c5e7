// The Avaza connector: the token's user and account, projects with their timesheet categories,
// and one timesheet record per entry.
#include "services/avaza/avaza.hpp"

#include <algorithm>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"

namespace connectors::avaza {
namespace {

using base::ConnectorError;
using base::PushEntry;
using foundation::Json;
using values::text_of;

// Whether the account records start and end times, as whoami stored it.
bool start_end(const Json& credentials) {
    const Json* value = foundation::find(credentials, "start_end");
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The stored user id as text; empty when none is stored.
std::string user_id(const Json& credentials) {
    return text_of(credentials, "user_id");
}

}  // namespace

const base::Traits& AvazaConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "avaza";
        t.label = "Avaza";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Avaza a quick look after "
            "connecting. Only Avaza admins can make the token it needs.";
        t.blurb =
            "Send confirmed time to Avaza. Its projects come in with their timesheet categories as "
            "your phases.";
        t.credential_fields = {
            {"token", "Personal access token", true,
             "Made by an Avaza admin; time goes in as the admin who made it."},
        };
        t.token_steps = {
            "Open Avaza as an admin, then Settings, then Manage Developer Apps.",
            "Click Add Personal Access Token, give it any name, and allow reading the account, "
            "users, and projects, and reading and writing timesheets.",
            "Copy the token and paste it below. Avaza shows it only once.",
        };
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

AvazaConnector::AvazaConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this,
           {.base = [] { return std::string(API); },
            .domains = {http::split_url(API).hostname()},
            .credential =
                [this] {
                    return http::auth::bearer(pasted("token", "Paste your Avaza access token."));
                }}) {}

Json AvazaConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    return api_.call(method, path, {.query = query, .body = body});
}

base::Listing AvazaConnector::_listed(const std::string& path, const http::Form& query,
                                      const std::string& key, const std::string& rows_word) {
    return api_.pages(path, query, http::unpaged(rows_word, http::rows::at({key})));
}

std::string AvazaConnector::whoami() {
    const Json profiles = _call("GET", "/UserProfile", std::nullopt, {{"CurrentUserOnly", "true"}});
    const std::vector<const Json*> users = values::objects_at(profiles, "Users");
    const Json profile = users.empty() ? Json::object() : *users.front();
    if (values::present(profile, "UserID")) {
        const Json& id = profile.at("UserID");
        const Json* stored = foundation::find(credentials, "user_id");
        if (stored == nullptr || *stored != id) {
            credentials["user_id"] = id;
            credentials_changed = true;
        }
    }
    const bool timed = values::present(_call("GET", "/Account"), "hasStartEndTimesheets");
    const Json* stored = foundation::find(credentials, "start_end");
    if (stored == nullptr || *stored != timed) {
        credentials["start_end"] = timed;
        credentials_changed = true;
    }
    return values::user_label(values::joined_texts(profile, {"Firstname", "Lastname"}),
                              text_of(profile, "Email"), "Avaza user");
}

Json AvazaConnector::account_info() {
    try {
        return {{"name", text_of(_call("GET", "/Account"), "CompanyName")}};
    } catch (const ConnectorError&) {
        return {{"name", ""}};
    }
}

std::vector<base::RemoteProject> AvazaConnector::list_projects() {
    partial_listing.clear();
    http::Form query = {{"pageSize", "1000"},
                        {"pageNumber", "1"},
                        {"includeArchived", "false"},
                        {"IncludeCustomFields", "false"}};
    if (const std::string user = user_id(credentials); !user.empty()) {
        query.emplace_back("TimesheetUserID", user);
    }
    // One page only: the first 1000 projects.
    const base::Listing listing = _listed("/Project", query, "Projects", "projects");
    std::vector<base::RemoteProject> projects;
    std::vector<std::string> ids;  // projects' ids, in the order they first came
    for (const Json& project : listing.rows) {
        if (values::present(project, "isArchived")) {
            continue;
        }
        base::RemoteProject remote{text_of(project, "ProjectID"), text_of(project, "Title"),
                                   text_of(project, "ProjectCode"),
                                   text_of(project, "CompanyName")};
        const auto same = std::find(ids.begin(), ids.end(), remote.id);
        if (same == ids.end()) {
            ids.push_back(remote.id);
            projects.push_back(std::move(remote));
        } else {
            projects[static_cast<std::size_t>(same - ids.begin())] = std::move(remote);
        }
    }
    const base::Listing categories =
        _listed("/ProjectTimesheetCategory", {}, "Categories", "timesheet categories");
    for (const Json& category : categories.rows) {
        const auto owner = std::find(ids.begin(), ids.end(), text_of(category, "ProjectIDFK"));
        if (owner == ids.end() || values::present(category, "isDisabled")) {
            continue;
        }
        projects[static_cast<std::size_t>(owner - ids.begin())].tasks.push_back(
            {text_of(category, "TimeSheetCategoryIDFK"), text_of(category, "Name"), true});
    }
    partial_listing = !listing.cut_short.empty() ? listing.cut_short : categories.cut_short;
    base::sort_by_name(projects);
    return projects;
}

Json AvazaConnector::_body(const PushEntry& entry) {
    if (entry.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "Avaza needs a timesheet category on every entry: choose a phase.");
    }
    const bool timed = start_end(credentials);
    const Json* user = foundation::find(credentials, "user_id");
    const double hours = values::hours4(entry.hours);
    return {{"UserIDFK", user == nullptr ? Json() : *user},
            {"ProjectIDFK", values::whole_number(entry.project_id)},
            {"TimesheetCategoryIDFK", values::whole_number(entry.task_id)},
            {"Duration", hours < 0.01 ? 0.01 : hours},
            {"EntryDate", timed ? foundation::strftime(entry.start, "%Y-%m-%dT%H:%M:%S")
                                : entry.date.isoformat()},
            {"hasStartEndTime", timed},
            {"Notes", entry.notes}};
}

Json AvazaConnector::create_marker(const PushEntry& entry) {
    const double hours = values::hours4(entry.hours);
    return {{"date", entry.date.isoformat()},
            {"project_id", values::integer_or_null(entry.project_id)},
            {"task_id", values::integer_or_null(entry.task_id)},
            {"duration", hours < 0.01 ? 0.01 : hours},
            {"metadata", METADATA_PREFIX + entry.entry_id}};
}

base::Found AvazaConnector::find_created(const Json& marker,
                                         const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which Avaza timesheet to look for.");
    http::Form query = {{"pageSize", "1000"}, {"pageNumber", "1"}};
    if (const std::string user = user_id(credentials); !user.empty()) {
        query.emplace_back("UserID", user);
    }
    // A day either side, in full times: a timed entry's EntryDate holds its start, which a bare
    // date (its midnight) as the last day would leave out. The date itself is compared below.
    query.emplace_back("EntryDateFrom", days.first.isoformat() + "T00:00:00");
    query.emplace_back("EntryDateTo", days.last.isoformat() + "T23:59:59");
    const base::Listing found = _listed("/Timesheet", query, "Timesheets", "timesheets");
    // The entry's mark in CustomMetadata decides alone: a record the user changed since (its
    // length, its category) is still the create's. Whole minutes of the Duration in hours,
    // where no mark is written: Avaza may keep fewer places than were sent.
    const base::Sighting sought{.project = base::marked(marker, "project_id"),
                                .task = base::marked(marker, "task_id"),
                                .day = days.day.isoformat(),
                                .length = values::minutes_read(values::at(marker, "duration")),
                                .mark = base::marked(marker, "metadata")};
    std::vector<base::Sighting> seen;
    for (const Json& record : base::searched_rows(found)) {
        seen.push_back(
            {.id = values::record_id_at(record, "TimesheetEntryID", values::IdForm::integer)
                       .value_or(""),
             .project = text_of(record, "ProjectIDFK"),
             .task = text_of(record, "TimesheetCategoryIDFK"),
             .day = text_of(record, "EntryDate").substr(0, 10),
             .length = values::minutes_read(values::at(record, "Duration")),
             .mark = text_of(record, "CustomMetadata")});
    }
    return base::find_ours(sought, seen, taken);
}

std::string AvazaConnector::make_entry(const PushEntry& entry) {
    Json body = _body(entry);
    body["CustomMetadata"] = METADATA_PREFIX + entry.entry_id;
    return values::new_record_id(_call("POST", "/Timesheet", body), "TimesheetEntryID", label(),
                                 values::IdForm::integer);
}

std::optional<std::string> AvazaConnector::update_entry(const std::string& remote_id,
                                                        const PushEntry& entry) {
    Json body = _body(entry);
    body["TimeSheetEntryID"] = values::whole_number(remote_id);
    body["FieldsToUpdate"] = Json::array();
    for (const char* field : FIELDS) {
        body["FieldsToUpdate"].push_back(field);
    }
    _call("PUT", "/Timesheet", body);
    return std::nullopt;
}

void AvazaConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", "/Timesheet/" + http::path_segment(remote_id));
}

}  // namespace connectors::avaza
