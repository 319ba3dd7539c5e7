// The Synergy connector: organisations and the user's staff record, paged listings of projects
// and stages, and timesheet rows sent in one request per batch.
#include "services/synergy/synergy.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"

namespace connectors::synergy {
namespace {

using base::ConnectorError;
using base::PushEntry;
using foundation::Json;
using values::text_of;

constexpr const char* RELINK = "The linked Synergy project or stage is no longer valid; relink it.";
constexpr const char* NOT_ACCEPTED = "Synergy didn't accept it.";
constexpr const char* NO_STAFF = "Couldn't find your staff record in this Synergy organisation.";
constexpr const char* NOT_YOURS =
    "Couldn't tell which staff record in this Synergy organisation is yours: none has your e-mail "
    "address or name. Ask your Synergy admin to put your e-mail address on your staff record, "
    "then connect again.";

// Text compared the way people write names and addresses: case and spacing do not count.
std::string folded(const std::string& text) {
    return foundation::text::casefold(foundation::text::collapse_whitespace(text));
}

bool same(const std::string& theirs, const std::string& ours) {
    return !ours.empty() && folded(theirs) == folded(ours);
}

// The records of a page: its items (a map's "items", or the reply itself), maps only.
std::vector<const Json*> records_of(const Json& reply) {
    if (reply.is_object()) {
        const Json* items = foundation::find(reply, "items");
        return items == nullptr ? std::vector<const Json*>() : values::objects(*items);
    }
    return values::objects(reply);
}

// The records of a listing's page of Synergy's shape: a map's items, or a reply that is itself
// a list; nullopt for any other reply.
std::optional<std::vector<Json>> page_records(const Json& reply) {
    return reply.is_array() ? http::rows::list()(reply) : http::rows::at({"items"})(reply);
}

}  // namespace

std::int64_t date_as_int(const foundation::Date& day) {
    return static_cast<std::int64_t>(day.year()) * 10000 + day.month() * 100 + day.day();
}

const base::Traits& SynergyConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "synergy";
        t.label = "Synergy";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Synergy a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Synergy projects and stages. Sends in batches a few times a "
            "day, to stay inside Synergy's daily limit.";
        t.credential_fields = {
            {"token", "API key", true,
             "A key lasts one or three years. When it runs out, make a new one and connect again."},
        };
        t.token_help_url = WEB_APP;
        t.token_steps = {
            "Open Synergy and sign in.",
            "Click your name at the top right, choose Edit profile, then the ... menu, then API "
            "key.",
            "Choose 3 years, create the key, and copy it into the box below.",
        };
        t.token_help_label = "Open Synergy";
        t.batch = true;
        t.can_delete = false;
        t.send_every = foundation::Duration::from_hours(4);
        t.min_refresh = foundation::Duration::from_hours(24);
        return t;
    }();
    return traits;
}

SynergyConnector::SynergyConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential =
                       [this] {
                           return http::auth::key("access-token",
                                                  pasted("token", "Paste your Synergy API key."));
                       }}) {}

Json SynergyConnector::_call(const std::string& method, const std::string& path,
                             const std::optional<Json>& body, const http::Form& query) {
    return api_.call(method, path, {.query = query, .body = body});
}

std::string SynergyConnector::_org() const {
    const std::string slug = pasted("organisation", "Choose your Synergy organisation.");
    return "/organisation/" + foundation::encoding::url_quote(slug, "/");
}

base::Listing SynergyConnector::_paged(const std::string& path, const http::Form& query,
                                       const std::string& rows_word) {
    // What lies beyond the cap is not read; the list says it is partial, so that nothing it
    // lacks is taken for gone at the service.
    return api_.pages(path, query,
                      {.rows_word = rows_word,
                       .rows = page_records,
                       .max_pages = MAX_PAGES,
                       .page_param = "criteria.page",
                       .size_param = "criteria.pageSize",
                       .page_size = static_cast<int>(PAGE),
                       .last = [](const Json& reply, int, std::size_t) -> std::optional<bool> {
                           const Json* more =
                               reply.is_object() ? foundation::find(reply, "hasNext") : nullptr;
                           if (more == nullptr || more->is_null()) {
                               return std::nullopt;  // a short page is the last
                           }
                           return *more == false;
                       }});
}

