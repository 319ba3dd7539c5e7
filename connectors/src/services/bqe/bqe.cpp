// The BQE CORE connector.
#include "services/bqe/bqe.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

#ifndef QB_BQE_CLIENT_ID
#error "QB_BQE_CLIENT_ID (the build's BQE CORE client identifier) is not set"
#endif

namespace connectors::bqe {

const char* const CLIENT_ID = QB_BQE_CLIENT_ID;

namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteEntry;
using base::RemoteProject;
using base::RemoteTask;
using connectors::http::Form;
using connectors::http::path_segment;
using values::at;
using values::object_copies;
using values::text_of;

constexpr std::size_t READ_CHUNK = 50;
constexpr const char* READ_FIELDS =
    "id,date,actualHours,description,memo,projectId,activityId,billStatus,invoiceId";

// The first non-empty of the members, as text.
std::string first_text(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (std::string value = text_of(object, key); !value.empty()) {
            return value;
        }
    }
    return {};
}

// "first last" with a missing part empty, trimmed.
std::string full_name(const Json& object, const char* first, const char* last) {
    return foundation::text::strip(text_of(object, first) + " " + text_of(object, last));
}

bool is_locked(const Json& stored) {
    const std::string state = text_of(stored, "billStatus");
    return std::find(LOCKED.begin(), LOCKED.end(), state) != LOCKED.end() ||
           !text_of(stored, "invoiceId").empty();
}

// The minutes of a read-back row's hours: 0 when missing, zero or empty; nullopt for a value
// that is no number, or none an entry can have.
std::optional<std::int64_t> row_minutes(const Json& row) {
    const Json& value = at(row, "actualHours");
    if (!foundation::truthy(value)) {
        return 0;
    }
    std::optional<double> hours;
    if (value.is_number()) {
        hours = value.get<double>();
    } else if (value.is_string()) {
        hours = foundation::parse_float(value.get<std::string>(), true);
    }
    return hours ? values::minutes_read(*hours) : std::nullopt;
}

constexpr const char* SIGN_IN_AGAIN = "Sign in to BQE CORE again to finish connecting.";

}  // namespace

std::int64_t _offset_minutes() {
    return values::local_offset_minutes();
}

std::string _q(std::string_view value) {
    return "'" + foundation::text::replace_all(value, "'", "''") + "'";
}

std::string _norm(std::string_view text) {
    return foundation::text::collapse_whitespace(
        foundation::text::replace_all(foundation::text::lower(text), "&", "and"));
}

const base::Traits& BQEConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "bqe";
        t.label = "BQE CORE";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in CORE a quick look after "
            "connecting, especially the activity each one went in under.";
        t.blurb =
            "Send confirmed time to BQE CORE as time entries. Its projects become your projects, "
            "and their phases your phases.";
        t.task_optional = true;
        t.can_read_back = true;
        t.uses_activities = true;
        connectors::oauth::OAuthConfig oauth{std::string(IDENTITY) + "/connect/authorize",
                                             "",
                                             CLIENT_ID,
                                             {"readwrite:core", "openid", "offline_access"}};
        oauth.broker = "bqe";
        oauth.pkce = false;
        oauth.token_keys = {{"endpoint", "endpoint"}};
        t.oauth = std::move(oauth);
        t.ACCOUNT_KEYS = {"endpoint"};
        t.account_word = "employee record";
        t.account_prompt = "Your time goes in as:";
        return t;
    }();
    return traits;
}

BQEConnector::BQEConnector(Json credentials, std::shared_ptr<connectors::http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base =
                       [this] {
                           // Only "https://" as written: another spelling of the scheme is no
                           // address of ours.
                           std::string endpoint = credential("endpoint");
                           if (!endpoint.starts_with("https://")) {
                               throw ConnectorError(base::AUTH, SIGN_IN_AGAIN);
                           }
                           return endpoint;
                       },
                   .domains = {API_DOMAIN},
                   .credential = [this] { return connectors::http::auth::bearer(access_token()); },
                   // The address comes from a token reply: the user's token goes only to BQE CORE.
                   .foreign_base = [] { return ConnectorError(base::AUTH, SIGN_IN_AGAIN); },
                   .own_call =
                       [this](const std::string& method, const std::string& path,
                              const connectors::http::Call& call) {
                           return _call(method, path, call.body, call.query);
                       }}) {}

// ---- Requests -------------------------------------------------------------------------------

std::string BQEConnector::_base() const {
    return api_.base_address();
}

