// Teamwork through FakeService over real TLS: the site from a pasted address, the key in Basic
// authorisation, listings page by page, the user and the account, projects with their
// companies and open tasks, time logs on tasks and on projects, a change of project that makes
// the new log before the old one goes, and every fault of the service.
#include <gtest/gtest.h>

#include <tuple>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/encoding.hpp"
#include "service_fixture.hpp"
#include "services/teamwork/teamwork.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::teamwork::TeamworkConnector;
using base_listing = connectors::base::Listing;
namespace teamwork = connectors::teamwork;
using foundation::Date;
using foundation::LocalDateTime;

const std::string SITE = "yourfirm.teamwork.com";
const std::string V3 = SITE + "/projects/api/v3";

PushEntry entry(double hours, const std::string& task = "77", const std::string& project = "12") {
    PushEntry e;
    e.date = Date(2024, 3, 5);
    e.start = LocalDateTime(2024, 3, 5, 8, 5, 9, 500000);
    e.end = e.start + foundation::Duration::from_hours(hours);
    e.hours = hours;
    e.notes = "Site visit";
    e.project_id = project;
    e.task_id = task;
    e.entry_id = "local-1";
    return e;
}

class TeamworkTest : public FakeServiceTest {
  protected:
    TeamworkConnector connector(Json credentials = {
                                    {"site", " https://YourFirm.teamwork.com/app/home "},
                                    {"token", " twp_key "}}) {
        return TeamworkConnector(std::move(credentials), http);
    }
};

TEST(TeamworkSite, TheSiteFromWhatTheUserPasted) {
    const std::vector<std::pair<const char*, const char*>> sites = {
        {"yourfirm.teamwork.com", "https://yourfirm.teamwork.com"},
        {"  https://yourfirm.teamwork.com/app/projects?x=1#top ", "https://yourfirm.teamwork.com"},
        {"HTTPS://YourFirm.Teamwork.com/", "https://YourFirm.Teamwork.com"},
        {"https://projects.firm.example:8443/x", "https://projects.firm.example:8443"},
    };
    for (const auto& [typed, site] : sites) {
        EXPECT_EQ(teamwork::site_address(typed), site) << typed;
    }
    for (const char* typed :
         {"http://yourfirm.teamwork.com", "", "   ", "https://", "ftp://x.y", "https://[::1/app"}) {
        try {
            teamwork::site_address(typed);
            ADD_FAILURE() << typed;
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, "auth");
            EXPECT_EQ(error.message,
                      "Paste your Teamwork address, like https://yourfirm.teamwork.com.");
        }
    }
}