std::vector<base::Account> SynergyConnector::choose_account() {
    const Json organisations = _call("GET", "/Profile/GetOrganisations");
    std::vector<base::Account> accounts;
    for (const Json* organisation : values::objects(organisations)) {
        const std::string slug = text_of(*organisation, "slug");
        if (slug.empty()) {
            continue;
        }
        const std::string name = text_of(*organisation, "name");
        accounts.emplace_back(slug, name.empty() ? slug : name);
    }
    return accounts;
}

void SynergyConnector::use_account(const std::string& account_id) {
    credentials["organisation"] = account_id;
}

std::string SynergyConnector::whoami() {
    Json profile = _call("GET", "/Profile/Index");
    if (!profile.is_object()) {
        profile = Json::object();
    }
    std::string name = values::joined_texts(profile, {"firstName", "lastName"});
    if (name.empty()) {
        name = text_of(profile, "username");
    }
    const std::string email = text_of(profile, "email");
    if (!values::present(credentials, "staff_id")) {
        const std::int64_t staff =
            _staff_id(email, text_of(profile, "username"),
                      values::joined_texts(profile, {"firstName", "lastName"}));
        credentials["staff_id"] = staff;
        credentials_changed = true;
    }
    return values::user_label(name, email, "Synergy user");
}

std::int64_t SynergyConnector::_staff_id(const std::string& email, const std::string& username,
                                         const std::string& name) {
    // The service's search is not trusted to have filtered: a record counts only when it is
    // the signed-in user's own, or time would go in as another person.
    std::vector<Json> seen;
    auto id_of = [](const Json& record) { return values::whole_number(text_of(record, "id")); };
    const std::pair<const char*, const std::string*> searches[] = {
        {"criteria.email", &email}, {"criteria.userName", &username}};
    for (const auto& [key, value] : searches) {
        if (value->empty()) {
            continue;
        }
        const Json reply = _call("GET", _org() + "/Staff/Index", std::nullopt, {{key, *value}});
        for (const Json* record : records_of(reply)) {
            if (!values::present(*record, "id")) {
                continue;
            }
            if (same(text_of(*record, "email"), email)) {
                return id_of(*record);
            }
            seen.push_back(*record);
        }
    }
    for (const Json& record : seen) {
        if (same(text_of(record, "userName"), username) ||
            same(text_of(record, "username"), username)) {
            return id_of(record);
        }
    }
    // A name may be shared: only one record of it is taken as the user's.
    std::optional<std::int64_t> named;
    for (const Json& record : seen) {
        if (same(values::joined_texts(record, {"firstName", "lastName"}), name) ||
            same(text_of(record, "name"), name)) {
            const std::int64_t id = id_of(record);
            if (named && *named != id) {
                throw ConnectorError(base::AUTH, NOT_YOURS);
            }
            named = id;
        }
    }
    if (named) {
        return *named;
    }
    throw ConnectorError(base::AUTH, seen.empty() ? NO_STAFF : NOT_YOURS);
}

Json SynergyConnector::account_info() {
    const std::string organisation = foundation::text::strip(text_of(credentials, "organisation"));
    std::string name;
    try {
        for (const auto& [slug, label] : choose_account()) {
            if (slug == organisation) {
                name = label;
                break;
            }
        }
    } catch (const ConnectorError&) {
        name.clear();
    }
    return {{"name", name}};
}

