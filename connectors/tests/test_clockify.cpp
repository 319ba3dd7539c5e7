// The Clockify connector against a FakeService over real TLS: the key and the search for the
// host that accepts it (global and regional hosts), the workspace choice with the default
// first, projects with their clients and tasks over pages (a partial list reported), the time
// entries in UTC across both daylight-saving changes with the project's billable flag, every
// fault, and every kind of request checked by Prism against Clockify's own API description.
#include <gtest/gtest.h>

#include <set>

#include "qb_test/prism.hpp"
#include "service_fixture.hpp"
#include "services/clockify/clockify.hpp"
#include "services/clockify/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::Found;
using connectors::base::RemoteProject;
using connectors::base::RemoteTask;
using connectors::clockify::_utc;
using connectors::clockify::ClockifyConnector;
using connectors::clockify::HOSTS;

constexpr const char* WS = "/api/v1/workspaces/w1";

Json rows(int first, int count, const Json& more = Json::object()) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json row = {{"id", "p" + std::to_string(first + i)},
                    {"name", "Project " + std::to_string(first + i)},
                    {"tasks", Json::array()}};
        row.update(more);
        list.push_back(row);
    }
    return list;
}

// Full pages of 200 until `total` rows are given.
FakeService::Handler paged(int total) {
    return [=](const Received& r) {
        const int first = (std::stoi(r.query_value("page").value_or("1")) - 1) * 200;
        return Reply::json(rows(first, std::max(0, std::min(200, total - first))));
    };
}

std::string host_of(const std::string& address) {
    return address.substr(std::string("https://").size());
}

class ClockifyTest : public FakeServiceTest {
  protected:
    ClockifyConnector connector(Json credentials = {{"token", "key-1"}, {"workspace_id", "w1"}}) {
        return ClockifyConnector(std::move(credentials), http);
    }
    // The hosts GET /user went to, in order.
    std::vector<std::string> user_hosts() const {
        std::vector<std::string> hosts;
        for (const Received& r : fake.requests("GET", "/api/v1/user")) {
            hosts.push_back("https://" + r.host);
        }
        return hosts;
    }
    void user_on(const std::string& address, const Reply& reply) {
        fake.on("GET", host_of(address) + "/api/v1/user", reply);
    }
    void projects(const Json& list) {
        fake.on("GET", std::string(WS) + "/projects", Reply::json(list));
    }
};

