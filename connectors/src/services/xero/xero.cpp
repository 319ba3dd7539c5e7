// The Xero connector.
#include "services/xero/xero.hpp"

#include <algorithm>
#include <cstdlib>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

#ifndef QB_XERO_CLIENT_ID
#error "QB_XERO_CLIENT_ID (the build's Xero client identifier) is not set"
#endif

namespace connectors::xero {

const char* const CLIENT_ID = QB_XERO_CLIENT_ID;

namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteProject;
using base::RemoteTask;
using connectors::http::Form;
using connectors::http::Headers;
using connectors::http::path_segment;
using values::at;
using values::object_copies;
using values::text_of;

constexpr std::int64_t MAX_MINUTES = 59940;  // 999 hours

// The remote id's project id and time entry id, split at the first "/".
std::pair<std::string, std::string> split_remote(const std::string& remote_id) {
    const std::size_t slash = remote_id.find('/');
    if (slash == std::string::npos) {
        return {remote_id, ""};
    }
    return {remote_id.substr(0, slash), remote_id.substr(slash + 1)};
}

std::string time_path(const std::string& project_id, const std::string& time_entry_id) {
    return "/projects/" + path_segment(project_id) + "/time/" + path_segment(time_entry_id);
}

}  // namespace

std::string _client_id() {
    const char* set = std::getenv("QUILLBROOK_XERO_CLIENT_ID");
    return foundation::text::strip(set != nullptr && *set != '\0' ? set : CLIENT_ID);
}

base::Traits _traits_for(const std::string& client_id) {
    base::Traits t;
    t.kind = "xero";
    t.label = "Xero";
    t.can_find_created = true;
    t.blurb =
        "Send confirmed time to Xero Projects. Sign in with Xero, then the guided setup follows "
        "your Xero projects and tasks or matches the ones you already have.";
    t.oauth = connectors::oauth::OAuthConfig{
        "https://login.xero.com/identity/connect/authorize",
        "https://identity.xero.com/connect/token",
        client_id,
        {"openid", "profile", "email", "offline_access", "projects", "accounting.contacts.read"},
    };
    t.min_refresh = foundation::Duration::from_hours(6);
    return t;
}

const base::Traits& XeroConnector::TRAITS() {
    static const base::Traits traits = _traits_for(_client_id());
    return traits;
}

XeroConnector::XeroConnector(Json credentials, std::shared_ptr<connectors::http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {connectors::http::split_url(API).hostname()},
                   .credential = [this] { return connectors::http::auth::bearer(access_token()); },
                   .own_call =
                       [this](const std::string& method, const std::string& path_or_url,
                              const connectors::http::Call& call) {
                           return _call(method, path_or_url, call.body, call.query, call.headers);
                       }}) {}

// ---- Requests -------------------------------------------------------------------------------

Json XeroConnector::_call(const std::string& method, const std::string& path_or_url,
                          const std::optional<Json>& body, const Form& query,
                          const Headers& headers) {
    // No sign-in is the first thing to say, before the organisation.
    access_token();
    const bool connections = path_or_url.starts_with(CONNECTIONS);
    Headers sent;
    if (!connections) {
        const std::string tenant = credential("tenant_id");
        if (tenant.empty()) {
            throw ConnectorError(base::AUTH, "Choose your Xero organisation.");
        }
        sent.emplace_back("xero-tenant-id", tenant);
    }
    sent.insert(sent.end(), headers.begin(), headers.end());
    try {
        return api_.call(method, path_or_url, {.query = query, .body = body, .headers = sent});
    } catch (const ConnectorError& error) {
        if (error.status != 401 || connections) {
            throw;
        }
        throw ConnectorError(base::AUTH,
                             "Xero didn't accept the sign-in for this organisation, or it doesn't "
                             "use Xero Projects. Sign in again.",
                             std::nullopt, 401);
    }
}

base::Listing XeroConnector::listing(const std::string& path, const Form& query) {
    // What the listing counts, for the sentence of a partial one.
    const std::string last = path.substr(path.rfind('/') + 1);
    return api_.pages(path, query,
                      {.rows_word = last == "projectsusers" ? "Projects users"
                                    : last == "time"        ? "time entries"
                                                            : last,
                       .rows = connectors::http::rows::at({"items"}),
                       .max_pages = MAX_PAGES,
                       .size_param = "pageSize",
                       .page_size = PAGE,
                       .last = [](const Json& reply, int page, std::size_t) -> std::optional<bool> {
                           const std::optional<std::int64_t> count =
                               foundation::int_value(at(at(reply, "pagination"), "pageCount"));
                           return page >= (count && *count != 0 ? *count : 1);
                       }});
}

