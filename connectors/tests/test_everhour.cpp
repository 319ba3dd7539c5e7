// Everhour through FakeService over real TLS: the key and the user, projects with their clients
// and open tasks page by page, entries kept in one record per task and day (the fake keeps the
// records as Everhour does), updates and deletes that take out exactly what an entry added, a
// failed move that puts the old record back only while it holds what was written, and every
// fault of the service.
#include <gtest/gtest.h>

#include <mutex>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "service_fixture.hpp"
#include "services/everhour/everhour.hpp"
#include "services/everhour/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::everhour::EverhourConnector;
namespace everhour = connectors::everhour;
using foundation::Date;
using foundation::LocalDateTime;

const Date DAY(2024, 3, 15);
const Date NEXT_DAY(2024, 3, 18);

// An entry of the given seconds from 09:00 on the day.
PushEntry entry(double seconds, const std::string& notes, const std::string& task = "ev:101",
                const Date& day = DAY) {
    PushEntry e;
    e.date = day;
    e.start = LocalDateTime::combine(day, foundation::Time(9, 0));
    e.end = e.start + foundation::Duration::from_seconds(seconds);
    e.hours = seconds / 3600.0;
    e.notes = notes;
    e.project_id = "ev:1";
    e.task_id = task;
    e.entry_id = "local-1";
    return e;
}

// The user's time records as Everhour keeps them, answering the record requests.
class Records {
  public:
    explicit Records(FakeService& fake) {
        fake.on("GET", "api.everhour.com/users/{user}/time", [this](const Received& r) {
            std::lock_guard lock(mutex_);
            Json day = Json::array();
            for (const Json& record : records_) {
                if (record["date"] == r.query_value("from")) {
                    day.push_back(record);
                }
            }
            return Reply::json(day);
        });
        fake.on("POST", "api.everhour.com/time", [this](const Received& r) {
            std::lock_guard lock(mutex_);
            const Json body = r.json();
            Json record = {
                {"id", next_id_++},     {"time", body["time"]},
                {"date", body["date"]}, {"task", {{"id", body["task"]}, {"name", "A task"}}},
                {"user", body["user"]}, {"comment", body["comment"]}};
            records_.push_back(record);
            return Reply::json(record, 201);
        });
        fake.on("PUT", "api.everhour.com/time/{id}", [this](const Received& r) {
            std::lock_guard lock(mutex_);
            Json* record = find(*r.param("id"));
            if (record == nullptr) {
                return faults::status(404, "Time record not found");
            }
            const Json body = r.json();
            (*record)["time"] = body["time"];
            (*record)["comment"] = body["comment"];
            return Reply::json(*record);
        });
        fake.on("DELETE", "api.everhour.com/time/{id}", [this](const Received& r) {
            std::lock_guard lock(mutex_);
            for (auto it = records_.begin(); it != records_.end(); ++it) {
                if (std::to_string((*it)["id"].get<long long>()) == *r.param("id")) {
                    records_.erase(it);
                    return Reply::empty();
                }
            }
            return faults::status(404, "Time record not found");
        });
    }

