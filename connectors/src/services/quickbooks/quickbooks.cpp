// The QuickBooks Online connector.
#include "services/quickbooks/quickbooks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

#ifndef QB_QUICKBOOKS_CLIENT_ID
#error "QB_QUICKBOOKS_CLIENT_ID (the build's QuickBooks client identifier) is not set"
#endif

namespace connectors::quickbooks {

const char* const PRODUCTION_CLIENT_ID = QB_QUICKBOOKS_CLIENT_ID;
const char* const SANDBOX_CLIENT_ID = QB_QUICKBOOKS_SANDBOX_CLIENT_ID;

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
using values::object_of;
using values::text_of;

constexpr const char* API = "https://quickbooks.api.intuit.com/v3/company";
constexpr const char* SANDBOX_API = "https://sandbox-quickbooks.api.intuit.com/v3/company";
constexpr const char* USERINFO = "https://accounts.platform.intuit.com/v1/openid_connect/userinfo";
constexpr const char* SANDBOX_USERINFO =
    "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo";
constexpr const char* AUTHORIZE = "https://appcenter.intuit.com/connect/oauth2";
constexpr const char* DISCOVERY =
    "https://developer.api.intuit.com/.well-known/openid_configuration";
constexpr const char* SANDBOX_DISCOVERY =
    "https://developer.api.intuit.com/.well-known/openid_sandbox_configuration";

// Read-back asks for this many activities a statement.
constexpr std::size_t READ_CHUNK = 50;
constexpr std::size_t DESCRIPTION_MAX = 4000;

constexpr const char* GONE = "That entry is gone from QuickBooks.";
constexpr const char* INVOICED =
    "This time is already on a QuickBooks invoice, so it can't change. Change it in QuickBooks "
    "if it needs to change.";

// The plural the service's listings are counted in.
std::string rows_word(const std::string& entity) {
    if (entity == "TimeActivity") {
        return "time activities";
    }
    return foundation::text::lower(entity) + "s";
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of a row: nullopt for a value that holds none, or one out of an entry's range
// (a missing, null or empty value counts as 0; a fraction is dropped).
std::optional<std::int64_t> whole(const Json& value) {
    if (!foundation::truthy(value)) {
        return 0;
    }
    const std::optional<std::int64_t> number = foundation::int_value(value);
    if (!number || *number < 0 || *number > values::MINUTES_MAX) {
        return std::nullopt;
    }
    return number;
}

// The minutes of a read-back row, or nullopt when its hours or minutes hold no number, or none
// an entry can have. Times that do not read (or one with a UTC offset and one without) give 0
// minutes.
std::optional<std::int64_t> row_minutes(const Json& row) {
    const std::optional<std::int64_t> hours = whole(at(row, "Hours"));
    const std::optional<std::int64_t> minutes = whole(at(row, "Minutes"));
    if (!hours || !minutes || *hours * 60 + *minutes > values::MINUTES_MAX) {
        return std::nullopt;
    }
    const std::int64_t sum = *hours * 60 + *minutes;
    if (sum != 0) {
        return sum;
    }
    const std::string start = text_of(row, "StartTime");
    const std::string end = text_of(row, "EndTime");
    if (start.empty() || end.empty()) {
        return 0;
    }
    try {
        const foundation::ParsedDateTime from = foundation::parse_isoformat_datetime(start);
        const foundation::ParsedDateTime to = foundation::parse_isoformat_datetime(end);
        if (from.utc_offset.has_value() != to.utc_offset.has_value()) {
            return 0;
        }
        const foundation::Duration span = from.utc_offset
                                              ? foundation::to_utc(to) - foundation::to_utc(from)
                                              : to.value - from.value;
        const std::int64_t spanned = std::max<std::int64_t>(0, values::whole_minutes(span));
        return spanned > values::MINUTES_MAX ? std::nullopt : std::optional<std::int64_t>(spanned);
    } catch (const std::exception&) {
        return 0;
    }
}

// A price or rate as QuickBooks gives it: 0 for a missing or empty value and for one that is no
// number.
double rate_value(const Json& value) {
    if (!foundation::truthy(value)) {
        return 0.0;
    }
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = foundation::parse_float(value.get<std::string>(), true);
    }
    return number && std::isfinite(*number) ? *number : 0.0;
}

}  // namespace

bool sandbox() {
    const char* value = std::getenv("QUILLBROOK_QUICKBOOKS_SANDBOX");
    return foundation::text::strip(value != nullptr ? value : "") == "1";
}

