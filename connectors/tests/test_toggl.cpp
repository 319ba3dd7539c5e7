// The Toggl Track connector against a FakeService over real TLS: the token and its requests,
// the workspace choice with the default first, projects with their clients and tasks over
// pages (the page cap and a repeated page reported as a partial list), the time entries with
// their UTC start and real duration across both daylight-saving changes, and every fault.
#include <gtest/gtest.h>

#include "connectors/registry.hpp"
#include "foundation/encoding.hpp"
#include "service_fixture.hpp"
#include "services/toggl/internal.hpp"
#include "services/toggl/toggl.hpp"

namespace connectors_test {
namespace {

using connectors::base::Found;
using connectors::toggl::_rows;
using connectors::toggl::_utc;
using connectors::toggl::TogglConnector;

constexpr const char* WS = "/api/v9/workspaces/123";

// Rows {"id": first + i, "name": "<word> <i>", ...more} for i < count.
Json rows(int first, int count, const std::string& word, const Json& more = Json::object()) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json row = {{"id", first + i}, {"name", word + " " + std::to_string(first + i)}};
        row.update(more);
        list.push_back(row);
    }
    return list;
}

// Pages of `size` rows each until `total` rows are given, then empty pages; the page asked
// for is the query's "page".
FakeService::Handler paged(int total, int size, bool with_total_count = false) {
    return [=](const Received& r) {
        const int page = std::stoi(r.query_value("page").value_or("1"));
        const int first = (page - 1) * size;
        const int count = std::max(0, std::min(size, total - first));
        if (with_total_count) {
            return Reply::json({{"total_count", total}, {"data", rows(first, count, "Project")}});
        }
        return Reply::json(rows(first, count, "Project"));
    };
}

class TogglTest : public FakeServiceTest {
  protected:
    TogglConnector connector(Json credentials = {{"token", "tok-1"}, {"workspace_id", "123"}}) {
        return TogglConnector(std::move(credentials), http);
    }
    static std::string basic(const std::string& token) {
        return "Basic " + foundation::encoding::base64_encode(token + ":api_token");
    }
    // No clients, no tasks, the projects given; the billable listing is the same route.
    void projects(const Json& list) {
        fake.on("GET", std::string(WS) + "/clients", Reply::json(Json::array()));
        fake.on("GET", std::string(WS) + "/projects", Reply::json(list));
        fake.on("GET", std::string(WS) + "/tasks", Reply::json(Json::array()));
    }
};