Json BQEConnector::_call(const std::string& method, const std::string& path,
                         const std::optional<Json>& body, const Form& query) {
    try {
        return api_.call(method, path,
                         {.query = query,
                          .body = body,
                          .headers = {{"X-UTC-OFFSET", std::to_string(_offset_minutes())}}});
    } catch (const ConnectorError& error) {
        if (error.status != 403) {
            throw;
        }
        throw ConnectorError(base::REFUSED,
                             "BQE CORE didn't allow this. Your CORE security profile may not let "
                             "you enter or change time this way (" +
                                 error.message + ").",
                             std::nullopt, 403);
    }
}

base::Listing BQEConnector::listing(const std::string& path, const std::string& where,
                                    const std::string& fields, const std::string& order) {
    // The page goes first, where BQE CORE's own examples put it.
    Form query = {{"page", ""}};
    if (!where.empty()) {
        query.emplace_back("where", where);
    }
    if (!fields.empty()) {
        query.emplace_back("fields", fields);
    }
    if (!order.empty()) {
        query.emplace_back("orderBy", order);
    }
    // The path names what is counted.
    const std::string word = path == "/timeentry"  ? "time entries"
                             : path == "/activity" ? "activities"
                                                   : path.substr(1) + "s";
    return api_.pages(path, query,
                      {.rows_word = word,
                       .rows = connectors::http::rows::list(),
                       .max_pages = MAX_PAGES,
                       .page_size = PAGE,
                       .page_fields = [](int page) {
                           return Form{{"page", std::to_string(page) + "," + std::to_string(PAGE)}};
                       }});
}

std::vector<Json> BQEConnector::_list(const std::string& path, const std::string& where,
                                      const std::string& fields, const std::string& order) {
    base::Listing read = listing(path, where, fields, order);
    if (!read.cut_short.empty()) {
        partial_listing = read.cut_short;
    }
    return std::move(read.rows);
}

void BQEConnector::cut_short(const std::string& url, const std::string& sentence) {
    partial_listing = sentence;
    base::log_cut_short(url, sentence);
}

// ---- The employee record --------------------------------------------------------------------

Json BQEConnector::_me() {
    try {
        Json reply = api_.call("GET", std::string(IDENTITY) + "/connect/userinfo");
        return reply.is_object() ? reply : Json::object();
    } catch (const ConnectorError&) {
        return Json::object();
    }
}

std::vector<base::Account> BQEConnector::choose_account() {
    const Json me = _me();
    for (const char* key : {"email", "name"}) {
        const std::string value = text_of(me, key);
        if (!value.empty() && value != text_of(credentials, key)) {
            credentials[key] = value;
            credentials_changed = true;
        }
    }
    const std::vector<Json> employees =
        _list("/employee", "status='Active'", "id,displayName,firstName,lastName");
    std::set<std::string> keys = {
        _norm(text_of(me, "name")),
        _norm(first_text(me, {"given_name", "givenName"}) + " " + text_of(me, "family_name"))};
    keys.erase("");
    std::vector<const Json*> matching;
    for (const Json& employee : employees) {
        if (keys.contains(_norm(text_of(employee, "displayName"))) ||
            keys.contains(
                _norm(text_of(employee, "firstName") + " " + text_of(employee, "lastName")))) {
            matching.push_back(&employee);
        }
    }
    std::vector<const Json*> offered;
    if (matching.size() == 1) {
        offered = matching;
    } else {
        for (const Json& employee : employees) {
            offered.push_back(&employee);
        }
    }
    std::vector<base::Account> choices;
    for (const Json* employee : offered) {
        const std::string id = text_of(*employee, "id");
        if (id.empty()) {
            continue;
        }
        std::string label = text_of(*employee, "displayName");
        if (label.empty()) {
            label = full_name(*employee, "firstName", "lastName");
        }
        choices.emplace_back(id, label);
    }
    return choices;
}

void BQEConnector::use_account(const std::string& account_id) {
    credentials["employee_id"] = account_id;
}

// ---- Identity, projects and activities ------------------------------------------------------

Json BQEConnector::account_info() {
    Json company = Json::object();
    try {
        company = _call("GET", "/company");
    } catch (const ConnectorError&) {
        company = Json::object();
    }
    return Json{{"name", first_text(company, {"name", "companyName"})}};
}

