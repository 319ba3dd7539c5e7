// Everhour: the API key, the user behind it, the projects with their clients and open tasks,
// and time kept as one record per user, task and day. Every sent entry adds its seconds and its
// note to that record; its remote id says what it added, so that an update or a delete takes
// out exactly that and leaves the rest of the record (other entries, the user's own changes).
#include "services/everhour/everhour.hpp"

#include <exception>
#include <map>
#include <utility>

#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "foundation/encoding.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::everhour {
namespace {

using base::ConnectorError;
using base::PushEntry;
using base::RemoteProject;
using base::RemoteTask;
using values::at;
using values::text_of;

// A record's seconds: 0 when missing or not a number.
std::int64_t time_of(const Json& record) {
    const Json& time = at(record, "time");
    if (!foundation::truthy(time)) {
        return 0;
    }
    return foundation::int_value(time).value_or(0);
}

std::string comment_of(const Json& record) {
    return foundation::member_text(record, "comment");
}

// A status as text, "open" when there is none, lower-cased.
std::string status_of(const Json& row) {
    const std::string status = text_of(at(row, "status"));
    return foundation::text::lower(status.empty() ? "open" : status);
}

// Whether the parts hold the run at position at.
bool run_at(const std::vector<std::string>& parts, const std::vector<std::string>& run,
            std::size_t at) {
    if (at + run.size() > parts.size()) {
        return false;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (parts[at + i] != run[i]) {
            return false;
        }
    }
    return true;
}

// Where the note's run of parts first stands in the comment's parts, or npos.
std::size_t find_run(const std::vector<std::string>& parts, const std::vector<std::string>& run) {
    if (run.empty()) {
        return std::string::npos;
    }
    for (std::size_t at = 0; at + run.size() <= parts.size(); ++at) {
        if (run_at(parts, run, at)) {
            return at;
        }
    }
    return std::string::npos;
}

std::string without_final_stop(std::string text) {
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

EverhourConnector::EverhourConnector(Json credentials, std::shared_ptr<http::JsonHttp> http)
    : Connector(TRAITS(), std::move(credentials), std::move(http)) {}

const base::Traits& EverhourConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "everhour";
        t.label = "Everhour";
        t.beta =
            "A newer connection, so give your first few entries in Everhour a quick look after "
            "connecting. Everhour's API needs its Team plan.";
        t.blurb =
            "Send confirmed time to Everhour. Its projects come in with their clients, and their "
            "tasks become your phases.";
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_help_url = std::string(WEB) + "/#/account/profile";
        t.token_steps = {
            "Open Everhour and sign in.",
            "Click your name, then My Profile.",
            "Copy the API key at the bottom of the page and paste it below.",
        };
        t.token_help_label = "Open Everhour Profile";
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

// ---- Requests, the user, listings ------------------------------------------------------------

Json EverhourConnector::_call(const std::string& method, const std::string& path,
                              const std::optional<Json>& body,
                              const std::optional<http::Form>& query) {
    const std::string key = pasted("token", "Paste your Everhour API key.");
    std::string url = std::string(API) + path;
    if (query) {
        url = http::with_query(url, *query);
    }
    http::Parts parts;
    parts.headers = http::Headers{{"X-Api-Key", key}, {"X-Accept-Version", "1.2"}};
    parts.body = body;
    return http->request(method, url, parts);
}

std::string EverhourConnector::whoami() {
    Json reply;
    try {
        reply = _call("GET", "/users/me");
    } catch (const ConnectorError& error) {
        if (error.status == 403) {
            throw ConnectorError(base::AUTH, "Everhour didn't accept that API key.", std::nullopt,
                                 403);
        }
        throw;
    }
    const Json& me = values::object_or_empty(reply);
    const std::string id = text_of(at(me, "id"));
    if (!id.empty()) {
        const Json& stored = at(credentials, "user_id");
        if (stored.is_null() || foundation::to_text(stored) != id) {
            credentials["user_id"] = id;
            credentials_changed = true;
        }
    }
    return values::user_label(text_of(at(me, "name")), text_of(at(me, "email")), "Everhour user");
}

std::int64_t EverhourConnector::_user() {
    if (text_of(at(credentials, "user_id")).empty()) {
        whoami();
    }
    const std::string stored = text_of(at(credentials, "user_id"));
    const std::optional<std::int64_t> id = values::strict_int(stored);
    if (!id) {
        // Not the service's refusal: the user's reply named no id we can send with.
        throw std::runtime_error("Everhour didn't name the user behind this API key.");
    }
    return *id;
}

std::vector<Json> EverhourConnector::_paged(const std::string& path, const http::Form& query,
                                            bool until_empty) {
    std::vector<Json> rows;
    for (int page = 1; page <= MAX_PAGES; ++page) {
        http::Form q = query;
        http::set_in_place(q, "page", std::to_string(page));
        http::set_in_place(q, "limit", std::to_string(PAGE));
        const Json reply = _call("GET", path, std::nullopt, q);
        const std::vector<const Json*> objects = values::objects(reply);
        for (const Json* row : objects) {
            rows.push_back(*row);
        }
        if (objects.empty() || (!until_empty && objects.size() < static_cast<std::size_t>(PAGE))) {
            break;
        }
    }
    return rows;
}

std::vector<RemoteProject> EverhourConnector::list_projects() {
    // A project's client: by the project's own client id, else the first client listing it.
    std::map<std::string, std::string> client_names;
    std::map<std::string, std::string> project_clients;
    const Json clients = _call("GET", "/clients");
    for (const Json* client : values::objects(clients)) {
        const std::string name = text_of(at(*client, "name"));
        if (const std::string id = text_of(at(*client, "id")); !id.empty()) {
            client_names[id] = name;
        }
        const Json& projects = at(*client, "projects");
        if (projects.is_array()) {
            for (const Json& project : projects) {
                project_clients.emplace(text_of(project), name);
            }
        }
    }

    std::vector<const Json*> retained;
    const std::vector<Json> rows = _paged("/projects", {}, true);
    for (const Json& row : rows) {
        if (!text_of(at(row, "id")).empty() && status_of(row) != "archived") {
            retained.push_back(&row);
        }
    }

    std::vector<RemoteProject> result;
    for (std::size_t i = 0; i < retained.size(); ++i) {
        const Json& row = *retained[i];
        RemoteProject project{text_of(at(row, "id")), text_of(at(row, "name"))};
        const Json& client = at(row, "client");
        std::string client_name;
        if (client.is_string() || client.is_number_integer()) {
            const auto found = client_names.find(text_of(client));
            if (found != client_names.end()) {
                client_name = found->second;
            }
        }
        if (client_name.empty()) {
            const auto found = project_clients.find(project.id);
            if (found != project_clients.end()) {
                client_name = found->second;
            }
        }
        project.client = client_name;
        if (i != 0 && retained.size() > static_cast<std::size_t>(PACE_AFTER)) {
            http->sleep(PACE_SECONDS);
        }
        const std::string path =
            "/projects/" + foundation::encoding::url_quote(project.id, ":") + "/tasks";
        for (const Json& task : _paged(path, {{"exclude-closed", "true"}})) {
            if (text_of(at(task, "id")).empty() || status_of(task) != "open" ||
                foundation::truthy(at(task, "completed"))) {
                continue;
            }
            project.tasks.push_back(RemoteTask{text_of(at(task, "id")), text_of(at(task, "name"))});
        }
        result.push_back(std::move(project));
    }
    base::sort_by_name(result);
    return result;
}

// ---- Time records ----------------------------------------------------------------------------

std::int64_t _seconds(const PushEntry& entry) {
    const double span = (entry.end - entry.start).total_seconds();
    const double seconds = foundation::round_half_even(span);
    return seconds < 60.0 ? 60 : static_cast<std::int64_t>(seconds);
}

std::string _task_id(const Json& record) {
    const Json& task = at(record, "task");
    return task.is_object() ? text_of(at(task, "id")) : text_of(task);
}

std::string make_id(const Json& record_id, std::int64_t seconds, const foundation::Date& day,
                    const std::string& note) {
    return text_of(record_id) + ":" + std::to_string(seconds) + ":" + day.isoformat() + ":" + note;
}

RecordShare parse_id(const std::string& remote_id) {
    const std::vector<std::string> fields = foundation::text::split(remote_id, ":", 3);
    const ConnectorError refused(
        base::REFUSED,
        "This entry's Everhour record can't be found from Quillbrook. Change it in Everhour.");
    if (fields.size() < 3) {
        throw refused;
    }
    RecordShare share;
    share.record_id = fields[0];
    const std::optional<std::int64_t> seconds = values::strict_int(fields[1]);
    if (!seconds) {
        throw refused;
    }
    share.seconds = *seconds;
    try {
        share.day = foundation::Date::fromisoformat(fields[2]);
    } catch (const std::exception&) {
        throw refused;
    }
    share.note = fields.size() > 3 ? fields[3] : std::string();
    return share;
}

std::vector<std::string> _parts(const std::string& comment) {
    std::vector<std::string> parts;
    for (const std::string& piece : foundation::text::split(comment, "; ")) {
        std::string part = foundation::text::strip(piece);
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

// A note is read in parts as the comment is, so that a note holding "; " is found again
// whole: it is added once and taken out as it went in.
std::string _with_note(const std::string& comment, const std::string& note) {
    std::vector<std::string> parts = _parts(comment);
    const std::vector<std::string> run = _parts(note);
    if (!run.empty() && find_run(parts, run) == std::string::npos) {
        parts.insert(parts.end(), run.begin(), run.end());
    }
    return foundation::text::join(parts, "; ");
}

std::string _without_note(const std::string& comment, const std::string& note) {
    std::vector<std::string> parts = _parts(comment);
    const std::vector<std::string> run = _parts(note);
    if (const std::size_t at = find_run(parts, run); at != std::string::npos) {
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at),
                    parts.begin() + static_cast<std::ptrdiff_t>(at + run.size()));
    }
    return foundation::text::join(parts, "; ");
}

std::vector<Json> EverhourConnector::_records(const foundation::Date& day) {
    const std::string path = "/users/" + std::to_string(_user()) + "/time";
    const Json reply =
        _call("GET", path, std::nullopt,
              http::Form{{"from", day.isoformat()}, {"to", day.isoformat()}, {"limit", "1000"}});
    std::vector<Json> records;
    for (const Json* record : values::objects(reply)) {
        if (!text_of(at(*record, "id")).empty()) {
            records.push_back(*record);
        }
    }
    return records;
}

Json EverhourConnector::_record(const std::string& record_id, const foundation::Date& day) {
    for (const Json& record : _records(day)) {
        if (text_of(at(record, "id")) == record_id) {
            Json copy = record;
            copy["date"] = day.isoformat();
            return copy;
        }
    }
    throw ConnectorError(base::NOT_FOUND, "This entry's Everhour record is gone.");
}

void EverhourConnector::_set(const Json& record, std::int64_t seconds, const std::string& comment) {
    const std::string path = "/time/" + http::path_segment(text_of(at(record, "id")));
    if (seconds <= 0) {
        _call("DELETE", path);
        return;
    }
    Json body = Json::object();
    body["time"] = seconds;
    body["date"] = text_of(at(record, "date"));
    body["task"] = _task_id(record);  // the record's own task: a write never moves it
    body["user"] = _user();
    body["comment"] = comment;
    _call("PUT", path, body);
}

std::string EverhourConnector::create_entry(const PushEntry& entry) {
    if (entry.task_id.empty()) {
        throw ConnectorError(base::REFUSED,
                             "Everhour keeps time on a task: choose a phase (a task in the "
                             "project).");
    }
    const std::int64_t seconds = _seconds(entry);
    const std::string note = foundation::text::strip(entry.notes);
    for (Json record : _records(entry.date)) {
        if (_task_id(record) != entry.task_id) {
            continue;
        }
        record["date"] = entry.date.isoformat();
        _set(record, time_of(record) + seconds, _with_note(comment_of(record), note));
        return make_id(at(record, "id"), seconds, entry.date, note);
    }
    Json body = Json::object();
    body["time"] = seconds;
    body["date"] = entry.date.isoformat();
    body["task"] = entry.task_id;
    body["user"] = _user();
    body["comment"] = note;
    const Json reply = _call("POST", "/time", body);
    const Json& id = at(values::object_or_empty(reply), "id");
    if (text_of(id).empty()) {
        throw ConnectorError(base::REFUSED, "Everhour didn't return an id for the new time.");
    }
    return make_id(id, seconds, entry.date, note);
}

std::optional<std::string> EverhourConnector::update_entry(const std::string& remote_id,
                                                           const PushEntry& entry) {
    const RecordShare share = parse_id(remote_id);
    const Json record = _record(share.record_id, share.day);
    const std::int64_t time = time_of(record);
    const std::string comment = comment_of(record);
    const std::string note = foundation::text::strip(entry.notes);

    if (share.day == entry.date && _task_id(record) == entry.task_id) {
        const std::int64_t seconds = _seconds(entry);
        _set(record, time - share.seconds + seconds,
             _with_note(_without_note(comment, share.note), note));
        return make_id(at(record, "id"), seconds, share.day, note);
    }

    // Moved to another day or task: out of the old record, into the new one.
    const std::int64_t left = time - share.seconds;
    const std::string left_comment = _without_note(comment, share.note);
    _set(record, left, left_comment);
    try {
        return create_entry(entry);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (left <= 0) {
            // The old record is gone with this entry's share: nothing to put back, and the next
            // update finds it gone, so the entry is sent anew.
            throw;
        }
        // Put the share back only while the record still holds what was written above: a
        // record changed or deleted meanwhile at Everhour is left as it is.
        for (Json now : _records(share.day)) {
            if (text_of(at(now, "id")) != share.record_id) {
                continue;
            }
            if (time_of(now) == left && comment_of(now) == left_comment &&
                _task_id(now) == _task_id(record)) {
                now["date"] = share.day.isoformat();
                _set(now, time, comment);
                std::rethrow_exception(failure);
            }
            break;
        }
        std::string kind = base::REFUSED;
        std::string reason;
        std::optional<double> retry_after;
        std::optional<int> status;
        try {
            std::rethrow_exception(failure);
        } catch (const ConnectorError& error) {
            kind = error.kind;
            reason = error.message;
            retry_after = error.retry_after;
            status = error.status;
        } catch (const std::exception& error) {
            reason = error.what();
        }
        const std::string day = share.day.isoformat();
        throw ConnectorError(kind,
                             "This entry couldn't move in Everhour (" + without_final_stop(reason) +
                                 "), and its old record for " + day +
                                 " changed there meanwhile, so Quillbrook left that record as it "
                                 "is. Check " +
                                 day + " in Everhour.",
                             retry_after, status);
    }
}

void EverhourConnector::delete_entry(const std::string& remote_id) {
    const RecordShare share = parse_id(remote_id);
    const Json record = _record(share.record_id, share.day);
    _set(record, time_of(record) - share.seconds, _without_note(comment_of(record), share.note));
}

}  // namespace connectors::everhour
