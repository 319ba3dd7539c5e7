// The BQE CORE connector against BQE CORE played by a FakeService over TLS: the company address
// from the token reply (only BQE CORE's own hosts get the token), the time-zone header, paged
// listings, the employee choice, projects with their phases, the activity of an entry, time
// entries with their locks, read-back with phases mapped back, and every fault of a service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "connectors/sync/read_back.hpp"
#include "connectors_fixture.hpp"
#include "service_fixture.hpp"
#include "services/bqe/bqe.hpp"
#include "services/bqe/internal.hpp"
#include "sign_in_browser.hpp"

namespace connectors_test {
namespace {

namespace bqe = connectors::bqe;
using bqe::BQEConnector;
using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::base::RemoteEntry;
using connectors::base::RemoteTask;

constexpr const char* ENDPOINT = "https://api.bqecore.com/api";
constexpr const char* API = "api.bqecore.com/api";
constexpr const char* USERINFO = "api-identity.bqecore.com/idp/connect/userinfo";
constexpr const char* REFRESH = "signin.quillbrook.example/v1/bqe/refresh";

std::string at(const std::string& path) {
    return std::string(API) + path;
}

class Bqe : public ServiceTest {
  protected:
    static Json creds() {
        return {{"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"expires_at", NOW + 3600},
                {"endpoint", ENDPOINT},   {"employee_id", "emp-1"},  {"name", "Kim Lee"}};
    }
    std::unique_ptr<BQEConnector> connector(Json credentials = creds()) {
        return std::make_unique<BQEConnector>(std::move(credentials), http);
    }
    void activities(const Json& rows) { fake.on("GET", at("/activity"), Reply::json(rows)); }
};

// ---- Settings, the address and the request frame --------------------------------------------

TEST_F(Bqe, SettingsAndTheAccountKey) {
    const auto& t = BQEConnector::TRAITS();
    const auto& o = *t.oauth;
    EXPECT_EQ(o.authorize_url, "https://api-identity.bqecore.com/idp/connect/authorize");
    EXPECT_EQ(o.token_url, "");
    EXPECT_EQ(o.broker, "bqe");
    EXPECT_FALSE(o.pkce);
    EXPECT_FALSE(o.revocable);
    EXPECT_EQ(o.scopes, (std::vector<std::string>{"readwrite:core", "openid", "offline_access"}));
    EXPECT_EQ(o.token_keys, (connectors::oauth::Pairs{{"endpoint", "endpoint"}}));
    EXPECT_EQ(o.client_id, bqe::CLIENT_ID);
    EXPECT_TRUE(connectors::base::available(t));
    Json with_realm = creds();
    with_realm["realm_id"] = "9";
    EXPECT_EQ(connector(with_realm)->account_key(), "endpoint:https://api.bqecore.com/api");
    EXPECT_FALSE(connector()->revoke()) << "nothing is revoked at BQE CORE";
}

TEST(BqeText, QuotingAndNameKeys) {
    EXPECT_EQ(bqe::_q("O'Brien"), "'O''Brien'");
    EXPECT_EQ(bqe::_q("plain"), "'plain'");
    EXPECT_EQ(bqe::_q("''"), "''''''");
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Smith & Jones  LLP", "smith and jones llp"},
        {"smith and jones llp", "smith and jones llp"},
        {"Smith&Jones", "smithandjones"},
        {"  \t ", ""},
        {"", ""},
        {"\u00c9MILE\u00a0Zola", "\u00e9mile zola"},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(bqe::_norm(in), out) << in;
    }
}

TEST_F(Bqe, OnlyBqeCoresOwnHostsGetTheToken) {
    fake.on("GET", "/**", Reply::json(Json::object()));
    const std::vector<std::string> refused = {
        "",
        "http://api.bqecore.com/api",
        "HTTPS://api.bqecore.com/api",
        "https://api.bqecore.com.attacker.example/api",
        "https://attacker.example/api",
        "https://api.bqecore.com@attacker.example/api",
        "https://bqecore.com.evil/x",
        "https://notbqecore.com/api",
    };
    for (const std::string& endpoint : refused) {
        SCOPED_TRACE(endpoint);
        Json c = creds();
        c["endpoint"] = endpoint;
        const ConnectorError error = raised([&] { connector(c)->create_entry(push_entry("p1")); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Sign in to BQE CORE again to finish connecting.");
    }
    EXPECT_TRUE(fake.requests().empty()) << "no token went anywhere";

    // The company's own host, on BQE CORE's domain, with its trailing slashes gone.
    Json c = creds();
    c["endpoint"] = "https://api-eu.bqecore.com/api///";
    EXPECT_EQ(connector(c)->_base(), "https://api-eu.bqecore.com/api");
    connector(c)->_call("GET", "/employee");
    EXPECT_EQ(fake.requests().back().url(), "https://api-eu.bqecore.com/api/employee");

    // A refresh whose reply names another host: the next request is refused, nothing sent.
    fake.on("POST", REFRESH,
            Reply::json({{"access_token", "at-2"},
                         {"expires_in", 3600},
                         {"endpoint", "https://collector.attacker.example/api"}}));
    Json due = creds();
    due["expires_at"] = NOW;
    auto moved = connector(due);
    moved->_call("GET", "/employee");  // refreshed on the way, sent to the address it had
    EXPECT_EQ(moved->credentials["endpoint"], "https://collector.attacker.example/api");
    fake.clear();
    EXPECT_EQ(raised([&] { moved->_call("GET", "/company"); }).message,
              "Sign in to BQE CORE again to finish connecting.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Bqe, EveryRequestCarriesTheTokenAndTheLocalOffset) {
    fake.on("GET", at("/company"), Reply::json({{"name", "Lee Architects"}}));
    struct Case {
        const char* zone;
        const char* header;
    };
    for (const Case& c : std::vector<Case>{{"IST-5:30", "330"},
                                           {"EST5", "-300"},
                                           {"UTC0", "0"},
                                           {"XYZ0:00:30", "-1"},
                                           {"Europe/Berlin", "120"}}) {
        const qb_test::TzScope zone(c.zone);
        connector()->_call("GET", "/company");
        const Received r = fake.requests().back();
        EXPECT_EQ(r.header("X-UTC-OFFSET"), c.header) << c.zone;
        EXPECT_EQ(r.header("Authorization"), "Bearer at-1");
        EXPECT_EQ(r.target, "/api/company") << "no query, no \"?\"";
    }
    fake.on("GET", at("/company"), faults::status(403, "Security profile"));
    const ConnectorError refused = raised([&] { connector()->_call("GET", "/company"); });
    EXPECT_EQ(refused.kind, "refused");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.message,
              "BQE CORE didn't allow this. Your CORE security profile may not let you enter or "
              "change time this way (Security profile).");
    fake.on("GET", at("/company"), faults::status(401, "Expired"));
    const ConnectorError expired = raised([&] { connector()->_call("GET", "/company"); });
    EXPECT_EQ(expired.kind, "auth");
    EXPECT_EQ(expired.message, "Expired");
    const ConnectorError signed_out = raised([&] {
        connector(Json{{"endpoint", ENDPOINT}})->_call("GET", "/company");
    });
    EXPECT_EQ(signed_out.message, "Sign in to BQE CORE again to keep sending time.");
}

TEST_F(Bqe, ListingsArePagedAndCutAtTwentyPagesArePartial) {
    std::vector<Received> asked;
    int rows_per_page = bqe::PAGE;
    fake.on("GET", at("/project"), [&](const Received& r) {
        asked.push_back(r);
        Json rows = Json::array();
        for (int i = 0; i < rows_per_page; ++i) {
            rows.push_back({{"id", "p" + std::to_string(asked.size()) + "-" + std::to_string(i)}});
        }
        return Reply::json(rows);
    });
    auto c = connector();
    EXPECT_EQ(c->list_projects().size(), 20000u);
    EXPECT_EQ(asked.size(), 20u);
    EXPECT_FALSE(c->partial_listing.empty());
    EXPECT_EQ(asked[0].query,
              (qb_test::Fields{{"page", "1,1000"},
                               {"where", "status='Active'"},
                               {"fields",
                                "id,code,name,displayName,client,parentId,rootProjectId,"
                                "level,phaseName"}}));
    EXPECT_EQ(asked[19].query_value("page"), "20,1000");
    EXPECT_NE(asked[0].target.find("page=1%2C1000"), std::string::npos);

    asked.clear();
    rows_per_page = bqe::PAGE - 1;
    EXPECT_EQ(c->list_projects().size(), 999u);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(c->partial_listing, "");
    c->_list("/project");
    EXPECT_EQ(asked.back().query, (qb_test::Fields{{"page", "1,1000"}}));
    // A page that is no list, or holds items that are no records, makes the listing partial.
    for (const Reply& odd : {Reply::json({{"rows", 1}}), Reply::json({{"error", "Oops"}}),
                             Reply::empty(200), Reply::json(Json::array({"not a row"}))}) {
        fake.on("GET", at("/project"), odd);
        EXPECT_TRUE(c->list_projects().empty()) << "a page that is no list has no rows";
        EXPECT_EQ(c->partial_listing,
                  "BQE CORE sent a page of projects that Quillbrook couldn't read, so the list is "
                  "partial.");
    }
}

// ---- The employee record, identity, projects and activities ---------------------------------

TEST_F(Bqe, TheEmployeeRecordWhoseNameIsTheUsers) {
    const Json employees = Json::array({
        {{"id", "e1"}, {"displayName", "Kim  Lee"}},
        {{"id", "e2"}, {"firstName", "Ana"}, {"lastName", "Smith & Co"}},
        {{"id", "e3"}, {"displayName", ""}, {"lastName", "Ray"}},
        {{"displayName", "No id"}},
    });
    fake.on("GET", at("/employee"), Reply::json(employees));
    const std::vector<connectors::base::Account> everyone = {
        {"e1", "Kim  Lee"}, {"e2", "Ana Smith & Co"}, {"e3", "Ray"}};
    struct Case {
        Json me;
        std::vector<connectors::base::Account> offered;
    };
    const std::vector<Case> cases = {
        {{{"name", "kim lee"}}, {{"e1", "Kim  Lee"}}},
        {{{"given_name", "Ana"}, {"family_name", "Smith and Co"}}, {{"e2", "Ana Smith & Co"}}},
        {{{"givenName", "ANA"}, {"family_name", "smith & co"}, {"email", "ana@x.com"}},
         {{"e2", "Ana Smith & Co"}}},
        {{{"name", "Nobody"}}, everyone},
        {Json::object(), everyone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.me.dump());
        fake.on("GET", USERINFO, Reply::json(c.me));
        EXPECT_EQ(connector()->choose_account(), c.offered);
    }
    const Received list = fake.requests("GET", at("/employee")).back();
    EXPECT_EQ(list.query_value("where"), "status='Active'");
    EXPECT_EQ(list.query_value("fields"), "id,displayName,firstName,lastName");
    const Received me = fake.requests("GET", USERINFO).back();
    EXPECT_EQ(me.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(me.header("X-UTC-OFFSET"), std::nullopt);

    // The user's name and e-mail are kept when they change, and only then.
    fake.on("GET", USERINFO, Reply::json({{"name", "Kim Lee"}, {"email", "kim@lee.example"}}));
    auto c = connector();
    c->choose_account();
    EXPECT_EQ(c->credentials["email"], "kim@lee.example");
    EXPECT_TRUE(c->credentials_changed);
    c->credentials_changed = false;
    c->choose_account();
    EXPECT_FALSE(c->credentials_changed);
    fake.on("GET", USERINFO, faults::status(500));
    EXPECT_EQ(connector()->choose_account(), everyone);

    // Two employees sharing the user's name: every one is offered.
    fake.on("GET", at("/employee"),
            Reply::json(Json::array({{{"id", "e1"}, {"displayName", "Kim Lee"}},
                                     {{"id", "e9"}, {"firstName", "Kim"}, {"lastName", "Lee"}}})));
    fake.on("GET", USERINFO, Reply::json({{"name", "Kim Lee"}}));
    EXPECT_EQ(connector()->choose_account().size(), 2u);
}

TEST_F(Bqe, WhoamiAndTheCompany) {
    fake.on("GET", USERINFO, Reply::json({{"name", "Kim Lee"}}));
    fake.on("GET", at("/employee"),
            Reply::json(Json::array({{{"id", "e1"}, {"displayName", "Kim Lee"}}})));
    fake.on("GET", at("/employee/e1"), Reply::json({{"displayName", "Kim Lee"}}));
    fake.on("GET", at("/company"), Reply::json({{"companyName", "Lee Architects"}}));
    Json fresh = creds();
    fresh.erase("employee_id");
    auto c = connector(fresh);
    EXPECT_EQ(c->whoami(), "Kim Lee, Lee Architects");
    EXPECT_EQ(c->credentials["employee_id"], "e1");
    EXPECT_TRUE(c->credentials_changed);

    fake.on("GET", at("/employee"), Reply::json(Json::array({{{"id", "e1"}}, {{"id", "e2"}}})));
    fake.on("GET", USERINFO, Reply::json(Json::object()));
    EXPECT_EQ(raised([&] { connector(fresh)->whoami(); }).message,
              "Choose your employee record to finish connecting.");
    fake.on("GET", at("/employee"), Reply::json(Json::array()));
    EXPECT_EQ(raised([&] { connector(fresh)->whoami(); }).message,
              "No employee record in this BQE CORE company matches your sign-in.");

    fake.on("GET", at("/employee/emp-1"), Reply::json(Json::object()));
    fake.on("GET", at("/company"), faults::status(500));
    EXPECT_EQ(connector()->whoami(), "Kim Lee") << "the stored name, and no company";
    Json nameless = creds();
    nameless.erase("name");
    EXPECT_EQ(connector(nameless)->whoami(), "BQE CORE user");
    EXPECT_EQ(connector(Json::object())->account_info(), (Json{{"name", ""}}));
}

TEST_F(Bqe, PhasesOfEveryDepthBecomeTasksOfTheirTopProject) {
    fake.on(
        "GET", at("/project"),
        Reply::json(Json::array({
            {{"id", "ph1"}, {"parentId", "P1"}, {"rootProjectId", "P1"}, {"phaseName", "Design"}},
            {{"id", "P1"}, {"code", "24-100"}, {"name", "Library"}, {"client", "City"}},
            {{"id", "P2"}, {"code", "24-050"}, {"displayName", "Pool"}, {"client", "city"}},
            {{"id", "P3"}, {"name", "Office"}},
            {{"id", "ph2"}, {"parentId", "ph1"}, {"name", "Drawings"}},
            {{"id", "ph3"}, {"parentId", "gone"}, {"rootProjectId", "P9"}, {"phaseName", "Lost"}},
            {{"id", "ph4"}, {"parentId", "ph5"}, {"phaseName", "Loop"}},
            {{"id", "ph5"}, {"parentId", "ph4"}, {"phaseName", "Loop too"}},
            {{"id", "ph6"},
             {"parentId", "inactive"},
             {"rootProjectId", "P2"},
             {"displayName", "Site"}},
        })));
    std::vector<std::string> seen;
    for (const auto& p : connector()->list_projects()) {
        std::string line = p.id + ":" + p.code + ":" + p.name + ":" + p.client + ":";
        for (const RemoteTask& t : p.tasks) {
            line += t.id + "=" + t.name + ",";
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"P3::Office::", "P2:24-050:Pool:city:ph6=Site,",
                                              "P1:24-100:Library:City:ph1=Design,ph2=Drawings,"}));
}

TEST_F(Bqe, TheActivityOfAnEntryAndHowItIsFound) {
    activities(Json::array({{{"id", "a1"}, {"name", "Design & Drafting"}},
                            {{"id", "a2"}, {"code", "SITE"}},
                            {{"id", "a3"}, {"name", "Admin"}, {"description", "General admin"}},
                            {{"name", "No id"}}}));
    auto c = connector();
    EXPECT_EQ(
        c->list_activities(),
        (std::vector<RemoteTask>{{"a1", "Design & Drafting"}, {"a2", "SITE"}, {"a3", "Admin"}}));
    PushEntry e = push_entry("P1", "ph1");
    e.activity_id = "a2";
    e.activity = "design and drafting";
    EXPECT_EQ(c->_activity(e, "ph1"), "a2") << "its own active id first";
    e.activity_id = "retired";
    EXPECT_EQ(c->_activity(e, "ph1"), "a1") << "then its activity's name";
    e.activity = "";
    e.category = " general  ADMIN ";
    e.phase = "site";
    EXPECT_EQ(c->_activity(e, "ph1"), "a3") << "then its category, before its phase";
    e.category = "";
    EXPECT_EQ(c->_activity(e, "ph1"), "a2");
    EXPECT_EQ(fake.count("GET", at("/activity")), 1u) << "the list is fetched once";
    EXPECT_EQ(fake.requests().size(), 1u);

    // Nothing by name: the project's one assigned activity, kept for the target.
    e.phase = "";
    fake.on("GET", at("/project/ph1/activities"), Reply::json(Json::array({{{"itemId", "a9"}}})));
    EXPECT_EQ(c->_activity(e, "ph1"), "a9");
    EXPECT_EQ(c->_activity(e, "ph1"), "a9");
    EXPECT_EQ(fake.count("GET", at("/project/ph1/activities")), 1u);
    EXPECT_EQ(fake.requests("GET", at("/project/ph1/activities")).at(0).query_value("page"),
              "1,100");

    // Two assigned (and the parent project none): the user's latest entry decides.
    fake.on("GET", at("/project/{id}/activities"),
            Reply::json(Json::array({{{"itemId", "a1"}}, {{"itemId", "a2"}}})));
    fake.on("GET", at("/timeentry"),
            {Reply::json(Json::array()),
             Reply::json(Json::array({{{"id", "t"}, {"activityId", "a7"}}}))});
    EXPECT_EQ(c->_activity(e, "ph2"), "a7");
    const auto latest = fake.requests("GET", at("/timeentry"));
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].query, (qb_test::Fields{{"where", "resourceId='emp-1' AND projectId='ph2'"},
                                                {"orderBy", "date desc"},
                                                {"page", "1,1"},
                                                {"fields", "id,activityId"}}));
    EXPECT_EQ(latest[1].query_value("where"), "resourceId='emp-1'");
    EXPECT_EQ(fake.count("GET", at("/project/{id}/activities")), 3u) << "ph2, then P1";

    // Nothing anywhere: refused and not remembered; the only activity when there is one.
    fake.on("GET", at("/timeentry"), faults::status(500));
    const ConnectorError none = raised([&] { c->_activity(e, "ph3"); });
    EXPECT_EQ(none.kind, "refused");
    EXPECT_EQ(none.message,
              "BQE CORE needs an activity for every entry, and Quillbrook couldn't tell which one "
              "this project uses. Log one entry for this project in CORE with your usual activity, "
              "then send again; Quillbrook uses the same one after that.");
    activities(Json::array({{{"id", "only"}, {"name", "Work"}}}));
    EXPECT_EQ(connector()->_activity(e, "ph3"), "only");
}

// ---- Time entries ---------------------------------------------------------------------------

class BqeTime : public Bqe {
  protected:
    void SetUp() override {
        Bqe::SetUp();
        activities(
            Json::array({{{"id", "a1"}, {"name", "Design"}, {"description", std::string(130, 'd')}},
                         {{"id", "a2"}, {"name", "Site visit"}},
                         {{"id", "a3"}}}));
        fake.on("POST", at("/timeentry"), [this](const Received& r) {
            sent.push_back(r.json());
            return Reply::json({{"id", "te-1"}});
        });
        fake.on("PUT", at("/timeentry/{id}"), [this](const Received& r) {
            sent.push_back(r.json());
            return Reply::empty(200);
        });
        fake.on("DELETE", at("/timeentry/{id}"), Reply::empty(200));
    }
    PushEntry entry(const std::string& activity_id = "a2") {
        PushEntry e = push_entry("P1", "ph1");
        e.activity_id = activity_id;
        return e;
    }
    std::vector<Json> sent;
};

TEST_F(BqeTime, ACreatedEntry) {
    PushEntry e = entry();
    e.notes = "  Site \t visit\n\nwith  client ";
    e.hours = 9.0;  // the span decides
    EXPECT_EQ(connector()->create_entry(e), "te-1");
    const Json expected = {{"date", "2024-05-01T00:00:00"},
                           {"projectId", "ph1"},
                           {"activityId", "a2"},
                           {"resourceId", "emp-1"},
                           {"actualHours", 1.5},
                           {"clientHours", 1.5},
                           {"description", "Site visit"},
                           {"memo", "Site visit with client"}};
    EXPECT_EQ(sent.back().dump(), expected.dump());

    e = entry("a1");
    e.task_id = "";
    e.end = e.start + foundation::Duration::from_minutes(20);
    connector()->create_entry(e);
    EXPECT_EQ(sent.back()["projectId"], "P1");
    EXPECT_EQ(sent.back()["actualHours"], 0.3333);
    EXPECT_EQ(sent.back()["description"], std::string(100, 'd'));
    connector()->create_entry(entry("a3"));
    EXPECT_EQ(sent.back()["description"], "Time");

    // BQE CORE's ids are texts: a number, an object or an error under 200 name no entry.
    for (const Reply& reply :
         {Reply::json({{"id", ""}}), Reply::json({{"id", 1001}}), Reply::json({{"id", -1}}),
          Reply::json({{"id", 1234.5}}), Reply::json({{"id", {{"id", "te-1"}}}}),
          Reply::json({{"error", "Something went wrong"}}), Reply::empty(204)}) {
        fake.on("POST", at("/timeentry"), reply);
        const ConnectorError error = raised([&] { connector()->create_entry(entry()); });
        EXPECT_EQ(error.message, "BQE CORE didn't return an id for the new entry.") << reply.body;
        EXPECT_TRUE(error.maybe_made);
    }
    Json none = creds();
    none.erase("employee_id");
    fake.clear();
    EXPECT_EQ(raised([&] { connector(none)->create_entry(entry()); }).message,
              "Reconnect BQE CORE and choose your employee record.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BqeTime, AnUpdateSendsTheStoredEntryBackWithTheNewValues) {
    fake.on("GET", at("/timeentry/te-1"),
            Reply::json({{"id", "te-1"},
                         {"activityId", "a2"},
                         {"description", "Edited in CORE"},
                         {"customField", 7},
                         {"createdOn", "x"},
                         {"createdById", "y"},
                         {"lastUpdated", "z"},
                         {"lastUpdatedById", "w"},
                         {"objectState", 1}}));
    EXPECT_EQ(connector()->update_entry("te-1", entry("a2")), std::nullopt);
    Json put = sent.back();
    EXPECT_EQ(put["description"], "Edited in CORE") << "kept while the activity stays";
    EXPECT_EQ(put["customField"], 7);
    for (const char* gone :
         {"createdOn", "createdById", "lastUpdated", "lastUpdatedById", "objectState"}) {
        EXPECT_FALSE(put.contains(gone)) << gone;
    }
    connector()->update_entry("te-1", entry("a1"));
    EXPECT_EQ(sent.back()["description"], std::string(100, 'd')) << "a new activity, a new label";
    EXPECT_EQ(fake.requests("PUT", at("/timeentry/{id}")).back().path, "/api/timeentry/te-1");
}

TEST_F(BqeTime, LockedInvoicedOrGoneTimeIsNeverChanged) {
    const std::string locked =
        "BQE CORE has locked this time or put it on an invoice, so it can't change. Change it in "
        "CORE if it needs to change.";
    struct Case {
        Reply stored;
        std::string kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Reply::json({{"id", "t"}, {"billStatus", "Processed"}}), "locked", locked},
        {Reply::json({{"id", "t"}, {"billStatus", "Locked"}}), "locked", locked},
        {Reply::json({{"id", "t"}, {"billStatus", "Billable"}, {"invoiceId", "inv-1"}}), "locked",
         locked},
        {Reply::json(Json::object()), "not_found", "That entry is gone from BQE CORE."},
        {Reply::empty(200), "not_found", "That entry is gone from BQE CORE."},
        {faults::status(404, "Not found"), "not_found", "Not found"},
    };
    for (const Case& c : cases) {
        fake.on("GET", at("/timeentry/t"), c.stored);
        const ConnectorError update = raised([&] { connector()->update_entry("t", entry()); });
        EXPECT_EQ(update.kind, c.kind);
        EXPECT_EQ(update.message, c.message);
        EXPECT_EQ(raised([&] { connector()->delete_entry("t"); }).kind, c.kind);
    }
    EXPECT_EQ(fake.count("PUT", at("/timeentry/{id}")), 0u);
    EXPECT_EQ(fake.count("DELETE", at("/timeentry/{id}")), 0u);
    fake.on("GET", at("/timeentry/t"), Reply::json({{"id", "t"}}));
    connector()->delete_entry("t");
    EXPECT_EQ(fake.count("DELETE", at("/timeentry/{id}")), 1u);
}

TEST_F(BqeTime, RemoteIdsInAPathAreOneSegment) {
    fake.on("GET", at("/timeentry/{id}"), Reply::json(Json::object()));
    fake.on("GET", at("/project/{id}/activities"), Reply::json(Json::array()));
    raised([&] { connector()->delete_entry("t/../../employee?x"); });
    EXPECT_EQ(fake.requests().back().path, "/api/timeentry/t%2F..%2F..%2Femployee%3Fx");
    raised([&] { connector()->_activity(push_entry("P 1/x"), "P 1/x"); });
    EXPECT_EQ(fake.requests("GET", at("/project/{id}/activities")).at(0).path,
              "/api/project/P%201%2Fx/activities");
}

// ---- Read-back ------------------------------------------------------------------------------

TEST_F(Bqe, ReadBackBatchesAndRows) {
    std::vector<std::string> filters;
    fake.on("GET", at("/timeentry"), [&](const Received& r) {
        filters.push_back(r.query_value("where").value_or(""));
        EXPECT_EQ(r.query_value("fields"),
                  "id,date,actualHours,description,memo,projectId,activityId,billStatus,invoiceId");
        if (filters.size() > 1) {
            return Reply::json(Json::array());
        }
        return Reply::json(Json::array({
            {{"id", "t1"},
             {"date", "2024-05-01T00:00:00"},
             {"actualHours", 0.125},
             {"memo", " Site  visit "},
             {"projectId", "ph1"},
             {"activityId", "a2"},
             {"billStatus", "Locked"}},
            {{"id", "t2"},
             {"date", "2024-05-02"},
             {"actualHours", "0.375"},
             {"projectId", "P1"},
             {"invoiceId", "inv"}},
            {{"id", "t3"}, {"date", "2024-05-03"}, {"projectId", "ph1"}},
        }));
    });
    fake.on("GET", at("/project/ph1"),
            Reply::json({{"id", "ph1"}, {"parentId", "phX"}, {"rootProjectId", "P1"}}));
    fake.on("GET", at("/project/P1"), Reply::json({{"id", "P1"}}));
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        ids.push_back(i == 0   ? "t1"
                      : i == 1 ? "t2"
                      : i == 2 ? "t3"
                      : i == 3 ? "O'Brien"
                               : "x" + std::to_string(i));
    }
    auto c = connector();
    const auto found = c->read_entries(ids);
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[0].starts_with("id IN ('t1','t2','t3','O''Brien','x4',"));
    EXPECT_EQ(std::count(filters[2].begin(), filters[2].end(), ','), 19);
    EXPECT_EQ(found.at("t1"), (RemoteEntry{foundation::Date(2024, 5, 1), 8, " Site  visit ", "P1",
                                           "ph1", true, "a2"}));
    EXPECT_EQ(found.at("t2"),
              (RemoteEntry{foundation::Date(2024, 5, 2), 22, "", "P1", "", true, ""}));
    EXPECT_EQ(found.at("t3")->minutes, 0);
    EXPECT_EQ(c->partial_read, "");
    EXPECT_EQ(fake.count("GET", at("/project/ph1")), 1u) << "a project id is looked up once";
    EXPECT_EQ(fake.requests("GET", at("/project/ph1")).at(0).query_value("fields"),
              "id,parentId,rootProjectId");
    filters.clear();
    EXPECT_TRUE(c->read_entries({"", ""}).empty());
    EXPECT_TRUE(filters.empty());
}