std::vector<Json> XeroConnector::_paged(const std::string& path, const Form& query) {
    base::Listing read = listing(path, query);
    if (!read.cut_short.empty()) {
        partial_listing = read.cut_short;
    }
    return std::move(read.rows);
}

// ---- Organisation and user ------------------------------------------------------------------

std::vector<base::Account> XeroConnector::choose_account() {
    std::vector<base::Account> choices;
    for (const Json& connection : object_copies(_call("GET", CONNECTIONS))) {
        const std::string id = text_of(connection, "tenantId");
        const Json& type = at(connection, "tenantType");
        if (id.empty() || !(type.is_null() || type == "ORGANISATION")) {
            continue;
        }
        const std::string name = text_of(connection, "tenantName");
        choices.emplace_back(id, name.empty() ? "Xero organisation" : name);
    }
    return choices;
}

void XeroConnector::use_account(const std::string& account_id) {
    credentials["tenant_id"] = account_id;
    credentials.erase("user_id");
}

std::string XeroConnector::whoami() {
    const std::string email = foundation::text::lower(credential("email"));
    const std::vector<Json> users = _paged("/projectsusers");
    // Only the signed-in person's own Projects user: never someone else's because they are the
    // only one listed.
    const Json* user = nullptr;
    if (!email.empty()) {
        for (const Json& candidate : users) {
            if (foundation::text::lower(foundation::text::strip(text_of(candidate, "email"))) ==
                email) {
                user = &candidate;
                break;
            }
        }
    }
    if (user == nullptr) {
        throw ConnectorError(base::AUTH,
                             "Your Xero user isn't set up for Xero Projects in this organisation. "
                             "Ask your Xero admin to give you Projects access.");
    }
    const Json& id = at(*user, "userId");
    if (id != at(credentials, "user_id")) {
        credentials["user_id"] = id;
        credentials_changed = true;
    }
    std::string name = text_of(*user, "name");
    if (name.empty()) {
        name = credential("name");
    }
    if (name.empty()) {
        return email.empty() ? "Xero user" : email;
    }
    const std::string shown = text_of(*user, "email");
    return name + " (" + (shown.empty() ? email : shown) + ")";
}

Json XeroConnector::account_info() {
    std::string name;
    try {
        const std::string tenant = credential("tenant_id");
        for (const auto& [id, label] : choose_account()) {
            if (id == tenant) {
                name = label;
                break;
            }
        }
    } catch (const ConnectorError&) {
        name.clear();
    }
    return Json{{"name", name}};
}

// ---- Projects and tasks ---------------------------------------------------------------------

std::vector<RemoteProject> XeroConnector::list_projects() {
    partial_listing.clear();
    const std::vector<Json> listed = _paged("/projects", {{"states", "INPROGRESS"}});
    std::vector<std::string> ids;
    for (const Json& row : listed) {
        const Json& id_value = at(row, "projectId");
        ids.push_back(id_value.is_null() ? std::string() : foundation::to_text(id_value));
    }
    // Each project's tasks once, however often the listing repeats the project.
    const auto tasks_of = connectors::http::fetch_each<std::vector<RemoteTask>>(
        ids, [this](const std::string& id, std::size_t before) {
            if (before >= static_cast<std::size_t>(CALLS_BEFORE_PACING)) {
                http->sleep(PACING_PAUSE);
            }
            std::vector<RemoteTask> tasks;
            for (const Json& task : _paged("/projects/" + path_segment(id) + "/tasks")) {
                if (at(task, "chargeType") == "FIXED" || at(task, "status") != "ACTIVE") {
                    continue;
                }
                tasks.push_back({text_of(task, "taskId"), text_of(task, "name"), true});
            }
            return tasks;
        });
    std::vector<RemoteProject> projects;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        RemoteProject project{ids[i], text_of(listed[i], "name")};
        project.client = text_of(listed[i], "contactId");
        if (const auto found = tasks_of.find(ids[i]); found != tasks_of.end()) {
            project.tasks = found->second;
        }
        projects.push_back(std::move(project));
    }
    std::set<std::string> contacts;
    for (const RemoteProject& project : projects) {
        if (!project.client.empty()) {
            contacts.insert(project.client);
        }
    }
    const std::map<std::string, std::string> names = _contact_names(contacts);
    for (RemoteProject& project : projects) {
        const auto found = names.find(project.client);
        project.client = found == names.end() ? std::string() : found->second;
    }
    return projects;
}