TEST_F(TogglTest, TheTokenGoesTrimmedAsBasicAuthAndABlankOneIsRefusedUnsent) {
    fake.on("GET", "/api/v9/me", Reply::json({{"fullname", "Kim Lee"}}));
    TogglConnector c = connector({{"token", "  tok-1 \n"}});
    c._call("GET", "/me");
    c._call("GET", "/me", std::nullopt, {});
    c._call("GET", "/me", std::nullopt, {{"q", "a b/c"}, {"n", "0"}});
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Authorization"), basic("tok-1"));
    EXPECT_EQ(sent[0].url(), "https://api.track.toggl.com/api/v9/me");
    EXPECT_EQ(sent[1].target, "/api/v9/me") << "an empty query adds no \"?\"";
    EXPECT_EQ(sent[2].target, "/api/v9/me?q=a+b%2Fc&n=0");

    for (const Json& token : {Json(nullptr), Json(""), Json(" \t ")}) {
        TogglConnector blank = connector({{"token", token}, {"workspace_id", "123"}});
        const ConnectorError error = raised([&] { blank.list_projects(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Paste your Toggl Track API token.");
        EXPECT_FALSE(error.status.has_value());
    }
    EXPECT_EQ(fake.requests().size(), 3u) << "nothing sent without a token";
}

TEST_F(TogglTest, RowsComeFromDataElseItemsElseTheList) {
    const Json a = {{"id", 1}};
    const Json b = {{"id", 2}};
    const std::vector<std::pair<Json, std::vector<Json>>> cases = {
        {nullptr, {}},
        {Json::array(), {}},
        {Json::object(), {}},
        {{{"other", {a}}}, {}},
        {{{"data", nullptr}, {"items", {a}}}, {}},
        {{{"items", {a, b}}}, {a, b}},
        {{{"data", {a}}}, {a}},
        {Json{a, 3, "x", b, nullptr}, {a, b}},
        {{{"data", a}}, {}},
        {"text", {}},
    };
    for (const auto& [answer, wanted] : cases) {
        EXPECT_EQ(_rows(answer), wanted) << answer.dump();
    }
}

TEST_F(TogglTest, TheWorkspaceIsAWholeNumberOrTheUserChoosesAgain) {
    EXPECT_EQ(connector()._workspace(), 123);
    EXPECT_EQ(connector({{"token", "t"}, {"workspace_id", 77}})._workspace(), 77);
    for (const Json& stored : {Json(nullptr), Json(""), Json(0), Json("12ab"), Json("+5")}) {
        Json credentials = {{"token", "t"}, {"workspace_id", stored}};
        const ConnectorError error = raised([&] { connector(credentials)._workspace(); });
        EXPECT_EQ(error.kind, "auth") << stored.dump();
        EXPECT_EQ(error.message, "Reconnect Toggl Track and choose a workspace.");
    }
    EXPECT_EQ(connector({{"token", "t"}}).account_info(), (Json{{"name", ""}}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TogglTest, ConnectingNamesTheUserAndOffersTheDefaultWorkspaceFirst) {
    fake.on(
        "GET", "/api/v9/me",
        Reply::json(
            {{"fullname", "Kim Lee"}, {"email", "kim@example.com"}, {"default_workspace_id", 42}}));
    fake.on("GET", "/api/v9/me/workspaces",
            Reply::json({{{"id", 41}, {"name", "A"}},
                         {{"id", 42}, {"name", "B"}},
                         {{"name", "no id"}},
                         {{"id", 43}}}));
    fake.on("GET", "/api/v9/workspaces/42", Reply::json({{"id", 42}, {"name", "Studio B"}}));

    TogglConnector c = connector({{"token", "tok-1"}});
    EXPECT_EQ(c.whoami(), "Kim Lee (kim@example.com)");
    EXPECT_EQ(c.credentials["workspace_id"], "42") << "the default workspace, as text";
    EXPECT_TRUE(c.credentials_changed);
    EXPECT_EQ(c.choose_account(),
              (std::vector<connectors::base::Account>{{"42", "B"}, {"41", "A"}, {"43", "43"}}));
    EXPECT_EQ(c.account_info(), (Json{{"name", "Studio B"}}));
    EXPECT_EQ(c.account_key(), "workspace_id:42");

    c.use_account("41");
    c.credentials_changed = false;
    c.whoami();
    EXPECT_EQ(c.credentials["workspace_id"], "41") << "a chosen workspace stays";
    EXPECT_FALSE(c.credentials_changed);

    // The user named by what is known.
    const std::vector<std::pair<Json, std::string>> users = {
        {{{"fullname", "Kim Lee"}}, "Kim Lee"},
        {{{"email", "kim@example.com"}, {"fullname", ""}}, "kim@example.com"},
        {Json::object(), "Toggl Track user"},
    };
    for (const auto& [me, label] : users) {
        fake.on("GET", "/api/v9/me", Reply::json(me));
        EXPECT_EQ(c.whoami(), label);
    }
    // No default: the service's order.
    EXPECT_EQ(c.choose_account().front().first, "41");
}

TEST_F(TogglTest, ARefusedTokenSaysSoWhileOtherFailuresPass) {
    fake.on("GET", "/api/v9/me", faults::status(403, "Forbidden"));
    ConnectorError error = raised([&] { connector().whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Toggl didn't accept that API token.");
    EXPECT_EQ(error.status, 403);

    fake.on("GET", "/api/v9/me", faults::status(401, "Unauthorized"));
    error = raised([&] { connector().whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Unauthorized");

    fake.on("GET", "/api/v9/me/workspaces", faults::status(403, "Forbidden"));
    error = raised([&] { connector().choose_account(); });
    EXPECT_EQ(error.kind, "refused") << "the 403 rule is the user request's alone";
    EXPECT_EQ(fake.count("GET", "/api/v9/me"), 2u) << "the workspaces failed first";

    fake.on("GET", std::string(WS), faults::status(500, "Oops"));
    EXPECT_EQ(connector().account_info(), (Json{{"name", ""}}));
}

TEST_F(TogglTest, ProjectsComeWithTheirClientsAndActiveTasksByName) {
    fake.on("GET", std::string(WS) + "/clients",
            Reply::json({{{"id", 7}, {"name", "City of Example"}}, {{"id", 8}}}));
    fake.on("GET", std::string(WS) + "/projects",
            Reply::json({
                {{"id", 1}, {"name", "beta"}, {"client_name", "Named"}, {"client_id", 8}},
                {{"id", 2}, {"name", "Alpha"}, {"client_id", 7}},
                {{"id", 3}, {"name", "alpha"}, {"client_id", nullptr}, {"cid", 7}},
                {{"id", 4}, {"name", "Gone"}, {"active", false}},
                {{"id", 5}, {"name", "Unsure"}, {"active", nullptr}, {"client_id", 99}},
                {{"id", 6}, {"name", "Lone"}},
                {{"id", 2}, {"name", "Alpha"}, {"client_id", 7}, {"active", true}},
            }));
    fake.on("GET", std::string(WS) + "/tasks",
            Reply::json({
                {{"id", 11}, {"name", "Design"}, {"project_id", 2}},
                {{"id", 12}, {"name", "Closed"}, {"project_id", 2}, {"active", false}},
                {{"id", 13}, {"name", "Unknown"}, {"project_id", 2}, {"active", nullptr}},
                {{"id", 14}, {"name", "Build"}, {"project_id", 2}, {"active", true}},
                {{"id", 15}, {"name", "Archived project"}, {"project_id", 4}},
                {{"id", 16}, {"name", "Survey"}, {"project_id", 3}},
            }));
    TogglConnector c = connector();
    const std::vector<connectors::base::RemoteProject> got = c.list_projects();
    std::vector<std::string> names, clients;
    for (const auto& p : got) {
        names.push_back(p.name);
        clients.push_back(p.client);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "Lone", "Unsure"}));
    EXPECT_EQ(clients,
              (std::vector<std::string>{"City of Example", "City of Example", "Named", "", ""}));
    EXPECT_EQ(got[0].tasks,
              (std::vector<connectors::base::RemoteTask>{{"11", "Design"}, {"14", "Build"}}));
    EXPECT_EQ(got[1].tasks, (std::vector<connectors::base::RemoteTask>{{"16", "Survey"}}));
    EXPECT_EQ(got[0].id, "2");
    EXPECT_TRUE(c.partial_listing.empty());
    const Received projects = fake.requests("GET", std::string(WS) + "/projects").at(0);
    EXPECT_EQ(projects.target, std::string(WS) + "/projects?active=true&page=1&per_page=200");
    EXPECT_EQ(fake.requests().size(), 3u) << "clients, one page of projects, one of tasks";

    // Tasks are a paid feature: a refusal leaves the projects without them.
    fake.on("GET", std::string(WS) + "/tasks", faults::status(402, "Upgrade"));
    const auto without = c.list_projects();
    EXPECT_EQ(without.size(), 5u);
    for (const auto& p : without) {
        EXPECT_TRUE(p.tasks.empty());
    }
    for (int status : {404, 500}) {
        fake.on("GET", std::string(WS) + "/tasks", faults::status(status, "No tasks"));
        EXPECT_EQ(raised([&] { c.list_projects(); }).status, status);
    }
}

TEST_F(TogglTest, PagesAreReadUntilTheListEnds) {
    struct Case {
        const char* name;
        FakeService::Handler pages;
        std::size_t requests;
        std::size_t rows;
        bool unreadable = false;
    };
    const std::vector<Case> cases = {
        {"199 rows", paged(199, 200), 1, 199},
        {"200 rows, then an empty page", paged(200, 200), 2, 200},
        {"total 250", paged(250, 200, true), 2, 250},
        {"total 300, a short page 2, an empty page 3",
         [](const Received& r) {
             const int page = std::stoi(*r.query_value("page"));
             return Reply::json({{"total_count", 300},
                                 {"data", page == 1   ? rows(0, 200, "P")
                                          : page == 2 ? rows(200, 50, "P")
                                                      : Json::array()}});
         },
         3, 250},
        // The item that is no row counts for nothing, and the list says it is partial.
        {"a page of 200 items with one that is not an object",
         [](const Received&) {
             Json page = rows(0, 199, "P");
             page.push_back("not a row");
             return Reply::json(page);
         },
         1, 199, true},
        // Toggl Track writes null for a listing without rows.
        {"an empty reply", [](const Received&) { return Reply::empty(); }, 1, 0},
        {"null", [](const Received&) { return Reply::text(200, "null", "application/json"); }, 1,
         0},
        {"an object without rows",
         [](const Received&) {
             return Reply::json({{"x", 1}});
         },
         1, 0, true},
        {"rows that are no list",
         [](const Received&) {
             return Reply::json({{"data", 7}});
         },
         1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", std::string(WS) + "/projects", c.pages);
        fake.clear();
        TogglConnector toggl = connector();
        const connectors::base::Listing listing =
            toggl._paged("/workspaces/123/projects", {{"active", "true"}}, "projects");
        EXPECT_EQ(fake.requests().size(), c.requests);
        EXPECT_EQ(listing.rows.size(), c.rows);
        EXPECT_EQ(listing.cut_short,
                  c.unreadable ? "Toggl Track sent a page of projects that Quillbrook couldn't "
                                 "read, so the list is partial."
                               : "");
    }
    EXPECT_EQ(log_lines().size(), 3u) << "one line for each partial list";
}

TEST_F(TogglTest, AListingCutShortIsReportedAsPartial) {
    fake.on("GET", std::string(WS) + "/clients", Reply::json(Json::array()));
    fake.on("GET", std::string(WS) + "/tasks", Reply::json(Json::array()));

    // More than twenty full pages: twenty are read, and the list says it is partial.
    fake.on("GET", std::string(WS) + "/projects", paged(5000, 200));
    TogglConnector c = connector();
    EXPECT_EQ(c.list_projects().size(), 4000u);
    EXPECT_EQ(fake.count("GET", std::string(WS) + "/projects"), 20u);
    EXPECT_EQ(fake.requests("GET", std::string(WS) + "/projects").back().query_value("page"), "20");
    EXPECT_EQ(c.partial_listing,
              "Toggl Track has more projects than the 20 pages Quillbrook reads, so the list is "
              "partial.");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "GET api.track.toggl.com/api/v9/workspaces/123/projects  partial  " +
                                  c.partial_listing);

    // A service that answers every page alike is read twice, not twenty times.
    fake.on("GET", std::string(WS) + "/projects", Reply::json(rows(0, 200, "Same")));
    fake.clear();
    EXPECT_EQ(c.list_projects().size(), 200u) << "the repeated rows are not added";
    EXPECT_EQ(fake.count("GET", std::string(WS) + "/projects"), 2u);
    EXPECT_EQ(c.partial_listing,
              "Toggl Track sent the same page of projects twice, so the list is partial.");

    // A whole list clears the mark.
    fake.on("GET", std::string(WS) + "/projects", paged(3, 200));
    c.list_projects();
    EXPECT_TRUE(c.partial_listing.empty());
}

TEST_F(TogglTest, AnEntryGoesOutWithItsUtcStartAndItsDuration) {
    projects({{{"id", 1}, {"billable", true}},
              {{"id", 2}, {"billable", false}},
              {{"id", 3}, {"billable", nullptr}},
              {{"id", 4}}});
    fake.on("POST", std::string(WS) + "/time_entries", Reply::json({{"id", 123}}));
    fake.on("PUT", std::string(WS) + "/time_entries/{id}", Reply::json({{"id", 123}}));
    fake.on("DELETE", std::string(WS) + "/time_entries/{id}", Reply::empty(200));
    TogglConnector c = connector();

    // Berlin in January: one hour ahead of UTC.
    const PushEntry e =
        push_entry({2024, 1, 15, 9, 30, 15, 750000}, {2024, 1, 15, 10, 0}, "1", "15", "Site visit");
    EXPECT_EQ(c.create_entry(e), "123");
    Json body = fake.requests("POST", std::string(WS) + "/time_entries").back().json();
    EXPECT_EQ(body.dump(), Json({{"created_with", "Quillbrook"},
                                 {"workspace_id", 123},
                                 {"start", "2024-01-15T08:30:15Z"},
                                 {"duration", 1784},
                                 {"description", "Site visit"},
                                 {"project_id", 1},
                                 {"billable", true},
                                 {"task_id", 15}})
                               .dump());

    EXPECT_EQ(c.update_entry("123", e), std::nullopt);
    EXPECT_EQ(fake.requests("PUT", std::string(WS) + "/time_entries/{id}").back().json()["task_id"],
              15);

    // Billable as the project has it, or not sent; without a task an update clears the task.
    const std::vector<std::pair<std::string, Json>> billables = {
        {"2", false}, {"3", nullptr}, {"4", nullptr}, {"99", nullptr}};
    for (const auto& [project, billable] : billables) {
        c.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, project, ""));
        body = fake.requests("POST", std::string(WS) + "/time_entries").back().json();
        EXPECT_EQ(body.contains("billable"), !billable.is_null()) << project;
        if (!billable.is_null()) {
            EXPECT_EQ(body["billable"], billable);
        }
        EXPECT_FALSE(body.contains("task_id"));
        c.update_entry("123", push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, project, ""));
        body = fake.requests("PUT", std::string(WS) + "/time_entries/{id}").back().json();
        EXPECT_EQ(std::prev(body.end()).key(), "task_id");
        EXPECT_TRUE(std::prev(body.end()).value().is_null());
    }
    EXPECT_EQ(fake.count("GET", std::string(WS) + "/projects"), 1u) << "flags read once";
    EXPECT_EQ(fake.requests("GET", std::string(WS) + "/projects")[0].target,
              std::string(WS) + "/projects?active=both&page=1&per_page=200");

    // A remote id goes into the address as one segment.
    c.update_entry("12/../34", e);
    EXPECT_EQ(fake.requests("PUT", std::string(WS) + "/time_entries/{id}").back().path,
              std::string(WS) + "/time_entries/12%2F..%2F34");
    c.delete_entry("123");
    const Received deleted = fake.requests("DELETE", std::string(WS) + "/time_entries/{id}")[0];
    EXPECT_EQ(deleted.path, std::string(WS) + "/time_entries/123");
    EXPECT_TRUE(deleted.body.empty());
}

TEST_F(TogglTest, TheDurationIsWholeSecondsOfAtLeastAMinute) {
    projects(Json::array());
    fake.on("POST", std::string(WS) + "/time_entries", Reply::json({{"id", 1}}));
    TogglConnector c = connector();
    const LocalDateTime nine(2024, 6, 3, 9);
    const std::vector<std::pair<foundation::Duration, int>> cases = {
        {foundation::Duration::from_seconds(30), 60},
        {foundation::Duration::from_minutes(10), 600},
        {foundation::Duration(), 60},
        {foundation::Duration::from_minutes(-5), 60},
        {foundation::Duration::from_seconds(90.5), 90},
        {foundation::Duration::from_seconds(91.5), 92},
    };
    for (const auto& [length, seconds] : cases) {
        c.create_entry(push_entry(nine, nine + length, "1", ""));
        EXPECT_EQ(fake.requests().back().json()["duration"], seconds) << length;
    }
}

TEST_F(TogglTest, EntriesLandAtTheRightInstantAcrossBothDaylightSavingChanges) {
    qb_test::TzScope tz("America/New_York");
    projects(Json::array());
    fake.on("POST", std::string(WS) + "/time_entries", Reply::json({{"id", 1}}));
    TogglConnector c = connector();
    for (const DstCase& k : dst_cases()) {
        SCOPED_TRACE(k.utc_start);
        c.create_entry(push_entry(k.start, k.end, "1", ""));
        const Json body = fake.requests().back().json();
        EXPECT_EQ(body["start"], k.utc_start);
        EXPECT_EQ(body["duration"], k.seconds) << "the end at the service is the local end";
        EXPECT_EQ(_utc(k.end), k.utc_end);
    }
}

TEST_F(TogglTest, ACreateWithoutAnIdInTheReplyFailsThatEntry) {
    projects(Json::array());
    const std::vector<Reply> replies = {
        Reply::empty(),
        Reply::json(Json::array({Json{{"id", 5}}})),
        Reply::json({{"id", 0}}),
        Reply::json({{"id", nullptr}}),
        Reply::json({{"name", "x"}}),
        Reply::json({{"id", -1}}),
        Reply::json({{"id", 1234.5}}),
        Reply::json({{"id", "1001"}}),
        Reply::json({{"id", {{"id", 5}}}}),
        Reply::text(200, R"({"id": 1e400})", "application/json"),
        Reply::text(200, R"({"id": 123456789012345678901234567890})", "application/json")};
    TogglConnector c = connector();
    for (const Reply& reply : replies) {
        fake.on("POST", std::string(WS) + "/time_entries", reply);
        const ConnectorError error = raised([&] {
            c.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "1", ""));
        });
        EXPECT_EQ(error.kind, "refused") << reply.body;
        EXPECT_EQ(error.message, "Toggl didn't return an id for the new entry.");
        EXPECT_FALSE(error.status.has_value());
        EXPECT_TRUE(error.maybe_made) << "looked for before it is sent again";
    }
    EXPECT_EQ(fake.count("POST", std::string(WS) + "/time_entries"), replies.size())
        << "nothing retried";
}

TEST_F(TogglTest, ALinkThatIsNoWholeNumberIsRefusedBeforeAnythingIsSent) {
    TogglConnector c = connector();
    // A pair, not a structured binding: clang 14 cannot capture a binding in the lambda.
    for (const auto& link : std::vector<std::pair<std::string, std::string>>{
             {"abc", ""}, {"", ""}, {"1", "7x"}, {"1.5", ""}}) {
        const ConnectorError error = raised([&] {
            c.create_entry(
                push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, link.first, link.second));
        });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message,
                  "The linked Toggl Track project or task is no longer valid; relink it.");
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TogglTest, AFailedFlagListingIsReadAgainAndEndsTheEntryUnsent) {
    fake.on("GET", std::string(WS) + "/projects",
            {faults::status(500, "Oops"), Reply::json({{{"id", 1}, {"billable", true}}})});
    fake.on("POST", std::string(WS) + "/time_entries", Reply::json({{"id", 9}}));
    TogglConnector c = connector();
    const PushEntry e = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "1", "");
    EXPECT_EQ(raised([&] { c.create_entry(e); }).kind, "network");
    EXPECT_EQ(fake.count("POST", std::string(WS) + "/time_entries"), 0u);
    EXPECT_EQ(c.create_entry(e), "9");
    EXPECT_EQ(fake.requests().back().json()["billable"], true);
}

