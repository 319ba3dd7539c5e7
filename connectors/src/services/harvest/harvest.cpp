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

// A full address the token may go to: https on Harvest's API host.
bool on_api_host(const std::string& url) {
    static const std::string host = http::split_url(API).hostname();
    return http::on_service_hosts(url, {host});
}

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
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

http::Headers HarvestConnector::_headers() const {
    const std::string refusal = "Enter your Harvest account ID and personal access token.";
    const std::string token = pasted("token", refusal);
    const std::string account = pasted("account_id", refusal);
    return {{"Authorization", "Bearer " + token}, {"Harvest-Account-Id", account}};
}

Json HarvestConnector::_call(const std::string& method, const std::string& path_or_url,
                             const std::optional<Json>& body) {
    const bool full = path_or_url.starts_with("https://");
    if (full && !on_api_host(path_or_url)) {
        // A reply handed us this address; the token goes nowhere but Harvest's API.
        const std::string host =
            foundation::text::cut(http::split_url(path_or_url).hostname(), 100);
        throw ConnectorError(base::REFUSED, "Harvest pointed to an address outside its API (" +
                                                (host.empty() ? std::string("no host") : host) +
                                                "), so Quillbrook sent nothing there.");
    }
    const std::string url = full ? path_or_url : std::string(API) + path_or_url;
    try {
        return http->request(method, url, {.headers = _headers(), .body = body});
    } catch (const ConnectorError& error) {
        if (error.status == 403 && (path_or_url == "/users/me" || path_or_url == "/company")) {
            throw ConnectorError(base::AUTH, "Harvest didn't accept that token for this account.",
                                 std::nullopt, 403);
        }
        throw;
    }
}

std::string HarvestConnector::whoami() {
    const Json me = _call("GET", "/users/me");
    return values::user_label(values::joined_texts(me, {"first_name", "last_name"}), text_of(me, "email"),
                              "Harvest user");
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
    std::vector<base::RemoteProject> projects;
    std::string address = FIRST_PAGE;
    int pages = 0;
    while (!address.empty()) {
        if (pages == MAX_PAGES) {
            // A service that always names a next page would hold the pass for ever; what came
            // so far is kept, and the list says it is partial.
            partial_listing = base::over_page_cap(label(), "project assignments", MAX_PAGES);
            base::log_cut_short(address.starts_with("https://") ? address : API + address,
                                partial_listing);
            break;
        }
        const Json page = _call("GET", address);
        ++pages;
        for (const Json* assignment : values::objects_at(page, "project_assignments")) {
            const Json& project = values::object_of(*assignment, "project");
            const Json& client = values::object_of(*assignment, "client");
            base::RemoteProject remote{text_of(project, "id"), text_of(project, "name"),
                                       text_of(project, "code"), text_of(client, "name")};
            for (const Json* task_assignment :
                 values::objects_at(*assignment, "task_assignments")) {
                const Json* active = foundation::find(*task_assignment, "is_active");
                if (active != nullptr && *active == false) {
                    continue;
                }
                const Json& task = values::object_of(*task_assignment, "task");
                remote.tasks.push_back({text_of(task, "id"), text_of(task, "name"), true});
            }
            const Json* assignment_active = foundation::find(*assignment, "is_active");
            const Json* project_active = foundation::find(project, "is_active");
            remote.active = !(assignment_active != nullptr && *assignment_active == false) &&
                            !(project_active != nullptr && *project_active == false);
            projects.push_back(std::move(remote));
        }
        address = text_of(values::object_of(page, "links"), "next");
    }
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

std::optional<std::string> HarvestConnector::find_unconfirmed(const Json& sent) {
    const std::string user = text_of(_call("GET", "/users/me"), "id");
    http::Form query;
    if (!user.empty()) {
        query.emplace_back("user_id", user);
    }
    query.emplace_back("project_id", text_of(sent, "project_id"));
    query.emplace_back("task_id", text_of(sent, "task_id"));
    query.emplace_back("from", text_of(sent, "date"));
    query.emplace_back("to", text_of(sent, "date"));
    const Json found = _call("GET", http::with_query("/time_entries", query));
    std::vector<std::string> alike;
    for (const Json* record : values::objects_at(found, "time_entries")) {
        const auto made = values::numeric_id_at(*record, "id");
        if (made && text_of(*record, "notes") == text_of(sent, "notes") &&
            text_of(*record, "spent_date") == text_of(sent, "date")) {
            alike.push_back(*made);
        }
    }
    return base::newest(alike);
}

std::string HarvestConnector::create_entry(const PushEntry& entry) {
    const Json body = _body(entry);
    return base::create_once(
        *this, entry,
        {.details = {{"project_id", body.at("project_id")},
                     {"task_id", body.at("task_id")},
                     {"notes", entry.notes}},
         .find = [this](const Json& kept) { return find_unconfirmed(kept); },
         .adopt = [&](const std::string& id) { _call("PATCH", "/time_entries/" + id, body); },
         .send = [&] { return values::numeric_id_at(_call("POST", "/time_entries", body), "id"); },
         .no_id = "Harvest didn't return an id for the new entry."});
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