std::map<std::string, std::string> XeroConnector::_contact_names(const std::set<std::string>& ids) {
    std::map<std::string, std::string> names;
    if (ids.empty()) {
        return names;
    }
    Json reply;
    try {
        reply = _call("GET", CONTACTS, std::nullopt,
                      {{"IDs", foundation::text::join(
                                   std::vector<std::string>(ids.begin(), ids.end()), ",")}});
    } catch (const ConnectorError& error) {
        if (error.kind == base::AUTH || error.kind == base::REFUSED ||
            error.kind == base::NOT_FOUND) {
            return names;  // the projects go without client names
        }
        throw;
    }
    for (const Json& contact : object_copies(at(reply, "Contacts"))) {
        if (std::string id = text_of(contact, "ContactID"); !id.empty()) {
            names[id] = text_of(contact, "Name");
        }
    }
    return names;
}

// ---- Time entries ---------------------------------------------------------------------------

Json XeroConnector::_body(const PushEntry& e) {
    if (credential("user_id").empty()) {
        throw ConnectorError(base::AUTH, "Reconnect Xero so Quillbrook can find your Xero user.");
    }
    const std::int64_t minutes =
        std::clamp<std::int64_t>(values::whole_minutes(e.hours * 60.0), 1, MAX_MINUTES);
    Json body = Json::object();
    body["userId"] = credentials["user_id"];
    body["taskId"] = e.task_id;
    body["dateUtc"] = values::utc_text(e.start);
    body["duration"] = minutes;
    body["description"] = e.notes;
    return body;
}

std::string XeroConnector::make_entry(const PushEntry& e) {
    const Json body = _body(e);
    // The same entry under the same project carries the same key, so a create sent again after
    // a lost reply makes no second entry.
    const Json created =
        _call("POST", "/projects/" + path_segment(e.project_id) + "/time", body, {},
              {{"Idempotency-Key", "quillbrook-" + e.entry_id + "-" + e.project_id}});
    return e.project_id + "/" +
           values::new_record_id(created, "timeEntryId", "Xero", values::IdForm::text);
}

Json XeroConnector::create_marker(const PushEntry& e) {
    Json marker = {{"date", e.date.isoformat()}, {"project_id", e.project_id}};
    marker.update(_body(e));
    return marker;
}

base::Found XeroConnector::find_created(const Json& marker,
                                        const std::unordered_set<std::string>& taken) {
    const std::string project = text_of(marker, "project_id");
    const std::string at_utc = text_of(marker, "dateUtc");
    const std::string refusal = "Quillbrook can't tell which Xero time entry to look for.";
    // A day either side of the start, so that Xero's reading of "on or after" and "on or
    // before" cannot leave it out; the start itself is compared below.
    const base::Listing found = listing("/projects/" + path_segment(project) + "/time",
                                        {{"userId", text_of(marker, "userId")},
                                         {"taskId", text_of(marker, "taskId")},
                                         {"dateAfterUtc", base::utc_moved(at_utc, -1, refusal)},
                                         {"dateBeforeUtc", base::utc_moved(at_utc, 1, refusal)}});
    const base::Sighting sought{.user = base::marked(marker, "userId"),
                                .task = base::marked(marker, "taskId"),
                                .start = at_utc.substr(0, 19),
                                .length = base::whole_length(at(marker, "duration")),
                                .note = base::marked(marker, "description")};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        const auto id = values::record_id_at(row, "timeEntryId", values::IdForm::text);
        seen.push_back({.id = id ? project + "/" + *id : "",
                        .user = text_of(row, "userId"),
                        .task = text_of(row, "taskId"),
                        .start = text_of(row, "dateUtc").substr(0, 19),
                        .length = base::whole_length(at(row, "duration")),
                        .note = text_of(row, "description")});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> XeroConnector::update_entry(const std::string& remote_id,
                                                       const PushEntry& e) {
    const auto [project_id, time_entry_id] = split_remote(remote_id);
    if (project_id == e.project_id) {
        const Json body = _body(e);
        _call("PUT", time_path(project_id, time_entry_id), body);
        return std::nullopt;
    }
    // Made under the new project first, so that a failure never leaves the time nowhere.
    const std::string moved = create_entry(e);
    try {
        delete_entry(remote_id);
    } catch (const ConnectorError& error) {
        if (error.kind == base::NOT_FOUND) {
            return moved;  // already gone from the old project
        }
        // The next sync sends the move again: the create's key finds the entry made now, and the
        // old one is taken off then.
        throw ConnectorError(error.kind,
                             "Xero has this time under its new project now, but Quillbrook "
                             "couldn't take it off the old one (" +
                                 error.message + "). It tries again on the next sync.",
                             error.retry_after, error.status);
    }
    return moved;
}

void XeroConnector::delete_entry(const std::string& remote_id) {
    const auto [project_id, time_entry_id] = split_remote(remote_id);
    _call("DELETE", time_path(project_id, time_entry_id));
}

}  // namespace connectors::xero