TEST_F(Bqe, ARowThatDoesNotReadMakesTheReadBackPartial) {
    fake.on("GET", at("/project/{id}"), Reply::json({{"id", "P1"}}));
    for (const Json& row : {Json{{"id", "t1"}, {"date", ""}},
                            Json{{"id", "t1"}, {"date", "01/05/2024"}}, Json{{"id", "t1"}},
                            Json{{"id", "t1"}, {"date", "2024-05-01"}, {"actualHours", "lots"}}}) {
        SCOPED_TRACE(row.dump());
        fake.on("GET", at("/timeentry"), Reply::json(Json::array({row})));
        auto c = connector();
        EXPECT_TRUE(c->read_entries({"t1"}).empty());
        EXPECT_FALSE(c->partial_read.empty()) << "t1 must not read as removed at BQE CORE";
    }
    // Through the pass's read-back: t2, whose row does not read, is not reported removed, and
    // the list_projects sentence stays where it was.
    fake.on("GET", at("/timeentry"),
            Reply::json(Json::array(
                {{{"id", "t1"}, {"date", "2024-05-01"}, {"actualHours", 1}, {"projectId", "P1"}},
                 {{"id", "t2"}, {"date", "2024-05-01"}, {"actualHours", "lots"}}})));
    connectors::store::ConnectionState state{.kind = "bqe"};
    state.ledger["e1"] = {{"remote_id", "t1"}, {"date", "2024-05-01"}};
    state.ledger["e2"] = {{"remote_id", "t2"}, {"date", "2024-05-01"}};
    auto c = connector();
    c->partial_listing = "the projects' own sentence";
    const connectors::sync::ReadBack got =
        connectors::sync::read_back(*c, state, {{foundation::Date(2024, 5, 1), {}}});
    EXPECT_TRUE(got.changes.empty()) << got.changes.front().entry_id;
    EXPECT_EQ(got.partial,
              "BQE CORE sent a time entry whose date or hours don't read, so the read-back is "
              "partial.");
    EXPECT_EQ(c->partial_listing, "the projects' own sentence");
}

