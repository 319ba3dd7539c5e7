// The Harvest connector against Harvest's real host on a FakeService, every request it sends
// also checked by Prism against Harvest's own API description: the credentials and the token's
// user, the company's clock mode, project assignments page by page (only on Harvest's API
// host, and never without end), time entries in hours and in start and end times, the faults
// of a service, and a create whose reply named no entry looked for before it is sent again.
#include <gtest/gtest.h>

#include <unordered_set>

#include "connectors/base/creates.hpp"
#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/errors.hpp"
#include "qb_test/prism.hpp"
#include "service_fixture.hpp"
#include "services/harvest/harvest.hpp"
#include "services/harvest/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::harvest::HarvestConnector;

constexpr const char* HOST = "api.harvestapp.com";

PushEntry entry_of(double hours = 1.5) {
    PushEntry e;
    e.date = foundation::Date(2024, 5, 1);
    e.start = foundation::LocalDateTime(2024, 5, 1, 9, 5, 59);
    e.end = foundation::LocalDateTime(2024, 5, 1, 10, 30, 0);
    e.hours = hours;
    e.notes = "Design review";
    e.project_id = "14307913";
    e.task_id = "8083365";
    e.entry_id = "a1b2c3d4";
    return e;
}

Json assignment(int id, const std::string& name, Json extra = Json::object()) {
    Json a = {
        {"id", 1000 + id},
        {"is_active", true},
        {"project", {{"id", id}, {"name", name}, {"code", "P" + std::to_string(id)}}},
        {"client", {{"id", 5735774}, {"name", "ABC Corp"}}},
        {"task_assignments",
         {{{"id", 1}, {"is_active", true}, {"task", {{"id", 8083365}, {"name", "Design"}}}}}}};
    for (const auto& [key, value] : extra.items()) {
        a[key] = value;
    }
    return a;
}

Json page_of(Json assignments, Json next) {
    return {{"project_assignments", std::move(assignments)},
            {"per_page", 2000},
            {"links", {{"next", std::move(next)}}}};
}

class HarvestTest : public FakeServiceTest {
  protected:
    static void SetUpTestSuite() {
        prism_ = std::make_unique<qb_test::Prism>(
            qb_test::api_description("harvest/harvest-openapi.yaml"), "/v2");
    }
    static void TearDownTestSuite() { prism_.reset(); }

    void SetUp() override {
        FakeServiceTest::SetUp();
        prism_->clear();
    }
    void TearDown() override {
        EXPECT_TRUE(prism_->all_ok()) << prism_->report();
        FakeServiceTest::TearDown();
    }

    // A route on Harvest's host whose requests Prism checks; the replies are the test's, in
    // turn, the last one again and again.
    void route(const std::string& method, const std::string& path, std::vector<Reply> replies) {
        auto state =
            std::make_shared<std::pair<std::vector<Reply>, std::size_t>>(std::move(replies), 0);
        fake.on(method, std::string(HOST) + "/v2" + path, [state](const Received& request) {
            prism_->forward(request);
            std::vector<Reply>& list = state->first;
            const Reply reply = list[std::min(state->second, list.size() - 1)];
            ++state->second;
            return reply;
        });
    }
    void route(const std::string& method, const std::string& path, Reply reply) {
        route(method, path, std::vector<Reply>{std::move(reply)});
    }
    void clock_mode(bool timestamps) {
        route("GET", "/company",
              Reply::json({{"name", "ABC Architects"},
                           {"wants_timestamp_timers", timestamps},
                           {"time_format", "decimal"}}));
    }

    std::unique_ptr<HarvestConnector> harvest(Json credentials = {{"account_id", " 123456 "},
                                                                  {"token", " token-1 "}}) {
        return std::make_unique<HarvestConnector>(std::move(credentials), http);
    }

    static std::unique_ptr<qb_test::Prism> prism_;
};

std::unique_ptr<qb_test::Prism> HarvestTest::prism_;

