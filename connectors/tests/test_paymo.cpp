// The Paymo connector against a FakeService over real TLS: the key, the user and the company,
// the active projects with their clients and open tasks, the time entries in UTC across both
// daylight-saving changes on their task, and every fault.
#include <gtest/gtest.h>

#include "foundation/encoding.hpp"
#include "service_fixture.hpp"
#include "services/paymo/internal.hpp"
#include "services/paymo/paymo.hpp"

namespace connectors_test {
namespace {

using connectors::base::Found;
using connectors::base::RemoteProject;
using connectors::base::RemoteTask;
using connectors::paymo::_rows;
using connectors::paymo::_utc;
using connectors::paymo::PaymoConnector;

class PaymoTest : public FakeServiceTest {
  protected:
    PaymoConnector connector(Json credentials = {{"token", "key-1"}}) {
        return PaymoConnector(std::move(credentials), http);
    }
};

TEST_F(PaymoTest, TheKeyGoesTrimmedAsBasicAuth) {
    fake.on("GET", "/api/me", Reply::json({{"users", {{{"name", "Kim"}}}}}));
    PaymoConnector c = connector({{"token", "\tkey-1  "}});
    c._call("GET", "/me");
    c._call("GET", "/me", std::nullopt, {});
    c._call("GET", "/me", std::nullopt, {{"where", "active=true"}, {"q", "a b"}});
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].url(), "https://app.paymoapp.com/api/me");
    EXPECT_EQ(sent[0].header("Authorization"),
              "Basic " + foundation::encoding::base64_encode("key-1:x"));
    EXPECT_EQ(sent[1].target, "/api/me");
    EXPECT_EQ(sent[2].target, "/api/me?where=active%3Dtrue&q=a+b");

    PaymoConnector blank = connector({{"token", "   "}});
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { blank.whoami(); }, [&] { blank.list_projects(); },
                                            [&] { blank.delete_entry("1"); }}) {
        const ConnectorError error = raised(call);
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Paste your Paymo API key.");
    }
    EXPECT_EQ(blank.account_info(), (Json{{"name", ""}}));
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(PaymoTest, RowsComeFromTheirKeyElseTheList) {
    const Json a = {{"id", 1}};
    const std::vector<std::pair<Json, std::vector<Json>>> cases = {
        {nullptr, {}},        {{{"users", {a, 5, "x"}}}, {a}},
        {{{"users", a}}, {}}, {{{"other", {a}}}, {}},
        {Json{a, a}, {a, a}}, {"text", {}},
    };
    for (const auto& [answer, wanted] : cases) {
        EXPECT_EQ(_rows(answer, "users"), wanted) << answer.dump();
    }
}

TEST_F(PaymoTest, TheUserAndTheCompanyAreNamed) {
    const std::vector<std::pair<Json, std::string>> users = {
        {{{"users", {{{"name", "Kim Lee"}, {"email", "kim@example.com"}}}}},
         "Kim Lee (kim@example.com)"},
        {{{"users", {{{"email", "kim@example.com"}}}}}, "kim@example.com"},
        {{{"users", Json::array()}}, "Paymo user"},
        {Json::object(), "Paymo user"},
    };
    PaymoConnector c = connector();
    for (const auto& [reply, label] : users) {
        fake.on("GET", "/api/me", Reply::json(reply));
        EXPECT_EQ(c.whoami(), label);
    }
    EXPECT_FALSE(c.credentials_changed);
    EXPECT_TRUE(c.choose_account().empty()) << "no account to choose";

    const std::vector<std::pair<Reply, std::string>> companies = {
        {Reply::json({{"company", {{{"name", "Studio North"}}}}}), "Studio North"},
        {Reply::json({{"company", {{"name", "A single object"}}}}), ""},
        {Reply::json({{"company", {Json::object()}}}), ""},
        {faults::status(404, "Gone"), ""},
        {faults::status(401, "Bad key"), ""},
    };
    for (const auto& [reply, name] : companies) {
        fake.on("GET", "/api/company", reply);
        EXPECT_EQ(c.account_info(), (Json{{"name", name}}));
    }
}