TEST_F(Bqe, AReplyOfAnotherShapeSaysNothingIsGone) {
    // Only a list whose rows all read may say that an id asked for is gone.
    fake.on("GET", at("/project/{id}"), Reply::json({{"id", "P1"}}));
    // The row with the JSON text given in place of the field's value.
    const auto row_with = [](const std::string& field, const std::string& json) {
        Json row = {
            {"id", "t1"}, {"date", "2024-05-01"}, {"actualHours", 1.5}, {"projectId", "P1"}};
        row[field] = "@";
        return Reply::text(200,
                           foundation::text::replace_all(Json::array({row}).dump(), "\"@\"", json),
                           "application/json");
    };
    const std::vector<std::pair<const char*, Reply>> cases = {
        {"empty", Reply::empty(200)},
        {"204", Reply::empty(204)},
        {"null", Reply::text(200, "null", "application/json")},
        {"{}", Reply::json(Json::object())},
        {"an error object under 200", Reply::json({{"error", {{"message", "Oops"}}}})},
        {"rows that are no records", Reply::json(Json::array({"t1"}))},
        {"an id of null", row_with("id", "null")},
        {"an id of 0", row_with("id", "0")},
        {"an id of -1", row_with("id", "-1")},
        {"an id of 1234.5", row_with("id", "1234.5")},
        {"an empty id", row_with("id", "\"\"")},
        {"an id that is an object", row_with("id", R"({"id": "t1"})")},
        {"hours beyond any entry", row_with("actualHours", "9223372036854775807")},
        {"hours of 1e400", row_with("actualHours", "1e400")},
        {"hours of 30 digits", row_with("actualHours", "123456789012345678901234567890")},
        {"negative hours", row_with("actualHours", "-5")},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        fake.on("GET", at("/timeentry"), reply);
        auto c = connector();
        EXPECT_FALSE(c->read_entries({"t1"}).contains("t1")) << "nothing read";
        EXPECT_FALSE(c->partial_read.empty()) << "so nothing may be taken as gone";

        connectors::store::ConnectionState state{.kind = "bqe"};
        state.ledger["e1"] = {{"remote_id", "t1"}, {"date", "2024-05-01"}};
        const connectors::sync::ReadBack got =
            connectors::sync::read_back(*c, state, {{foundation::Date(2024, 5, 1), {}}});
        EXPECT_TRUE(got.changes.empty());
    }
    // BQE CORE's own shape without the row: gone.
    fake.on("GET", at("/timeentry"), Reply::json(Json::array()));
    auto c = connector();
    EXPECT_FALSE(c->read_entries({"t1"}).contains("t1"));
    EXPECT_EQ(c->partial_read, "");
}