TEST_F(TogglTest, EveryFaultOfTheServiceGivesItsKind) {
    projects(Json::array());
    TogglConnector c = connector();
    c._billable("1");  // the flags are read before the faults begin
    expect_faults(fake, "POST", std::string(WS) + "/time_entries", [&] {
        c.create_entry(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "1", ""));
    });
    expect_faults(fake, "GET", std::string(WS) + "/clients", [&] { c.list_projects(); });
    expect_faults(fake, "DELETE", std::string(WS) + "/time_entries/{id}",
                  [&] { c.delete_entry("5"); });
}

TEST_F(TogglTest, TheRegistryMakesItWithTheClientGiven) {
    const auto made = connectors::registry::make_connector("toggl", {{"token", "t"}}, http);
    EXPECT_NE(dynamic_cast<TogglConnector*>(made.get()), nullptr);
    EXPECT_EQ(made->http, http);
    const auto& t = TogglConnector::TRAITS();
    EXPECT_EQ(t.token_help_url, "https://track.toggl.com/profile");
    EXPECT_TRUE(t.task_optional);
    EXPECT_EQ(t.credential_fields.at(0).key, "token");
    EXPECT_TRUE(t.credential_fields.at(0).secret);
}

TEST_F(TogglTest, ACreatesRecordIsFoundByItsMarker) {
    TogglConnector c = connector();
    EXPECT_TRUE(c.traits().can_find_created);
    qb_test::TzScope berlin("Europe/Berlin");
    const PushEntry e = push_entry({2024, 5, 1, 9}, {2024, 5, 1, 10, 30}, "15", "");
    const Json marker = c.create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"workspace_id", 123},
                            {"start", "2024-05-01T07:00:00Z"},
                            {"duration", 5400},
                            {"description", "Design review"},
                            {"project_id", 15},
                            {"task_id", nullptr}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const Json alike = {{"id", 801},
                        {"workspace_id", 123},
                        {"project_id", 15},
                        {"task_id", nullptr},
                        {"duration", 5400},
                        {"description", "Design review"},
                        {"start", "2024-05-01T07:00:00+00:00"}};
    Json newer = alike;
    newer["id"] = 805;
    Json other_task = alike;
    other_task["id"] = 809;
    other_task["task_id"] = 4;
    Json longer = alike;
    longer["id"] = 810;
    longer["duration"] = 5460;
    const std::vector<FoundCase> cases = {
        {"ours beside others", Reply::json({alike, other_task, longer}), Found::ours("801")},
        {"two alike: not guessed", Reply::json({alike, newer}), Found::unsure()},
        {"two alike, the ledger's the newer",
         Reply::json({alike, newer}),
         Found::ours("801"),
         false,
         {"805"}},
        {"none alike", Reply::json({other_task, longer}), Found::absent()},
        {"Toggl's null for none", Reply::text(200, "null", "application/json"), Found::absent()},
        {"a reply of another shape", Reply::json({{"data", Json::array()}}), Found::absent(), true},
        {"rows that are no entries", Reply::json({alike, 7}), Found::absent(), true},
    };
    expect_found(
        fake, "GET", "/api/v9/me/time_entries", cases,
        [&](const std::unordered_set<std::string>& taken) { return c.find_created(marker, taken); },
        "Toggl Track sent a page of time entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [&](const Received& asked) {
            EXPECT_EQ(asked.query, (qb_test::Fields{{"start_date", "2024-04-30T07:00:00Z"},
                                                    {"end_date", "2024-05-02T07:00:00Z"}}));
        });
}

