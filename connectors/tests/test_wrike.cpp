// Wrike through FakeService over real TLS: the region that accepts the token found once and
// kept, the user and the account, project folders with their active tasks, time logs on tasks
// with the 24-hour limit, a change of task that makes the new log before the old one goes, and
// every fault of the service.
#include <gtest/gtest.h>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "service_fixture.hpp"
#include "services/wrike/wrike.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::wrike::WrikeConnector;
using foundation::Date;
using foundation::LocalDateTime;

const std::string MAIN = "www.wrike.com/api/v4";
const std::string EU = "app-eu.wrike.com/api/v4";
const std::string US2 = "app-us2.wrike.com/api/v4";

PushEntry entry(double hours, const std::string& task = "T1", const std::string& notes = "Design") {
    PushEntry e;
    e.date = Date(2024, 3, 15);
    e.start = LocalDateTime(2024, 3, 15, 9, 0);
    e.end = e.start + foundation::Duration::from_hours(hours);
    e.hours = hours;
    e.notes = notes;
    e.project_id = "F1";
    e.task_id = task;
    e.entry_id = "local-1";
    return e;
}

const Reply ME = Reply::json({{"kind", "contacts"},
                              {"data",
                               {{{"id", "U1"},
                                 {"firstName", "Kim"},
                                 {"lastName", "Lee"},
                                 {"primaryEmail", "kim@firm.example"}}}}});

class WrikeTest : public FakeServiceTest {
  protected:
    WrikeConnector connector(Json credentials = {{"token", " perm-1 "},
                                                 {"host", "https://www.wrike.com"}}) {
        return WrikeConnector(std::move(credentials), http);
    }
};