// Every kind of request the connector sends, in both clock modes, as Harvest describes them.
TEST_F(HarvestTest, EveryRequestKindIsOneHarvestsDescriptionAllows) {
    route("GET", "/users/me", Reply::json({{"id", 1782959}, {"first_name", "Kim"}}));
    route("GET", "/users/me/project_assignments",
          {Reply::json(page_of(Json::array({assignment(1, "Library")}),
                               "https://api.harvestapp.com/v2/users/me/project_assignments?page=2&"
                               "per_page=2000")),
           Reply::json(page_of(Json::array(), nullptr))});
    route("GET", "/time_entries", Reply::json({{"time_entries", Json::array()}}));
    route("PATCH", "/time_entries/{id}", Reply::json({{"id", 9}}));
    route("DELETE", "/time_entries/{id}", Reply::empty(200));
    for (const bool timestamps : {false, true}) {
        SCOPED_TRACE(timestamps ? "start and end times" : "hours");
        route("GET", "/company",
              Reply::json({{"name", "ABC"}, {"wants_timestamp_timers", timestamps}}));
        route("POST", "/time_entries",
              {Reply::json(Json::object(), 201), Reply::json({{"id", 9}}, 201)});
        auto connector = harvest();
        connector->whoami();
        connector->account_info();
        connector->list_projects();
        EXPECT_THROW(connector->create_entry(entry_of()), ConnectorError) << "no id";
        connector->find_created(connector->create_marker(entry_of()), {});  // the look for it
        connector->create_entry(entry_of());
        connector->update_entry("9", entry_of());
        connector->delete_entry("9");
    }
    std::vector<std::string> kinds;
    for (const qb_test::PrismCheck& check : prism_->checks()) {
        const std::string kind = check.method + " " + check.path.substr(0, check.path.find('?'));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"GET /users/me", "GET /company",
                                               "GET /users/me/project_assignments",
                                               "POST /time_entries", "GET /time_entries",
                                               "PATCH /time_entries/9", "DELETE /time_entries/9"}));
    const auto posts = fake.requests("POST", "/v2/time_entries");
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_TRUE(posts[3].json().contains("started_time"));
    EXPECT_TRUE(prism_->all_ok()) << prism_->report();
}

TEST_F(HarvestTest, IsTheRegistrysHarvest) {
    const auto made = connectors::registry::make_connector("harvest", Json::object(), http);
    EXPECT_NE(dynamic_cast<HarvestConnector*>(made.get()), nullptr);
    const auto& t = HarvestConnector::TRAITS();
    EXPECT_EQ(t.token_help_url, "https://id.getharvest.com/developers");
    EXPECT_EQ(t.credential_fields[1].help, "Create one at id.getharvest.com/developers.");
    EXPECT_EQ(made->account_key(), "");
    EXPECT_EQ(harvest()->account_key(), "account_id:123456");
}