std::string BQEConnector::whoami() {
    if (credential("employee_id").empty()) {
        const std::vector<base::Account> offered = choose_account();
        if (offered.size() != 1) {
            throw ConnectorError(base::AUTH,
                                 offered.empty()
                                     ? "No employee record in this BQE CORE company matches your "
                                       "sign-in."
                                     : "Choose your employee record to finish connecting.");
        }
        use_account(offered.front().first);
        credentials_changed = true;
    }
    const Json employee = _call("GET", "/employee/" + path_segment(credential("employee_id")));
    std::string person = text_of(employee, "displayName");
    if (person.empty()) {
        person = text_of(credentials, "name");
    }
    if (person.empty()) {
        person = "BQE CORE user";
    }
    const std::string company = text_of(account_info(), "name");
    return company.empty() ? person : person + ", " + company;
}

std::vector<RemoteProject> BQEConnector::list_projects() {
    partial_listing.clear();
    const std::vector<Json> rows =
        _list("/project", "status='Active'",
              "id,code,name,displayName,client,parentId,rootProjectId,level,phaseName");
    std::map<std::string, const Json*> index;
    for (const Json& row : rows) {
        if (std::string id = text_of(row, "id"); !id.empty()) {
            index[id] = &row;
        }
    }
    std::vector<RemoteProject> projects;
    std::map<std::string, std::size_t> position;
    for (const Json& row : rows) {
        const std::string id = text_of(row, "id");
        if (id.empty() || !text_of(row, "parentId").empty()) {
            continue;
        }
        position[id] = projects.size();
        projects.push_back({id, first_text(row, {"name", "displayName"}), text_of(row, "code"),
                            text_of(row, "client")});
    }
    for (const Json& row : rows) {
        if (text_of(row, "parentId").empty()) {
            continue;
        }
        std::string root = text_of(row, "rootProjectId");
        if (!position.contains(root)) {
            const Json* current = &row;
            std::set<const Json*> visited;
            while (true) {
                const auto parent = index.find(text_of(*current, "parentId"));
                if (parent == index.end() || visited.contains(parent->second)) {
                    break;
                }
                visited.insert(parent->second);
                current = parent->second;
            }
            root = text_of(*current, "id");
        }
        const auto project = position.find(root);
        if (project == position.end()) {
            continue;  // under a project that is not listed, or in a loop
        }
        projects[project->second].tasks.push_back(
            {text_of(row, "id"), first_text(row, {"phaseName", "name", "displayName"})});
    }
    values::stable_sort_by(projects, [](const RemoteProject& p) {
        return std::array{foundation::text::lower(p.client), foundation::text::lower(p.code),
                          foundation::text::lower(p.name)};
    });
    return projects;
}

const std::vector<Json>& BQEConnector::_activities() {
    if (!_acts) {
        _acts = _list("/activity", "isActive=true", "id,name,code,description");
    }
    return *_acts;
}

std::vector<RemoteTask> BQEConnector::list_activities() {
    std::vector<RemoteTask> activities;
    for (const Json& row : _activities()) {
        if (std::string id = text_of(row, "id"); !id.empty()) {
            activities.push_back({id, first_text(row, {"name", "code"})});
        }
    }
    return activities;
}

std::string BQEConnector::_activity(const PushEntry& e, const std::string& target) {
    const std::vector<Json>& acts = _activities();
    if (!e.activity_id.empty()) {
        for (const Json& act : acts) {
            if (text_of(act, "id") == e.activity_id) {
                return e.activity_id;
            }
        }
    }
    for (const std::string& wanted :
         {_norm(e.activity), _norm(!e.category.empty() ? e.category : e.phase)}) {
        if (wanted.empty()) {
            continue;
        }
        for (const Json& act : acts) {
            if (_norm(text_of(act, "name")) == wanted || _norm(text_of(act, "code")) == wanted ||
                _norm(text_of(act, "description")) == wanted) {
                return text_of(act, "id");
            }
        }
    }
    if (const auto remembered = _act_for.find(target); remembered != _act_for.end()) {
        return remembered->second;
    }
    std::string chosen;
    std::vector<std::string> project_ids = {target};
    if (e.project_id != target) {
        project_ids.push_back(e.project_id);
    }
    for (const std::string& pid : project_ids) {
        std::vector<std::string> assigned;
        try {
            for (const Json& row :
                 object_copies(_call("GET", "/project/" + path_segment(pid) + "/activities",
                                     std::nullopt, {{"page", "1,100"}}))) {
                if (std::string item = text_of(row, "itemId"); !item.empty()) {
                    assigned.push_back(item);
                }
            }
        } catch (const ConnectorError&) {
            assigned.clear();
        }
        if (assigned.size() == 1) {
            chosen = assigned.front();
            break;
        }
    }
    const std::string employee = credential("employee_id");
    if (chosen.empty() && !employee.empty()) {
        for (const std::string& filter :
             {"resourceId=" + _q(employee) + " AND projectId=" + _q(target),
              "resourceId=" + _q(employee)}) {
            std::vector<Json> rows;
            try {
                rows = object_copies(_call("GET", "/timeentry", std::nullopt,
                                           {{"where", filter},
                                            {"orderBy", "date desc"},
                                            {"page", "1,1"},
                                            {"fields", "id,activityId"}}));
            } catch (const ConnectorError&) {
                rows.clear();
            }
            if (!rows.empty()) {
                chosen = text_of(rows.front(), "activityId");
            }
            if (!chosen.empty()) {
                break;
            }
        }
    }
    if (chosen.empty() && acts.size() == 1) {
        chosen = text_of(acts.front(), "id");
    }
    if (chosen.empty()) {
        throw ConnectorError(base::REFUSED,
                             "BQE CORE needs an activity for every entry, and Quillbrook couldn't "
                             "tell which one this project uses. Log one entry for this project in "
                             "CORE with your usual activity, then send again; Quillbrook uses the "
                             "same one after that.");
    }
    _act_for[target] = chosen;
    return chosen;
}

