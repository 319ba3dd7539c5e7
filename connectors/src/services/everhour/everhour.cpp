// Everhour: the API key, the user behind it, the projects with their clients and open tasks,
// and time kept as one record per user, task and day. Every sent entry adds its seconds and its
// note to that record; its remote id says what it added, so that an update or a delete takes
// out exactly that and leaves the rest of the record (other entries, the user's own changes).
#include "services/everhour/everhour.hpp"

#include <exception>
#include <map>
#include <utility>

#include "connectors/base/creates.hpp"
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

// The most seconds a record is read with: longer is no record any user keeps.
constexpr std::int64_t SECONDS_MAX = values::MINUTES_MAX * 60;

// A record's seconds: 0 when missing or empty; nullopt when they are no whole number from 0 to
// SECONDS_MAX (such a record does not read).
std::optional<std::int64_t> seconds_of(const Json& record) {
    const Json& time = at(record, "time");
    if (!foundation::truthy(time)) {
        return 0;
    }
    if (!time.is_number_integer()) {
        return std::nullopt;
    }
    if (time.is_number_unsigned()) {
        return time.get<std::uint64_t>() <= static_cast<std::uint64_t>(SECONDS_MAX)
                   ? std::optional<std::int64_t>(time.get<std::int64_t>())
                   : std::nullopt;
    }
    const std::int64_t seconds = time.get<std::int64_t>();
    return seconds >= 0 && seconds <= SECONDS_MAX ? std::optional<std::int64_t>(seconds)
                                                  : std::nullopt;
}

// A record's seconds, of a record _records has read.
std::int64_t time_of(const Json& record) {
    return seconds_of(record).value_or(0);
}

// A record's id as Everhour writes it: a number above zero or a text.
std::optional<std::string> record_key(const Json& record) {
    const Json& id = at(record, "id");
    std::optional<std::string> key = values::record_id(id, values::IdForm::integer);
    return key ? key : values::record_id(id, values::IdForm::text);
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
    : Connector(TRAITS(), std::move(credentials), std::move(http)),
      api_(*this, {.base = [] { return std::string(API); },
                   .domains = {http::split_url(API).hostname()},
                   .credential =
                       [this] {
                           http::Credential credential = http::auth::key(
                               "X-Api-Key", pasted("token", "Paste your Everhour API key."));
                           credential.headers.emplace_back("X-Accept-Version", "1.2");
                           return credential;
                       }}) {}

const base::Traits& EverhourConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "everhour";
        t.label = "Everhour";
        t.can_find_created = true;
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
    return api_.call(method, path, {.query = query.value_or(http::Form{}), .body = body});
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
    const auto stored = [this] {
        const std::optional<std::int64_t> id =
            values::strict_int(text_of(at(credentials, "user_id")));
        return id && *id > 0 ? id : std::nullopt;
    };
    if (!stored()) {
        whoami();
    }
    const std::optional<std::int64_t> id = stored();
    if (!id) {
        // A reply of another shape than Everhour's, as a listing cut short is: the key is not
        // the fault, so the connection stays signed in and tries again.
        throw ConnectorError(base::NETWORK,
                             "Everhour didn't name the user behind this API key, so Quillbrook "
                             "will try again later.");
    }
    return *id;
}

base::Listing EverhourConnector::_paged(const std::string& path, const http::Form& query,
                                        bool until_empty) {
    const std::string word = path.ends_with("/tasks") ? "tasks" : "projects";
    http::Paging paging = {.rows_word = word,
                           .rows = http::rows::list(),
                           .max_pages = MAX_PAGES,
                           .silent_cap = true,
                           .page_param = "page",
                           .size_param = "limit",
                           .page_size = PAGE};
    if (until_empty) {
        // Only a page without rows ends it.
        paging.last = [](const Json&, int, std::size_t) -> std::optional<bool> { return false; };
    }
    return api_.pages(path, query, paging);
}