TEST_F(HarvestTest, CredentialsGoTrimmedAndBlankOnesSendNothing) {
    route("GET", "/users/me", Reply::json({{"id", 1782959}, {"first_name", "Kim"}}));
    EXPECT_EQ(harvest()->whoami(), "Kim");
    const Received sent = fake.requests().at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.header("Harvest-Account-Id"), "123456");

    for (const Json& credentials :
         {Json{{"account_id", "  "}, {"token", "t"}}, Json{{"account_id", "1"}, {"token", nullptr}},
          Json::object()}) {
        fake.clear();
        const ConnectorError error = raised([&] { harvest(credentials)->whoami(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Enter your Harvest account ID and personal access token.");
        EXPECT_EQ(error.status, std::nullopt);
        EXPECT_TRUE(fake.requests().empty());
    }
}

TEST_F(HarvestTest, TheUserIsNamedFromTheProfile) {
    const struct {
        Json me;
        const char* named;
    } cases[] = {
        {{{"first_name", "Dav"}, {"last_name", "Lee"}, {"email", "dav@abc.example"}},
         "Dav Lee (dav@abc.example)"},
        {{{"first_name", ""}, {"last_name", "Lee"}}, "Lee"},
        {{{"email", "dav@abc.example"}}, "dav@abc.example"},
        {Json::object(), "Harvest user"},
    };
    for (const auto& c : cases) {
        fake.clear();
        route("GET", "/users/me", Reply::json(c.me));
        EXPECT_EQ(harvest()->whoami(), c.named);
    }
    route("GET", "/users/me", Reply::empty(200));
    EXPECT_EQ(harvest()->whoami(), "Harvest user");
}

TEST_F(HarvestTest, AForbiddenAccountOrUserIsASignInFailureAndNothingElseIs) {
    for (const char* path : {"/users/me", "/company"}) {
        fake.clear();
        route("GET", path, faults::status(403, "Forbidden"));
        const ConnectorError error = raised([&] {
            auto c = harvest();
            path == std::string("/company") ? (void)c->account_info() : (void)c->whoami();
        });
        EXPECT_EQ(error.kind, "auth") << path;
        EXPECT_EQ(error.message, "Harvest didn't accept that token for this account.");
        EXPECT_EQ(error.status, 403);
    }
    route("GET", "/company", faults::status(401, "Invalid credentials"));
    const ConnectorError unauthorised = raised([&] { harvest()->account_info(); });
    EXPECT_EQ(unauthorised.kind, "auth");
    EXPECT_EQ(unauthorised.message, "Invalid credentials");

    clock_mode(false);
    route("POST", "/time_entries", faults::status(403, "Project locked"));
    const ConnectorError entry = raised([&] { harvest()->create_entry(entry_of()); });
    EXPECT_EQ(entry.kind, "refused");
    EXPECT_EQ(entry.message, "Project locked");
    EXPECT_EQ(entry.status, 403);
}

TEST_F(HarvestTest, TheCompanyGivesTheNameTheTimeFormatAndTheClockModeOnce) {
    const struct {
        Json company;
        Json info;
        bool timestamps;
    } cases[] = {
        {{{"name", "ABC"}, {"time_format", "hours_minutes"}, {"wants_timestamp_timers", true}},
         {{"name", "ABC"}, {"time_format", "hm"}},
         true},
        {{{"name", "ABC"}, {"time_format", "decimal"}, {"wants_timestamp_timers", false}},
         {{"name", "ABC"}, {"time_format", "decimal"}},
         false},
        {{{"time_format", "other"}, {"wants_timestamp_timers", nullptr}},
         {{"name", ""}, {"time_format", ""}},
         false},
        {Json::object(), {{"name", ""}, {"time_format", ""}}, false},
    };
    for (const auto& c : cases) {
        fake.clear();
        route("GET", "/company", Reply::json(c.company));
        auto connector = harvest();
        EXPECT_EQ(connector->account_info(), c.info);
        EXPECT_EQ(connector->_uses_timestamps(), c.timestamps);
        EXPECT_EQ(fake.count("GET", "/v2/company"), 1u) << "the mode is settled by account_info";
    }

    fake.clear();
    route("GET", "/company",
          {faults::status(500), Reply::json({{"wants_timestamp_timers", true}})});
    auto connector = harvest();
    EXPECT_THROW(connector->_uses_timestamps(), ConnectorError);
    EXPECT_TRUE(connector->_uses_timestamps()) << "a failed lookup leaves the mode unset";
    EXPECT_TRUE(connector->_uses_timestamps());
    EXPECT_EQ(fake.count("GET", "/v2/company"), 2u);
}

TEST(HarvestClock, TwelveHourTimesOfDay) {
    const struct {
        int hour, minute, second;
        const char* text;
    } cases[] = {
        {0, 0, 0, "12:00am"},   {0, 5, 0, "12:05am"},  {9, 5, 0, "9:05am"},  {9, 5, 59, "9:05am"},
        {11, 59, 0, "11:59am"}, {12, 0, 0, "12:00pm"}, {13, 7, 0, "1:07pm"}, {23, 59, 0, "11:59pm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connectors::harvest::_clock(
                      foundation::LocalDateTime(2024, 5, 1, c.hour, c.minute, c.second, 999999)),
                  c.text);
    }
}

TEST_F(HarvestTest, ProjectAssignmentsComePageByPageWithTheirActiveTasks) {
    Json tasks = {{{"id", 1}, {"task", {{"id", 11}, {"name", "Design"}}}},
                  {{"id", 2}, {"is_active", false}, {"task", {{"id", 12}, {"name", "Old"}}}},
                  {{"id", 3}, {"is_active", nullptr}, {"task", {{"id", 13}, {"name", "Build"}}}}};
    route("GET", "/users/me/project_assignments",
          {Reply::json(page_of({assignment(1, "Library", {{"task_assignments", tasks}}),
                                assignment(2, "School", {{"is_active", false}})},
                               "https://api.harvestapp.com/v2/users/me/project_assignments?page=2&"
                               "per_page=2000")),
           Reply::json(page_of(Json::array(), "/users/me/project_assignments?page=3")),
           Reply::json(page_of(
               {Json{{"id", 9},
                     {"project",
                      {{"id", 3}, {"name", "Depot"}, {"code", nullptr}, {"is_active", false}}}},
                Json::object()},
               nullptr))});
    const auto projects = harvest()->list_projects();
    ASSERT_EQ(projects.size(), 4u);
    EXPECT_EQ(projects[0].id, "1");
    EXPECT_EQ(projects[0].name, "Library");
    EXPECT_EQ(projects[0].code, "P1");
    EXPECT_EQ(projects[0].client, "ABC Corp");
    EXPECT_TRUE(projects[0].active);
    ASSERT_EQ(projects[0].tasks.size(), 2u) << "an inactive task assignment is left out";
    EXPECT_EQ(projects[0].tasks[1], (connectors::base::RemoteTask{"13", "Build", true}));
    EXPECT_FALSE(projects[1].active) << "an inactive assignment is listed, inactive";
    EXPECT_EQ(projects[2], (connectors::base::RemoteProject{"3", "Depot", "", "", {}, false}));
    EXPECT_EQ(projects[3], (connectors::base::RemoteProject{"", "", "", "", {}, true}));

    const auto pages = fake.requests("GET", "/v2/users/me/project_assignments");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].target, "/v2/users/me/project_assignments?per_page=2000");
    EXPECT_EQ(pages[1].target, "/v2/users/me/project_assignments?page=2&per_page=2000");
    EXPECT_EQ(pages[2].target, "/v2/users/me/project_assignments?page=3");
}

