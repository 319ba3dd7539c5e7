// The ClickUp connector against a FakeService over real TLS: the bare token, the Workspace
// choice, the Lists of the open tasks as projects over pages (a partial list reported), the
// time entries in epoch milliseconds across both daylight-saving changes, every fault, and
// every kind of request checked by Prism against ClickUp's own API description.
#include <gtest/gtest.h>

#include "qb_test/prism.hpp"
#include "service_fixture.hpp"
#include "services/clickup/clickup.hpp"
#include "services/clickup/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::Found;
using connectors::base::RemoteProject;
using connectors::base::RemoteTask;
using connectors::clickup::_ms;
using connectors::clickup::ClickUpConnector;

constexpr const char* TEAM = "/api/v2/team/9001";

// Tasks "<first + i>" of the List "L<list>" in the Folder "Folder <list>".
Json tasks(int first, int count, int list = 1) {
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        out.push_back(
            {{"id", "t" + std::to_string(first + i)},
             {"name", "Task " + std::to_string(first + i)},
             {"list",
              {{"id", "L" + std::to_string(list)}, {"name", "List " + std::to_string(list)}}},
             {"folder", {{"name", "Folder " + std::to_string(list)}, {"hidden", false}}}});
    }
    return out;
}

// Full pages of 100 tasks until `total` are given; the page asked for counts from 0.
FakeService::Handler paged(int total) {
    return [=](const Received& r) {
        const int first = std::stoi(r.query_value("page").value_or("0")) * 100;
        return Reply::json({{"tasks", tasks(first, std::max(0, std::min(100, total - first)))}});
    };
}

class ClickUpTest : public FakeServiceTest {
  protected:
    ClickUpConnector connector(Json credentials = {{"token", "pk_1"}, {"team_id", "9001"}}) {
        return ClickUpConnector(std::move(credentials), http);
    }
};