TEST_F(ClockifyTest, TheKeyGoesInItsHeaderToTheHostChosen) {
    fake.on("GET", "/api/v1/user", Reply::json({{"name", "Kim"}}));
    ClockifyConnector c = connector({{"token", " key-1 "}});
    c._call("GET", "/user");
    c._call("GET", "/user", std::nullopt, {{"page", "2"}, {"page-size", "200"}});
    c._call("GET", "/user", std::nullopt, {{"q", "a b&c"}}, HOSTS[3]);
    c.credentials["host"] = HOSTS[2];
    c._call("GET", "/user", std::nullopt, {});
    c._call("GET", "/user", std::nullopt, {}, HOSTS[1]);
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].url(), "https://api.clockify.me/api/v1/user");
    EXPECT_EQ(sent[0].header("X-Api-Key"), "key-1");
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_EQ(sent[1].target, "/api/v1/user?page=2&page-size=200");
    EXPECT_EQ(sent[2].url(), HOSTS[3] + "/api/v1/user?q=a+b%26c");
    EXPECT_EQ(sent[3].url(), HOSTS[2] + "/api/v1/user") << "the stored host";
    EXPECT_EQ(sent[4].url(), HOSTS[1] + "/api/v1/user") << "the host given wins";

    ClockifyConnector blank = connector({{"token", "  "}, {"workspace_id", "w1"}});
    const ConnectorError error = raised([&] { blank.list_projects(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Paste your Clockify API key.");
    EXPECT_EQ(fake.requests().size(), 5u);
}

TEST_F(ClockifyTest, TheKeyNeverGoesToAHostOutsideClockify) {
    fake.on("GET", "/api/v1/user", Reply::json({{"name", "Kim"}}));
    for (const char* stored : {"http://api.clockify.me", "https://clockify.me.example.com",
                               "https://example.com/x?.clockify.me"}) {
        ClockifyConnector c = connector({{"token", "key-1"}, {"host", stored}});
        const ConnectorError error = raised([&] { c._call("GET", "/user"); });
        EXPECT_EQ(error.kind, "refused") << stored;
        EXPECT_TRUE(error.message.starts_with("Quillbrook sends your Clockify key only to"));
        EXPECT_EQ(error.message.find("key-1"), std::string::npos);
    }
    EXPECT_TRUE(fake.requests().empty());

    // The search passes over such a host and stores one that is Clockify's.
    ClockifyConnector c = connector({{"token", "key-1"}, {"host", "https://example.com"}});
    EXPECT_EQ(c.whoami(), "Kim");
    EXPECT_EQ(c.credentials["host"], HOSTS[0]);
    EXPECT_EQ(user_hosts(), (std::vector<std::string>{HOSTS[0]}));
}

TEST_F(ClockifyTest, TheHostThatAcceptsTheKeyIsFoundAndStored) {
    for (const std::string& host : HOSTS) {
        user_on(host, faults::status(401, "Bad key " + host_of(host)));
    }
    // Only the third host knows the key.
    user_on(HOSTS[2], Reply::json({{"name", "Kim"}, {"defaultWorkspace", "w9"}}));
    ClockifyConnector c = connector({{"token", "key-1"}});
    EXPECT_EQ(c._find_host()["defaultWorkspace"], "w9");
    EXPECT_EQ(user_hosts(), (std::vector<std::string>{HOSTS[0], HOSTS[1], HOSTS[2]}));
    EXPECT_EQ(c.credentials["host"], HOSTS[2]);
    EXPECT_TRUE(c.credentials_changed);

    // The stored host still knows it: one request, nothing written.
    fake.clear();
    c.credentials_changed = false;
    c._find_host();
    EXPECT_EQ(user_hosts(), (std::vector<std::string>{HOSTS[2]}));
    EXPECT_FALSE(c.credentials_changed);

    // The stored second host refuses now, the fourth accepts: stored first, then all in order.
    user_on(HOSTS[2], faults::status(401, "Bad key"));
    user_on(HOSTS[1], faults::status(403, "Forbidden"));
    user_on(HOSTS[3], Reply::empty(200));
    c.credentials["host"] = HOSTS[1];
    fake.clear();
    EXPECT_EQ(c._find_host(), Json::object()) << "an empty user record";
    EXPECT_EQ(user_hosts(),
              (std::vector<std::string>{HOSTS[1], HOSTS[0], HOSTS[1], HOSTS[2], HOSTS[3]}));
    EXPECT_EQ(c.credentials["host"], HOSTS[3]);
}

TEST_F(ClockifyTest, AKeyNoHostAcceptsIsRefusedWithTheFirstReason) {
    for (const std::string& host : HOSTS) {
        user_on(host, faults::status(404, "Not here"));
    }
    user_on(HOSTS[0], faults::status(401, "Key A refused"));
    ClockifyConnector c = connector({{"token", "key-1"}});
    ConnectorError error = raised([&] { c.whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Clockify didn't accept that API key (Key A refused).");
    EXPECT_FALSE(error.status.has_value());
    EXPECT_EQ(user_hosts().size(), 5u);
    EXPECT_FALSE(c.credentials.contains("host"));
    EXPECT_FALSE(c.credentials.contains("workspace_id"));

    // A failure that is not about the key ends the search at once.
    for (const Reply& reply : {faults::status(500, "Down"), faults::rate_limited()}) {
        user_on(HOSTS[0], reply);
        fake.clear();
        error = raised([&] { c.choose_account(); });
        EXPECT_TRUE(error.kind == "network" || error.kind == "rate_limited") << error.kind;
        EXPECT_EQ(user_hosts().size(), 1u);
        EXPECT_FALSE(c.credentials.contains("host"));
    }

    fake.clear();
    ClockifyConnector blank = connector({{"token", " "}});
    error = raised([&] { blank.whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Clockify didn't accept that API key (Paste your Clockify API key.).");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClockifyTest, ConnectingOffersTheDefaultWorkspaceFirstAndStoresIt) {
    fake.on("GET", "/api/v1/user",
            Reply::json({{"name", "Kim Lee"},
                         {"email", "kim@example.com"},
                         {"defaultWorkspace", ""},
                         {"activeWorkspace", "wB"}}));
    fake.on("GET", "/api/v1/workspaces",
            Reply::json({{{"id", "wA"}, {"name", "A"}},
                         {{"id", "wB"}, {"name", "B"}},
                         "not a workspace",
                         {{"id", ""}, {"name", "no id"}},
                         {{"id", 42}, {"name", ""}}}));
    fake.on("GET", "/api/v1/workspaces/{id}", Reply::json({{"name", "Studio B"}}));
    ClockifyConnector c = connector({{"token", "key-1"}});
    EXPECT_EQ(c.account_info(), (Json{{"name", ""}})) << "no workspace yet";
    EXPECT_TRUE(fake.requests().empty());

    EXPECT_EQ(c.choose_account(),
              (std::vector<connectors::base::Account>{{"wB", "B"}, {"wA", "A"}, {"42", "42"}}));
    EXPECT_EQ(c.whoami(), "Kim Lee (kim@example.com)");
    EXPECT_EQ(c.credentials["workspace_id"], "wB");
    EXPECT_TRUE(c.credentials_changed);
    EXPECT_EQ(c.account_info(), (Json{{"name", "Studio B"}}));
    EXPECT_EQ(fake.requests().back().path, "/api/v1/workspaces/wB");

    c.use_account("wA");
    c.whoami();
    EXPECT_EQ(c.credentials["workspace_id"], "wA") << "a chosen workspace stays";

    fake.on("GET", "/api/v1/user", Reply::json({{"email", "kim@example.com"}}));
    EXPECT_EQ(c.whoami(), "kim@example.com");
    fake.on("GET", "/api/v1/user", Reply::json(Json::object()));
    EXPECT_EQ(c.whoami(), "Clockify user");
    fake.on("GET", "/api/v1/workspaces", Reply::json({{"id", "wA"}}));
    EXPECT_TRUE(c.choose_account().empty()) << "an object is no list";

    fake.on("GET", "/api/v1/workspaces/{id}", Reply::json(Json::array()));
    EXPECT_EQ(c.account_info(), Json::object());
    fake.on("GET", "/api/v1/workspaces/{id}", faults::status(404, "Gone"));
    EXPECT_EQ(c.account_info(), (Json{{"name", ""}}));
}

TEST_F(ClockifyTest, ProjectsComeWithTheirClientsAndActiveTasksByName) {
    projects({
        {{"id", "p1"}, {"name", "beta"}, {"clientName", "City"}, {"tasks", Json::array()}},
        {{"id", "p2"},
         {"name", "Alpha"},
         {"clientName", nullptr},
         {"tasks",
          {{{"id", "t1"}, {"name", "Design"}, {"status", "ACTIVE"}},
           {{"id", "t2"}, {"name", "Done"}, {"status", "DONE"}},
           {{"id", "t3"}, {"name", "Lower"}, {"status", "active"}},
           {{"id", "t4"}, {"name", "No status"}, {"status", nullptr}},
           "not a task"}}},
        {{"id", "p3"}, {"name", "alpha"}},
        {{"id", "p4"}, {"name", "Old"}, {"archived", true}, {"tasks", Json::array()}},
        {{"id", "p5"}, {"name", "Null tasks"}, {"tasks", nullptr}},
    });
    fake.on("GET", std::string(WS) + "/projects/{id}/tasks",
            Reply::json({{{"id", "t9"}, {"name", "Survey"}}}));
    ClockifyConnector c = connector();
    const std::vector<RemoteProject> got = c.list_projects();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(
        got[0],
        (RemoteProject{
            "p2", "Alpha", "", "", {{"t1", "Design"}, {"t3", "Lower"}, {"t4", "No status"}}}));
    EXPECT_EQ(got[1], (RemoteProject{"p3", "alpha", "", "", {{"t9", "Survey"}}}));
    EXPECT_EQ(got[2], (RemoteProject{"p1", "beta", "", "City", {}}));
    EXPECT_EQ(got[3].name, "Null tasks");
    EXPECT_EQ(fake.requests().at(0).target,
              std::string(WS) + "/projects?archived=false&hydrated=true&page=1&page-size=200");
    const std::vector<Received> tasks =
        fake.requests("GET", std::string(WS) + "/projects/{id}/tasks");
    ASSERT_EQ(tasks.size(), 2u) << "for the projects without a task list";
    EXPECT_EQ(tasks[0].target,
              std::string(WS) + "/projects/p3/tasks?is-active=true&page=1&page-size=200");
    EXPECT_TRUE(c.partial_listing.empty());

    fake.on("GET", std::string(WS) + "/projects/{id}/tasks", faults::status(500, "Oops"));
    EXPECT_EQ(raised([&] { c.list_projects(); }).kind, "network") << "no partial list is given";
}

TEST_F(ClockifyTest, PagesAreReadUntilAShortPageAndACutIsReported) {
    struct Case {
        const char* name;
        FakeService::Handler pages;
        std::size_t requests, rows;
        bool partial;
    };
    const std::vector<Case> cases = {
        {"199", paged(199), 1, 199, false},
        {"200, then an empty page", paged(200), 2, 200, false},
        // Not of Clockify's shape: partial, never "nothing there".
        {"a full page with one item that is no object",
         [](const Received&) {
             Json page = rows(0, 199);
             page.push_back(7);
             return Reply::json(page);
         },
         1, 199, true},
        {"an object instead of a list",
         [](const Received&) {
             return Reply::json({{"a", 1}});
         },
         1, 0, true},
        {"twenty full pages and more", paged(9000), 20, 4000, true},
        {"the same page again", [](const Received&) { return Reply::json(rows(0, 200)); }, 2, 200,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake.on("GET", std::string(WS) + "/projects", k.pages);
        fake.clear();
        ClockifyConnector c = connector();
        EXPECT_EQ(c.list_projects().size(), k.rows);
        EXPECT_EQ(fake.requests().size(), k.requests);
        EXPECT_EQ(!c.partial_listing.empty(), k.partial) << c.partial_listing;
    }
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string unreadable =
        "GET api.clockify.me/api/v1/workspaces/w1/projects  partial  Clockify sent a page of "
        "projects that Quillbrook couldn't read, so the list is partial.";
    EXPECT_EQ(lines[0], unreadable);
    EXPECT_EQ(lines[1], unreadable);
    EXPECT_EQ(lines[2],
              "GET api.clockify.me/api/v1/workspaces/w1/projects  partial  Clockify has more "
              "projects than the 20 pages Quillbrook reads, so the list is partial.");
    EXPECT_EQ(lines[3],
              "GET api.clockify.me/api/v1/workspaces/w1/projects  partial  Clockify sent the same "
              "page of projects twice, so the list is partial.");
}

TEST_F(ClockifyTest, AnEntryGoesOutInUtcWithItsProjectsBillableFlag) {
    projects({{{"id", "p1"}, {"billable", true}},
              {{"id", "p2"}, {"billable", false}},
              {{"id", "p3"}, {"billable", nullptr}},
              {{"id", "p4"}}});
    fake.on("POST", std::string(WS) + "/time-entries", Reply::json({{"id", "123"}}));
    fake.on("PUT", std::string(WS) + "/time-entries/{id}", Reply::json({{"id", "e1"}}));
    fake.on("DELETE", std::string(WS) + "/time-entries/{id}", Reply::empty(200));
    ClockifyConnector c = connector();

    // Berlin in January: one hour ahead of UTC; a fraction of a second is dropped.
    const PushEntry e =
        push_entry({2024, 1, 15, 9, 0, 0, 999000}, {2024, 1, 15, 9, 30}, "p1", "t1", "Review");
    EXPECT_EQ(c.create_entry(e), "123");
    EXPECT_EQ(fake.requests().back().json().dump(), Json({{"start", "2024-01-15T08:00:00Z"},
                                                          {"end", "2024-01-15T08:30:00Z"},
                                                          {"description", "Review"},
                                                          {"projectId", "p1"},
                                                          {"billable", true},
                                                          {"taskId", "t1"}})
                                                        .dump());
    c.update_entry("e/1", e);
    EXPECT_EQ(fake.requests().back().path, std::string(WS) + "/time-entries/e%2F1");
    EXPECT_EQ(fake.requests().back().json()["taskId"], "t1");

    const std::vector<std::pair<std::string, Json>> flags = {
        {"p2", false}, {"p3", nullptr}, {"p4", nullptr}, {"p9", nullptr}};
    for (const auto& [project, billable] : flags) {
        c.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, project, ""));
        Json body = fake.requests().back().json();
        EXPECT_EQ(body.contains("billable"), !billable.is_null()) << project;
        EXPECT_FALSE(body.contains("taskId"));
        c.update_entry("e1", push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, project, ""));
        body = fake.requests().back().json();
        EXPECT_EQ(std::prev(body.end()).key(), "taskId");
        EXPECT_TRUE(std::prev(body.end()).value().is_null()) << "clears the task";
    }
    const std::vector<Received> listings = fake.requests("GET", std::string(WS) + "/projects");
    ASSERT_EQ(listings.size(), 1u) << "the flags are read once";
    EXPECT_EQ(listings[0].target, std::string(WS) + "/projects?page=1&page-size=200");

    c.delete_entry("e1");
    EXPECT_EQ(fake.requests().back().method, "DELETE");
    EXPECT_TRUE(fake.requests().back().body.empty());
    EXPECT_EQ(fake.requests("GET", std::string(WS) + "/projects").size(), 1u);
}

TEST_F(ClockifyTest, EntriesLandAtTheRightInstantAcrossBothDaylightSavingChanges) {
    qb_test::TzScope tz("America/New_York");
    projects(Json::array());
    fake.on("POST", std::string(WS) + "/time-entries", Reply::json({{"id", "e1"}}));
    ClockifyConnector c = connector();
    for (const DstCase& k : dst_cases()) {
        SCOPED_TRACE(k.utc_start);
        c.create_entry(push_entry(k.start, k.end, "p1", ""));
        const Json body = fake.requests().back().json();
        EXPECT_EQ(body["start"], k.utc_start);
        EXPECT_EQ(body["end"], k.utc_end);
        EXPECT_EQ(_utc(k.start), k.utc_start);
    }
}

TEST_F(ClockifyTest, ACreateWithoutAnIdInTheReplyFailsThatEntry) {
    projects(Json::array());
    // Clockify's ids are texts: a number, or an object, names no entry of Clockify's.
    const std::vector<Reply> replies = {Reply::empty(),
                                        Reply::json(Json::object()),
                                        Reply::json({{"id", nullptr}}),
                                        Reply::json({{"id", ""}}),
                                        Reply::json(Json::array({Json{{"id", "e1"}}})),
                                        Reply::json({{"id", 1001}}),
                                        Reply::json({{"id", -1}}),
                                        Reply::json({{"id", {{"id", "e1"}}}}),
                                        Reply::text(200, R"({"id": 1e400})", "application/json")};
    ClockifyConnector c = connector();
    for (const Reply& reply : replies) {
        fake.on("POST", std::string(WS) + "/time-entries", reply);
        const ConnectorError error = raised([&] {
            c.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "p1", ""));
        });
        EXPECT_EQ(error.kind, "refused") << reply.body;
        EXPECT_EQ(error.message, "Clockify didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made) << "looked for before it is sent again";
    }
    EXPECT_EQ(fake.count("POST", std::string(WS) + "/time-entries"), replies.size());

    // Without a workspace nothing is read or sent.
    ClockifyConnector none = connector({{"token", "key-1"}});
    fake.clear();
    const ConnectorError error = raised([&] {
        none.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "p1", ""));
    });
    EXPECT_EQ(error.message, "Reconnect Clockify and choose a workspace.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClockifyTest, EveryFaultOfTheServiceGivesItsKind) {
    projects(Json::array());
    ClockifyConnector c = connector();
    c._billable("p1");
    const PushEntry e = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "p1", "");
    expect_faults(fake, "POST", std::string(WS) + "/time-entries", [&] { c.create_entry(e); });
    expect_faults(fake, "PUT", std::string(WS) + "/time-entries/{id}",
                  [&] { c.update_entry("e1", e); });
    expect_faults(fake, "GET", std::string(WS) + "/projects", [&] { c.list_projects(); });
}

// ---- Every kind of request, judged by Clockify's own API description ----------------------

class ClockifyDescription : public ConnectorsTest {
  protected:
    // One Prism per file of the description, started together.
    static void SetUpTestSuite() {
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        for (const char* part : {"user", "workspace", "project", "task", "time-entry"}) {
            files.emplace_back(qb_test::api_description(std::string("clockify/clockify-") + part +
                                                        "-api-openapi.yml"),
                               "/api");
        }
        prisms_ = qb_test::Prism::start_together(files);
    }
    static void TearDownTestSuite() { prisms_.clear(); }

    void SetUp() override {
        ConnectorsTest::SetUp();
        qb_test::Prism& user = *prisms_[0];
        qb_test::Prism& workspace = *prisms_[1];
        qb_test::Prism& project = *prisms_[2];
        qb_test::Prism& task = *prisms_[3];
        qb_test::Prism& time = *prisms_[4];
        const auto to = [](qb_test::Prism& prism) {
            return [judge = &prism](const Received& r) { return judge->forward(r); };
        };
        fake_.on("*", "api.clockify.me/api/v1/user", to(user));
        fake_.on("*", "api.clockify.me/api/v1/workspaces", to(workspace));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}", to(workspace));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}/projects", to(project));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}/projects/{p}/tasks", to(task));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}/time-entries", to(time));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}/time-entries/{id}", to(time));
        fake_.on("*", "api.clockify.me/api/v1/workspaces/{ws}/user/{user}/time-entries", to(time));
    }

    static std::vector<qb_test::PrismCheck> all_checks() {
        std::vector<qb_test::PrismCheck> checks;
        for (const auto& prism : prisms_) {
            for (const qb_test::PrismCheck& check : prism->checks()) {
                checks.push_back(check);
            }
        }
        return checks;
    }

    static std::string report() {
        std::string text;
        for (const qb_test::PrismCheck& check : all_checks()) {
            text += check.describe() + "\n";
        }
        return text;
    }

    static std::vector<std::unique_ptr<qb_test::Prism>> prisms_;
    FakeService fake_;
    platform::http::ScopedTransport scope_{fake_.transport()};
};