std::vector<base::RemoteProject> SynergyConnector::list_projects() {
    partial_listing.clear();
    const std::string prefix = _org();
    const base::Listing project_rows =
        _paged(prefix + "/Projects/Index", {{"criteria.activeId", "1"}}, "projects");
    const base::Listing stage_rows = _paged(prefix + "/Stages/Index", {}, "stages");
    const std::vector<Json>& projects = project_rows.rows;
    const std::vector<Json>& stages = stage_rows.rows;
    std::map<std::string, std::vector<base::RemoteTask>> groups;
    for (const Json& stage : stages) {
        base::RemoteTask task{text_of(stage, "id"), values::joined_texts(stage, {"number", "name"}),
                              !values::present(stage, "isLocked")};
        if (task.name.empty()) {
            task.name = task.id;
        }
        groups[text_of(stage, "projectId")].push_back(std::move(task));
    }
    std::vector<base::RemoteProject> result;
    for (const Json& project : projects) {
        base::RemoteProject remote{text_of(project, "id"), text_of(project, "name")};
        remote.code = text_of(project, "numberFormatted");
        if (remote.code.empty()) {
            remote.code = text_of(project, "projectNumber");
        }
        const Json* contact = foundation::find(project, "primaryContact");
        remote.client = contact != nullptr && contact->is_object()
                            ? text_of(*contact, "name")
                            : text_of(project, "primaryContact");
        if (const auto group = groups.find(remote.id); group != groups.end()) {
            for (const base::RemoteTask& task : group->second) {
                if (task.active) {
                    remote.tasks.push_back(task);
                }
            }
        }
        const Json* active = foundation::find(project, "isActive");
        remote.active = !(active != nullptr && *active == false);
        result.push_back(std::move(remote));
    }
    partial_listing =
        !project_rows.cut_short.empty() ? project_rows.cut_short : stage_rows.cut_short;
    return result;
}

Json SynergyConnector::_row(const PushEntry& entry) const {
    const auto project = values::strict_int(entry.project_id);
    const auto stage = values::strict_int(entry.task_id);
    if (!project || !stage) {
        throw ConnectorError(base::REFUSED, RELINK);
    }
    if (!values::present(credentials, "staff_id")) {
        throw ConnectorError(base::AUTH,
                             "Reconnect Synergy so Quillbrook can find your staff record.");
    }
    const Json& stored = credentials.at("staff_id");
    const std::int64_t staff = stored.is_number_integer()
                                   ? stored.get<std::int64_t>()
                                   : values::whole_number(foundation::to_text(stored));
    return {
        {"externalId", entry.entry_id}, {"staff_Id", staff}, {"dateAsInt", date_as_int(entry.date)},
        {"projectId", *project},        {"stageId", *stage}, {"units", values::hours4(entry.hours)},
        {"note", entry.notes}};
}

std::vector<SynergyConnector::Outcome> SynergyConnector::_results(const Json& answer, std::size_t n,
                                                                  bool made) {
    static const Json empty = Json::object();
    std::vector<Outcome> results;
    results.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool answered = answer.is_array() && i < answer.size() && answer[i].is_object();
        const Json& row = answered ? answer[i] : empty;
        if (made && !answered) {
            // A row the reply does not answer, or a reply that is no list: the record may be
            // there all the same.
            results.emplace_back(values::no_id(TRAITS().label));
        } else if (!values::present(row, "success")) {
            const std::string message = text_of(row, "errorMessage");
            results.emplace_back(
                ConnectorError(base::REFUSED, message.empty() ? NOT_ACCEPTED : message));
        } else if (!made) {
            results.emplace_back(std::monostate());
        } else if (const std::optional<std::string> made_id = values::record_id_at(
                       values::object_of(row, "entity"), "id", values::IdForm::integer)) {
            results.emplace_back(*made_id);
        } else {
            results.emplace_back(values::no_id(TRAITS().label));
        }
    }
    return results;
}

std::vector<SynergyConnector::Outcome> SynergyConnector::send_rows(const std::string& method,
                                                                   const std::string& path,
                                                                   const Rows& rows, bool made) {
    Json body = Json::array();
    for (const auto& row : rows) {
        body.push_back(row.second);
    }
    return _results(_call(method, path, body), rows.size(), made);
}

Json SynergyConnector::create_marker(const PushEntry& entry) {
    const Json* staff = foundation::find(credentials, "staff_id");
    return {{"date", date_as_int(entry.date)},
            {"externalId", entry.entry_id},
            {"staff", staff != nullptr && foundation::truthy(*staff)
                          ? values::integer_or_null(foundation::to_text(*staff))
                          : Json()},
            {"project", values::integer_or_null(entry.project_id)},
            {"stage", values::integer_or_null(entry.task_id)}};
}

