// Productive: JSON:API over HTTPS in the organisation the user pasted. Projects come with their
// services marked for tracking (the user's phases); each sent entry is one time entry on its
// service and the user's person.
#include "services/productive/productive.hpp"

#include <algorithm>
#include <utility>

#include "connectors/base/creates.hpp"
#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/text.hpp"

namespace connectors::productive {
namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteProject;
using base::RemoteTask;
using values::at;
using values::text_of;

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const Json& included(const Included& index, const std::string& type, const std::string& id) {
    static const Json none;
    const auto found = index.find({type, id});
    return found == index.end() ? none : found->second;
}

const Json& attributes(const Json& resource) {
    return values::object_or_empty(at(resource, "attributes"));
}

std::string time_entry_path(const std::string& remote_id) {
    return "/time_entries/" + http::path_segment(remote_id);
}

}  // namespace

std::string organisation_id(const std::string& pasted) {
    const std::string text = foundation::text::strip(pasted);
    const std::string marker = std::string(DOMAIN) + "/";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        std::size_t end = start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (end > start) {
            return text.substr(start, end - start);
        }
    }
    if (all_digits(text)) {
        return text;
    }
    throw ConnectorError(base::AUTH, std::string("Paste your Productive address, or the number at "
                                                 "its start (") +
                                         WEB_HOST + "/12345-...).");
}

ProductiveConnector::ProductiveConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {DOMAIN},
                   .credential =
                       [this] {
                           const std::string token =
                               pasted("token", "Paste your Productive API token.");
                           return http::Credential{
                               {{"X-Auth-Token", token},
                                {"X-Organization-Id",
                                 organisation_id(text_of(at(this->credentials, "organisation")))},
                                {"Accept", JSONAPI},
                                {"Content-Type", JSONAPI}}};
                       },
                   .foreign_address =
                       [](const std::string&) {
                           return std::string(
                               "Productive named a next page outside its own site, so "
                               "Quillbrook stopped reading the list.");
                       }}) {}

const base::Traits& ProductiveConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "productive";
        t.label = "Productive";
        t.can_find_created = true;
        t.beta =
            "A newer connection, so give your first few entries in Productive a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Productive. Its projects come in with their services as your "
            "phases.";
        t.credential_fields = {
            {"organisation", "Your Productive address", false,
             std::string("Copy it from your browser's address bar, like ") + WEB_HOST +
                 "/12345-yourfirm."},
            {"token", "API token", true, "A Read/Write token, so time can be added."},
        };
        t.token_steps = {
            "Open Productive and copy the address from your browser's address bar into the first "
            "box.",
            "Go to Settings, then API integrations, and click Generate new token. Choose "
            "Read/Write.",
            "Copy the token into the second box.",
        };
        return t;
    }();
    return traits;
}

Json ProductiveConnector::_call(const std::string& method, const std::string& path_or_url,
                                const std::optional<Json>& body,
                                const std::optional<http::Form>& query) {
    return api_.call(method, path_or_url, {.query = query.value_or(http::Form{}), .body = body});
}

std::pair<base::Listing, Included> ProductiveConnector::_all(const std::string& path,
                                                             const http::Form& query,
                                                             bool silent_cap) {
    Included index;
    http::Form first = query;
    http::set_in_place(first, "page[size]", std::to_string(PAGE));
    const std::string word = path.substr(path.rfind('/') + 1);
    base::Listing listing = api_.pages(
        path, first,
        {.rows_word = word == "time_entries" ? "time entries" : word,
         .rows =
             [&index](const Json& reply) {
                 for (const Json* resource : values::objects(at(reply, "included"))) {
                     index[{text_of(at(*resource, "type")), text_of(at(*resource, "id"))}] =
                         *resource;
                 }
                 return http::rows::at({"data"})(reply);
             },
         .max_pages = MAX_PAGES,
         .silent_cap = silent_cap,
         .next =
             [](const Json& reply) {
                 const Json& next = at(values::object_or_empty(at(reply, "links")), "next");
                 return next.is_string() ? next.get<std::string>() : std::string();
             }});
    return {std::move(listing), std::move(index)};
}