    // A record the user made at Everhour; its task as the bare id, as older replies have it.
    long long add(const Date& day, const std::string& task, long long seconds,
                  const std::string& comment) {
        std::lock_guard lock(mutex_);
        records_.push_back({{"id", next_id_},
                            {"time", seconds},
                            {"date", day.isoformat()},
                            {"task", task},
                            {"user", 77},
                            {"comment", comment}});
        return next_id_++;
    }
    // The record of that id as it stands, or null.
    Json get(long long id) {
        std::lock_guard lock(mutex_);
        Json* record = find(std::to_string(id));
        return record == nullptr ? Json() : *record;
    }
    void change(long long id, const std::function<void(Json&)>& how) {
        std::lock_guard lock(mutex_);
        Json* record = find(std::to_string(id));
        if (record != nullptr) {
            how(*record);
        }
    }
    void remove(long long id) {
        std::lock_guard lock(mutex_);
        std::erase_if(records_, [&](const Json& r) { return r["id"] == id; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

  private:
    Json* find(const std::string& id) {
        for (Json& record : records_) {
            if (std::to_string(record["id"].get<long long>()) == id) {
                return &record;
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Json> records_;
    long long next_id_ = 5001;
};

class EverhourTest : public FakeServiceTest {
  protected:
    EverhourConnector connector(Json credentials = {{"token", " key-1 "}, {"user_id", "77"}}) {
        return EverhourConnector(std::move(credentials), http);
    }
    long long record_id(const std::string& remote_id) {
        return std::stoll(everhour::parse_id(remote_id).record_id);
    }
};

TEST_F(EverhourTest, ConnectingNamesTheUserAndKeepsItsId) {
    struct Case {
        Json me;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"id", 77}, {"name", "Kim Lee"}, {"email", "kim@firm.example"}},
         "Kim Lee (kim@firm.example)"},
        {{{"id", 77}, {"name", "Kim Lee"}}, "Kim Lee"},
        {{{"id", 77}, {"email", "kim@firm.example"}}, "kim@firm.example"},
        {{{"id", 77}}, "Everhour user"},
    };
    for (const Case& c : cases) {
        fake.on("GET", "api.everhour.com/users/me", Reply::json(c.me));
        EXPECT_EQ(connector().whoami(), c.text);
    }
    const std::vector<Received> sent = fake.requests();
    EXPECT_EQ(sent[0].url(), "https://api.everhour.com/users/me");
    EXPECT_EQ(sent[0].header("X-Api-Key"), "key-1") << "the key stripped";
    EXPECT_EQ(sent[0].header("X-Accept-Version"), "1.2");

    // The id is stored once, as text, and again only when the key belongs to someone else.
    auto same = connector();
    same.whoami();
    EXPECT_FALSE(same.credentials_changed);
    fake.on("GET", "api.everhour.com/users/me", Reply::json({{"id", 78}}));
    auto other = connector();
    other.whoami();
    EXPECT_TRUE(other.credentials_changed);
    EXPECT_EQ(other.credentials["user_id"], "78");

    // The registry makes this connector with the credentials and the client given.
    const auto made = connectors::registry::make_connector("everhour", {{"token", "k"}}, http);
    EXPECT_NE(dynamic_cast<EverhourConnector*>(made.get()), nullptr);
    EXPECT_EQ(made->http, http);
    EXPECT_TRUE(connectors::registry::AVAILABLE().find("everhour")->available());
    EXPECT_EQ(made->traits().token_help_url, "https://app.everhour.com/#/account/profile");
}

TEST_F(EverhourTest, AKeyThatIsRefusedOrMissing) {
    fake.on("GET", "api.everhour.com/users/me", faults::status(403, "Forbidden"));
    ConnectorError error = raised([&] { connector().whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Everhour didn't accept that API key.");
    EXPECT_EQ(error.status, 403);
    // And so for an entry whose user has to be found first.
    error = raised([&] { connector({{"token", "k"}}).create_entry(entry(300, "Design")); });
    EXPECT_EQ(error.message, "Everhour didn't accept that API key.");

    fake.on("GET", "api.everhour.com/users/me", faults::status(401, "Invalid API key"));
    error = raised([&] { connector().whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Invalid API key") << "the client's own error, unchanged";

    fake.clear();
    for (const Json& token : {Json("   "), Json(nullptr), Json("")}) {
        error = raised([&] { connector({{"token", token}}).list_projects(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Paste your Everhour API key.");
        EXPECT_FALSE(error.status.has_value());
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(EverhourTest, ProjectsComeWithTheirClientsAndOpenTasks) {
    fake.on("GET", "api.everhour.com/clients", Reply::json(Json::parse(R"([
                {"id": 1, "name": "City of Example", "projects": ["ev:3"]},
                {"id": 2, "name": "Harbour Trust", "projects": ["ev:3", "ev:4"]},
                "not a client",
                {"name": "Nameless id", "projects": ["ev:5"]}
            ])")));
    const Json projects = Json::parse(R"([
        {"id": "ev:1", "name": "beta", "client": 1},
        {"id": "ev:2", "name": "Old", "status": "ARCHIVED", "client": 1},
        {"id": "ev:3", "name": "Alpha", "status": "completed", "client": 99},
        {"id": "ev:4", "name": "gamma", "client": null},
        {"id": "ev:5", "name": "alpha", "client": {"id": 1}},
        {"id": "", "name": "No id"},
        {"id": "ev/6", "name": "Slash"}
    ])");
    fake.on("GET", "api.everhour.com/projects",
            {Reply::json(projects), Reply::json(Json::array())});
    fake.on("GET", "api.everhour.com/projects/{id}/tasks", Reply::json(Json::array()));
    fake.on("GET", "api.everhour.com/projects/ev:1/tasks", Reply::json(Json::parse(R"([
                {"id": "ev:101", "name": "Design"},
                {"id": "ev:102", "name": "Closed", "status": "Closed"},
                {"id": "ev:103", "name": "Done", "status": "open", "completed": true},
                {"id": "ev:104", "name": "Build", "status": "OPEN", "completed": 0},
                {"name": "No id"}
            ])")));

    const auto listed = connector().list_projects();
    std::vector<std::string> seen;
    for (const auto& p : listed) {
        seen.push_back(p.id + " " + p.name + " / " + p.client);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "ev:3 Alpha / City of Example",  // no client 99: the first listing it
                        "ev:5 alpha / Nameless id",      // a client object names no id
                        "ev:1 beta / City of Example",
                        "ev:4 gamma / Harbour Trust",
                        "ev/6 Slash / ",
                    }));
    ASSERT_EQ(listed[2].tasks.size(), 2u);
    EXPECT_EQ(listed[2].tasks[0], (connectors::base::RemoteTask{"ev:101", "Design"}));
    EXPECT_EQ(listed[2].tasks[1], (connectors::base::RemoteTask{"ev:104", "Build"}));
    for (const auto& p : listed) {
        EXPECT_TRUE(p.active);
        EXPECT_EQ(p.code, "");
    }

    EXPECT_EQ(fake.requests("GET", "/clients")[0].url(), "https://api.everhour.com/clients");
    const auto pages = fake.requests("GET", "/projects");
    ASSERT_EQ(pages.size(), 2u) << "read until a page comes back empty";
    EXPECT_EQ(pages[0].target, "/projects?page=1&limit=250");
    const auto tasks = fake.requests("GET", "/projects/ev:1/tasks");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].target, "/projects/ev:1/tasks?exclude-closed=true&page=1&limit=250");
    EXPECT_EQ(fake.count("GET", "/projects/ev%2F6/tasks"), 1u) << "a slash is encoded, ':' not";
    EXPECT_TRUE(sleeps.empty()) << "five projects are not paced";
    EXPECT_TRUE(fake.unmatched().empty());

    // A failure of the last task listing fails the whole list.
    fake.on("GET", "api.everhour.com/projects",
            {Reply::json(projects), Reply::json(Json::array())});
    fake.on("GET", "api.everhour.com/projects/ev%2F6/tasks", faults::status(500));
    EXPECT_EQ(raised([&] { connector().list_projects(); }).kind, "network");
}

TEST_F(EverhourTest, PagesAreReadUpToTheirLimit) {
    // A page of objects with ids from first on, and one element that is none when asked.
    auto rows = [](int objects, bool with_other = false, int first = 1) {
        Json page = Json::array();
        for (int i = 0; i < objects; ++i) {
            page.push_back({{"id", first + i}});
        }
        if (with_other) {
            page.push_back(7);
        }
        return Reply::json(page);
    };
    const std::string repeated =
        "Everhour sent the same page of projects twice, so the list is partial.";
    struct Case {
        const char* name;
        std::vector<Reply> pages;
        bool until_empty;
        std::size_t requests;
        std::size_t rows;
        std::string cut_short = "";
    };
    const std::vector<Case> cases = {
        {"249", {rows(249)}, false, 1, 249},
        {"250 then 3", {rows(250), rows(3, false, 251)}, false, 2, 253},
        {"249 of 250 objects, the list partial",
         {rows(249, true), rows(3)},
         false,
         1,
         249,
         "Everhour sent a page of projects that Quillbrook couldn't read, so the list is "
         "partial."},
        {"249, until empty", {rows(249), rows(0)}, true, 2, 249},
        // A service that ignores the page asked for answers every page alike: read twice, not
        // twenty times.
        {"always the same full page", {rows(250)}, false, 2, 250, repeated},
        {"always the same, until empty", {rows(1)}, true, 2, 1, repeated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("GET", "api.everhour.com/projects", c.pages);
        const connectors::base::Listing listing =
            connector()._paged("/projects", {}, c.until_empty);
        EXPECT_EQ(listing.rows.size(), c.rows);
        EXPECT_EQ(listing.cut_short, c.cut_short);
        EXPECT_EQ(fake.count("GET", "/projects"), c.requests);
    }
    // Pages that never end stop at the limit without a word.
    for (const int per_page : {250, 1}) {
        SCOPED_TRACE(per_page);
        fake.clear();
        fake.on("GET", "api.everhour.com/projects", [&](const Received& r) {
            return rows(per_page, false, std::stoi(*r.query_value("page")) * 1000);
        });
        const connectors::base::Listing listing =
            connector()._paged("/projects", {}, per_page == 1);
        EXPECT_EQ(listing.rows.size(), 20u * static_cast<std::size_t>(per_page));
        EXPECT_EQ(listing.cut_short, "");
        EXPECT_EQ(fake.count("GET", "/projects"), 20u);
    }
    // The caller's pairs come first; its own page and limit are replaced in place.
    fake.clear();
    fake.on("GET", "api.everhour.com/projects", rows(0));
    connector()._paged("/projects", {{"limit", "9"}, {"q", "a b"}, {"page", "7"}});
    EXPECT_EQ(fake.requests()[0].target, "/projects?limit=250&q=a+b&page=1");
}

TEST_F(EverhourTest, AListingRepeatingAProjectFetchesItsTasksOnce) {
    Json projects = Json::array();
    for (int i = 0; i < 1000; ++i) {
        projects.push_back({{"id", "ev:1"}, {"name", "Depot"}});
    }
    projects.push_back({{"id", "ev:2"}, {"name", "Archive"}});
    fake.on("GET", "api.everhour.com/clients", Reply::json(Json::array()));
    fake.on("GET", "api.everhour.com/projects",
            {Reply::json(projects), Reply::json(Json::array())});
    fake.on("GET", "api.everhour.com/projects/{id}/tasks", Reply::json(Json::array()));
    EXPECT_EQ(connector().list_projects().size(), 2u);
    EXPECT_EQ(fake.count("GET", "/projects/{id}/tasks"), 2u);
    EXPECT_TRUE(sleeps.empty()) << "two projects are not paced";
}

TEST_F(EverhourTest, AListingNotOfEverhoursShapeIsPartialNeverEmpty) {
    auto everhour = connector();
    expect_partial_listings(
        fake, everhour,
        {{"api.everhour.com/projects", Reply::json(Json::object()), 0, "projects"},
         {"api.everhour.com/projects", Reply::empty(200), 0, "projects"},
         {"api.everhour.com/clients", Reply::json({{"id", 1}}), 1, "clients"},
         {"api.everhour.com/projects/{id}/tasks", Reply::json(nullptr), 1, "tasks"}},
        [&] {
            fake.on(
                "GET", "api.everhour.com/projects",
                {Reply::json({{{"id", "ev:1"}, {"name", "Depot"}}}), Reply::json(Json::array())});
            fake.on("GET", "api.everhour.com/projects/{id}/tasks", Reply::json(Json::array()));
            fake.on("GET", "api.everhour.com/clients", Reply::json(Json::array()));
        });
}

TEST_F(EverhourTest, MoreThanFifteenProjectsArePacedBeforeEachTaskListingButTheFirst) {
    for (const int count : {15, 16}) {
        sleeps.clear();
        Json projects = Json::array();
        for (int i = 0; i < count; ++i) {
            projects.push_back({{"id", i + 1}, {"name", "P" + std::to_string(i)}});
        }
        fake.on("GET", "api.everhour.com/clients", Reply::json(Json::array()));
        fake.on("GET", "api.everhour.com/projects",
                {Reply::json(projects), Reply::json(Json::array())});
        fake.on("GET", "api.everhour.com/projects/{id}/tasks", Reply::json(Json::array()));
        EXPECT_EQ(connector().list_projects().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(sleeps, std::vector<double>(count == 16 ? 15 : 0, 0.6)) << count;
    }
}

TEST(EverhourRecordRules, SecondsRemoteIdsAndNotes) {
    for (const auto& [span, seconds] :
         std::vector<std::pair<double, std::int64_t>>{{0.0, 60},
                                                      {-30.0, 60},
                                                      {59.5, 60},
                                                      {60.5, 60},
                                                      {61.5, 62},
                                                      {61.4, 61},
                                                      {3600.0, 3600}}) {
        EXPECT_EQ(everhour::_seconds(entry(span, "")), seconds) << span;
    }

    EXPECT_EQ(everhour::make_id(5001, 300, DAY, "Design: phase 2"),
              "5001:300:2024-03-15:Design: phase 2");
    const everhour::RecordShare share = everhour::parse_id("5001:300:2024-03-15:Design: phase 2");
    EXPECT_EQ(share.record_id, "5001");
    EXPECT_EQ(share.seconds, 300);
    EXPECT_EQ(share.day, DAY);
    EXPECT_EQ(share.note, "Design: phase 2") << "further colons stay in the note";
    EXPECT_EQ(everhour::parse_id("5001:300:2024-03-15").note, "");
    EXPECT_EQ(everhour::parse_id("5001:300:2024-03-15:").note, "");
    for (const char* bad : {"5001", "5001:300", "5001:3x0:2024-03-15:n", "5001:300:15.3.2024:n",
                            "5001:+300:2024-03-15:n"}) {
        try {
            everhour::parse_id(bad);
            ADD_FAILURE() << bad;
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, "refused");
            EXPECT_EQ(error.message,
                      "This entry's Everhour record can't be found from Quillbrook. Change it in "
                      "Everhour.");
        }
    }

    struct NoteCase {
        const char* comment;
        const char* note;
        const char* with;
        const char* without;
    };
    const std::vector<NoteCase> notes = {
        {"", "Design", "Design", ""},
        {"Design", "Design", "Design", ""},
        {"Design; Review", "Review", "Design; Review", "Design"},
        {"Review; Design;  Review ", "Review", "Review; Design; Review", "Design; Review"},
        {"design", "Design", "design; Design", "design"},  // case counts
        {"a;b", "b", "a;b; b", "a;b"},                     // no blank after ";": one part
        {"Site visit", "", "Site visit", "Site visit"},
        // A note that holds "; " goes in once and comes out whole.
        {"Site visit", "Design; Review", "Site visit; Design; Review", "Site visit"},
        {"Site visit; Design; Review", "Design; Review", "Site visit; Design; Review",
         "Site visit"},
        {"Design; x; Review", "Design; Review", "Design; x; Review; Design; Review",
         "Design; x; Review"},
    };
    for (const NoteCase& c : notes) {
        SCOPED_TRACE(std::string(c.comment) + " / " + c.note);
        EXPECT_EQ(everhour::_with_note(c.comment, c.note), c.with);
        EXPECT_EQ(everhour::_without_note(c.comment, c.note), c.without);
    }
}

TEST_F(EverhourTest, EntriesOfOneTaskAndDayShareOneRecord) {
    Records records(fake);
    auto everhour = connector();
    const std::string a = everhour.create_entry(entry(300, "  Design "));
    const long long id = record_id(a);
    EXPECT_EQ(a, std::to_string(id) + ":300:2024-03-15:Design");
    EXPECT_EQ(records.get(id)["comment"], "Design");
    const Received post = fake.requests("POST", "/time")[0];
    EXPECT_EQ(post.body, R"({"time": 300, "date": "2024-03-15", "task": "ev:101", "user": 77, )"
                         R"("comment": "Design"})");
    EXPECT_EQ(fake.requests("GET", "/users/77/time")[0].target,
              "/users/77/time?from=2024-03-15&to=2024-03-15&limit=1000");

    const std::string b = everhour.create_entry(entry(600, "Review"));
    EXPECT_EQ(b, std::to_string(id) + ":600:2024-03-15:Review");
    EXPECT_EQ(records.get(id)["time"], 900);
    EXPECT_EQ(records.get(id)["comment"], "Design; Review");
    const std::string c = everhour.create_entry(entry(120, "Design"));
    EXPECT_EQ(records.get(id)["time"], 1020);
    EXPECT_EQ(records.get(id)["comment"], "Design; Review") << "an equal note shares its part";
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(fake.count("POST", "/time"), 1u);

    everhour.delete_entry(a);
    EXPECT_EQ(records.get(id)["time"], 720);
    EXPECT_EQ(records.get(id)["comment"], "Review") << "the shared part goes with either";
    everhour.delete_entry(c);
    everhour.delete_entry(b);
    EXPECT_TRUE(records.get(id).is_null()) << "nothing left: removed";
    EXPECT_EQ(fake.count("DELETE", "/time/{id}"), 1u);
    EXPECT_EQ(sent(fake).back(), "DELETE /time/" + std::to_string(id));

    // The user id is asked for once, and only when none is stored.
    fake.on("GET", "api.everhour.com/users/me", Reply::json({{"id", 77}, {"name", "Kim"}}));
    fake.clear();
    auto fresh = connector({{"token", "k"}});
    fresh.create_entry(entry(60, ""));
    fresh.create_entry(entry(60, ""));
    EXPECT_EQ(fake.count("GET", "/users/me"), 1u);
    EXPECT_TRUE(fresh.credentials_changed);
    EXPECT_EQ(sent(fake)[0], "GET /users/me");
}

TEST_F(EverhourTest, UpdatesTakeOutExactlyWhatTheEntryAdded) {
    Records records(fake);
    auto everhour = connector();
    const long long mine = records.add(DAY, "ev:101", 1800, "Site visit");
    const std::string first = everhour.create_entry(entry(300, "Design"));
    ASSERT_EQ(record_id(first), mine) << "added to the record the day has for the task";

    // Nothing changed: read and written, the note moved to the end.
    records.change(mine, [](Json& r) { r["comment"] = "Design; Site visit"; });
    std::optional<std::string> id = everhour.update_entry(first, entry(300, "Design"));
    EXPECT_EQ(id, first);
    EXPECT_EQ(records.get(mine)["time"], 2100);
    EXPECT_EQ(records.get(mine)["comment"], "Site visit; Design");

    // Another note and time: exactly one part replaced.
    id = everhour.update_entry(*id, entry(900, "Review"));
    EXPECT_EQ(*id, std::to_string(mine) + ":900:2024-03-15:Review");
    EXPECT_EQ(records.get(mine)["time"], 2700);
    EXPECT_EQ(records.get(mine)["comment"], "Site visit; Review");

    // A note that holds "; " is written once however often the entry is sent again.
    id = everhour.update_entry(*id, entry(900, "Design; Review"));
    for (int pass = 0; pass < 3; ++pass) {
        id = everhour.update_entry(*id, entry(900, "Design; Review"));
    }
    EXPECT_EQ(records.get(mine)["comment"], "Site visit; Design; Review");
    everhour.delete_entry(*id);
    EXPECT_EQ(records.get(mine)["comment"], "Site visit");
    EXPECT_EQ(records.get(mine)["time"], 1800);

    // Moved to another day: out of the old record (removed with nothing left), into the new.
    const std::string alone = everhour.create_entry(entry(600, "Drawings", "ev:102"));
    const long long old_record = record_id(alone);
    fake.clear();
    id = everhour.update_entry(alone, entry(600, "Drawings", "ev:102", NEXT_DAY));
    EXPECT_TRUE(records.get(old_record).is_null());
    const Json moved = records.get(record_id(*id));
    EXPECT_EQ(moved["date"], "2024-03-18");
    EXPECT_EQ(moved["time"], 600);
    EXPECT_EQ(sent(fake), (std::vector<std::string>{"GET /users/77/time",
                                                    "DELETE /time/" + std::to_string(old_record),
                                                    "GET /users/77/time", "POST /time"}));

    // A record gone at Everhour: not_found, nothing written.
    records.remove(record_id(*id));
    fake.clear();
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { everhour.update_entry(*id, entry(600, "Drawings", "ev:102", NEXT_DAY)); },
             [&] { everhour.delete_entry(*id); }}) {
        const ConnectorError error = raised(operation);
        EXPECT_EQ(error.kind, "not_found");
        EXPECT_EQ(error.message, "This entry's Everhour record is gone.");
    }
    EXPECT_EQ(fake.count("GET", "/users/77/time"), 2u);
    EXPECT_EQ(fake.requests().size(), 2u);

    // A remote id that is not ours fails before anything is sent.
    fake.clear();
    EXPECT_EQ(raised([&] { everhour.delete_entry("5001:300"); }).kind, "refused");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(EverhourTest, AFailedMovePutsTheOldRecordBackOnlyWhileItHoldsWhatWasWritten) {
    Records records(fake);
    auto everhour = connector();
    const long long shared = records.add(DAY, "ev:101", 1800, "Site visit");
    const std::string remote = everhour.create_entry(entry(300, "Design"));

    // Refused before the new day is touched: the old record gets its share back.
    ConnectorError error = raised([&] { everhour.update_entry(remote, entry(300, "Design", "")); });
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(error.message,
              "Everhour keeps time on a task: choose a phase (a task in the project).");
    EXPECT_EQ(records.get(shared)["time"], 2100);
    EXPECT_EQ(records.get(shared)["comment"], "Site visit; Design");

    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // at Everhour, while the new record is being made
        std::size_t puts;                 // to the old record, the first write included
    };
    const std::vector<Case> cases = {
        {"unchanged", [] {}, 2},
        {"its time changed", [&] { records.change(shared, [](Json& r) { r["time"] = 60; }); }, 1},
        {"its comment changed",
         [&] { records.change(shared, [](Json& r) { r["comment"] = "Edited"; }); }, 1},
        {"deleted", [&] { records.remove(shared); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.change(shared, [](Json& r) {
            r["time"] = 2100;
            r["comment"] = "Site visit; Design";
        });
        fake.clear();
        fake.on("POST", "api.everhour.com/time", [&](const Received&) {
            c.meanwhile();
            return faults::status(500, "Server error");
        });
        error = raised([&] { everhour.update_entry(remote, entry(300, "Design", "ev:109")); });
        EXPECT_EQ(error.kind, "network");
        EXPECT_EQ(error.status, 500);
        EXPECT_EQ(fake.count("PUT", "/time/" + std::to_string(shared)), c.puts);
        EXPECT_EQ(fake.count("POST", "/time"), 1u);
        if (c.puts == 2) {
            EXPECT_EQ(error.message, "Server error");
            EXPECT_EQ(records.get(shared)["time"], 2100);
            EXPECT_EQ(records.get(shared)["comment"], "Site visit; Design");
        } else {
            EXPECT_EQ(error.message,
                      "This entry couldn't move in Everhour (Server error), and its old record "
                      "for 2024-03-15 changed there meanwhile, so Quillbrook left that record as "
                      "it is. Check 2024-03-15 in Everhour.");
        }
    }
    EXPECT_TRUE(records.get(shared).is_null()) << "a deleted record is not put back";

    // An entry alone in its record: the first write removed it, so nothing is written back
    // and the next update finds it gone.
    fake.on("POST", "api.everhour.com/time", faults::status(422, "Task is closed"));
    const long long alone = records.add(DAY, "ev:105", 300, "Alone");
    const std::string alone_id = std::to_string(alone) + ":300:2024-03-15:Alone";
    fake.clear();
    error = raised([&] { everhour.update_entry(alone_id, entry(300, "Alone", "ev:109")); });
    EXPECT_EQ(error.message, "Task is closed");
    EXPECT_EQ(sent(fake), (std::vector<std::string>{"GET /users/77/time",
                                                    "DELETE /time/" + std::to_string(alone),
                                                    "GET /users/77/time", "POST /time"}));
}

TEST_F(EverhourTest, EveryFaultOfTheServiceOnASend) {
    fake.on("GET", "api.everhour.com/users/{user}/time", Reply::json(Json::array()));
    const Reply created = Reply::json({{"id", 5001}}, 201);
    auto everhour = connector();
    expect_faults(fake, "POST", "api.everhour.com/time", create_fault_cases(created), [&] {
        EXPECT_EQ(everhour.create_entry(entry(300, "Design")), "5001:300:2024-03-15:Design");
    });

    // A record's id is a number above zero or a text: anything else is none, and the record
    // may be there all the same.
    for (const Reply& empty :
         {Reply::json(Json::object()), Reply::empty(204), Reply::json({{"id", 0}}),
          Reply::json(Json::array({1})), Reply::json({{"id", -1}}), Reply::json({{"id", 50.5}}),
          Reply::json({{"id", {{"id", 5001}}}}), Reply::json({{"id", ""}})}) {
        SCOPED_TRACE(empty.body);
        fake.on("POST", "api.everhour.com/time", empty);
        const ConnectorError error = raised([&] { everhour.create_entry(entry(300, "x")); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Everhour didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
    fake.clear();
    EXPECT_EQ(raised([&] { everhour.create_entry(entry(300, "x", "")); }).message,
              "Everhour keeps time on a task: choose a phase (a task in the project).");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(EverhourTest, ADayReadInPartSaysNothingOfWhatItHolds) {
    Records records(fake);
    auto everhour = connector();
    const std::string remote = everhour.create_entry(entry(300, "Design"));
    const std::string unread =
        "Everhour sent a page of time records that Quillbrook couldn't read, so the list is "
        "partial.";
    // Neither "no record for the task" (a create would make a second one) nor "the entry's
    // record is gone" (an update would send it anew, a delete count it done).
    for (const char* day :
         {R"({"items": []})", "null", R"([7])", R"([{"id": null, "task": "ev:101"}])",
          R"([{"id": 5001, "time": 9223372036854775807, "task": "ev:101"}])",
          R"([{"id": 5001, "time": -5, "task": "ev:101"}])",
          R"([{"id": 5001, "time": 1e300, "task": "ev:101"}])",
          R"([{"id": {"id": 5001}, "task": "ev:101"}])"}) {
        SCOPED_TRACE(day);
        fake.on("GET", "api.everhour.com/users/{user}/time",
                Reply::text(200, day, "application/json"));
        fake.clear();
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { everhour.create_entry(entry(300, "Review")); },
                 [&] { everhour.update_entry(remote, entry(600, "Design")); },
                 [&] { everhour.delete_entry(remote); },
                 [&] {
                     everhour.find_created(everhour.create_marker(entry(300, "Design")), {});
                 }}) {
            const ConnectorError error = raised(operation);
            EXPECT_EQ(error.kind, "network");
            EXPECT_EQ(error.message, unread);
        }
        EXPECT_EQ(fake.count("GET", "/users/77/time"), 4u);
        EXPECT_EQ(fake.requests().size(), 4u) << "nothing written";
    }

    // A remote id whose seconds no record holds is none of ours.
    for (const char* bad : {"5001:-300:2024-03-15:x", "5001:9223372036854775807:2024-03-15:x"}) {
        EXPECT_EQ(raised([&] { everhour.delete_entry(bad); }).kind, "refused") << bad;
    }
}

// A user reply of another shape than Everhour's says nothing about the key: the send waits
// and tries again, as after a listing cut short, and the connection stays signed in.
TEST_F(EverhourTest, AUserReplyWithoutAnIdIsTriedAgainLater) {
    fake.on("GET", "api.everhour.com/users/{user}/time", Reply::json(Json::array()));
    for (const Json& me :
         {Json{{"name", "Kim"}}, Json{{"id", "kim"}}, Json{{"id", -7}}, Json::array()}) {
        SCOPED_TRACE(me.dump());
        fake.on("GET", "api.everhour.com/users/me", Reply::json(me));
        fake.clear();
        auto everhour = connector({{"token", "k"}});
        const ConnectorError error = raised([&] { everhour.create_entry(entry(300, "Design")); });
        EXPECT_EQ(error.kind, "network");
        EXPECT_EQ(error.message,
                  "Everhour didn't name the user behind this API key, so Quillbrook will try "
                  "again later.");
        EXPECT_EQ(fake.count("POST", "/time"), 0u);
        EXPECT_EQ(fake.count("GET", "/users/{user}/time"), 0u);
    }
    // A stored id that is none is asked for again, and the answer's id kept.
    fake.on("GET", "api.everhour.com/users/me", Reply::json({{"id", 77}}));
    fake.on("POST", "api.everhour.com/time", Reply::json({{"id", 5001}}));
    auto everhour = connector({{"token", "k"}, {"user_id", "kim"}});
    everhour.create_entry(entry(300, "Design"));
    EXPECT_EQ(everhour.credentials["user_id"], "77");
    EXPECT_EQ(fake.count("POST", "/time"), 1u);
}

TEST_F(EverhourTest, ACreatesShareIsFoundInTheDaysRecordForItsTask) {
    Records records(fake);
    auto everhour = connector();
    EXPECT_TRUE(everhour.traits().can_find_created);
    const Json marker = everhour.create_marker(entry(300, " Design "));
    EXPECT_EQ(
        marker,
        (Json{{"date", "2024-03-15"}, {"task", "ev:101"}, {"seconds", 300}, {"note", "Design"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const std::string day = ":300:2024-03-15:";
    EXPECT_EQ(everhour.find_created(marker, {}), Found::absent()) << "no record for the task";
    const long long other = records.add(DAY, "ev:102", 300, "Design");
    EXPECT_EQ(everhour.find_created(marker, {}), Found::absent()) << "another task's record";
    const long long mine = records.add(DAY, "ev:101", 1800, "Site visit");
    const std::string share = std::to_string(mine) + day + "Design";
    EXPECT_EQ(everhour.find_created(marker, {}), Found::absent()) << "the note is not in it";
    records.change(mine, [](Json& r) { r["comment"] = "Site visit; Design"; });
    EXPECT_EQ(everhour.find_created(marker, {}), Found::unsure())
        << "it may hold the entry beside time of the user's own";
    const std::string site_visit = std::to_string(mine) + ":1500:2024-03-15:Site visit";
    EXPECT_EQ(everhour.find_created(marker, {site_visit}), Found::ours(share))
        << "what the ledger's share leaves is the entry's";
    records.remove(other);

    // Another entry of the ledger with the same note: the note stands once for both, and the
    // seconds tell.
    records.change(mine, [](Json& r) { r["comment"] = "Design"; });
    const std::string twin = std::to_string(mine) + ":1500:2024-03-15:Design";
    EXPECT_EQ(everhour.find_created(marker, {twin}), Found::ours(share));
    records.change(mine, [](Json& r) { r["time"] = 1500; });
    EXPECT_EQ(everhour.find_created(marker, {twin}), Found::absent()) << "the other entry's alone";

    // Without a note: only a record whose time the ledger leaves to the entry alone tells.
    const Json bare = everhour.create_marker(entry(300, ""));
    records.change(mine, [](Json& r) {
        r["time"] = 1800;
        r["comment"] = "Site visit; Design";
    });
    EXPECT_EQ(everhour.find_created(bare, {}), Found::unsure());
    records.change(mine, [](Json& r) {
        r["time"] = 200;
        r["comment"] = "";
    });
    EXPECT_EQ(everhour.find_created(bare, {}), Found::absent()) << "it holds less than the entry";
    records.change(mine, [](Json& r) { r["time"] = 300; });
    EXPECT_EQ(everhour.find_created(bare, {}), Found::ours(std::to_string(mine) + day));

    // Two records of the task, each of which could be the create's: not guessed.
    records.add(DAY, "ev:101", 300, "");
    EXPECT_EQ(everhour.find_created(bare, {}), Found::unsure());
}

}  // namespace
}  // namespace connectors_test