base::Found SynergyConnector::find_created(const Json& marker,
                                           const std::unordered_set<std::string>& taken) {
    const std::string staff = text_of(marker, "staff");
    if (staff.empty()) {
        return base::Found::absent();  // no row was built: nothing was sent
    }
    // The marker's date as dateAsInt writes it (yyyymmdd); a day either side is listed.
    const std::optional<std::int64_t> digits = values::strict_int(text_of(marker, "date"));
    std::optional<foundation::Date> day;
    try {
        if (digits) {
            day = foundation::Date(static_cast<int>(*digits / 10000),
                                   static_cast<int>(*digits / 100 % 100),
                                   static_cast<int>(*digits % 100));
        }
    } catch (const std::exception&) {
        day.reset();
    }
    if (!day) {
        throw ConnectorError(base::REFUSED,
                             "Quillbrook can't tell which Synergy timesheet entry to look for.");
    }
    const base::Listing found = _paged(
        _org() + "/Transactions/Index",
        {{"criteria.staffId", staff},
         {"criteria.fromDateAsInt", std::to_string(date_as_int(*day - foundation::Duration(1)))},
         {"criteria.toDateAsInt", std::to_string(date_as_int(*day + foundation::Duration(1)))}},
        "timesheet entries");
    // The entry's own id is the mark a row carries.
    const base::Sighting sought{.mark = base::marked(marker, "externalId")};
    std::vector<base::Sighting> seen;
    for (const Json& record : base::searched_rows(found)) {
        seen.push_back(
            {.id = values::record_id_at(record, "id", values::IdForm::integer).value_or(""),
             .mark = text_of(values::at(record, "externalId"))});
    }
    return base::find_ours(sought, seen, taken);
}

std::vector<base::Created> SynergyConnector::make_entries(const std::vector<PushEntry>& entries) {
    std::vector<base::Created> results(entries.size(), ConnectorError(base::REFUSED, NOT_ACCEPTED));
    Rows pending;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        try {
            pending.emplace_back(i, _row(entries[i]));
        } catch (const ConnectorError& error) {
            results[i] = error;
        }
    }
    if (pending.empty()) {
        return results;
    }
    const std::vector<Outcome> outcomes =
        send_rows("POST", _org() + "/Transactions/CreateTimesheetEntry", pending, true);
    for (std::size_t k = 0; k < pending.size(); ++k) {
        if (const auto* id = std::get_if<std::string>(&outcomes[k])) {
            results[pending[k].first] = *id;
        } else {
            results[pending[k].first] = std::get<ConnectorError>(outcomes[k]);
        }
    }
    return results;
}

std::vector<std::optional<ConnectorError>> SynergyConnector::update_entries(
    const std::vector<std::pair<std::string, PushEntry>>& items) {
    std::vector<std::optional<ConnectorError>> results(items.size());
    Rows pending;
    for (std::size_t i = 0; i < items.size(); ++i) {
        try {
            Json row = _row(items[i].second);
            row["transaction_Id"] = values::whole_number(items[i].first);
            pending.emplace_back(i, std::move(row));
        } catch (const ConnectorError& error) {
            results[i] = error;
        } catch (const foundation::ValueError& error) {
            results[i] = ConnectorError(base::REFUSED, error.what());
        }
    }
    if (pending.empty()) {
        return results;
    }
    const std::vector<Outcome> outcomes =
        send_rows("PUT", _org() + "/Transactions/UpdateTimesheetEntry", pending, false);
    for (std::size_t k = 0; k < pending.size(); ++k) {
        if (const auto* error = std::get_if<ConnectorError>(&outcomes[k])) {
            results[pending[k].first] = *error;
        }
    }
    return results;
}

std::string SynergyConnector::make_entry(const PushEntry& entry) {
    base::Created result = make_entries({entry}).front();
    if (auto* error = std::get_if<ConnectorError>(&result)) {
        throw *error;
    }
    return std::get<std::string>(result);
}

std::optional<std::string> SynergyConnector::update_entry(const std::string& remote_id,
                                                          const PushEntry& entry) {
    const std::optional<ConnectorError> result = update_entries({{remote_id, entry}}).front();
    if (result) {
        throw *result;
    }
    return std::nullopt;
}

}  // namespace connectors::synergy