TEST_F(PaymoTest, ActiveProjectsComeWithTheirClientsAndOpenTasksByName) {
    fake.on("GET", "/api/projects",
            Reply::json(
                {{"projects",
                  {{{"id", 1}, {"name", "beta"}, {"code", "B-1"}, {"client", {{"name", "City"}}}},
                   {{"id", 2}, {"name", "Alpha"}, {"client", "not an object"}},
                   {{"id", 3}, {"name", "alpha"}, {"client", Json::object()}},
                   {{"id", 1}, {"name", "Beta"}, {"client", {{"name", "Town"}}}},
                   "not a project"}}}));
    fake.on("GET", "/api/tasks",
            Reply::json({{"tasks",
                          {{{"id", 10}, {"name", "Design"}, {"project_id", 2}},
                           {{"id", 11}, {"name", "Build"}, {"project_id", 2}},
                           {{"id", 12}, {"name", "Elsewhere"}, {"project_id", 99}},
                           {{"id", 13}, {"project_id", 1}}}}}));
    PaymoConnector c = connector();
    const std::vector<RemoteProject> got = c.list_projects();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (RemoteProject{"2", "Alpha", "", "", {{"10", "Design"}, {"11", "Build"}}}));
    EXPECT_EQ(got[1], (RemoteProject{"3", "alpha", "", "", {}}));
    EXPECT_EQ(got[2], (RemoteProject{"1", "Beta", "", "Town", {{"13", ""}}}))
        << "the later row, in the first one's place";
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/projects?where=active%3Dtrue&include=client.name");
    EXPECT_EQ(sent[1].target, "/api/tasks?where=complete%3Dfalse");
    // The row that is no project is left out, and the list says it is partial.
    EXPECT_EQ(c.partial_listing,
              "Paymo sent a page of projects that Quillbrook couldn't read, so the list is "
              "partial.");

    fake.on("GET", "/api/tasks", faults::status(500, "Oops"));
    EXPECT_EQ(raised([&] { c.list_projects(); }).kind, "network");
    fake.on("GET", "/api/projects", faults::status(500, "Oops"));
    fake.clear();
    EXPECT_EQ(raised([&] { c.list_projects(); }).kind, "network");
    EXPECT_EQ(fake.count("GET", "/api/tasks"), 0u) << "no task request after a failed one";
}