TEST_F(ClickUpTest, TheTokenGoesBareAndTheQueryRepeatsAListsKey) {
    fake.on("GET", "/api/v2/user", Reply::json({{"user", {{"id", 5}}}}));
    ClickUpConnector c = connector({{"token", "  pk_1 "}});
    c._call("GET", "/user");
    c._call("GET", "/user", std::nullopt, {});
    c._call("GET", "/user", std::nullopt,
            {{"list_ids[]", "1"}, {"list_ids[]", "2"}, {"q", "a b/c"}, {"n", "0"}});
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].url(), "https://api.clickup.com/api/v2/user");
    EXPECT_EQ(sent[0].header("Authorization"), "pk_1") << "no scheme word";
    EXPECT_EQ(sent[1].target, "/api/v2/user");
    EXPECT_EQ(sent[2].target, "/api/v2/user?list_ids%5B%5D=1&list_ids%5B%5D=2&q=a+b%2Fc&n=0");

    for (const Json& token : {Json(nullptr), Json(" ")}) {
        ClickUpConnector blank = connector({{"token", token}, {"team_id", "9001"}});
        const ConnectorError error = raised([&] { blank.whoami(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Paste your ClickUp API token.");
        EXPECT_EQ(blank.account_info(), (Json{{"name", ""}}));
    }
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(ClickUpTest, ConnectingOffersTheWorkspacesAndKeepsTheUsersId) {
    fake.on("GET", "/api/v2/team",
            Reply::json({{"teams",
                          {{{"id", "9001"}, {"name", "Studio"}},
                           "not a team",
                           {{"id", ""}, {"name", "no id"}},
                           {{"id", 9002}},
                           {{"id", "9001"}, {"name", "Studio again"}}}}}));
    fake.on(
        "GET", "/api/v2/user",
        Reply::json({{"user", {{"id", 77}, {"username", "kim"}, {"email", "kim@example.com"}}}}));
    ClickUpConnector c = connector({{"token", "pk_1"}});
    EXPECT_EQ(c.choose_account(),
              (std::vector<connectors::base::Account>{
                  {"9001", "Studio"}, {"9002", "9002"}, {"9001", "Studio again"}}))
        << "the service's order, doubles kept";
    EXPECT_EQ(raised([&] { c._team(); }).message, "Choose your ClickUp Workspace.");
    EXPECT_EQ(c.account_info(), (Json{{"name", ""}}));

    EXPECT_EQ(c.whoami(), "kim (kim@example.com)");
    EXPECT_EQ(c.credentials["user_id"], 77);
    EXPECT_TRUE(c.credentials_changed);
    ClickUpConnector again = connector(c.credentials);
    again.whoami();
    EXPECT_FALSE(again.credentials_changed) << "the same user";

    c.use_account("9002");
    EXPECT_EQ(c._team(), "9002");
    EXPECT_EQ(c.account_info(), (Json{{"name", "9002"}}));
    EXPECT_EQ(c.account_key(), "team_id:9002");
    c.use_account("9001 ");
    EXPECT_EQ(c._team(), "9001");
    EXPECT_EQ(c.account_info(), (Json{{"name", ""}})) << "compared as stored";
    c.use_account("  ");
    EXPECT_EQ(raised([&] { c._team(); }).kind, "auth");

    const std::vector<std::pair<Json, std::string>> users = {
        {{{"user", {{"username", "kim"}}}}, "kim"},
        {{{"user", {{"email", "kim@example.com"}}}}, "kim@example.com"},
        {Json::object(), "ClickUp user"},
        {nullptr, "ClickUp user"},
    };
    for (const auto& [reply, label] : users) {
        fake.on("GET", "/api/v2/user", Reply::json(reply));
        ClickUpConnector fresh = connector({{"token", "pk_1"}});
        EXPECT_EQ(fresh.whoami(), label);
        EXPECT_FALSE(fresh.credentials_changed) << "no id, nothing stored";
    }
    fake.on("GET", "/api/v2/team", faults::status(500, "Oops"));
    EXPECT_EQ(connector().account_info(), (Json{{"name", ""}}));
    fake.on("GET", "/api/v2/team", Reply::json(Json::object()));
    EXPECT_TRUE(connector().choose_account().empty());
}

TEST_F(ClickUpTest, ListsBecomeProjectsWithTheirOpenTasks) {
    Json page = tasks(0, 2, 1);
    page.push_back({{"id", "t5"},
                    {"name", "Hidden folder"},
                    {"list", {{"id", "L2"}, {"name", "beta"}}},
                    {"folder", {{"name", "Secret"}, {"hidden", true}}}});
    page.push_back(
        {{"id", "t6"}, {"name", "No folder"}, {"list", {{"id", "L3"}, {"name", "Alpha"}}}});
    page.push_back({{"id", "t7"}, {"name", "No list"}});
    page.push_back({{"id", "t8"}, {"name", "Empty list id"}, {"list", {{"id", ""}}}});
    page.push_back(
        {{"id", "t9"}, {"list", {{"id", "L4"}, {"name", "alpha"}}}, {"folder", nullptr}});
    page.push_back({{"id", "t10"},
                    {"name", "Second in L1"},
                    {"list", {{"id", "L1"}, {"name", "Renamed"}}},
                    {"folder", {{"name", "Other"}}}});
    page.push_back(42);
    fake.on("GET", std::string(TEAM) + "/task", Reply::json({{"tasks", page}}));
    ClickUpConnector c = connector();
    const std::vector<RemoteProject> got = c.list_projects();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (RemoteProject{"L3", "Alpha", "", "", {{"t6", "No folder"}}}));
    EXPECT_EQ(got[1], (RemoteProject{"L4", "alpha", "", "", {{"t9", ""}}}));
    EXPECT_EQ(got[2], (RemoteProject{"L2", "beta", "", "", {{"t5", "Hidden folder"}}}));
    EXPECT_EQ(got[3],
              (RemoteProject{"L1",
                             "List 1",
                             "",
                             "Folder 1",
                             {{"t0", "Task 0"}, {"t1", "Task 1"}, {"t10", "Second in L1"}}}))
        << "named by the List's first task";
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target,
              std::string(TEAM) + "/task?page=0&include_closed=false&subtasks=false");
    EXPECT_EQ(c.partial_listing,
              "ClickUp sent a page of tasks that Quillbrook couldn't read, so the list is partial.")
        << "the item that is no task";
}

TEST_F(ClickUpTest, TaskPagesAreReadUntilAShortOrLastPageAndACutIsReported) {
    struct Case {
        const char* name;
        FakeService::Handler pages;
        std::size_t requests, tasks;
        bool partial;
    };
    const std::vector<Case> cases = {
        {"99", paged(99), 1, 99, false},
        {"100, then an empty page", paged(100), 2, 100, false},
        {"a full page marked last",
         [](const Received&) {
             return Reply::json({{"tasks", tasks(0, 100)}, {"last_page", true}});
         },
         1, 100, false},
        {"100 items of which one is no object",
         [](const Received&) {
             Json page = tasks(0, 99);
             page.push_back("x");
             return Reply::json({{"tasks", page}});
         },
         1, 99, true},
        {"full pages without a List still count",
         [](const Received& r) {
             Json page = Json::array();
             for (int i = 0; i < (r.query_value("page") == "0" ? 100 : 3); ++i) {
                 page.push_back({{"id", "n" + std::to_string(i)}});
             }
             return Reply::json({{"tasks", page}});
         },
         2, 0, false},
        {"tasks that are no list",
         [](const Received&) {
             return Reply::json({{"tasks", nullptr}});
         },
         1, 0, true},
        {"no tasks",
         [](const Received&) {
             return Reply::json({{"tasks", Json::array()}});
         },
         1, 0, false},
        {"fifty full pages and more", paged(9000), 50, 5000, true},
        {"the same page again",
         [](const Received&) {
             return Reply::json({{"tasks", tasks(0, 100)}});
         },
         2, 100, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake.on("GET", std::string(TEAM) + "/task", k.pages);
        fake.clear();
        ClickUpConnector c = connector();
        std::size_t count = 0;
        for (const RemoteProject& p : c.list_projects()) {
            count += p.tasks.size();
        }
        EXPECT_EQ(count, k.tasks);
        EXPECT_EQ(fake.requests().size(), k.requests);
        EXPECT_EQ(fake.requests().back().query_value("page"), std::to_string(k.requests - 1));
        EXPECT_EQ(!c.partial_listing.empty(), k.partial) << c.partial_listing;
    }
    ASSERT_EQ(log_lines().size(), 4u);
    EXPECT_EQ(log_lines()[2],
              "GET api.clickup.com/api/v2/team/9001/task  partial  ClickUp has more tasks than the "
              "50 pages Quillbrook reads, so the list is partial.");

    fake.on("GET", std::string(TEAM) + "/task",
            {Reply::json({{"tasks", tasks(0, 100)}}), faults::status(500, "Oops")});
    EXPECT_EQ(raised([&] { connector().list_projects(); }).kind, "network")
        << "a failed page fails the listing";
}

TEST_F(ClickUpTest, AnEntryGoesOutInMillisecondsOnItsTask) {
    fake.on("POST", std::string(TEAM) + "/time_entries", Reply::json({{"data", {{"id", "123"}}}}));
    fake.on("PUT", std::string(TEAM) + "/time_entries/{id}",
            Reply::json({{"data", Json::object()}}));
    fake.on("DELETE", std::string(TEAM) + "/time_entries/{id}",
            Reply::json({{"data", Json::object()}}));
    ClickUpConnector c = connector();
    // Berlin in June: two hours ahead of UTC.
    const PushEntry e = push_entry({2024, 6, 3, 9}, {2024, 6, 3, 9, 30}, "L1", "t1", "Review");
    EXPECT_EQ(c.create_entry(e), "123");
    EXPECT_EQ(fake.requests().back().json().dump(), Json({{"start", 1717398000000},
                                                          {"end", 1717399800000},
                                                          {"duration", 1800000},
                                                          {"tid", "t1"},
                                                          {"description", "Review"}})
                                                        .dump());
    EXPECT_EQ(c.update_entry("77/8", e), std::nullopt);
    EXPECT_EQ(fake.requests().back().path, std::string(TEAM) + "/time_entries/77%2F8");
    EXPECT_EQ(fake.requests().back().json().dump(), Json({{"start", 1717398000000},
                                                          {"end", 1717399800000},
                                                          {"tid", "t1"},
                                                          {"description", "Review"},
                                                          {"tags", Json::array()}})
                                                        .dump());
    c.delete_entry("77");
    EXPECT_TRUE(fake.requests().back().body.empty());
    EXPECT_EQ(c._body(push_entry({2024, 6, 3, 9}, {2024, 6, 3, 9}, "L1", "t1"))["duration"], 0);

    // The new id inside "data" or at the top level, a text as ClickUp writes it.
    const std::vector<std::pair<Reply, std::optional<std::string>>> replies = {
        {Reply::json({{"id", "abc"}}), "abc"},
        {Reply::json({{"data", "x"}, {"id", "5"}}), "5"},
        {Reply::json({{"data", {{"id", ""}}}, {"id", "5"}}), std::nullopt},
        {Reply::empty(), std::nullopt},
        {Reply::json({{"id", 0}}), std::nullopt},
        {Reply::json({{"data", {{"id", 123}}}}), std::nullopt},
        {Reply::json({{"data", {{"id", {{"id", "123"}}}}}}), std::nullopt},
        {Reply::json({{"data", {{"id", -1}}}}), std::nullopt},
    };
    for (const auto& [reply, id] : replies) {
        fake.on("POST", std::string(TEAM) + "/time_entries", reply);
        if (id) {
            EXPECT_EQ(c.create_entry(e), *id);
        } else {
            const ConnectorError error = raised([&] { c.create_entry(e); });
            EXPECT_EQ(error.kind, "refused") << reply.body;
            EXPECT_EQ(error.message, "ClickUp didn't return an id for the new entry.");
            EXPECT_TRUE(error.maybe_made);
        }
    }
}

TEST_F(ClickUpTest, AnEntryWithoutATaskIsRefusedUnsent) {
    const PushEntry e = push_entry({2024, 6, 3, 9}, {2024, 6, 3, 10}, "L1", "");
    for (const auto& make :
         {std::function<void(ClickUpConnector&)>([&](ClickUpConnector& c) { c.create_entry(e); }),
          std::function<void(ClickUpConnector&)>(
              [&](ClickUpConnector& c) { c.update_entry("1", e); })}) {
        ClickUpConnector c = connector();
        const ConnectorError error = raised([&] { make(c); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message,
                  "ClickUp keeps time on a task: choose a phase (a task in the List).");
    }
    ClickUpConnector none = connector({{"token", "pk_1"}});
    EXPECT_EQ(raised([&] { none.create_entry(e); }).message, "Choose your ClickUp Workspace.");
    EXPECT_EQ(raised([&] { none.update_entry("1", e); }).message,
              "ClickUp keeps time on a task: choose a phase (a task in the List).");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClickUpTest, EntriesLandAtTheRightInstantAcrossBothDaylightSavingChanges) {
    qb_test::TzScope tz("America/New_York");
    fake.on("POST", std::string(TEAM) + "/time_entries", Reply::json({{"id", "1"}}));
    ClickUpConnector c = connector();
    for (const DstCase& k : dst_cases()) {
        SCOPED_TRACE(k.utc_start);
        c.create_entry(push_entry(k.start, k.end, "L1", "t1"));
        const Json body = fake.requests().back().json();
        EXPECT_EQ(body["start"], k.ms_start);
        EXPECT_EQ(body["duration"], k.seconds * 1000);
        EXPECT_EQ(body["end"].get<std::int64_t>() - body["start"].get<std::int64_t>(),
                  k.seconds * 1000);
        EXPECT_EQ(_ms(k.start), k.ms_start);
    }
}

TEST_F(ClickUpTest, EveryFaultOfTheServiceGivesItsKind) {
    ClickUpConnector c = connector();
    const PushEntry e = push_entry({2024, 6, 3, 9}, {2024, 6, 3, 10}, "L1", "t1");
    expect_faults(fake, "POST", std::string(TEAM) + "/time_entries", [&] { c.create_entry(e); });
    expect_faults(fake, "GET", std::string(TEAM) + "/task", [&] { c.list_projects(); });
    expect_faults(fake, "DELETE", std::string(TEAM) + "/time_entries/{id}",
                  [&] { c.delete_entry("1"); });
}

// ---- Every kind of request, judged by ClickUp's own API description ------------------------

class ClickUpDescription : public ConnectorsTest {
  protected:
    static void SetUpTestSuite() {
        prism_ = std::make_unique<qb_test::Prism>(
            qb_test::api_description("clickup/clickup-api-v2-reference.json"), "/api");
    }
    static void TearDownTestSuite() { prism_.reset(); }
    void SetUp() override {
        ConnectorsTest::SetUp();
        prism_->clear();
        prism_->serve(fake_, "api.clickup.com");
    }

    static std::unique_ptr<qb_test::Prism> prism_;
    FakeService fake_;
    platform::http::ScopedTransport scope_{fake_.transport()};
};

std::unique_ptr<qb_test::Prism> ClickUpDescription::prism_;

TEST_F(ClickUpDescription, EveryKindOfRequestIsOneTheDescriptionAllows) {
    ClickUpConnector c(Json{{"token", "pk_1"}});
    EXPECT_NO_THROW(c.whoami()) << prism_->report();
    EXPECT_NO_THROW(c.choose_account()) << prism_->report();
    c.use_account("9001");
    EXPECT_NO_THROW(c.account_info()) << prism_->report();
    EXPECT_NO_THROW(c.list_projects()) << prism_->report();
    const PushEntry e = push_entry({2024, 6, 3, 9}, {2024, 6, 3, 10}, "L1", "abc123");
    // The description's own reply to a create names no id (the service's puts it under
    // "data"), so the connector refuses it as it must: the request itself is what is judged.
    EXPECT_EQ(raised([&] { c.create_entry(e); }).message,
              "ClickUp didn't return an id for the new entry.");
    EXPECT_NO_THROW(c.update_entry("1963465985517105840", e)) << prism_->report();
    EXPECT_NO_THROW(c.find_created(c.create_marker(e), {})) << prism_->report();
    std::vector<std::string> kinds;
    for (const qb_test::PrismCheck& check : prism_->checks()) {
        EXPECT_TRUE(check.ok()) << check.describe();
        kinds.push_back(check.method + " " + check.path.substr(0, check.path.find('?')));
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"GET /v2/user", "GET /v2/team", "GET /v2/team",
                                        "GET /v2/team/9001/task", "POST /v2/team/9001/time_entries",
                                        "PUT /v2/team/9001/time_entries/1963465985517105840",
                                        "GET /v2/team/9001/time_entries"}));

    // Where the description and the connector part: the description asks every delete for a
    // Content-Type header, though the delete has no body to type. That header alone is missing.
    prism_->clear();
    EXPECT_THROW(c.delete_entry("1963465985517105840"), ConnectorError);
    ASSERT_EQ(prism_->checks().size(), 1u);
    EXPECT_EQ(prism_->checks()[0].status, 422);
    Received sent = fake_.requests("DELETE", "/api/v2/team/{team}/time_entries/{id}").at(0);
    const Reply judged = prism_->forward(sent);
    EXPECT_EQ(judged.status, 422);
    EXPECT_NE(judged.body.find("content-type"), std::string::npos) << judged.body;
    sent.headers.emplace_back("Content-Type", "application/json");
    EXPECT_TRUE(prism_->forward(sent).status < 300) << "with the header it passes";
}

TEST_F(ClickUpTest, ACreatesRecordIsFoundByItsMarker) {
    ClickUpConnector c = connector();
    EXPECT_TRUE(c.traits().can_find_created);
    // Berlin in June: two hours ahead of UTC.
    const PushEntry e = push_entry({2024, 6, 3, 9}, {2024, 6, 3, 9, 30}, "L1", "t1", "Review");
    const Json marker = c.create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-06-03"},
                            {"tid", "t1"},
                            {"start", 1717398000000},
                            {"end", 1717399800000},
                            {"description", "Review"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const auto entry = [](const std::string& id, const std::string& end) {
        return Json{{"id", id},
                    {"task", {{"id", "t1"}}},
                    {"start", "1717398000000"},
                    {"end", end},
                    {"description", "Review"}};
    };
    Json other_task = entry("3711", "1717399800000");
    other_task["task"]["id"] = "t2";
    const std::vector<FoundCase> cases = {
        {"ours beside others",
         Reply::json(
             {{"data",
               {entry("3701", "1717399800000"), entry("3709", "1717399860000"), other_task}}}),
         Found::ours("3701")},
        {"two alike: not guessed",
         Reply::json({{"data", {entry("3701", "1717399800000"), entry("3705", "1717399800000")}}}),
         Found::unsure()},
        {"two alike, the ledger's the newer",
         Reply::json({{"data", {entry("3701", "1717399800000"), entry("3705", "1717399800000")}}}),
         Found::ours("3701"),
         false,
         {"3705"}},
        {"none alike", Reply::json({{"data", Json::array({entry("3709", "1"), other_task})}}),
         Found::absent()},
        {"none at all", Reply::json({{"data", Json::array()}}), Found::absent()},
        {"a reply of another shape", Reply::json({{"data", nullptr}}), Found::absent(), true},
        {"an empty reply", Reply::empty(200), Found::absent(), true},
    };
    expect_found(
        fake, "GET", std::string(TEAM) + "/time_entries", cases,
        [&](const std::unordered_set<std::string>& taken) { return c.find_created(marker, taken); },
        "ClickUp sent a page of time entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [&](const Received& asked) {
            // A day either side of the entry's span.
            EXPECT_EQ(
                asked.target,
                std::string(TEAM) +
                    "/time_entries?start_date=1717311600000&end_date=1717486200000&task_id=t1");
        });
}

}  // namespace
}  // namespace connectors_test