TEST_F(TeamworkTest, ConnectingNamesThePersonAndTheAccount) {
    struct Case {
        Json person;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"id", 5}, {"firstName", "Kim"}, {"lastName", "Lee"}, {"email", "kim@firm.example"}},
         "Kim Lee (kim@firm.example)"},
        {{{"id", 5}, {"lastName", "Lee"}}, "Lee"},
        {{{"id", 5}, {"email", ""}, {"emailAddress", "kim@firm.example"}}, "kim@firm.example"},
        {{{"id", 5}}, "Teamwork user"},
    };
    for (const Case& c : cases) {
        fake.on("GET", V3 + "/me.json", Reply::json({{"person", c.person}}));
        EXPECT_EQ(connector().whoami(), c.text);
    }
    const Received first = fake.requests()[0];
    EXPECT_EQ(first.url(), "https://yourfirm.teamwork.com/projects/api/v3/me.json");
    EXPECT_EQ(first.header("Authorization"),
              "Basic " + foundation::encoding::base64_encode("twp_key:x"));

    auto tw = connector();
    tw.whoami();
    EXPECT_TRUE(tw.credentials_changed);
    EXPECT_EQ(tw.credentials["user_id"], 5) << "as the reply gave it";
    tw.credentials_changed = false;
    tw.whoami();
    EXPECT_FALSE(tw.credentials_changed);

    fake.on("GET", SITE + "/account.json",
            Reply::json({{"account", {{"companyname", "Example Architects"}, {"name", "ex"}}}}));
    EXPECT_EQ(tw.account_info(), (Json{{"name", "Example Architects"}}));
    EXPECT_EQ(fake.requests().back().path, "/account.json") << "no version prefix";
    fake.on("GET", SITE + "/account.json", Reply::json({{"account", {{"name", "ex"}}}}));
    EXPECT_EQ(tw.account_info(), (Json{{"name", "ex"}}));
    fake.on("GET", SITE + "/account.json", faults::status(401));
    EXPECT_EQ(tw.account_info(), (Json{{"name", ""}}));
    fake.clear();
    EXPECT_EQ(connector({{"site", SITE}}).account_info(), (Json{{"name", ""}}));
    EXPECT_TRUE(fake.requests().empty());

    // The key is looked at before the address.
    for (const auto& [credentials, message] : std::vector<std::pair<Json, std::string>>{
             {Json::object(), "Paste your Teamwork API key."},
             {{{"token", "k"}, {"site", "http://" + SITE}},
              "Paste your Teamwork address, like https://yourfirm.teamwork.com."}}) {
        const ConnectorError error =
            raised([&, &credentials = credentials] { connector(credentials).whoami(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, message);
    }
    EXPECT_TRUE(fake.requests().empty());

    const auto made = connectors::registry::make_connector("teamwork", {{"site", SITE}}, http);
    EXPECT_NE(dynamic_cast<TeamworkConnector*>(made.get()), nullptr);
    EXPECT_EQ(made->account_key(), "site:" + SITE);
}

TEST_F(TeamworkTest, ListingsArePagedWhileTheServiceHasMore) {
    auto page = [](int first, bool more, const Json& companies) {
        Json rows = Json::array({first, "x", nullptr});
        rows[0] = {{"id", first}};
        return Reply::json({{"projects", rows},
                            {"included", {{"companies", companies}, {"odd", 5}}},
                            {"meta", {{"page", {{"hasMore", more}}}}}});
    };
    fake.on("GET", V3 + "/projects.json",
            {page(1, true, {{"9", {{"name", "Old"}}}, {"8", {{"name", "Eight"}}}}),
             page(2, false, {{"9", {{"name", "New"}}}})});
    auto tw = connector();
    const auto [listing, groups] = tw._paged("/projects/api/v3/projects.json", "projects",
                                             {{"include", "companies"}, {"pageSize", "3"}});
    EXPECT_EQ(listing.rows.size(), 2u) << "rows that are no objects are left out";
    EXPECT_EQ(listing.cut_short,
              "Teamwork sent a page of projects that Quillbrook couldn't read, so the list is "
              "partial.");
    EXPECT_EQ(groups["companies"]["9"]["name"], "New");
    EXPECT_EQ(groups["companies"]["8"]["name"], "Eight");
    EXPECT_FALSE(groups.contains("odd"));
    EXPECT_EQ(fake.requests()[0].target,
              "/projects/api/v3/projects.json?include=companies&pageSize=500&page=1");
    EXPECT_EQ(fake.requests()[1].query_value("page"), "2");

    fake.clear();
    fake.on("GET", V3 + "/projects.json", Reply::json({{"projects", Json::array()}}));
    tw._paged("/projects/api/v3/projects.json", "projects", {{"include", "companies"}});
    EXPECT_EQ(fake.requests().size(), 1u) << "no meta: one page";
    EXPECT_EQ(fake.requests()[0].target,
              "/projects/api/v3/projects.json?include=companies&page=1&pageSize=500");

    // A listing that always has more stops at its cap without a word.
    fake.clear();
    fake.on("GET", V3 + "/projects.json", [](const Received& r) {
        return Reply::json({{"projects", {{{"id", std::stoi(*r.query_value("page"))}}}},
                            {"meta", {{"page", {{"hasMore", true}}}}}});
    });
    const base_listing capped = tw._paged("/projects/api/v3/projects.json", "projects", {}).first;
    EXPECT_EQ(capped.rows.size(), 20u);
    EXPECT_EQ(capped.cut_short, "");
    EXPECT_EQ(fake.requests().size(), 20u);

    // A service that ignores the page asked for answers every page alike: read twice, not
    // twenty times, and the list is partial.
    fake.clear();
    fake.on("GET", V3 + "/projects.json",
            Reply::json({{"projects", {{{"id", 1}}}}, {"meta", {{"page", {{"hasMore", true}}}}}}));
    const base_listing repeated = tw._paged("/projects/api/v3/projects.json", "projects", {}).first;
    EXPECT_EQ(repeated.rows.size(), 1u);
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(repeated.cut_short,
              "Teamwork sent the same page of projects twice, so the list is partial.");

    // A reply not of Teamwork's shape is partial, never an empty list.
    for (const Reply& odd : {Reply::json(Json::object()), Reply::json({{"projects", 7}}),
                             Reply::empty(200), Reply::json(Json::array())}) {
        fake.on("GET", V3 + "/projects.json", odd);
        EXPECT_TRUE(tw.list_projects().empty());
        EXPECT_EQ(tw.partial_listing,
                  "Teamwork sent a page of projects that Quillbrook couldn't read, so the list is "
                  "partial.");
    }
}

TEST_F(TeamworkTest, ProjectsComeWithTheirCompaniesAndOpenTasks) {
    fake.on("GET", V3 + "/projects.json", Reply::json(Json::parse(R"({
        "projects": [
            {"id": 12, "name": "beta", "type": "normal", "companyId": 5},
            {"id": 13, "name": "Alpha", "type": null, "companyId": 404},
            {"id": 14, "name": "Template", "type": "tasklists-template"},
            {"id": 15, "name": "alpha"},
            {"id": 12, "name": "Beta", "companyId": 5},
            {"name": "No id"}],
        "included": {"companies": {"5": {"id": 5, "name": "City of Example"}}}})")));
    fake.on("GET", V3 + "/tasks.json", Reply::json(Json::parse(R"({
        "tasks": [
            {"id": 77, "name": "Design", "projectId": 12},
            {"id": 78, "projectId": 15},
            {"id": 79, "name": "Template task", "projectId": 14},
            {"id": 0, "name": "No id", "projectId": 12},
            {"id": 80, "name": "Build", "projectId": 12}]})")));
    const auto listed = connector().list_projects();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "13");
    EXPECT_EQ(listed[0].client, "") << "no such company";
    EXPECT_EQ(listed[1].id, "15");
    EXPECT_EQ(listed[1].tasks, (std::vector<connectors::base::RemoteTask>{{"78", ""}}));
    EXPECT_EQ(listed[2].name, "Beta") << "the later row";
    EXPECT_EQ(listed[2].client, "City of Example") << "the company by its key text";
    EXPECT_EQ(listed[2].tasks,
              (std::vector<connectors::base::RemoteTask>{{"77", "Design"}, {"80", "Build"}}));

    EXPECT_EQ(fake.requests()[0].target,
              "/projects/api/v3/projects.json?onlyProjectsThatCanLogTime=true&"
              "projectStatuses=active&include=companies&page=1&pageSize=500");
    EXPECT_EQ(fake.requests()[1].target,
              "/projects/api/v3/tasks.json?projectIds=12%2C13%2C15&includeCompletedTasks=false&"
              "page=1&pageSize=500");

    fake.clear();
    fake.on("GET", V3 + "/projects.json",
            Reply::json({{"projects", {{{"id", 14}, {"type", "template"}}}}}));
    EXPECT_TRUE(connector().list_projects().empty());
    EXPECT_EQ(fake.count("GET", "/projects/api/v3/tasks.json"), 0u) << "no project, no tasks";
}

TEST(TeamworkTimelog, TheBodyOfATimeLog) {
    const Json log = TeamworkConnector::_timelog(entry(2.5))["timelog"];
    EXPECT_EQ(foundation::write_json(log),
              R"({"date": "2024-03-05", "time": "08:05:09", "hasStartTime": true, "hours": 2, )"
              R"("minutes": 30, "description": "Site visit", "isUtc": false, "taskId": 77})");
    for (const auto& [hours, h, m] : std::vector<std::tuple<double, int, int>>{
             {0.125, 0, 8}, {0.375, 0, 22}, {0.0, 0, 1}, {0.008, 0, 1}, {25.0, 25, 0}}) {
        const Json l = TeamworkConnector::_timelog(entry(hours))["timelog"];
        EXPECT_EQ(l["hours"], h) << hours;
        EXPECT_EQ(l["minutes"], m) << hours;
    }
    EXPECT_FALSE(TeamworkConnector::_timelog(entry(1.0, ""))["timelog"].contains("taskId"));
    for (const char* task : {"7a", "+7", "7.0"}) {
        EXPECT_THROW(TeamworkConnector::_timelog(entry(1.0, task)), std::invalid_argument) << task;
    }
}

TEST_F(TeamworkTest, TimeLogsOnTasksAndOnProjects) {
    fake.on("POST", V3 + "/tasks/{task}/time.json", Reply::json({{"timelog", {{"id", 900}}}}, 201));
    fake.on("POST", V3 + "/projects/{project}/time.json",
            Reply::json({{"timelog", {{"id", 901}}}}, 201));
    fake.on("PATCH", V3 + "/time/{log}", Reply::json({{"timelog", {{"id", 900}}}}));
    fake.on("DELETE", V3 + "/time/{log}", Reply::empty());
    auto tw = connector();
    EXPECT_EQ(tw.create_entry(entry(1.0)), "12/900");
    EXPECT_EQ(fake.requests()[0].path, "/projects/api/v3/tasks/77/time.json");
    EXPECT_EQ(fake.requests()[0].json()["timelog"]["taskId"], 77);
    EXPECT_EQ(tw.create_entry(entry(1.0, "")), "12/901") << "the project's, without a task";
    EXPECT_EQ(fake.requests()[1].path, "/projects/api/v3/projects/12/time.json");
    EXPECT_FALSE(fake.requests()[1].json()["timelog"].contains("taskId"));

    // The same project: changed in place, also for another task.
    fake.clear();
    EXPECT_EQ(tw.update_entry("12/900", entry(1.5, "78")), std::nullopt);
    EXPECT_EQ(sent(fake), (std::vector<std::string>{"PATCH /projects/api/v3/time/900.json"}));
    EXPECT_EQ(fake.requests()[0].json()["timelog"]["taskId"], 78);

    // Another project: the new log first, then the old one goes.
    fake.clear();
    EXPECT_EQ(tw.update_entry("12/900", entry(1.5, "", "13")), "13/901");
    EXPECT_EQ(sent(fake), (std::vector<std::string>{"POST /projects/api/v3/projects/13/time.json",
                                                    "DELETE /projects/api/v3/time/900.json"}));

    // A create that fails leaves the old log where it is.
    fake.clear();
    fake.on("POST", V3 + "/projects/{project}/time.json", faults::status(422, "Project is closed"));
    EXPECT_EQ(raised([&] { tw.update_entry("12/900", entry(1.5, "", "13")); }).message,
              "Project is closed");
    EXPECT_EQ(fake.count("DELETE", V3 + "/time/{log}"), 0u);

    // An old log that stays: the new one is taken back, and the old one's failure raised.
    fake.on("POST", V3 + "/projects/{project}/time.json",
            Reply::json({{"timelog", {{"id", 902}}}}, 201));
    fake.on("DELETE", V3 + "/time/900.json", faults::status(403, "Not yours"));
    fake.clear();
    const ConnectorError error = raised([&] { tw.update_entry("12/900", entry(1.5, "", "13")); });
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(error.message, "Not yours");
    EXPECT_EQ(sent(fake), (std::vector<std::string>{"POST /projects/api/v3/projects/13/time.json",
                                                    "DELETE /projects/api/v3/time/900.json",
                                                    "DELETE /projects/api/v3/time/902.json"}));
    // One already gone is no failure.
    fake.on("DELETE", V3 + "/time/900.json", faults::status(404));
    EXPECT_EQ(tw.update_entry("12/900", entry(1.5, "", "13")), "13/902");

    // Deleting names the log after the first "/" alone; an id without a log sends nothing.
    fake.clear();
    tw.delete_entry("12/9/03");
    EXPECT_EQ(fake.requests()[0].path, "/projects/api/v3/time/9%2F03.json");
    fake.clear();
    for (const char* bad : {"12", "12/"}) {
        EXPECT_EQ(raised([&] { tw.delete_entry(bad); }).message,
                  "This entry's Teamwork time log can't be found from Quillbrook. Change it in "
                  "Teamwork.");
    }
    EXPECT_THROW(tw.create_entry(entry(1.0, "7a")), std::invalid_argument);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TeamworkTest, EveryFaultOfTheServiceOnASend) {
    auto tw = connector();
    const Reply created = Reply::json({{"timelog", {{"id", 900}}}}, 201);
    expect_faults(fake, "POST", V3 + "/tasks/{task}/time.json", create_fault_cases(created),
                  [&] { EXPECT_EQ(tw.create_entry(entry(1.0)), "12/900"); });
    // Teamwork numbers its time logs: anything else is no id, and the log may be there all the
    // same.
    for (const Reply& empty :
         {Reply::empty(204), Reply::json({{"other", 1}}),
          Reply::json({{"timelog", {{"id", nullptr}}}}), Reply::json({{"timelog", {{"id", 0}}}}),
          Reply::json({{"timelog", {{"id", ""}}}}), Reply::json({{"timelog", {{"id", "901"}}}}),
          Reply::json({{"timelog", {{"id", -1}}}}), Reply::json({{"timelog", {{"id", 9.5}}}}),
          Reply::json({{"timelog", {{"id", {{"id", 9}}}}}})}) {
        SCOPED_TRACE(empty.body);
        fake.on("POST", V3 + "/tasks/{task}/time.json", empty);
        const ConnectorError error = raised([&] { tw.create_entry(entry(1.0)); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Teamwork didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
}

TEST_F(TeamworkTest, ACreatesRecordIsFoundByItsMarker) {
    auto tw = connector();
    EXPECT_TRUE(tw.traits().can_find_created);
    const Json marker = tw.create_marker(entry(1.5));
    EXPECT_EQ(marker, (Json{{"date", "2024-03-05"},
                            {"project_id", "12"},
                            {"task_id", 77},
                            {"minutes", 90},
                            {"description", "Site visit"}}));
    EXPECT_EQ(tw.create_marker(entry(1.5, ""))["task_id"], nullptr);
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    // The connected user, asked for once: the logs are everyone's on the project.
    fake.on("GET", V3 + "/me.json", Reply::json({{"person", {{"id", 5}}}}));
    // Logged at 08:05 in Berlin, 07:05 in UTC, where Teamwork gives the instant.
    qb_test::TzScope berlin("Europe/Berlin");
    const Json alike = {{"id", 901},
                        {"userId", 5},
                        {"projectId", 12},
                        {"taskId", 77},
                        {"minutes", 90},
                        {"description", "Site visit"},
                        {"timeLogged", "2024-03-05T07:05:09Z"}};
    Json newer = alike;
    newer["id"] = 902;
    Json other_task = alike;
    other_task["id"] = 903;
    other_task["taskId"] = 78;
    Json longer = alike;
    longer["id"] = 904;
    longer["minutes"] = 91;
    Json colleagues = alike;  // the same log, a colleague's
    colleagues["id"] = 905;
    colleagues["userId"] = 6;
    Json day_before = alike;
    day_before["id"] = 906;
    day_before["timeLogged"] = "2024-03-04T07:05:09Z";
    Json next_day = alike;  // 00:30 on the 6th in Berlin, still the 5th in UTC
    next_day["id"] = 907;
    next_day["timeLogged"] = "2024-03-05T23:30:00Z";
    Json past_midnight = alike;  // 00:30 on the 5th in Berlin, the 4th in UTC
    past_midnight["id"] = 908;
    past_midnight["timeLogged"] = "2024-03-04T23:30:00Z";
    const Json more = {{"page", {{"hasMore", false}}}};
    expect_found(
        fake, "GET", V3 + "/time.json",
        {{"ours beside others",
          Reply::json({{"timelogs", {alike, other_task, longer}}, {"meta", more}}),
          Found::ours("12/901")},
         {"two alike: not guessed", Reply::json({{"timelogs", {alike, newer}}, {"meta", more}}),
          Found::unsure()},
         {"two alike, the ledger's the newer",
          Reply::json({{"timelogs", {alike, newer}}, {"meta", more}}),
          Found::ours("12/901"),
          false,
          {"12/902"}},
         {"none alike", Reply::json({{"timelogs", {other_task, longer}}, {"meta", more}}),
          Found::absent()},
         {"ours beside a colleague's newer one",
          Reply::json({{"timelogs", {alike, colleagues}}, {"meta", more}}), Found::ours("12/901")},
         {"a colleague's alone", Reply::json({{"timelogs", {colleagues}}, {"meta", more}}),
          Found::absent()},
         {"on the days either side",
          Reply::json({{"timelogs", {day_before, next_day}}, {"meta", more}}), Found::absent()},
         {"just past local midnight",
          Reply::json({{"timelogs", {past_midnight, day_before}}, {"meta", more}}),
          Found::ours("12/908")},
         {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not logs", Reply::json({{"timelogs", {alike, 5}}}), Found::absent(),
          true}},
        [&](const std::unordered_set<std::string>& taken) {
            return tw.find_created(marker, taken);
        },
        "Teamwork sent a page of time logs that Quillbrook couldn't read, so the list is partial.",
        [](const Received& r) {
            EXPECT_EQ(r.target,
                      "/projects/api/v3/time.json?projectIds=12&startDate=2024-03-04&"
                      "endDate=2024-03-06&page=1&pageSize=500");
        });
    EXPECT_EQ(tw.credentials["user_id"], 5);
    EXPECT_TRUE(tw.credentials_changed);
    EXPECT_EQ(fake.count("GET", V3 + "/me.json"), 0u) << "asked once, then kept";

    // Without the user, nothing is taken for ours.
    fake.on("GET", V3 + "/me.json", Reply::json({{"person", Json::object()}}));
    fake.on("GET", V3 + "/time.json", Reply::json({{"timelogs", {alike}}, {"meta", more}}));
    fake.clear();
    auto unknown = connector();
    const ConnectorError error = raised([&] { unknown.find_created(marker, {}); });
    EXPECT_EQ(error.kind, "network");
    EXPECT_EQ(error.message, "Quillbrook couldn't tell whose Teamwork time logs to look through.");
    EXPECT_EQ(fake.count("GET", V3 + "/time.json"), 0u);
}

}  // namespace
}  // namespace connectors_test