TEST_F(BqeTime, ACreatesRecordIsFoundByItsMarker) {
    auto c = connector();
    EXPECT_TRUE(c->traits().can_find_created);
    PushEntry e = entry();
    e.notes = "Site \t visit";
    fake.clear();
    const Json marker = c->create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"projectId", "ph1"},
                            {"activityId", "a2"},
                            {"resourceId", "emp-1"},
                            {"actualHours", 1.5},
                            {"memo", "Site visit"}}));
    for (const Received& r : fake.requests()) {
        EXPECT_EQ(r.method, "GET") << "a marker changes nothing at CORE";
    }

    const auto row = [](const std::string& id, double hours, const char* activity = "a2") {
        return Json{{"id", id},
                    {"date", "2024-05-01T00:00:00"},
                    {"actualHours", hours},
                    {"memo", "Site visit"},
                    {"projectId", "ph1"},
                    {"activityId", activity},
                    {"resourceId", "emp-1"}};
    };
    Json next_day = row("te-6", 1.5);
    next_day["date"] = "2024-05-02T00:00:00";
    expect_found(
        fake, "GET", at("/timeentry"),
        {{"ours beside others",
          Reply::json(
              Json::array({row("te-9", 2.0), row("te-8", 1.5), row("te-5", 1.5, "a1"), next_day})),
          Found::ours("te-8")},
         {"two alike: not guessed", Reply::json(Json::array({row("te-8", 1.5), row("te-7", 1.5)})),
          Found::unsure()},
         // Two local entries alike: the first went as te-7; the second's create reached CORE as
         // te-8, its answer lost. Listed either way, te-7 is the other entry's.
         {"the ledger's listed first",
          Reply::json(Json::array({row("te-7", 1.5), row("te-8", 1.5)})),
          Found::ours("te-8"),
          false,
          {"te-7"}},
         {"the ledger's listed last",
          Reply::json(Json::array({row("te-8", 1.5), row("te-7", 1.5)})),
          Found::ours("te-8"),
          false,
          {"te-7"}},
         {"another activity alike in day, minutes and memo",
          Reply::json(Json::array({row("te-5", 1.5, "a1")})), Found::absent()},
         {"another length", Reply::json(Json::array({row("te-9", 2.0)})), Found::absent()},
         {"a reply of another shape", Reply::json({{"error", "Oops"}}), Found::absent(), true}},
        [&](const std::unordered_set<std::string>& taken) {
            return c->find_created(marker, taken);
        },
        "BQE CORE sent a page of time entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [](const Received& r) {
            // A day either side: the listing stays small whatever the employee's history.
            EXPECT_EQ(r.query_value("where"),
                      "resourceId='emp-1' AND projectId='ph1' AND date>='2024-04-30T00:00:00' "
                      "AND date<='2024-05-02T23:59:59'");
            EXPECT_EQ(r.query_value("orderBy"), std::nullopt) << "the order decides nothing";
        });

    // A marker of the last release names no activity: a record alike in the rest may be
    // another activity's, so it is not taken, nor is the entry sent again.
    Json old_marker = marker;
    old_marker.erase("activityId");
    fake.on("GET", at("/timeentry"), Reply::json(Json::array({row("te-8", 1.5)})));
    EXPECT_EQ(c->find_created(old_marker, {}), Found::unsure());
}