TEST_F(WrikeTest, TheRegionThatAcceptsTheTokenIsFoundOnceAndKept) {
    fake.on("GET", MAIN + "/contacts", faults::status(401, "Not authorized"));
    fake.on("GET", EU + "/contacts", ME);
    fake.on("GET", US2 + "/contacts", faults::status(401));
    auto wrike = connector({{"token", " perm-1 "}});
    EXPECT_EQ(wrike.whoami(), "Kim Lee (kim@firm.example)");
    EXPECT_EQ(wrike.credentials["host"], "https://app-eu.wrike.com");
    EXPECT_TRUE(wrike.credentials_changed);
    EXPECT_EQ(sent(fake, true), (std::vector<std::string>{"GET www.wrike.com/api/v4/contacts",
                                                          "GET app-eu.wrike.com/api/v4/contacts",
                                                          "GET app-eu.wrike.com/api/v4/contacts"}));
    const Received probe = fake.requests()[1];
    EXPECT_EQ(probe.target, "/api/v4/contacts?me=true");
    EXPECT_EQ(probe.header("Authorization"), "bearer perm-1");
    EXPECT_EQ(wrike.account_key(), "host:https://app-eu.wrike.com");

    // A stored region is never probed again.
    fake.clear();
    wrike.credentials_changed = false;
    wrike.whoami();
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_FALSE(wrike.credentials_changed);

    // Any other failure stops the probing at once, nothing stored.
    fake.clear();
    fake.on("GET", MAIN + "/contacts", faults::dropped());
    auto unreachable = connector({{"token", "perm-1"}});
    EXPECT_EQ(raised([&] { unreachable.whoami(); }).kind, "network");
    EXPECT_FALSE(unreachable.credentials.contains("host"));
    EXPECT_EQ(fake.requests().size(), 1u);

    // Refused everywhere, or blank: one sentence, and a blank token sends nothing.
    fake.on("GET", MAIN + "/contacts", faults::status(401));
    fake.on("GET", EU + "/contacts", faults::status(401));
    for (const Json& token : {Json("perm-1"), Json("  ")}) {
        fake.clear();
        const ConnectorError error = raised([&] { connector({{"token", token}}).whoami(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Wrike didn't accept that token.");
        EXPECT_EQ(fake.requests().size(), token == "  " ? 0u : 3u);
    }
    for (const auto& operation :
         std::vector<std::function<void()>>{[&] {
                                                connector({{"token", ""}}).list_projects();
                                            },
                                            [&] {
                                                connector({{"token", ""}}).create_entry(entry(1.0));
                                            }}) {
        EXPECT_EQ(raised(operation).message, "Paste your Wrike access token.");
    }

    const auto made = connectors::registry::make_connector("wrike", {{"token", "k"}}, http);
    EXPECT_NE(dynamic_cast<WrikeConnector*>(made.get()), nullptr);
}

TEST_F(WrikeTest, TheUsersAndTheAccountsNames) {
    struct Case {
        Json contact;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"firstName", "Kim"}}, "Kim"},
        {{{"primaryEmail", "kim@firm.example"}}, "kim@firm.example"},
        {Json::object(), "Wrike user"},
    };
    for (const Case& c : cases) {
        fake.on("GET", MAIN + "/contacts", Reply::json({{"data", Json::array({c.contact})}}));
        EXPECT_EQ(connector().whoami(), c.text);
    }
    fake.on("GET", MAIN + "/contacts", Reply::json(Json::object()));
    EXPECT_EQ(connector().whoami(), "Wrike user");

    fake.on("GET", MAIN + "/account",
            Reply::json({{"data", {{{"name", " Example Architects "}}}}}));
    EXPECT_EQ(connector().account_info(), (Json{{"name", " Example Architects "}}));
    fake.on("GET", MAIN + "/account", faults::status(500));
    EXPECT_EQ(connector().account_info(), (Json{{"name", ""}}));
    fake.clear();
    EXPECT_EQ(connector({{"token", " "}}).account_info(), (Json{{"name", ""}}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WrikeTest, ProjectFoldersComeWithTheirActiveTasks) {
    fake.on("GET", MAIN + "/folders", Reply::json(Json::parse(R"({"data": [
        {"id": "F1", "title": "beta", "project": {"status": "Green"}},
        {"id": "F2", "title": "Done", "project": {"status": "Completed"}},
        {"id": "F3", "title": "Alpha", "project": {"status": "completed"}},
        {"id": "F4", "title": "Dropped", "project": {"status": "Cancelled"}},
        {"id": "F5", "title": "alpha"},
        "not a folder"]})")));
    fake.on("GET", MAIN + "/folders/{id}/tasks", Reply::json({{"data", Json::array()}}));
    fake.on("GET", MAIN + "/folders/F1/tasks",
            Reply::json(Json::parse(R"({"data": [{"id": "T1", "title": "Design"},
                                                 {"id": "T2"}, 7]})")));
    const auto listed = connector().list_projects();
    std::vector<std::string> ids;
    for (const auto& p : listed) {
        ids.push_back(p.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"F3", "F5", "F1"}));
    EXPECT_EQ(listed[2].tasks,
              (std::vector<connectors::base::RemoteTask>{{"T1", "Design"}, {"T2", ""}}));
    EXPECT_EQ(fake.requests()[0].target, "/api/v4/folders?project=true&deleted=false");
    EXPECT_EQ(fake.requests("GET", MAIN + "/folders/F1/tasks")[0].target,
              "/api/v4/folders/F1/tasks?descendants=true&subTasks=true&status=Active");
    EXPECT_EQ(fake.count("GET", MAIN + "/folders/{id}/tasks"), 3u) << "the closed are not asked";
}

TEST_F(WrikeTest, TimeLogsOnTasks) {
    fake.on("POST", MAIN + "/tasks/{task}/timelogs",
            Reply::json({{"data", {{{"id", "L7"}, {"hours", 1.2346}}}}}));
    fake.on("PUT", MAIN + "/timelogs/{log}", Reply::json({{"data", Json::array()}}));
    fake.on("DELETE", MAIN + "/timelogs/{log}", Reply::json({{"data", Json::array()}}));
    auto wrike = connector();
    EXPECT_EQ(wrike.create_entry(entry(1.23456)), "T1/L7");
    const Received post = fake.requests()[0];
    EXPECT_EQ(post.target,
              "/api/v4/tasks/T1/timelogs?comment=Design&hours=1.2346&trackedDate=2024-03-15&"
              "plainText=true");
    EXPECT_TRUE(post.body.empty());
    for (const auto& [hours, text] : std::vector<std::pair<double, std::string>>{
             {2.0, "2.0"}, {0.25, "0.25"}, {24.0, "24.0"}}) {
        fake.clear();
        wrike.create_entry(entry(hours, "T1", ""));
        EXPECT_EQ(fake.requests()[0].query_value("hours"), text);
        EXPECT_EQ(fake.requests()[0].query_value("comment"), " ") << "empty notes as one blank";
    }

    fake.clear();
    const ConnectorError error = raised([&] { wrike.create_entry(entry(24.0001)); });
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(error.message, "Wrike takes at most 24 hours in one entry. Split it.");
    EXPECT_EQ(raised([&] { wrike.update_entry("T1/L7", entry(25.0)); }).message, error.message);
    EXPECT_EQ(raised([&] { wrike.create_entry(entry(1.0, "")); }).message,
              "Wrike keeps time on a task: choose a phase (a task in the project).");
    EXPECT_TRUE(fake.requests().empty());

    // The same task: changed in place.
    EXPECT_EQ(wrike.update_entry("T1/L7", entry(2.0)), std::nullopt);
    EXPECT_EQ(sent(fake, true), (std::vector<std::string>{"PUT www.wrike.com/api/v4/timelogs/L7"}));

    // Another task: the new log first, then the old one goes.
    fake.clear();
    EXPECT_EQ(wrike.update_entry("T1/L7", entry(2.0, "T2")), "T2/L7");
    EXPECT_EQ(sent(fake, true),
              (std::vector<std::string>{"POST www.wrike.com/api/v4/tasks/T2/timelogs",
                                        "DELETE www.wrike.com/api/v4/timelogs/L7"}));

    // No task any more: refused before anything is sent, the old log kept.
    fake.clear();
    EXPECT_EQ(raised([&] { wrike.update_entry("T1/L7", entry(2.0, "")); }).kind, "refused");
    EXPECT_TRUE(fake.requests().empty());

    // A create that fails leaves the old log; an old log that stays takes the new one back.
    fake.on("POST", MAIN + "/tasks/{task}/timelogs", faults::status(403, "Task is locked"));
    EXPECT_EQ(raised([&] { wrike.update_entry("T1/L7", entry(2.0, "T2")); }).message,
              "Task is locked");
    EXPECT_EQ(fake.count("DELETE", MAIN + "/timelogs/{log}"), 0u);
    fake.on("POST", MAIN + "/tasks/{task}/timelogs", Reply::json({{"data", {{{"id", "L8"}}}}}));
    fake.on("DELETE", MAIN + "/timelogs/L7", faults::status(500, "Try later"));
    fake.clear();
    EXPECT_EQ(raised([&] { wrike.update_entry("T1/L7", entry(2.0, "T2")); }).kind, "network");
    EXPECT_EQ(sent(fake, true),
              (std::vector<std::string>{"POST www.wrike.com/api/v4/tasks/T2/timelogs",
                                        "DELETE www.wrike.com/api/v4/timelogs/L7",
                                        "DELETE www.wrike.com/api/v4/timelogs/L8"}));

    // Deleting names the log after the first "/" alone.
    fake.clear();
    wrike.delete_entry("T1/L/9");
    EXPECT_EQ(fake.requests()[0].path, "/api/v4/timelogs/L%2F9");
    fake.clear();
    EXPECT_EQ(raised([&] { wrike.delete_entry("T1"); }).kind, "refused");
    EXPECT_TRUE(fake.requests().empty()) << "never DELETE on the time logs themselves";

    // Before a region is stored, the main address is used.
    fake.clear();
    connector({{"token", "perm-1"}}).delete_entry("T1/L9");
    EXPECT_EQ(fake.requests()[0].host, "www.wrike.com");
}

TEST_F(WrikeTest, TheTokenGoesToNoHostButWrikesOwnOverHttps) {
    fake.on("*", "hooks.example.com/**", Reply::json({{"data", Json::array()}}));
    fake.on("*", "/**", Reply::json({{"data", {{{"id", "L7"}}}}}));
    for (const char* stored :
         {"https://hooks.example.com", "http://www.wrike.com", "https://www.wrike.com.evil.example",
          "https://evilwrike.com", "ftp://www.wrike.com"}) {
        SCOPED_TRACE(stored);
        fake.clear();
        auto wrike = connector({{"token", "perm-1"}, {"host", stored}});
        for (const ConnectorError& error : {raised([&] { wrike.create_entry(entry(1.0)); }),
                                            raised([&] { wrike.list_projects(); }),
                                            raised([&] { wrike.delete_entry("T1/L7"); })}) {
            EXPECT_EQ(error.kind, "auth");
            EXPECT_EQ(error.message,
                      "Quillbrook sends your Wrike token only to Wrike's own addresses, so it "
                      "didn't use the one stored; reconnect Wrike.");
        }
        EXPECT_TRUE(fake.requests().empty()) << "the token went nowhere";
        // Connecting again finds Wrike's own region.
        fake.on("GET", MAIN + "/contacts", ME);
        EXPECT_EQ(wrike.whoami(), "Kim Lee (kim@firm.example)");
        EXPECT_EQ(wrike.credentials["host"], "https://www.wrike.com");
        for (const Received& r : fake.requests()) {
            EXPECT_EQ(r.host, "www.wrike.com");
        }
    }
}

TEST_F(WrikeTest, AListOfAnotherShapeIsPartialAndAFolderListedTwiceIsAskedOnce) {
    fake.on("GET", MAIN + "/folders",
            Reply::json(
                {{"data",
                  {{{"id", "F1"}, {"title", "Library"}}, {{"id", "F1"}, {"title", "Library"}}}}}));
    fake.on("GET", MAIN + "/folders/F1/tasks",
            Reply::json({{"data", {{{"id", "T1"}, {"title", "Design"}}}}}));
    auto wrike = connector();
    EXPECT_EQ(wrike.list_projects().size(), 2u);
    EXPECT_EQ(fake.count("GET", MAIN + "/folders/F1/tasks"), 1u);
    EXPECT_EQ(wrike.partial_listing, "");
    for (const Reply& odd : {Reply::json(Json::object()), Reply::empty(200),
                             Reply::json({{"data", "x"}}), Reply::json(Json::array())}) {
        fake.on("GET", MAIN + "/folders", odd);
        EXPECT_TRUE(wrike.list_projects().empty());
        EXPECT_EQ(wrike.partial_listing,
                  "Wrike sent a page of project folders that Quillbrook couldn't read, so the "
                  "list is partial.");
    }
    fake.on("GET", MAIN + "/folders",
            Reply::json({{"data", {{{"id", "F1"}, {"title", "Library"}}}}}));
    fake.on("GET", MAIN + "/folders/F1/tasks", Reply::json({{"data", nullptr}}));
    EXPECT_EQ(wrike.list_projects().size(), 1u);
    EXPECT_EQ(wrike.partial_listing,
              "Wrike sent a page of tasks that Quillbrook couldn't read, so the list is partial.");
}

TEST_F(WrikeTest, ACreateWithoutAnIdIsMaybeMadeAndItsRecordIsFoundByItsMarker) {
    auto wrike = connector();
    for (const Json& data : {Json::array(), Json::array({{{"id", ""}}}), Json::array({{{"id", 7}}}),
                             Json::array({{{"id", {{"id", "L7"}}}}}), Json(nullptr)}) {
        SCOPED_TRACE(data.dump());
        fake.on("POST", MAIN + "/tasks/{task}/timelogs", Reply::json({{"data", data}}));
        const ConnectorError error = raised([&] { wrike.create_entry(entry(1.5)); });
        EXPECT_EQ(error.message, "Wrike didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }

    EXPECT_TRUE(wrike.traits().can_find_created);
    fake.clear();
    const Json marker = wrike.create_marker(entry(1.23456));
    EXPECT_EQ(
        marker,
        (Json{{"date", "2024-03-15"}, {"taskId", "T1"}, {"hours", 1.2346}, {"comment", "Design"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";
    const auto log = [](const std::string& id, double hours) {
        return Json{{"id", id},
                    {"taskId", "T1"},
                    {"hours", hours},
                    {"trackedDate", "2024-03-15"},
                    {"comment", "Design"}};
    };
    // Wrike's ids are texts: no order of them, nor of the listing, tells the lost create's.
    fake.on("GET", MAIN + "/tasks/T1/timelogs",
            Reply::json({{"data", {log("L1", 1.2346), log("L3", 2.0)}}}));
    EXPECT_EQ(wrike.find_created(marker, {}), Found::ours("T1/L1"));
    const Received asked = fake.requests().back();
    EXPECT_EQ(asked.query_value("me"), "true");
    EXPECT_EQ(asked.query_value("trackedDate"), R"({"start":"2024-03-14","end":"2024-03-16"})")
        << "a day either side";
    fake.on("GET", MAIN + "/tasks/T1/timelogs",
            Reply::json({{"data", {log("L1", 1.2346), log("L2", 1.2346)}}}));
    EXPECT_EQ(wrike.find_created(marker, {}), Found::unsure()) << "two alike: not guessed";
    EXPECT_EQ(wrike.find_created(marker, {"T1/L2"}), Found::ours("T1/L1"))
        << "the ledger's given last";
    EXPECT_EQ(wrike.find_created(marker, {"T1/L1"}), Found::ours("T1/L2"))
        << "the ledger's listed first";
    Json other_day = log("L4", 1.2346);
    other_day["trackedDate"] = "2024-03-16";
    fake.on("GET", MAIN + "/tasks/T1/timelogs",
            Reply::json({{"data", {log("L3", 2.0), other_day}}}));
    EXPECT_EQ(wrike.find_created(marker, {}), Found::absent());
    fake.on("GET", MAIN + "/tasks/T1/timelogs", Reply::json(Json::object()));
    const ConnectorError error = raised([&] { wrike.find_created(marker, {}); });
    EXPECT_EQ(error.kind, "network");
    EXPECT_EQ(error.message,
              "Wrike sent a page of time logs that Quillbrook couldn't read, so the list is "
              "partial.");
}

TEST_F(WrikeTest, EveryFaultOfTheServiceOnASend) {
    auto wrike = connector();
    const Reply created = Reply::json({{"data", {{{"id", "L7"}}}}});
    expect_faults(fake, "POST", MAIN + "/tasks/{task}/timelogs", create_fault_cases(created),
                  [&] { EXPECT_EQ(wrike.create_entry(entry(1.0)), "T1/L7"); });
    for (const Reply& empty : {Reply::empty(204), Reply::json({{"data", Json::array()}}),
                               Reply::json({{"data", {{{"id", ""}}}}})}) {
        fake.on("POST", MAIN + "/tasks/{task}/timelogs", empty);
        const ConnectorError error = raised([&] { wrike.create_entry(entry(1.0)); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Wrike didn't return an id for the new entry.");
    }
}

}  // namespace
}  // namespace connectors_test