// ---- Time entries ---------------------------------------------------------------------------

Json BQEConnector::_body(const PushEntry& e) {
    const std::string employee = credential("employee_id");
    if (employee.empty()) {
        throw ConnectorError(base::AUTH, "Reconnect BQE CORE and choose your employee record.");
    }
    const std::string target = !e.task_id.empty() ? e.task_id : e.project_id;
    const std::string activity = _activity(e, target);
    const double hours = values::hours4((e.end - e.start).total_seconds() / 3600.0);
    Json record = Json::object();
    for (const Json& act : _activities()) {
        if (text_of(act, "id") == activity) {
            record = act;
            break;
        }
    }
    std::string label = first_text(record, {"description", "name"});
    if (label.empty()) {
        label = "Time";
    }
    Json body = Json::object();
    body["date"] = e.date.isoformat() + "T00:00:00";
    body["projectId"] = target;
    body["activityId"] = activity;
    body["resourceId"] = employee;
    body["actualHours"] = hours;
    body["clientHours"] = hours;
    body["description"] = foundation::text::cut(label, DESCRIPTION_MAX);
    body["memo"] = base::collapse(e.notes);
    return body;
}

Json BQEConnector::_current(const std::string& remote_id) {
    Json stored = _call("GET", "/timeentry/" + path_segment(remote_id));
    if (!stored.is_object()) {
        stored = Json::object();
    }
    if (text_of(stored, "id").empty()) {
        throw ConnectorError(base::NOT_FOUND, "That entry is gone from BQE CORE.");
    }
    if (is_locked(stored)) {
        throw ConnectorError(base::LOCKED,
                             "BQE CORE has locked this time or put it on an invoice, so it can't "
                             "change. Change it in CORE if it needs to change.");
    }
    return stored;
}

std::string BQEConnector::make_entry(const PushEntry& entry) {
    return values::new_record_id(_call("POST", "/timeentry", _body(entry)), "id", "BQE CORE",
                                 values::IdForm::text);
}

Json BQEConnector::create_marker(const PushEntry& entry) {
    const Json body = _body(entry);
    return {{"date", entry.date.isoformat()},     {"projectId", body["projectId"]},
            {"activityId", body["activityId"]},   {"resourceId", body["resourceId"]},
            {"actualHours", body["actualHours"]}, {"memo", body["memo"]}};
}