std::vector<RemoteProject> EverhourConnector::list_projects() {
    partial_listing.clear();
    // A project's client: by the project's own client id, else the first client listing it.
    std::map<std::string, std::string> client_names;
    std::map<std::string, std::string> project_clients;
    const base::Listing clients =
        api_.pages("/clients", {}, http::unpaged("clients", http::rows::list()));
    for (const Json& client : clients.rows) {
        const std::string name = text_of(at(client, "name"));
        if (const std::string id = text_of(at(client, "id")); !id.empty()) {
            client_names[id] = name;
        }
        const Json& projects = at(client, "projects");
        if (projects.is_array()) {
            for (const Json& project : projects) {
                project_clients.emplace(text_of(project), name);
            }
        }
    }

    // Each project once, however often the listing names it: its tasks are a listing of their
    // own.
    const base::Listing rows = _paged("/projects", {}, true);
    std::string partial = !rows.cut_short.empty() ? rows.cut_short : clients.cut_short;
    std::vector<std::string> ids;
    std::map<std::string, const Json*> first_row;
    for (const Json& row : rows.rows) {
        if (!text_of(at(row, "id")).empty() && status_of(row) != "archived") {
            ids.push_back(text_of(at(row, "id")));
            first_row.emplace(ids.back(), &row);
        }
    }
    std::vector<const Json*> retained;
    for (const std::string& id : http::distinct(ids)) {
        retained.push_back(first_row.at(id));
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
        const base::Listing tasks = _paged(path, {{"exclude-closed", "true"}});
        if (partial.empty()) {
            partial = tasks.cut_short;
        }
        for (const Json& task : tasks.rows) {
            if (text_of(at(task, "id")).empty() || status_of(task) != "open" ||
                foundation::truthy(at(task, "completed"))) {
                continue;
            }
            project.tasks.push_back(RemoteTask{text_of(at(task, "id")), text_of(at(task, "name"))});
        }
        result.push_back(std::move(project));
    }
    partial_listing = std::move(partial);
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
    if (!seconds || *seconds < 0 || *seconds > SECONDS_MAX) {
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
    const base::Listing listed =
        api_.pages(path, {{"from", day.isoformat()}, {"to", day.isoformat()}, {"limit", "1000"}},
                   http::unpaged("time records", http::rows::list()));
    // A day read in part cannot say that a record is not there: a create would add a second
    // record for the task, an update or delete take the entry's record for gone.
    std::string partial = listed.cut_short;
    for (const Json& record : listed.rows) {
        if (partial.empty() && (!record_key(record) || !seconds_of(record))) {
            partial = api_.unreadable("time records");
            base::log_cut_short(api_.base_address() + path, partial);
        }
    }
    if (!partial.empty()) {
        throw ConnectorError(base::NETWORK, partial);
    }
    return listed.rows;
}

Json EverhourConnector::_record(const std::string& record_id, const foundation::Date& day) {
    for (const Json& record : _records(day)) {
        if (record_key(record) == record_id) {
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

std::string EverhourConnector::make_entry(const PushEntry& entry) {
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
    const std::optional<std::string> id = record_key(_call("POST", "/time", body));
    if (!id) {
        throw values::no_id(label());
    }
    return make_id(*id, seconds, entry.date, note);
}

Json EverhourConnector::create_marker(const PushEntry& entry) {
    return {{"date", entry.date.isoformat()},
            {"task", entry.task_id},
            {"seconds", _seconds(entry)},
            {"note", foundation::text::strip(entry.notes)}};
}

base::Found EverhourConnector::find_created(const Json& marker,
                                            const std::unordered_set<std::string>& taken) {
    const foundation::Date day =
        base::marked_day(marker, "Quillbrook can't tell which Everhour record to look in.");
    const std::int64_t seconds = foundation::int_value(at(marker, "seconds")).value_or(0);
    const std::string note = text_of(marker, "note");
    const std::vector<std::string> run = _parts(note);
    const std::string wanted = foundation::text::join(run, "; ");
    // A record holds the time of every entry sent to its task and day: the shares the ledger
    // keeps of it are other entries', and what they leave is the create's, the user's own, or
    // both.
    std::map<std::string, std::vector<RecordShare>> held;
    for (const std::string& id : taken) {
        try {
            RecordShare share = parse_id(id);
            if (share.day == day) {
                held[share.record_id].push_back(std::move(share));
            }
        } catch (const ConnectorError&) {
            // the remote id of no share
        }
    }
    std::vector<base::Sighting> seen;
    for (const Json& record : _records(day)) {
        const std::string key = *record_key(record);
        std::int64_t rest = time_of(record);
        std::string comment = comment_of(record);
        bool note_shared = false;  // the note stands once for the create and another entry
        for (const RecordShare& share : held[key]) {
            rest -= share.seconds;
            comment = _without_note(comment, share.note);
            note_shared = note_shared || (!run.empty() && _parts(share.note) == run);
        }
        const std::vector<std::string> left = _parts(comment);
        const bool in_comment = find_run(_parts(comment_of(record)), run) != std::string::npos;
        const bool shows =
            rest == seconds && (left == run || (note_shared && in_comment && left.empty()));
        const bool may_hold = run.empty() ? rest >= seconds
                                          : find_run(left, run) != std::string::npos ||
                                                (note_shared && in_comment && rest >= seconds);
        base::Sighting share{.id = make_id(key, seconds, day, note), .task = _task_id(record)};
        if (shows || may_hold) {
            share.length = seconds;
            share.note = wanted;
            share.unsure = !shows;
        } else {
            share.length = rest;  // it cannot hold the create's share
            share.note = foundation::text::join(left, "; ");
        }
        seen.push_back(std::move(share));
    }
    // The ledger's shares are taken out of the records above, not the records themselves.
    return base::find_ours({.task = text_of(marker, "task"), .length = seconds, .note = wanted},
                           seen, {});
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
            if (record_key(now) != share.record_id) {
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