std::string ProductiveConnector::_rel(const Json& row, const std::string& name) {
    const Json& data = at(at(at(row, "relationships"), name), "data");
    return data.is_object() ? text_of(at(data, "id")) : std::string();
}

std::string ProductiveConnector::whoami() {
    const auto [memberships, index] = _all("/organization_memberships", {{"include", "person"}});
    const Json* person = nullptr;
    for (const Json& row : memberships.rows) {
        const std::string id = _rel(row, "person");
        if (!id.empty()) {
            const Json& found = included(index, "people", id);
            person = found.is_null() ? nullptr : &found;
            break;  // only the first membership that names a person counts
        }
    }
    const std::string person_id = person == nullptr ? std::string() : text_of(at(*person, "id"));
    if (person_id.empty()) {
        throw ConnectorError(base::AUTH,
                             "Couldn't find your person in this Productive organisation.");
    }
    const Json& stored = at(credentials, "person_id");
    if (stored.is_null() || foundation::to_text(stored) != person_id) {
        credentials["person_id"] = person_id;
        credentials_changed = true;
    }
    const Json& attrs = attributes(*person);
    return values::user_label(values::joined_texts(attrs, {"first_name", "last_name"}),
                              text_of(at(attrs, "email")), "Productive user");
}

std::vector<RemoteProject> ProductiveConnector::list_projects() {
    partial_listing.clear();
    const auto [project_rows, companies] =
        _all("/projects", {{"filter[status]", "1"}, {"include", "company"}});
    std::vector<RemoteProject> projects;
    std::map<std::string, std::size_t> by_id;
    for (const Json& row : project_rows.rows) {
        const std::string id = text_of(at(row, "id"));
        if (id.empty()) {
            continue;
        }
        const Json& attrs = attributes(row);
        RemoteProject project{
            id, text_of(at(attrs, "name")), text_of(at(attrs, "project_number")),
            text_of(
                at(attributes(included(companies, "companies", _rel(row, "company"))), "name"))};
        const auto [place, added] = by_id.emplace(id, projects.size());
        if (added) {
            projects.push_back(std::move(project));
        } else {
            projects[place->second] = std::move(project);  // the later row, in the first's place
        }
    }

    struct Service {
        std::string id;
        std::string name;
        std::string deal;
    };
    const auto [service_rows, deals] =
        _all("/services", {{"filter[for_tracking]", "true"}, {"include", "deal"}});
    std::vector<std::pair<std::string, std::vector<Service>>> groups;
    std::map<std::string, std::size_t> group_of;
    for (const Json& row : service_rows.rows) {
        const std::string id = text_of(at(row, "id"));
        if (id.empty()) {
            continue;
        }
        const Json& deal = included(deals, "deals", _rel(row, "deal"));
        const std::string project_id = _rel(deal, "project");
        const auto [place, added] = group_of.emplace(project_id, groups.size());
        if (added) {
            groups.emplace_back(project_id, std::vector<Service>{});
        }
        groups[place->second].second.push_back(
            {id, text_of(at(attributes(row), "name")), text_of(at(attributes(deal), "name"))});
    }
    for (const auto& [project_id, services] : groups) {
        const auto project = by_id.find(project_id);
        if (project_id.empty() || project == by_id.end()) {
            continue;
        }
        for (const Service& service : services) {
            const auto repeats =
                std::count_if(services.begin(), services.end(),
                              [&](const Service& s) { return s.name == service.name; });
            const std::string label = repeats > 1 && !service.deal.empty()
                                          ? service.deal + ": " + service.name
                                          : service.name;
            projects[project->second].tasks.push_back(RemoteTask{service.id, label});
        }
    }
    partial_listing =
        !project_rows.cut_short.empty() ? project_rows.cut_short : service_rows.cut_short;
    base::sort_by_name(projects);
    return projects;
}