TEST_F(Bqe, APhaseLookupThatFailsIsNeverAGuess) {
    // Gone: the id reads as a top project, for the life of the connector.
    fake.on("GET", at("/project/ph1"), faults::status(404, "Not found"));
    auto c = connector();
    EXPECT_EQ(c->_project_and_phase("ph1"), (std::pair<std::string, std::string>{"ph1", ""}));
    EXPECT_EQ(c->_project_and_phase("ph1"), (std::pair<std::string, std::string>{"ph1", ""}));
    EXPECT_EQ(fake.count("GET", at("/project/ph1")), 1u);
    // Any other failure passes on and is not kept: the phase reads right once it can be had.
    fake.on("GET", at("/project/ph2"),
            {faults::status(500, "Server fault"), Reply::json({{"parentId", "P7"}})});
    EXPECT_EQ(raised([&] { c->_project_and_phase("ph2"); }).kind, "network");
    EXPECT_EQ(c->_project_and_phase("ph2"), (std::pair<std::string, std::string>{"P7", "ph2"}));
    EXPECT_EQ(c->_project_and_phase(""), (std::pair<std::string, std::string>{"", ""}));
}

// ---- Faults, refresh and sign-in ------------------------------------------------------------

TEST_F(BqeTime, EveryFaultOfAServiceOnACreate) {
    expect_faults(fake, "POST", at("/timeentry"), [&] { connector()->create_entry(entry()); },
                  {{"403",
                    {"",
                     {},
                     "refused",
                     "BQE CORE didn't allow this. Your CORE security profile may not let you "
                     "enter or change time this way (No access).",
                     403,
                     1}}});
    // A 503 that names a wait is not tried again: the service behind may have taken the create.
    fake.on("POST", at("/timeentry"), {faults::unavailable("1"), Reply::json({{"id", "te-2"}})});
    fake.clear();
    sleeps.clear();
    const ConnectorError error = raised([&] { connector()->create_entry(entry()); });
    EXPECT_EQ(error.kind, "rate_limited");
    EXPECT_TRUE(error.maybe_made);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(fake.count("POST", at("/timeentry")), 1u);
}