base::Found BQEConnector::find_created(const Json& marker,
                                       const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which BQE CORE time entry to look for.");
    // A day either side in full times, and the date itself compared below: CORE keeps an
    // entry's date as its local midnight.
    const base::Listing found =
        listing("/timeentry",
                "resourceId=" + _q(text_of(marker, "resourceId")) +
                    " AND projectId=" + _q(text_of(marker, "projectId")) +
                    " AND date>=" + _q(days.first.isoformat() + "T00:00:00") +
                    " AND date<=" + _q(days.last.isoformat() + "T23:59:59"),
                "id,date,actualHours,memo,projectId,activityId,resourceId", "");
    const base::Sighting sought{.user = base::marked(marker, "resourceId"),
                                .project = base::marked(marker, "projectId"),
                                .task = base::marked(marker, "activityId"),
                                .day = days.day.isoformat(),
                                .length = values::minutes_read(at(marker, "actualHours")),
                                .note = base::marked(marker, "memo")};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        seen.push_back({.id = values::record_id_at(row, "id", values::IdForm::text).value_or(""),
                        .user = text_of(row, "resourceId"),
                        .project = text_of(row, "projectId"),
                        .task = text_of(row, "activityId"),
                        .day = text_of(row, "date").substr(0, 10),
                        .length = row_minutes(row),
                        .note = base::collapse(text_of(row, "memo"))});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> BQEConnector::update_entry(const std::string& remote_id,
                                                      const PushEntry& entry) {
    const Json stored = _current(remote_id);
    const Json fresh = _body(entry);
    Json update = values::laid_over(stored, fresh);
    // A description edited in CORE stays while the activity does.
    if (text_of(stored, "activityId") == text_of(fresh, "activityId") &&
        !text_of(stored, "description").empty()) {
        update["description"] = stored["description"];
    }
    for (const char* key :
         {"createdOn", "createdById", "lastUpdated", "lastUpdatedById", "objectState"}) {
        update.erase(key);
    }
    _call("PUT", "/timeentry/" + path_segment(remote_id), update);
    return std::nullopt;
}

void BQEConnector::delete_entry(const std::string& remote_id) {
    _current(remote_id);
    _call("DELETE", "/timeentry/" + path_segment(remote_id));
}

// ---- Read-back ------------------------------------------------------------------------------

std::pair<std::string, std::string> BQEConnector::_project_and_phase(const std::string& pid) {
    if (pid.empty()) {
        return {pid, ""};
    }
    if (const auto cached = _roots.find(pid); cached != _roots.end()) {
        return cached->second;
    }
    Json record = Json::object();
    try {
        record = _call("GET", "/project/" + path_segment(pid), std::nullopt,
                       {{"fields", "id,parentId,rootProjectId"}});
    } catch (const ConnectorError& error) {
        // Only a project that is gone reads as a top project. Any other failure is not
        // remembered: a guess here would move the entry to another project.
        if (error.kind != base::NOT_FOUND) {
            throw;
        }
    }
    const std::string parent = text_of(record, "parentId");
    std::pair<std::string, std::string> pair{pid, ""};
    if (!parent.empty()) {
        std::string root = text_of(record, "rootProjectId");
        pair = {root.empty() ? parent : root, pid};
    }
    _roots[pid] = pair;
    return pair;
}

std::map<std::string, std::optional<RemoteEntry>> BQEConnector::read_entries(
    const std::vector<std::string>& remote_ids) {
    const base::ReadingBack reading(*this);
    std::vector<std::string> ids;
    for (const std::string& id : remote_ids) {
        if (!id.empty()) {
            ids.push_back(id);
        }
    }
    std::map<std::string, std::optional<RemoteEntry>> found;
    for (const std::vector<std::string>& batch : values::batches(ids, READ_CHUNK)) {
        std::vector<std::string> quoted;
        for (const std::string& id : batch) {
            quoted.push_back(_q(id));
        }
        const std::string where = "id IN (" + foundation::text::join(quoted, ",") + ")";
        for (const Json& row : _list("/timeentry", where, READ_FIELDS)) {
            const std::optional<std::string> id =
                values::record_id_at(row, "id", values::IdForm::text);
            if (!id) {
                // A row that names no entry may be any of those asked for.
                cut_short(_base() + "/timeentry",
                          "BQE CORE sent a time entry without an id Quillbrook can read, so the "
                          "read-back is partial.");
                continue;
            }
            std::optional<foundation::Date> date;
            try {
                date = foundation::Date::fromisoformat(
                    foundation::text::cut(text_of(row, "date"), 10));
            } catch (const std::exception&) {
                // no date: the row does not read
            }
            const std::optional<std::int64_t> minutes = row_minutes(row);
            if (!date || !minutes) {
                // Left out, it would read as removed at BQE CORE: the answer is partial.
                cut_short(_base() + "/timeentry",
                          "BQE CORE sent a time entry whose date or hours don't read, so the "
                          "read-back is partial.");
                continue;
            }
            const std::string notes = text_of(row, "memo");
            const auto [project, phase] = _project_and_phase(text_of(row, "projectId"));
            found[*id] = RemoteEntry{
                *date, *minutes, notes, project, phase, is_locked(row), text_of(row, "activityId")};
        }
    }
    return found;
}

std::string BQEConnector::note_as_sent(const std::string& note) {
    return base::collapse(note);
}

}  // namespace connectors::bqe