Json ProductiveConnector::_body(const PushEntry& entry,
                                const std::optional<std::string>& remote_id) const {
    if (entry.task_id.empty()) {
        throw ConnectorError(base::REFUSED, "Productive keeps time on a service: choose a phase.");
    }
    const std::string person = text_of(at(credentials, "person_id"));
    if (person.empty()) {
        throw ConnectorError(base::AUTH,
                             "Reconnect Productive so Quillbrook can find your person.");
    }
    Json data = Json::object();
    data["type"] = "time_entries";
    Json attrs = Json::object();
    attrs["date"] = entry.date.isoformat();
    attrs["time"] = std::max<std::int64_t>(1, values::minutes_of(entry.hours));
    attrs["note"] = entry.notes;
    attrs["started_at"] = values::local_timestamp(entry.start);
    data["attributes"] = std::move(attrs);
    Json relationships = Json::object();
    relationships["person"] = {{"data", {{"type", "people"}, {"id", person}}}};
    relationships["service"] = {{"data", {{"type", "services"}, {"id", entry.task_id}}}};
    data["relationships"] = std::move(relationships);
    if (remote_id && !remote_id->empty()) {
        data["id"] = *remote_id;
    }
    Json document = Json::object();
    document["data"] = std::move(data);
    return document;
}

namespace {

// A time entry's id as Productive writes it: a text of digits (a number is none).
std::optional<std::string> entry_id(const Json& resource) {
    return values::record_id_at(resource, "id", values::IdForm::digits);
}

}  // namespace

std::string ProductiveConnector::make_entry(const PushEntry& entry) {
    const Json body = _body(entry);
    const Json reply = _call("POST", "/time_entries", body);
    if (const std::optional<std::string> id = entry_id(at(reply, "data"))) {
        return *id;
    }
    throw values::no_id(label());
}

Json ProductiveConnector::create_marker(const PushEntry& entry) {
    return {{"date", entry.date.isoformat()},
            {"service", entry.task_id},
            {"person", text_of(at(credentials, "person_id"))},
            {"time", std::max<std::int64_t>(1, values::minutes_of(entry.hours))},
            {"note", entry.notes}};
}

base::Found ProductiveConnector::find_created(const Json& marker,
                                              const std::unordered_set<std::string>& taken) {
    const base::MarkedDays days =
        base::marked_days(marker, "Quillbrook can't tell which Productive entry to look for.");
    // A day either side, so that the service's reading of "after" and "before" cannot leave it
    // out; the date itself is compared below.
    const auto [found, index] = _all("/time_entries",
                                     {{"filter[person_id]", text_of(marker, "person")},
                                      {"filter[service_id]", text_of(marker, "service")},
                                      {"filter[after]", days.first.isoformat()},
                                      {"filter[before]", days.last.isoformat()}},
                                     false);
    const base::Sighting sought{.user = base::marked(marker, "person"),
                                .task = base::marked(marker, "service"),
                                .day = days.day.isoformat(),
                                .length = base::whole_length(at(marker, "time")),
                                .note = base::marked(marker, "note")};
    std::vector<base::Sighting> seen;
    for (const Json& row : base::searched_rows(found)) {
        const Json& attrs = attributes(row);
        seen.push_back({.id = entry_id(row).value_or(""),
                        .user = _rel(row, "person"),
                        .task = _rel(row, "service"),
                        .day = text_of(at(attrs, "date")),
                        .length = base::whole_length(at(attrs, "time")),
                        .note = text_of(at(attrs, "note"))});
    }
    return base::find_ours(sought, seen, taken);
}

std::optional<std::string> ProductiveConnector::update_entry(const std::string& remote_id,
                                                             const PushEntry& entry) {
    _call("PATCH", time_entry_path(remote_id), _body(entry, remote_id));
    return std::nullopt;
}

void ProductiveConnector::delete_entry(const std::string& remote_id) {
    _call("DELETE", time_entry_path(remote_id));
}

}  // namespace connectors::productive
