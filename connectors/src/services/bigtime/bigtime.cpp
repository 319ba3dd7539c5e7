// The BigTime connector: the session, firms and the staff record, picklist projects with their
// tasks, and time records on the staff record.
#include "services/bigtime/bigtime.hpp"

#include <algorithm>
#include <vector>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/notices.hpp"

namespace connectors::bigtime {
namespace {

using base::ConnectorError;
using base::PushEntry;
using foundation::Json;
using values::text_of;

constexpr std::size_t NOTES_LIMIT = 1000;

// A value taken as text: a text unchanged, a number in its digits.
std::string as_text(const std::optional<Json>& value) {
    return value ? foundation::to_text(*value) : std::string();
}

// _get's value when it is also not 0, false or empty.
std::optional<Json> set_value(const Json& row, std::string_view name) {
    std::optional<Json> value = _get(row, {name});
    if (value && !foundation::truthy(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string notes_of(const PushEntry& entry) {
    return foundation::text::cut(entry.notes, NOTES_LIMIT);
}

}  // namespace

std::optional<Json> _get(const Json& row, std::initializer_list<std::string_view> names) {
    if (!row.is_object()) {
        return std::nullopt;
    }
    for (std::string_view name : names) {
        const std::string wanted = foundation::text::lower(name);
        const Json* found = nullptr;
        for (const auto& [key, value] : row.items()) {
            if (foundation::text::lower(key) == wanted) {
                found = &value;  // the later of keys that differ only in case
            }
        }
        if (found != nullptr && !found->is_null() && *found != "") {
            return *found;
        }
    }
    return std::nullopt;
}

const base::Traits& BigTimeConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "bigtime";
        t.label = "BigTime";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in BigTime a quick look after "
            "connecting. Labor codes aren't sent yet, so a firm that requires them will see those "
            "entries held back, and taking the phase off an entry already sent leaves its task in "
            "BigTime.";
        t.blurb =
            "Send confirmed time to BigTime. Its projects come in with their project codes, and "
            "their tasks become your phases.";
        t.credential_fields = {
            {"user", "BigTime sign-in email", false, "The email you use to sign in to BigTime.",
             "name@yourfirm.com"},
            {"password", "BigTime password", true,
             "Kept in Windows Credential Manager on this computer and used only to sign in to "
             "BigTime, which asks again every 7 days.",
             "Your BigTime password"},
        };
        t.token_help_url = WEB_APP;
        t.token_steps = {
            "Use the email and password you sign in to BigTime with.",
            "Your firm must have BigTime's API turned on. If connecting fails, ask your BigTime "
            "admin.",
        };
        t.token_help_label = "Open BigTime";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

BigTimeConnector::BigTimeConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      session_api_(*this, {.base = [] { return std::string(API); },
                           .domains = {http::split_url(API).hostname()},
                           .credential = [] { return http::Credential{}; }}),
      api_(*this,
           {.base = [] { return std::string(API); },
            .domains = {http::split_url(API).hostname()},
            .credential =
                [this] {
                    return http::Credential{{{"X-Auth-Token", text_of(this->credentials, "token")},
                                             {"X-Auth-Realm", text_of(this->credentials, "firm")}}};
                }}) {}

Json BigTimeConnector::_sign_in() {
    const std::string user = foundation::text::strip(text_of(credentials, "user"));
    const std::string password = text_of(credentials, "password");
    if (user.empty() || password.empty()) {
        throw ConnectorError(base::AUTH, "Enter your BigTime email and password.");
    }
    Json body = {{"UserId", user}, {"Pwd", password}};
    if (const std::string firm = text_of(credentials, "firm"); !firm.empty()) {
        body["Firm"] = credentials["firm"];
    }
    Json reply;
    try {
        reply = session_api_.call("POST", "/session", {.body = body});
    } catch (const ConnectorError& error) {
        if (error.kind != base::REFUSED && error.kind != base::NOT_FOUND &&
            error.kind != base::AUTH) {
            throw;
        }
        const bool plain = error.message.empty() || error.message.starts_with("HTTP");
        throw ConnectorError(base::AUTH,
                             std::string("BigTime didn't accept that email and password") +
                                 (plain ? "." : " (" + error.message + ")."),
                             std::nullopt, error.status);
    }
    if (reply.is_null()) {
        reply = Json::object();
    }
    const std::optional<Json> token = _get(reply, {"token"});
    if (!token) {
        throw ConnectorError(base::AUTH, "BigTime didn't accept that email and password.");
    }
    credentials["token"] = foundation::to_text(*token);
    credentials["firm"] = as_text(_get(reply, {"firm"}));
    credentials["staff_id"] = as_text(_get(reply, {"staffsid"}));
    credentials_changed = true;
    return reply;
}

template <class Call>
auto BigTimeConnector::in_session(const Call& call) -> decltype(call()) {
    if (session_refused_) {
        throw *session_refused_;
    }
    // A session made for this very call that BigTime refuses is not renewed again.
    bool fresh = false;
    if (text_of(credentials, "token").empty()) {
        _sign_in();
        fresh = true;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const ConnectorError& error) {
            if (error.kind != base::AUTH) {
                throw;
            }
            if (attempt == 1 && !fresh) {
                _sign_in();
                fresh = true;
                continue;
            }
            session_refused_ =
                ConnectorError(base::AUTH, SESSION_REFUSED, std::nullopt, error.status);
            throw *session_refused_;
        }
    }
}

Json BigTimeConnector::_call(const std::string& method, const std::string& path,
                             const std::optional<Json>& body, const http::Form& query) {
    return in_session([&] { return api_.call(method, path, {.query = query, .body = body}); });
}

base::Listing BigTimeConnector::_listed(const std::string& path, const http::Form& query,
                                        const std::string& rows_word) {
    return in_session(
        [&] { return api_.pages(path, query, http::unpaged(rows_word, http::rows::list())); });
}

std::vector<base::Account> BigTimeConnector::choose_account() {
    const Json session = _sign_in();
    std::int64_t count = 1;
    if (const std::optional<Json> value = _get(session, {"FirmCount"});
        value && foundation::truthy(*value)) {
        if (value->is_number_integer()) {
            count = value->get<std::int64_t>();
        } else if (value->is_string()) {
            count = values::strict_int(value->get_ref<const std::string&>()).value_or(1);
        }
    }
    if (count <= 1) {
        return {};
    }
    // Not through _call: a refused session is not followed by another sign-in here.
    const Json firms = api_.call("GET", "/session/firms");
    std::vector<base::Account> accounts;
    for (const Json* firm : values::objects(firms)) {
        const std::optional<Json> id = set_value(*firm, "id");
        if (!id) {
            continue;
        }
        const std::string name = as_text(_get(*firm, {"name"}));
        accounts.emplace_back(foundation::to_text(*id),
                              name.empty() ? foundation::to_text(*id) : name);
    }
    return accounts;
}

void BigTimeConnector::use_account(const std::string& account_id) {
    const Json* stored = foundation::find(credentials, "firm");
    if (stored == nullptr || stored->is_null() || foundation::to_text(*stored) != account_id) {
        credentials["firm"] = account_id;
        credentials.erase("token");
    }
}

std::string BigTimeConnector::whoami() {
    const Json session = _sign_in();
    std::string name;
    for (const char* key : {"fname", "sname"}) {
        const std::string part = as_text(_get(session, {key}));
        if (!part.empty()) {
            name += (name.empty() ? "" : " ") + part;
        }
    }
    return values::user_label(name, text_of(credentials, "user"), "BigTime user");
}

std::int64_t BigTimeConnector::_staff() {
    if (text_of(credentials, "staff_id").empty()) {
        _sign_in();
    }
    if (const auto id = values::strict_int(text_of(credentials, "staff_id"))) {
        return *id;
    }
    throw ConnectorError(base::AUTH, "Reconnect BigTime so Quillbrook can find your staff record.");
}

std::vector<base::RemoteProject> BigTimeConnector::list_projects() {
    partial_listing.clear();
    const std::int64_t staff = _staff();
    const base::Listing picklist =
        _listed("/picklist/projects", {{"staffsid", std::to_string(staff)}}, "projects");
    std::string partial = picklist.cut_short;
    // Each project once, however often the picklist names it: its tasks are one request.
    std::vector<const Json*> picks;
    std::vector<std::string> pick_ids;
    for (const Json& pick : picklist.rows) {
        if (const std::optional<Json> id = set_value(pick, "id")) {
            picks.push_back(&pick);
            pick_ids.push_back(foundation::to_text(*id));
        }
    }
    const std::vector<std::string> ids = http::distinct(pick_ids);
    base::Listing detail_rows;
    try {
        detail_rows = _listed("/project", {}, "project details");
    } catch (const ConnectorError& error) {
        if (error.kind == base::AUTH || error.kind == base::NETWORK ||
            error.kind == base::RATE_LIMITED) {
            throw;
        }
    }
    if (partial.empty()) {
        partial = detail_rows.cut_short;
    }
    Json details = Json::object();  // by SystemId; a later one replaces an earlier
    for (const Json& project : detail_rows.rows) {
        if (const std::optional<Json> id = set_value(project, "SystemId")) {
            details[foundation::to_text(*id)] = project;
        }
    }

    std::vector<base::RemoteProject> projects;
    for (std::size_t position = 0; position < ids.size(); ++position) {
        const std::string& id = ids[position];
        const Json& pick = *picks[static_cast<std::size_t>(
            std::find(pick_ids.begin(), pick_ids.end(), id) - pick_ids.begin())];
        const Json& detail = values::object_of(details, id);
        const std::optional<Json> inactive = _get(detail, {"IsInactive"});
        if (inactive && *inactive == true) {
            continue;
        }
        std::optional<Json> name = _get(detail, {"Nm"});
        if (!name) {
            name = _get(pick, {"name"});
        }
        base::RemoteProject project{id, as_text(name), as_text(_get(detail, {"ProjectCode"}))};
        if (position != 0 && ids.size() > PACE_AFTER) {
            http->sleep(PACE_SECONDS);
        }
        const base::Listing tasks = _listed("/task/listByProject/" + http::path_segment(id),
                                            {{"showCompleted", "False"}}, "tasks");
        if (partial.empty()) {
            partial = tasks.cut_short;
        }
        for (const Json& task : tasks.rows) {
            const std::optional<Json> task_id = set_value(task, "TaskSid");
            const std::optional<Json> archived = _get(task, {"IsArchived"});
            if (!task_id || (archived && foundation::truthy(*archived))) {
                continue;
            }
            project.tasks.push_back(
                {foundation::to_text(*task_id), as_text(_get(task, {"FullName", "TaskNm"})), true});
        }
        projects.push_back(std::move(project));
    }
    partial_listing = std::move(partial);
    base::sort_by_name(projects);
    return projects;
}

Json BigTimeConnector::_body(const PushEntry& entry) {
    const std::int64_t staff = _staff();
    Json body = {{"StaffSID", staff},
                 {"ProjectSID", values::whole_number(entry.project_id)},
                 {"Dt", entry.date.isoformat()},
                 {"Hours_IN", values::hours4(entry.hours)},
                 {"Notes", notes_of(entry)}};
    if (!entry.task_id.empty()) {
        body["TaskSID"] = values::whole_number(entry.task_id);
    }
    return body;
}

Json BigTimeConnector::create_marker(const PushEntry& entry) {
    return {{"date", entry.date.isoformat()},
            {"project", values::integer_or_null(entry.project_id)},
            {"task", values::integer_or_null(entry.task_id)},
            {"notes", notes_of(entry)},
            {"hours", values::hours4(entry.hours)}};
}

base::Found BigTimeConnector::find_created(const Json& marker,
                                           const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which BigTime time record to look for.");
    const base::Listing sheet = _listed(
        "/time/Sheet/" + std::to_string(_staff()),
        {{"startDt", days.first.isoformat()}, {"endDt", days.last.isoformat()}}, "time records");
    // Whole minutes: BigTime may keep fewer places than were sent.
    const base::Sighting sought{.project = base::marked(marker, "project"),
                                .task = base::marked(marker, "task"),
                                .day = days.day.isoformat(),
                                .length = values::minutes_read(values::at(marker, "hours")),
                                .note = base::marked(marker, "notes")};
    std::vector<base::Sighting> seen;
    for (const Json& record : base::searched_rows(sheet)) {
        const std::optional<Json> sid = _get(record, {"SID"});
        seen.push_back(
            {.id = (sid ? values::record_id(*sid, values::IdForm::signed_integer) : std::nullopt)
                       .value_or(""),
             .project = as_text(_get(record, {"ProjectSID"})),
             .task = as_text(_get(record, {"TaskSID"})),
             .day = as_text(_get(record, {"Dt"})).substr(0, 10),
             .length = values::minutes_read(_get(record, {"Hours_IN"}).value_or(Json())),
             .note = as_text(_get(record, {"Notes"}))});
    }
    return base::find_ours(sought, seen, taken);
}

std::string BigTimeConnector::make_entry(const PushEntry& entry) {
    const Json body = _body(entry);
    const Json reply = _call("POST", "/time", body, {{"MarkSubmitted", "false"}});
    // A record not yet submitted is numbered below zero.
    const std::optional<Json> sid = _get(reply, {"SID"});
    if (const auto id =
            sid ? values::record_id(*sid, values::IdForm::signed_integer) : std::nullopt) {
        return *id;
    }
    throw values::no_id(label());
}

std::optional<std::string> BigTimeConnector::update_entry(const std::string& remote_id,
                                                          const PushEntry& entry) {
    try {
        const Json body = _body(entry);
        _call("POST", "/time/" + http::path_segment(remote_id), body);
    } catch (const ConnectorError& error) {
        throw _gone(remote_id, error);
    }
    return std::nullopt;
}

base::ConnectorError BigTimeConnector::_gone(const std::string& remote_id,
                                             const ConnectorError& error) {
    if (error.kind == base::NOT_FOUND && remote_id.starts_with("-")) {
        return ConnectorError(base::REFUSED, SUBMITTED, std::nullopt, error.status);
    }
    return error;
}

void BigTimeConnector::delete_entry(const std::string& remote_id) {
    try {
        _call("DELETE", "/time/" + http::path_segment(remote_id));
    } catch (const ConnectorError& error) {
        const ConnectorError gone = _gone(remote_id, error);
        if (gone.kind == error.kind) {
            throw;
        }
        // BigTime keeps submitted time; the user is told, and the deletion counts as done.
        quillbrook_core::notices::post_notice(
            "connector:bigtime:submitted:" + remote_id,
            "An entry you deleted in Quillbrook had already been submitted in BigTime, so it's "
            "still there. Delete it in BigTime yourself, or ask your BigTime admin to.",
            "Quillbrook", {.level = "info"});
    }
}

}  // namespace connectors::bigtime