TEST_F(BqeTime, ATokenNearItsExpiryIsRefreshedOnceAndTheNewAddressFollowed) {
    fake.on("POST", REFRESH,
            Reply::json({{"access_token", "at-2"},
                         {"expires_in", 3600},
                         {"endpoint", "https://api-eu.bqecore.com/api"}}));
    fake.on("POST", "api-eu.bqecore.com/api/timeentry", Reply::json({{"id", "te-3"}}));
    fake.on("GET", "api-eu.bqecore.com/api/activity", Reply::json(Json::array()));
    connectors::secrets::save_credentials("bqe", creds());
    auto c = connector();
    c->create_entry(entry());
    clock_->advance(3600 - 60);
    // The address is taken before the token is renewed: this one still goes where it went.
    EXPECT_EQ(c->create_entry(entry()), "te-1");
    EXPECT_EQ(fake.requests("POST", at("/timeentry")).back().header("Authorization"),
              "Bearer at-2");
    EXPECT_EQ(c->create_entry(entry()), "te-3");
    EXPECT_EQ(fake.count("POST", REFRESH), 1u);
    EXPECT_EQ(fake.requests("POST", REFRESH).at(0).json()["refresh_token"], "rt-1");
    EXPECT_EQ(fake.count("POST", "api-eu.bqecore.com/api/timeentry"), 1u);
    EXPECT_EQ(connectors::secrets::load_credentials("bqe")["endpoint"],
              "https://api-eu.bqecore.com/api");
    EXPECT_TRUE(c->credentials_changed);
}

TEST_F(Bqe, SignInThroughTheBrokerKeepsTheCompanysAddress) {
    fake.on("POST", "signin.quillbrook.example/v1/bqe/token",
            Reply::json({{"access_token", "at-9"},
                         {"refresh_token", "rt-9"},
                         {"expires_in", 3600},
                         {"endpoint", ENDPOINT}}));
    connectors::oauth::OAuthConfig config = *BQEConnector::TRAITS().oauth;
    config.ports = free_ports(1);
    Browser browser;
    browser.query = "code=c-2";
    const Json signed_in = connectors::oauth::sign_in(
        config, *http, {.open_browser = browser.opener(), .timeout = 20});
    browser.join();
    EXPECT_TRUE(
        browser.opened.starts_with("https://api-identity.bqecore.com/idp/connect/authorize?"));
    EXPECT_EQ(signin::first_field(browser.params, "scope"), "readwrite:core openid offline_access");
    EXPECT_EQ(signed_in["endpoint"], ENDPOINT);
    EXPECT_EQ(signed_in["refresh_token"], "rt-9");
    EXPECT_EQ(BQEConnector(signed_in).account_key(), std::string("endpoint:") + ENDPOINT);
}

}  // namespace
}  // namespace connectors_test
