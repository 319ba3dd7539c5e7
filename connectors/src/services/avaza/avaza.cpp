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
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

Json AvazaConnector::_call(const std::string& method, const std::string& path,
                           const std::optional<Json>& body, const http::Form& query) {
    const std::string token = pasted("token", "Paste your Avaza access token.");
    return http->request(
        method, http::with_query(std::string(API) + path, query),
        {.headers = http::Headers{{"Authorization", "Bearer " + token}}, .body = body});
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
    http::Form query = {{"pageSize", "1000"},
                        {"pageNumber", "1"},
                        {"includeArchived", "false"},
                        {"IncludeCustomFields", "false"}};
    if (const std::string user = user_id(credentials); !user.empty()) {
        query.emplace_back("TimesheetUserID", user);
    }
    const Json listing = _call("GET", "/Project", std::nullopt, query);
    std::vector<base::RemoteProject> projects;
    std::vector<std::string> ids;  // projects' ids, in the order they first came
    for (const Json* project : values::objects_at(listing, "Projects")) {
        if (values::present(*project, "isArchived")) {
            continue;
        }
        base::RemoteProject remote{text_of(*project, "ProjectID"), text_of(*project, "Title"),
                                   text_of(*project, "ProjectCode"),
                                   text_of(*project, "CompanyName")};
        const auto same = std::find(ids.begin(), ids.end(), remote.id);
        if (same == ids.end()) {
            ids.push_back(remote.id);
            projects.push_back(std::move(remote));
        } else {
            projects[static_cast<std::size_t>(same - ids.begin())] = std::move(remote);
        }
    }
    const Json categories = _call("GET", "/ProjectTimesheetCategory");
    for (const Json* category : values::objects_at(categories, "Categories")) {
        const auto owner = std::find(ids.begin(), ids.end(), text_of(*category, "ProjectIDFK"));
        if (owner == ids.end() || values::present(*category, "isDisabled")) {
            continue;
        }
        projects[static_cast<std::size_t>(owner - ids.begin())].tasks.push_back(
            {text_of(*category, "TimeSheetCategoryIDFK"), text_of(*category, "Name"), true});
    }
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

std::optional<std::string> AvazaConnector::find_unconfirmed(const PushEntry& entry,
                                                            const Json& sent) {
    const std::string date = text_of(sent, "date");
    http::Form query = {{"pageSize", "1000"}, {"pageNumber", "1"}};
    if (const std::string user = user_id(credentials); !user.empty()) {
        query.emplace_back("UserID", user);
    }
    query.emplace_back("EntryDateFrom", date);
    query.emplace_back("EntryDateTo", date);
    const Json found = _call("GET", "/Timesheet", std::nullopt, query);
    for (const Json* record : values::objects_at(found, "Timesheets")) {
        if (text_of(*record, "CustomMetadata") == METADATA_PREFIX + entry.entry_id) {
            if (const auto made = values::numeric_id_at(*record, "TimesheetEntryID")) {
                return made;
            }
        }
    }
    return std::nullopt;
}

std::string AvazaConnector::create_entry(const PushEntry& entry) {
    Json body = _body(entry);
    body["CustomMetadata"] = METADATA_PREFIX + entry.entry_id;
    return base::create_once(
        *this, entry,
        {.find = [&](const Json& kept) { return find_unconfirmed(entry, kept); },
         .adopt = [&](const std::string& id) { update_entry(id, entry); },
         .send =
             [&] {
                 return values::numeric_id_at(_call("POST", "/Timesheet", body),
                                              "TimesheetEntryID");
             },
         .no_id = "Avaza didn't return an id for the new entry."});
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