TEST_F(HarvestTest, ANextAddressOffHarvestsApiHostGetsNothing) {
    fake.on("*", "/**", Reply::json({{"project_assignments", Json::array()}}));
    for (const char* next :
         {"https://evil.example/v2/users/me/project_assignments?page=2",
          "https://api.harvestapp.com.evil.example/v2/x",
          "https://api.harvestapp.com@evil.example/v2/x", "https://id.getharvest.com/v2/x"}) {
        SCOPED_TRACE(next);
        fake.clear();
        route("GET", "/users/me/project_assignments",
              {Reply::json(page_of(Json::array({assignment(1, "Library")}), next))});
        const ConnectorError error = raised([&] { harvest()->list_projects(); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_NE(error.message.find("outside its API"), std::string::npos) << error.message;
        ASSERT_EQ(fake.requests().size(), 1u) << "the token went nowhere else";
        EXPECT_EQ(fake.requests()[0].host, HOST);
    }
}

TEST_F(HarvestTest, AListingThatNeverEndsStopsAtThePageCapAsPartial) {
    // Every page names one more.
    fake.on("GET", std::string(HOST) + "/v2/users/me/project_assignments", [](const Received& r) {
        const int page = std::stoi(r.query_value("page").value_or("1"));
        return Reply::json(
            page_of(Json::array({assignment(page, "Library " + std::to_string(page))}),
                    "https://api.harvestapp.com/v2/users/me/project_assignments?page=" +
                        std::to_string(page + 1)));
    });
    auto connector = harvest();
    const auto projects = connector->list_projects();
    const std::size_t cap = connectors::harvest::MAX_PAGES;
    EXPECT_EQ(projects.size(), cap);
    EXPECT_EQ(fake.count("GET", "/v2/users/me/project_assignments"), cap);
    const std::string partial =
        "Harvest has more project assignments than the 20 pages Quillbrook reads, so the list is "
        "partial.";
    EXPECT_EQ(connector->partial_listing, partial);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("partial"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(partial), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("token-1"), std::string::npos);

    // A service that ignores the page asked for answers every page alike: read twice, not
    // twenty times.
    fake.clear();
    route(
        "GET", "/users/me/project_assignments",
        Reply::json(page_of(Json::array({assignment(1, "Library")}),
                            "https://api.harvestapp.com/v2/users/me/project_assignments?page=2")));
    EXPECT_EQ(connector->list_projects().size(), 1u);
    EXPECT_EQ(fake.count("GET", "/v2/users/me/project_assignments"), 2u);
    EXPECT_EQ(connector->partial_listing,
              "Harvest sent the same page of project assignments twice, so the list is partial.");

    // A listing of another shape is partial, never an empty one.
    for (const Reply& odd : {Reply::json(Json::object()), Reply::json({{"project_assignments", 7}}),
                             Reply::empty(200), Reply::json(Json::array())}) {
        route("GET", "/users/me/project_assignments", odd);
        EXPECT_TRUE(connector->list_projects().empty());
        EXPECT_EQ(connector->partial_listing,
                  "Harvest sent a page of project assignments that Quillbrook couldn't read, so "
                  "the list is partial.");
    }

    // A listing read to its end is whole again.
    fake.clear();
    route("GET", "/users/me/project_assignments",
          Reply::json(page_of(Json::array({assignment(1, "Library")}), nullptr)));
    EXPECT_EQ(connector->list_projects().size(), 1u);
    EXPECT_EQ(connector->partial_listing, "");
}

TEST_F(HarvestTest, AFailedPageGivesNoList) {
    route("GET", "/users/me/project_assignments",
          {Reply::json(page_of(Json::array({assignment(1, "Library")}),
                               "/users/me/project_assignments?page=2")),
           faults::status(500)});
    EXPECT_THROW(harvest()->list_projects(), ConnectorError);
}

TEST_F(HarvestTest, AnEntryGoesInHoursOrInClockTimes) {
    clock_mode(false);
    route("POST", "/time_entries", Reply::json({{"id", 636718192}}, 201));
    EXPECT_EQ(harvest()->create_entry(entry_of(1.23456)), "636718192");
    EXPECT_EQ(fake.requests("POST", "/v2/time_entries").at(0).json(),
              (Json{{"project_id", 14307913},
                    {"task_id", 8083365},
                    {"spent_date", "2024-05-01"},
                    {"notes", "Design review"},
                    {"hours", 1.2346}}));

    fake.clear();
    clock_mode(true);
    route("POST", "/time_entries", Reply::json({{"id", 636718193}}, 201));
    PushEntry late = entry_of();
    late.start = foundation::LocalDateTime(2024, 4, 30, 23, 0);  // the entry's date still counts
    late.end = foundation::LocalDateTime(2024, 5, 2, 0, 0);
    auto connector = harvest();
    EXPECT_EQ(connector->create_entry(entry_of()), "636718193");
    EXPECT_EQ(connector->create_entry(late), "636718193");
    const auto posts = fake.requests("POST", "/v2/time_entries");
    EXPECT_EQ(posts.at(0).json(), (Json{{"project_id", 14307913},
                                        {"task_id", 8083365},
                                        {"spent_date", "2024-05-01"},
                                        {"notes", "Design review"},
                                        {"started_time", "9:05am"},
                                        {"ended_time", "10:30am"}}));
    EXPECT_EQ(posts.at(1).json()["started_time"], "11:00pm");
    EXPECT_EQ(posts.at(1).json()["ended_time"], "12:00am");
    EXPECT_EQ(posts.at(1).json()["spent_date"], "2024-05-01");
    EXPECT_EQ(fake.count("GET", "/v2/company"), 1u) << "once per connector";
}

TEST_F(HarvestTest, ABadLinkIsRefusedBeforeAnythingIsSent) {
    for (const auto& [project, task] : std::vector<std::pair<std::string, std::string>>{
             {"14307913", ""}, {"abc", "8083365"}, {"1.5", "8083365"}, {"+5", "1"}}) {
        PushEntry e = entry_of();
        e.project_id = project;
        e.task_id = task;
        auto connector = harvest();
        for (int update = 0; update < 2; ++update) {
            const ConnectorError error = raised([&] {
                update ? (void)connector->update_entry("5", e) : (void)connector->create_entry(e);
            });
            EXPECT_EQ(error.kind, "refused");
            EXPECT_EQ(error.message,
                      "The linked Harvest project or task is no longer valid; relink it.");
        }
    }
    EXPECT_TRUE(fake.requests().empty()) << "not even the company lookup";
}

TEST_F(HarvestTest, UpdatesAndDeletesNameTheEntryByItsNumber) {
    clock_mode(false);
    route("PATCH", "/time_entries/{id}", Reply::json({{"id", 123}}));
    route("DELETE", "/time_entries/{id}", {Reply::empty(200), faults::status(404, "Not found")});
    auto connector = harvest();
    EXPECT_EQ(connector->update_entry(" 00123 ", entry_of()), std::nullopt);
    const Received patch = fake.requests("PATCH", "/v2/time_entries/{id}").at(0);
    EXPECT_EQ(patch.path, "/v2/time_entries/123");
    EXPECT_EQ(patch.json().size(), 5u) << "the whole body every time";
    connector->delete_entry("123");
    EXPECT_EQ(fake.requests("DELETE", "/v2/time_entries/{id}").at(0).body, "");
    EXPECT_EQ(raised([&] { connector->delete_entry("123"); }).kind, "not_found");

    fake.clear();
    EXPECT_THROW(connector->update_entry("12/../..", entry_of()), foundation::ValueError);
    EXPECT_THROW(connector->delete_entry("abc"), foundation::ValueError);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HarvestTest, EveryFaultOfACreateIsItsConnectorErrorAndNothingIsSentTwice) {
    clock_mode(false);
    expect_faults(fake, "POST", "/v2/time_entries", [this] {
        auto connector = harvest();
        try {
            connector->create_entry(entry_of());
        } catch (const ConnectorError&) {
            // What may have reached Harvest is the sync's to remember, not the credentials'.
            EXPECT_FALSE(connector->credentials_changed);
            throw;
        }
    });
}

TEST_F(HarvestTest, ACreateWithoutAnIdIsNoSuccess) {
    clock_mode(false);
    for (const Json& reply :
         {Json::object(), Json{{"id", 0}}, Json{{"id", nullptr}}, Json{{"id", "abc"}},
          Json{{"id", -1}}, Json{{"id", 1234.5}}, Json{{"id", 1.2e29}}, Json{{"id", "1001"}},
          Json{{"id", {{"id", 1001}}}}, Json::array({{{"id", 1001}}})}) {
        SCOPED_TRACE(reply.dump());
        fake.clear();
        route("POST", "/time_entries", Reply::json(reply, 201));
        auto connector = harvest();
        const ConnectorError error = raised([&] { connector->create_entry(entry_of()); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Harvest didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made) << "looked for before the entry goes again";
        EXPECT_FALSE(connector->credentials_changed);
    }
}

TEST_F(HarvestTest, ACreatesRecordIsFoundByItsMarker) {
    auto connector = harvest();
    EXPECT_TRUE(connector->traits().can_find_created);
    const Json marker = connector->create_marker(entry_of());
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"project_id", 14307913},
                            {"task_id", 8083365},
                            {"notes", "Design review"},
                            {"hours", 1.5},
                            {"started_time", "9:05am"},
                            {"ended_time", "10:30am"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";
    PushEntry unlinked = entry_of();
    unlinked.task_id = "";
    EXPECT_EQ(raised([&] { connector->create_marker(unlinked); }).kind, "refused");

    route("GET", "/users/me", Reply::json({{"id", 1782959}}));
    route("GET", "/company", Reply::json({{"name", "ABC"}, {"wants_timestamp_timers", false}}));
    struct Case {
        const char* name;
        Reply listing;
        Found found;
        bool partial = false;
        std::unordered_set<std::string> taken = {};
    };
    const Json me = {{"id", 1782959}, {"name", "Kim Lee"}};
    const auto row = [&me](const Json& id, const char* notes, double hours = 1.5) {
        return Json{{"id", id},
                    {"spent_date", "2024-05-01"},
                    {"notes", notes},
                    {"hours", hours},
                    {"user", me},
                    {"project", {{"id", 14307913}, {"name", "Library"}}},
                    {"task", {{"id", 8083365}, {"name", "Design"}}}};
    };
    const Json alike = row(701, "Design review");
    Json colleagues = row(703, "Design review");  // the same entry, a colleague's
    colleagues["user"] = {{"id", 1782960}, {"name", "Sam Roe"}};
    Json unnamed = row(704, "Design review");
    unnamed.erase("user");
    Json other_task = row(705, "Design review");
    other_task["task"]["id"] = 8083366;
    Json other_day = row(706, "Design review");
    other_day["spent_date"] = "2024-04-30";
    const auto listed = [](std::initializer_list<Json> rows) {
        Json entries = Json::array();
        for (const Json& row : rows) {
            entries.push_back(row);
        }
        return Reply::json({{"time_entries", entries}, {"links", {{"next", nullptr}}}});
    };
    const std::vector<Case> cases = {
        {"ours beside others",
         listed({row(700, "Other"), alike, colleagues, other_task, other_day,
                 row(9.5, "Design review")}),
         Found::ours("701")},
        {"two alike: not guessed", listed({alike, row(702, "Design review")}), Found::unsure()},
        {"two alike, the ledger's listed first",
         listed({row(702, "Design review"), alike}),
         Found::ours("701"),
         false,
         {"702"}},
        {"two alike, the ledger's the newer",
         listed({alike, row(702, "Design review")}),
         Found::ours("701"),
         false,
         {"702"}},
        {"the ledger's alone", listed({alike}), Found::absent(), false, {"701"}},
        {"another length, typed at Harvest", listed({row(702, "Design review", 1.75)}),
         Found::absent()},
        {"hours kept to two places", listed({row(702, "Design review", 1.5 + 0.004)}),
         Found::ours("702")},
        {"none alike", Reply::json({{"time_entries", Json::array()}}), Found::absent()},
        {"a colleague's, or no one's", listed({colleagues, unnamed}), Found::absent()},
        {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
        {"an empty reply", Reply::empty(200), Found::absent(), true},
        {"rows that are not entries", Reply::json({{"time_entries", {alike, "x"}}}),
         Found::absent(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        route("GET", "/time_entries", c.listing);
        if (c.partial) {
            // Not knowing is never "not there": a create would be made twice.
            const ConnectorError error = raised([&] { connector->find_created(marker, c.taken); });
            EXPECT_EQ(error.kind, "network");
            EXPECT_EQ(error.message,
                      "Harvest sent a page of time entries that Quillbrook couldn't read, so the "
                      "list is partial.");
        } else {
            EXPECT_EQ(connector->find_created(marker, c.taken), c.found);
        }
        const Received look = fake.requests("GET", "/v2/time_entries").back();
        EXPECT_EQ(look.query_value("user_id"), "1782959");
        EXPECT_EQ(look.query_value("from"), "2024-04-30") << "a day either side";
        EXPECT_EQ(look.query_value("to"), "2024-05-02");
    }

    // A marker of the last release keeps no length: a record alike in the rest may be ours or
    // the user's, so it is not taken, nor is the entry sent again.
    Json old_marker = marker;
    for (const char* key : {"hours", "started_time", "ended_time"}) {
        old_marker.erase(key);
    }
    route("GET", "/time_entries", listed({alike}));
    EXPECT_EQ(connector->find_created(old_marker, {}), Found::unsure());
    route("GET", "/time_entries", listed({}));
    EXPECT_EQ(connector->find_created(old_marker, {}), Found::absent());

    // In timestamp mode the record keeps its clock times, which decide.
    auto timed = harvest();
    route("GET", "/company", Reply::json({{"name", "ABC"}, {"wants_timestamp_timers", true}}));
    Json at_nine = row(707, "Design review", 1.42);
    at_nine["started_time"] = "9:05am";
    at_nine["ended_time"] = "10:30am";
    Json later = at_nine;
    later["id"] = 708;
    later["ended_time"] = "11:00am";
    route("GET", "/time_entries", listed({at_nine, later}));
    EXPECT_EQ(timed->find_created(marker, {}), Found::ours("707"));

    // Without the user, nothing is taken for ours.
    route("GET", "/users/me", Reply::json({{"first_name", "Kim"}}));
    route("GET", "/time_entries", Reply::json({{"time_entries", {alike}}}));
    fake.clear();
    const ConnectorError error = raised([&] { connector->find_created(marker, {}); });
    EXPECT_EQ(error.kind, "network");
    EXPECT_EQ(error.message,
              "Quillbrook couldn't tell whose Harvest time entries to look through.");
    EXPECT_EQ(fake.count("GET", "/v2/time_entries"), 0u);
}

}  // namespace
}  // namespace connectors_test