std::vector<std::unique_ptr<qb_test::Prism>> ClockifyDescription::prisms_;

TEST_F(ClockifyDescription, EveryKindOfRequestIsOneTheDescriptionAllows) {
    ClockifyConnector c(Json{{"token", "key-1"}});
    EXPECT_NO_THROW(c.whoami()) << report();
    EXPECT_EQ(c.credentials["host"], HOSTS[0]);
    EXPECT_NO_THROW(c.choose_account()) << report();
    c.use_account("5b715612b079875110791111");
    EXPECT_NO_THROW(c.account_info()) << report();
    EXPECT_NO_THROW(c.list_projects()) << report();
    EXPECT_NO_THROW(
        c._paged("/workspaces/5b715612b079875110791111/projects/5b715612b079875110792222/tasks",
                 {{"is-active", "true"}}, "tasks"))
        << report();
    const PushEntry with_task = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10},
                                           "5b715612b079875110792222", "5b715612b079875110793333");
    std::string id = "5b715612b079875110794444";
    EXPECT_NO_THROW(id = c.create_entry(with_task)) << report();
    EXPECT_NO_THROW(c.update_entry(id, with_task)) << report();
    EXPECT_NO_THROW(c.delete_entry(id)) << report();
    // The user's entries of a day, as a create is looked for.
    const Json marker = c.create_marker(with_task);
    EXPECT_NO_THROW(c.find_created(marker, {})) << report();

    for (const qb_test::PrismCheck& check : all_checks()) {
        EXPECT_TRUE(check.ok()) << check.describe();
    }
    // Each file judged its own requests: the user, the workspaces, the projects (the listing and
    // the billable flags), the tasks, and the time entries made, changed and deleted.
    const std::vector<std::size_t> least = {2, 2, 2, 1, 3};
    for (std::size_t i = 0; i < prisms_.size(); ++i) {
        EXPECT_GE(prisms_[i]->checks().size(), least[i]) << i;
    }
    std::vector<std::string> methods;
    for (const qb_test::PrismCheck& check : prisms_[4]->checks()) {
        methods.push_back(check.method);
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"POST", "PUT", "DELETE", "GET"}));

    // The one place the description and the connector part: an update without a task sends
    // taskId null to clear the entry's task, which the description's string type does not allow.
    for (const auto& prism : prisms_) {
        prism->clear();
    }
    fake_.clear();
    EXPECT_THROW(c.update_entry(id, push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10},
                                               "5b715612b079875110792222", "")),
                 ConnectorError);
    ASSERT_EQ(all_checks().size(), 1u);
    EXPECT_EQ(all_checks()[0].status, 422);
    Received sent = fake_.requests().at(0);
    const Reply judged = prisms_[4]->forward(sent);
    EXPECT_EQ(judged.status, 422);
    EXPECT_NE(judged.body.find("taskId"), std::string::npos) << judged.body;
    Json body = sent.json();
    body.erase("taskId");
    sent.body = body.dump();
    EXPECT_LT(prisms_[4]->forward(sent).status, 300) << "without it the update passes";
}