std::string _api() {
    return sandbox() ? SANDBOX_API : API;
}

std::string _userinfo_url() {
    return sandbox() ? SANDBOX_USERINFO : USERINFO;
}

std::string _plan_refusal(const std::vector<std::string>& said) {
    std::vector<std::string_view> parts;
    for (const std::string& part : said) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    const std::string joined = foundation::text::join(parts, " ");
    const std::string lowered = foundation::text::lower(joined);
    const bool plan = std::any_of(
        NO_TIME_TRACKING.begin(), NO_TIME_TRACKING.end(),
        [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
    if (!plan) {
        return {};
    }
    return std::string(PLAN_MESSAGE) + " (QuickBooks said: " + foundation::text::strip(joined) +
           ")";
}

std::string plain_text(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    auto put = [&](char32_t c) {
        if (count < DESCRIPTION_MAX) {
            foundation::text::append_utf8(out, c <= 0xFF ? c : U'?');
            ++count;
        }
    };
    for (const char32_t c : foundation::text::decode_utf8(text)) {
        switch (c) {
            case U'\u2018':
            case U'\u2019':
                put(U'\'');
                break;
            case U'\u201C':
            case U'\u201D':
                put(U'"');
                break;
            case U'\u2013':
            case U'\u2014':
                put(U'-');
                break;
            case U'\u2026':
                put(U'.');
                put(U'.');
                put(U'.');
                break;
            case U'\u00A0':
                put(U' ');
                break;
            default:
                put(c);
        }
    }
    return out;
}

std::string _ql_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

base::Traits _traits_for(bool in_sandbox) {
    base::Traits t;
    t.kind = "quickbooks";
    t.label = "QuickBooks";
    t.can_find_created = true;
    t.title = "QuickBooks Online";
    t.new_ =
        "Just added to Quillbrook. It needs a QuickBooks plan that includes time tracking, and "
        "QuickBooks lets only a company's admins connect apps, so your QuickBooks admin may "
        "need to sign in for you.";
    t.blurb =
        "Send confirmed time to QuickBooks Online as timesheet entries. Its customers and "
        "projects become your projects, and its service items your activities.";
    t.task_optional = true;
    t.categories_unlinked = true;
    t.project_word = "customer";
    t.can_read_back = true;
    t.uses_activities = true;
    t.account_word = "employee record";
    t.account_prompt = "Your time goes in as:";
    connectors::oauth::OAuthConfig oauth{
        AUTHORIZE,
        "",
        in_sandbox ? SANDBOX_CLIENT_ID : PRODUCTION_CLIENT_ID,
        {"com.intuit.quickbooks.accounting", "openid", "email", "profile"},
    };
    oauth.broker = in_sandbox ? "quickbooks_sandbox" : "quickbooks";
    oauth.pkce = false;
    oauth.callback_keys = {{"realmId", "realm_id"}};
    oauth.discovery_url = in_sandbox ? SANDBOX_DISCOVERY : DISCOVERY;
    oauth.revocable = true;
    t.oauth = std::move(oauth);
    return t;
}

const base::Traits& QuickBooksConnector::TRAITS() {
    static const base::Traits traits = _traits_for(sandbox());
    return traits;
}

QuickBooksConnector::QuickBooksConnector(Json credentials,
                                         std::shared_ptr<connectors::http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [this] { return _api() + "/" + path_segment(_realm()); },
                   .domains = {"intuit.com"},
                   .credential = [this] { return connectors::http::auth::bearer(access_token()); },
                   .own_call =
                       [this](const std::string& method, const std::string& path,
                              const connectors::http::Call& call) {
                           return _call(method, path, call.body, call.query);
                       }}) {}

// ---- Access ---------------------------------------------------------------------------------

std::string QuickBooksConnector::_realm() const {
    std::string realm = credential("realm_id");
    if (realm.empty()) {
        throw ConnectorError(base::AUTH, "Sign in to QuickBooks again and choose your company.");
    }
    return realm;
}

Json QuickBooksConnector::_call(const std::string& method, const std::string& path,
                                const std::optional<Json>& body, const Form& query) {
    Form fields = query;
    fields.emplace_back("minorversion", MINOR_VERSION);
    auto send = [&] { return api_.call(method, path, {.query = fields, .body = body}); };
    Json reply;
    try {
        try {
            reply = send();
        } catch (const ConnectorError& error) {
            if (error.status != 401 || credential("refresh_token").empty()) {
                throw;
            }
            credentials["expires_at"] = 0;  // the next token is a refreshed one
            reply = send();
        }
    } catch (const ConnectorError& error) {
        if (std::string plan = _plan_refusal({error.message}); !plan.empty()) {
            throw ConnectorError(base::REFUSED, plan, std::nullopt, error.status);
        }
        if (error.status == 403) {
            throw ConnectorError(base::AUTH,
                                 "QuickBooks didn't allow this. Sign in again as a QuickBooks "
                                 "admin for this company (" +
                                     error.message + ").",
                                 std::nullopt, 403);
        }
        throw;
    }
    if (reply.is_object() && foundation::truthy(at(reply, "Fault"))) {
        const Json& errors = at(at(reply, "Fault"), "Error");
        const Json first = errors.is_array() && !errors.empty() && errors.front().is_object()
                               ? errors.front()
                               : Json::object();
        // QuickBooks' own text, which may repeat the request.
        std::string said = api_.redacted(text_of(first, "Detail"));
        if (said.empty()) {
            said = api_.redacted(text_of(first, "Message"));
        }
        if (said.empty()) {
            said = "QuickBooks refused it.";
        }
        connectors::http::log_failure(
            method, api_.redacted(connectors::http::with_query(api_.base_address() + path, fields)),
            "fault", said, http->last_headers);
        const std::string plan = _plan_refusal({api_.redacted(text_of(first, "Message")), said});
        throw ConnectorError(base::REFUSED, plan.empty() ? said : plan);
    }
    if (!foundation::truthy(reply)) {
        return Json::object();
    }
    return reply;
}

base::Listing QuickBooksConnector::listing(const std::string& statement,
                                           const std::string& entity) {
    const connectors::http::Paging paging = {
        .rows_word = rows_word(entity),
        // QuickBooks leaves the entity out of a QueryResponse without rows.
        .rows = connectors::http::rows::at({"QueryResponse", entity}, true),
        .max_pages = MAX_PAGES,
        .page_size = PAGE,
        .page_fields = [&statement](int page) {
            return Form{{"query", statement + " STARTPOSITION " +
                                      std::to_string((page - 1) * PAGE + 1) + " MAXRESULTS " +
                                      std::to_string(PAGE)}};
        }};
    return api_.pages("/query", {}, paging);
}

std::vector<Json> QuickBooksConnector::_query(const std::string& statement,
                                              const std::string& entity) {
    base::Listing read = listing(statement, entity);
    if (!read.cut_short.empty()) {
        partial_listing = read.cut_short;
    }
    return std::move(read.rows);
}

void QuickBooksConnector::cut_short(const std::string& sentence) {
    partial_listing = sentence;
    base::log_cut_short(_api() + "/" + path_segment(credential("realm_id")) + "/query", sentence);
}

// ---- The employee record --------------------------------------------------------------------

Json QuickBooksConnector::_me() {
    try {
        const std::string address = connectors::oauth::discovered(
            *traits().oauth, *http, "userinfo_endpoint", _userinfo_url());
        Json reply = api_.call("GET", address);
        return reply.is_object() ? reply : Json::object();
    } catch (const ConnectorError&) {
        return Json::object();
    }
}

std::vector<Json> QuickBooksConnector::_employees() {
    return _query("select * from Employee where Active = true", "Employee");
}

std::vector<base::Account> QuickBooksConnector::choose_account() {
    const Json me = _me();
    const Json& verified = at(me, "emailVerified");
    std::string email;
    if (verified.is_null() || foundation::truthy(verified)) {
        email = foundation::text::lower(foundation::text::strip(text_of(me, "email")));
    }
    if (!email.empty() && text_of(credentials, "email") != email) {
        credentials["email"] = email;
        credentials_changed = true;
    }
    const std::vector<Json> employees = _employees();
    std::vector<const Json*> matching;
    if (!email.empty()) {
        for (const Json& employee : employees) {
            const std::string address = foundation::text::lower(
                foundation::text::strip(text_of(at(employee, "PrimaryEmailAddr"), "Address")));
            if (address == email) {
                matching.push_back(&employee);
            }
        }
    }
    if (matching.empty()) {
        for (const Json& employee : employees) {
            matching.push_back(&employee);
        }
    }
    std::vector<base::Account> choices;
    for (const Json* employee : matching) {
        const std::string id = text_of(*employee, "Id");
        if (id.empty()) {
            continue;
        }
        std::string label = text_of(*employee, "DisplayName");
        if (label.empty()) {
            label = text_of(*employee, "GivenName");
        }
        choices.emplace_back(id, label.empty() ? id : label);
    }
    return choices;
}

void QuickBooksConnector::use_account(const std::string& account_id) {
    credentials["employee_id"] = account_id;
}

// ---- Identity, customers and service items --------------------------------------------------

Json QuickBooksConnector::account_info() {
    Json info = Json::object();
    try {
        const std::string realm = _realm();
        info = object_of(_call("GET", "/companyinfo/" + path_segment(realm)), "CompanyInfo");
    } catch (const ConnectorError&) {
        info = Json::object();
    }
    return Json{{"name", text_of(info, "CompanyName")}};
}

std::string QuickBooksConnector::whoami() {
    if (credential("employee_id").empty()) {
        const std::vector<base::Account> offered = choose_account();
        if (offered.size() != 1) {
            throw ConnectorError(
                base::AUTH,
                offered.empty()
                    ? "No employee record in this QuickBooks company matches your sign-in. Add "
                      "yourself as an employee in QuickBooks, then connect again."
                    : "Choose your employee record to finish connecting.");
        }
        use_account(offered.front().first);
        credentials_changed = true;
    }
    const Json employee =
        object_of(_call("GET", "/employee/" + path_segment(credential("employee_id"))), "Employee");
    const std::string company = text_of(account_info(), "name");
    std::string person = text_of(employee, "DisplayName");
    if (person.empty()) {
        person = credential("email");
    }
    if (person.empty()) {
        person = "QuickBooks user";
    }
    return company.empty() ? person : person + ", " + company;
}

std::vector<RemoteProject> QuickBooksConnector::list_projects() {
    partial_listing.clear();
    const std::vector<Json> customers =
        _query("select * from Customer where Active = true", "Customer");
    std::map<std::string, std::string> names;
    for (const Json& customer : customers) {
        names[text_of(customer, "Id")] = text_of(customer, "DisplayName");
    }
    std::vector<RemoteProject> projects;
    for (const Json& customer : customers) {
        RemoteProject project{text_of(customer, "Id"), text_of(customer, "DisplayName")};
        const std::string parent = text_of(at(customer, "ParentRef"), "value");
        if (!parent.empty()) {
            if (auto found = names.find(parent); found != names.end()) {
                project.client = found->second;
            }
        }
        projects.push_back(std::move(project));
    }
    values::stable_sort_by(projects, [](const RemoteProject& p) {
        return std::pair(foundation::text::lower(p.client), foundation::text::lower(p.name));
    });
    return projects;
}

std::vector<RemoteTask> QuickBooksConnector::list_activities() {
    std::vector<RemoteTask> items;
    for (const Json& item :
         _query("select * from Item where Type = 'Service' and Active = true", "Item")) {
        items.push_back({text_of(item, "Id"), text_of(item, "Name")});
    }
    return items;
}

// ---- Time activities ------------------------------------------------------------------------

Json QuickBooksConnector::activity(const PushEntry& e) const {
    const std::string employee = credential("employee_id");
    if (employee.empty()) {
        throw ConnectorError(base::AUTH, "Reconnect QuickBooks and choose your employee record.");
    }
    const std::int64_t minutes = std::max<std::int64_t>(1, values::whole_minutes(e.end - e.start));
    const std::string note = !e.category.empty() && e.project_id.empty()
                                 ? base::category_note(e.category, e.notes)
                                 : e.notes;
    Json body = Json::object();
    body["NameOf"] = "Employee";
    body["EmployeeRef"] = {{"value", employee}};
    body["TxnDate"] = e.date.isoformat();
    body["Hours"] = minutes / 60;
    body["Minutes"] = minutes % 60;
    body["Description"] = plain_text(note);
    if (!e.project_id.empty()) {
        body["CustomerRef"] = {{"value", e.project_id}};
    }
    const std::string item = !e.activity_id.empty() ? e.activity_id : e.task_id;
    if (!item.empty()) {
        body["ItemRef"] = {{"value", item}};
    }
    return body;
}

Json QuickBooksConnector::_body(const PushEntry& e) {
    Json body = activity(e);
    const std::string item = !e.activity_id.empty() ? e.activity_id : e.task_id;
    const double rate = e.category.empty() ? _rate(item, credential("employee_id")) : 0.0;
    if (rate > 0) {
        body["BillableStatus"] = "Billable";
        body["HourlyRate"] = rate;
    } else {
        body["BillableStatus"] = "NotBillable";
    }
    return body;
}

double QuickBooksConnector::_rate(const std::string& item_id, const std::string& employee_id) {
    const std::pair<const char*, const std::string*> sources[] = {{"item", &item_id},
                                                                  {"employee", &employee_id}};
    for (const auto& [kind, id] : sources) {
        if (id->empty()) {
            continue;
        }
        const std::pair<std::string, std::string> key{kind, *id};
        auto found = _rates.find(key);
        if (found == _rates.end()) {
            const bool is_item = std::string_view(kind) == "item";
            Json reply;
            try {
                reply = _call("GET", "/" + std::string(kind) + "/" + path_segment(*id));
            } catch (const ConnectorError& error) {
                // Not remembered: the entry waits for a price it can trust. A record that is gone
                // is the entry's problem, never the time activity's (which an update would then
                // send again).
                if (error.kind != base::NOT_FOUND) {
                    throw;
                }
                throw ConnectorError(
                    base::REFUSED,
                    std::string("QuickBooks couldn't find the ") +
                        (is_item ? "service item" : "employee record") +
                        " this time is billed at, so Quillbrook didn't send it. Check it in "
                        "QuickBooks, then send again.",
                    std::nullopt, error.status);
            }
            const Json record = object_of(reply, is_item ? "Item" : "Employee");
            found = _rates.emplace(key, rate_value(at(record, is_item ? "UnitPrice" : "BillRate")))
                        .first;
        }
        if (found->second > 0) {
            return found->second;
        }
    }
    return 0.0;
}

Json QuickBooksConnector::_current(const std::string& remote_id) {
    Json stored =
        object_of(_call("GET", "/timeactivity/" + path_segment(remote_id)), "TimeActivity");
    if (text_of(stored, "Id").empty()) {
        throw ConnectorError(base::NOT_FOUND, GONE);
    }
    if (at(stored, "BillableStatus") == "HasBeenBilled") {
        throw ConnectorError(base::LOCKED, INVOICED);
    }
    return stored;
}

std::string QuickBooksConnector::make_entry(const PushEntry& entry) {
    const Json body = _body(entry);
    return values::new_record_id(object_of(_call("POST", "/timeactivity", body), "TimeActivity"),
                                 "Id", "QuickBooks", values::IdForm::digits);
}

namespace {

// The value of a reference ({"value": id}) of a record, or null for none.
Json ref_of(const Json& record, std::string_view key) {
    const std::string value = text_of(at(record, key), "value");
    return value.empty() ? Json(nullptr) : Json(value);
}

}  // namespace

Json QuickBooksConnector::create_marker(const PushEntry& entry) {
    const Json body = activity(entry);
    return {{"date", body["TxnDate"]},
            {"EmployeeRef", ref_of(body, "EmployeeRef")},
            {"CustomerRef", ref_of(body, "CustomerRef")},
            {"ItemRef", ref_of(body, "ItemRef")},
            {"Hours", body["Hours"]},
            {"Minutes", body["Minutes"]},
            {"Description", body["Description"]}};
}

base::Found QuickBooksConnector::find_created(const Json& marker,
                                              const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days = base::marked_days(
        marker, "Quillbrook can't tell which QuickBooks time activity to look for.");
    const base::Listing found =
        listing("select * from TimeActivity where TxnDate >= " + _ql_quote(days.first.isoformat()) +
                    " and TxnDate <= " + _ql_quote(days.last.isoformat()),
                "TimeActivity");
    // The hours and minutes as sent, or as kept.
    const auto length = [](const Json& object) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> hours = whole(at(object, "Hours"));
        const std::optional<std::int64_t> minutes = whole(at(object, "Minutes"));
        return hours && minutes ? std::optional<std::int64_t>(*hours * 60 + *minutes)
                                : std::nullopt;
    };
    const auto ref_text = [](const Json& ref) { return text_of(ref); };
    const base::Sighting sought{.user = ref_text(at(marker, "EmployeeRef")),
                                .project = ref_text(at(marker, "CustomerRef")),
                                .task = ref_text(at(marker, "ItemRef")),
                                .day = days.day.isoformat(),
                                .length = length(marker),
                                .note = note_as_sent(text_of(marker, "Description"))};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        seen.push_back({.id = values::record_id_at(row, "Id", values::IdForm::digits).value_or(""),
                        .user = ref_text(ref_of(row, "EmployeeRef")),
                        .project = ref_text(ref_of(row, "CustomerRef")),
                        .task = ref_text(ref_of(row, "ItemRef")),
                        .day = text_of(row, "TxnDate").substr(0, 10),
                        .length = length(row),
                        .note = note_as_sent(text_of(row, "Description"))});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> QuickBooksConnector::update_entry(const std::string& remote_id,
                                                             const PushEntry& entry) {
    const Json stored = _current(remote_id);
    Json update = values::laid_over(stored, _body(entry));
    update["Id"] = stored["Id"];
    update["SyncToken"] =
        foundation::truthy(at(stored, "SyncToken")) ? stored["SyncToken"] : Json("0");
    if (foundation::truthy(at(stored, "BillableStatus"))) {
        update["BillableStatus"] = stored["BillableStatus"];
        if (stored.contains("HourlyRate")) {
            update["HourlyRate"] = stored["HourlyRate"];
        } else {
            update.erase("HourlyRate");
        }
    }
    if (entry.activity_id.empty() && entry.task_id.empty()) {
        update.erase("ItemRef");
    }
    if (entry.project_id.empty()) {
        update.erase("CustomerRef");  // the entry left its customer: so does the activity
    }
    for (const char* key : {"MetaData", "domain", "sparse", "StartTime", "EndTime"}) {
        update.erase(key);
    }
    _call("POST", "/timeactivity", update);
    return std::nullopt;
}

// ---- Read-back and deletion -----------------------------------------------------------------

std::map<std::string, std::optional<RemoteEntry>> QuickBooksConnector::read_entries(
    const std::vector<std::string>& remote_ids) {
    const base::ReadingBack reading(*this);
    std::map<std::string, std::optional<RemoteEntry>> found;
    std::vector<std::string> ids;
    bool unasked = false;
    for (const std::string& id : remote_ids) {
        if (all_digits(id)) {
            ids.push_back(id);
        } else {
            unasked = true;
        }
    }
    if (unasked) {
        cut_short(
            "Some sent entries have an id QuickBooks doesn't use, so the read-back is "
            "partial.");
    }
    for (const std::vector<std::string>& batch : values::batches(ids, READ_CHUNK)) {
        std::vector<std::string> quoted;
        for (const std::string& id : batch) {
            quoted.push_back(_ql_quote(id));
        }
        const std::string statement =
            "select * from TimeActivity where Id in (" + foundation::text::join(quoted, ", ") + ")";
        for (const Json& row : _query(statement, "TimeActivity")) {
            const std::optional<std::string> read =
                values::record_id_at(row, "Id", values::IdForm::digits);
            if (!read) {
                // A row that names no time activity may be any of those asked for.
                cut_short(
                    "QuickBooks sent a time activity without an id Quillbrook can read, so "
                    "the read-back is partial.");
                continue;
            }
            const std::string& id = *read;
            std::optional<foundation::Date> date;
            try {
                date = foundation::Date::fromisoformat(
                    foundation::text::cut(text_of(row, "TxnDate"), 10));
            } catch (const std::exception&) {
                // no date: the row does not read
            }
            const std::optional<std::int64_t> minutes = row_minutes(row);
            if (!date || !minutes) {
                // Left out, it would read as removed at QuickBooks: the answer is partial.
                cut_short(
                    "QuickBooks sent a time activity whose date or length doesn't read, so "
                    "the read-back is partial.");
                continue;
            }
            found[id] = RemoteEntry{*date,
                                    *minutes,
                                    text_of(row, "Description"),
                                    text_of(at(row, "CustomerRef"), "value"),
                                    "",
                                    at(row, "BillableStatus") == "HasBeenBilled",
                                    text_of(at(row, "ItemRef"), "value")};
        }
    }
    return found;
}

std::string QuickBooksConnector::note_as_sent(const std::string& note) {
    return base::collapse(plain_text(note));
}

void QuickBooksConnector::delete_entry(const std::string& remote_id) {
    const Json stored = _current(remote_id);
    Json body = Json::object();
    body["Id"] = stored["Id"];
    body["SyncToken"] =
        foundation::truthy(at(stored, "SyncToken")) ? stored["SyncToken"] : Json("0");
    _call("POST", "/timeactivity", body, {{"operation", "delete"}});
}

}  // namespace connectors::quickbooks