TEST_F(PaymoTest, AnEntryGoesOutInUtcOnItsTask) {
    fake.on("POST", "/api/entries", Reply::json({{"entries", {{{"id", 555}}}}}));
    fake.on("PUT", "/api/entries/{id}", Reply::json({{"entries", Json::array()}}));
    fake.on("DELETE", "/api/entries/{id}", Reply::empty(200));
    PaymoConnector c = connector();
    const PushEntry e =
        push_entry({2024, 1, 15, 9, 0, 0, 500000}, {2024, 1, 15, 9, 45}, "2", "10", "Review");
    EXPECT_EQ(c.create_entry(e), "555");
    const std::string body = Json({{"task_id", 10},
                                   {"start_time", "2024-01-15T08:00:00Z"},
                                   {"end_time", "2024-01-15T08:45:00Z"},
                                   {"description", "Review"}})
                                 .dump();
    EXPECT_EQ(fake.requests().back().json().dump(), body);
    EXPECT_EQ(c.update_entry("555", e), std::nullopt);
    EXPECT_EQ(fake.requests().back().json().dump(), body);
    EXPECT_EQ(fake.requests().back().path, "/api/entries/555");
    c.delete_entry("555");
    EXPECT_TRUE(fake.requests().back().body.empty());

    // A remote id is one path segment: it cannot reach another address of the service.
    c.update_entry("555/../../projects/2", e);
    EXPECT_EQ(fake.requests().back().path, "/api/entries/555%2F..%2F..%2Fprojects%2F2");
    c.delete_entry("1?x=2");
    EXPECT_EQ(fake.requests().back().target, "/api/entries/1%3Fx%3D2");

    // Paymo numbers its entries: anything else is no id, and the entry may be there all the
    // same.
    const std::vector<Reply> without_id = {
        Reply::json({{"entries", {{{"id", 0}}}}}),
        Reply::json({{"entries", Json::array()}}),
        Reply::json({{"entries", {{"id", 5}}}}),
        Reply::empty(),
        Reply::json({{"entries", {{{"id", -1}}}}}),
        Reply::json({{"entries", {{{"id", 1234.5}}}}}),
        Reply::json({{"entries", {{{"id", "555"}}}}}),
        Reply::json({{"entries", {{{"id", {{"id", 555}}}}}}}),
        Reply::json({{{"id", "x9"}}}),
    };
    for (const Reply& reply : without_id) {
        fake.on("POST", "/api/entries", reply);
        const ConnectorError error = raised([&] { c.create_entry(e); });
        EXPECT_EQ(error.kind, "refused") << reply.body;
        EXPECT_EQ(error.message, "Paymo didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made) << reply.body;
    }
    fake.on("POST", "/api/entries", Reply::json({{{"id", 9}}}));
    EXPECT_EQ(c.create_entry(e), "9") << "a reply that is a list serves as the rows";
}

TEST_F(PaymoTest, AListingNotOfPaymosShapeIsPartialNeverEmpty) {
    PaymoConnector c = connector();
    expect_partial_listings(
        fake, c,
        {{"/api/projects", Reply::json(Json::object()), 0, "projects"},
         {"/api/projects", Reply::json({{"projects", 7}}), 0, "projects"},
         {"/api/projects", Reply::empty(200), 0, "projects"},
         {"/api/projects", Reply::json({{"projects", {{"id", 1}}}}), 0, "projects"},
         {"/api/tasks", Reply::json({{"tasks", {{{"id", 10}, {"project_id", 1}}, 7}}}), 1,
          "tasks"}},
        [&] {
            fake.on("GET", "/api/projects",
                    Reply::json({{"projects", {{{"id", 1}, {"name", "A"}}}}}));
            fake.on("GET", "/api/tasks", Reply::json({{"tasks", Json::array()}}));
        });
}

TEST_F(PaymoTest, ACreatesRecordIsFoundByItsMarker) {
    PaymoConnector c = connector();
    EXPECT_TRUE(c.traits().can_find_created);
    const PushEntry e = push_entry({2024, 1, 15, 9, 0}, {2024, 1, 15, 9, 45}, "2", "10", "Review");
    const Json marker = c.create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-01-15"},
                            {"task_id", 10},
                            {"start_time", "2024-01-15T08:00:00Z"},
                            {"end_time", "2024-01-15T08:45:00Z"},
                            {"description", "Review"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";
    EXPECT_EQ(
        c.create_marker(push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "2", "1x"))["task_id"],
        nullptr);

    // The connected user: the key may see everyone's entries on the task.
    fake.on("GET", "/api/me", Reply::json({{"users", {{{"id", 51}, {"name", "Kim Lee"}}}}}));
    const Json alike = {{"id", 701},
                        {"task_id", 10},
                        {"user_id", 51},
                        {"start_time", "2024-01-15T08:00:00Z"},
                        {"end_time", "2024-01-15T08:45:00Z"},
                        {"description", "Review"}};
    Json other = alike;
    other["description"] = "Other";
    Json newer = alike;
    newer["id"] = 702;
    Json bad = alike;
    bad["id"] = 9.5;
    Json colleagues = alike;  // the same entry, a colleague's
    colleagues["id"] = 703;
    colleagues["user_id"] = 52;
    Json unnamed = alike;
    unnamed["id"] = 704;
    unnamed.erase("user_id");
    Json longer = alike;  // the user's, typed at Paymo
    longer["id"] = 705;
    longer["end_time"] = "2024-01-15T09:45:00Z";
    expect_found(
        fake, "GET", "/api/entries",
        {{"ours beside others", Reply::json({{"entries", {other, alike, bad, longer}}}),
          Found::ours("701")},
         {"two alike: not guessed", Reply::json({{"entries", {alike, newer}}}), Found::unsure()},
         {"two alike, the ledger's the newer",
          Reply::json({{"entries", {alike, newer}}}),
          Found::ours("701"),
          false,
          {"702"}},
         {"none alike", Reply::json({{"entries", {other, longer}}}), Found::absent()},
         {"ours beside a colleague's newer one", Reply::json({{"entries", {alike, colleagues}}}),
          Found::ours("701")},
         {"a colleague's, or no one's", Reply::json({{"entries", {colleagues, unnamed}}}),
          Found::absent()},
         {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not entries", Reply::json({{"entries", {alike, "x"}}}), Found::absent(),
          true}},
        [&](const std::unordered_set<std::string>& taken) { return c.find_created(marker, taken); },
        "Paymo sent a page of time entries that Quillbrook couldn't read, so the list is partial.",
        [](const Received& r) {
            // A day either side of the entry's span.
            EXPECT_EQ(r.query_value("where"),
                      "task_id=10 and user_id=51 and time_interval in "
                      "(\"2024-01-14T08:00:00Z\",\"2024-01-16T08:45:00Z\")");
        });

    // Without the user, nothing is taken for ours.
    fake.on("GET", "/api/me", Reply::json({{"users", Json::array()}}));
    fake.on("GET", "/api/entries", Reply::json({{"entries", {alike}}}));
    fake.clear();
    const ConnectorError error = raised([&] { c.find_created(marker, {}); });
    EXPECT_EQ(error.kind, "network");
    EXPECT_EQ(error.message, "Quillbrook couldn't tell whose Paymo time entries to look through.");
    EXPECT_EQ(fake.count("GET", "/api/entries"), 0u);
}

TEST_F(PaymoTest, AnEntryWithoutAWholeTaskIsRefusedUnsentEvenWithoutAKey) {
    PaymoConnector keyless = connector({{"token", ""}});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Paymo keeps time on a task: choose a phase (a task in the project)."},
        {"12x", "The linked Paymo task is no longer valid; relink it."},
    };
    for (const auto& [task, message] : cases) {
        const PushEntry e = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "2", task);
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { keyless.create_entry(e); }, [&] { keyless.update_entry("1", e); }}) {
            const ConnectorError error = raised(call);
            EXPECT_EQ(error.kind, "refused");
            EXPECT_EQ(error.message, message);
        }
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PaymoTest, EntriesLandAtTheRightInstantAcrossBothDaylightSavingChanges) {
    qb_test::TzScope tz("America/New_York");
    fake.on("POST", "/api/entries", Reply::json({{"entries", {{{"id", 1}}}}}));
    PaymoConnector c = connector();
    for (const DstCase& k : dst_cases()) {
        SCOPED_TRACE(k.utc_start);
        c.create_entry(push_entry(k.start, k.end, "2", "10"));
        const Json body = fake.requests().back().json();
        EXPECT_EQ(body["start_time"], k.utc_start);
        EXPECT_EQ(body["end_time"], k.utc_end);
        EXPECT_EQ(_utc(k.start), k.utc_start);
    }
}

TEST_F(PaymoTest, EveryFaultOfTheServiceGivesItsKind) {
    PaymoConnector c = connector();
    const PushEntry e = push_entry({2024, 1, 15, 9}, {2024, 1, 15, 10}, "2", "10");
    expect_faults(fake, "POST", "/api/entries", [&] { c.create_entry(e); });
    expect_faults(fake, "PUT", "/api/entries/{id}", [&] { c.update_entry("1", e); });
    expect_faults(fake, "GET", "/api/projects", [&] { c.list_projects(); });
}

}  // namespace
}  // namespace connectors_test