// Toggl Track reads a bare date in the user's own time zone (here eight hours behind UTC) and a
// full time as written: an entry started near midnight is found all the same.
TEST_F(TogglTest, ALookupFindsAnEntryNearMidnightInTheUsersZone) {
    qb_test::TzScope berlin("Europe/Berlin");
    TogglConnector c = connector();
    // 05:00 in Berlin, 03:00 in UTC, 20:00 the evening before for the user's Toggl Track.
    const PushEntry e = push_entry({2024, 4, 30, 5}, {2024, 4, 30, 6}, "15", "");
    const Json held = {{"id", 801},
                       {"workspace_id", 123},
                       {"project_id", 15},
                       {"task_id", nullptr},
                       {"duration", 3600},
                       {"description", "Design review"},
                       {"start", "2024-04-30T03:00:00+00:00"}};
    const auto instant = [](const std::string& bound) {
        if (bound.size() == 10) {  // midnight where the user is
            return foundation::LocalDateTime::fromisoformat(bound + "T08:00:00");
        }
        return foundation::to_utc(foundation::parse_isoformat_datetime(bound));
    };
    fake.on("GET", "/api/v9/me/time_entries", [held, instant](const Received& r) {
        const auto started = foundation::to_utc(
            foundation::parse_isoformat_datetime(held["start"].get<std::string>()));
        const bool within = started >= instant(r.query_value("start_date").value_or("")) &&
                            started < instant(r.query_value("end_date").value_or(""));
        return Reply::json(within ? Json::array({held}) : Json::array());
    });
    EXPECT_EQ(c.find_created(c.create_marker(e), {}), Found::ours("801"));
}

}  // namespace
}  // namespace connectors_test