TEST_F(ClockifyTest, ACreatesRecordIsFoundByItsMarker) {
    ClockifyConnector c = connector();
    EXPECT_TRUE(c.traits().can_find_created);
    const PushEntry e = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 9, 30}, "p1", "", "Review");
    const Json marker = c.create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-01-15"},
                            {"projectId", "p1"},
                            {"taskId", nullptr},
                            {"start", "2024-01-15T08:00:00Z"},
                            {"end", "2024-01-15T08:30:00Z"},
                            {"description", "Review"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    user_on(HOSTS[0], Reply::json({{"id", "u1"}, {"name", "Kim"}}));
    const auto entry = [](const std::string& id, const std::string& description) {
        return Json{
            {"id", id},
            {"projectId", "p1"},
            {"taskId", nullptr},
            {"description", description},
            {"timeInterval", {{"start", "2024-01-15T08:00:00Z"}, {"end", "2024-01-15T08:30:00Z"}}}};
    };
    Json longer = entry("e6", "Review");
    longer["timeInterval"]["end"] = "2024-01-15T09:15:00Z";
    Json tasked = entry("e5", "Review");
    tasked["taskId"] = "t2";
    const std::vector<FoundCase> cases = {
        {"ours beside others",
         Reply::json(Json::array({entry("e9", "Other"), entry("e8", "Review"), longer, tasked})),
         Found::ours("e8")},
        {"two alike: not guessed",
         Reply::json(Json::array({entry("e8", "Review"), entry("e7", "Review")})), Found::unsure()},
        {"two alike, the ledger's the newer",
         Reply::json(Json::array({entry("e7", "Review"), entry("e8", "Review")})),
         Found::ours("e7"),
         false,
         {"e8"}},
        {"none alike", Reply::json(Json::array({entry("e9", "Other"), longer, tasked})),
         Found::absent()},
        {"none at all", Reply::json(Json::array()), Found::absent()},
        {"a reply of another shape", Reply::json({{"items", Json::array()}}), Found::absent(),
         true},
        {"an empty reply", Reply::empty(200), Found::absent(), true},
    };
    const std::string path = std::string(WS) + "/user/u1/time-entries";
    expect_found(
        fake, "GET", path, cases,
        [&](const std::unordered_set<std::string>& taken) { return c.find_created(marker, taken); },
        "Clockify sent a page of time entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [&](const Received& asked) {
            // A day either side of the start.
            EXPECT_EQ(asked.target,
                      path +
                          "?start=2024-01-14T08%3A00%3A00Z&end=2024-01-16T08%3A00%3A00Z&"
                          "project=p1&page=1&page-size=200");
        });
}

TEST_F(ClockifyTest, AProjectListedManyTimesHasItsTasksFetchedOnce) {
    Json listing = Json::array();
    for (int i = 0; i < 50; ++i) {
        listing.push_back({{"id", "p1"}, {"name", "Library"}});
    }
    projects(listing);
    fake.on("GET", std::string(WS) + "/projects/p1/tasks",
            Reply::json(Json::array({{{"id", "t1"}, {"name", "Design"}}})));
    ClockifyConnector c = connector();
    const auto listed = c.list_projects();
    ASSERT_EQ(listed.size(), 50u);
    EXPECT_EQ(listed.back().tasks.size(), 1u);
    EXPECT_EQ(fake.count("GET", std::string(WS) + "/projects/p1/tasks"), 1u);
}

}  // namespace
}  // namespace connectors_test
