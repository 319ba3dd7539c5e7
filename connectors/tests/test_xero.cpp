// The Xero connector against Xero played by a FakeService over TLS: the client identifier, the
// request frame with the organisation's header, paged listings (with their cap), organisations
// and the signed-in person's Projects user, projects with tasks and client names (paced), time
// entries with their idempotency key and their move to another project, every fault of a
// service, the sign-in with PKCE, and every request kind checked by Prism against Xero's own
// API descriptions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "connectors_fixture.hpp"
#include "foundation/encoding.hpp"
#include "qb_test/prism.hpp"
#include "service_fixture.hpp"
#include "services/xero/internal.hpp"
#include "services/xero/xero.hpp"
#include "sign_in_browser.hpp"

namespace connectors_test {
namespace {

namespace xero = connectors::xero;
using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::base::RemoteTask;
using xero::XeroConnector;

constexpr const char* TENANT = "fe79f7dd-b6d4-4a92-ba7b-538af6289c58";
constexpr const char* USER = "740add2a-a703-4b8a-a670-1093919c2040";
constexpr const char* PROJECT = "b021e7cb-1903-4292-b48b-5b27b4271e3e";
constexpr const char* OTHER_PROJECT = "254553fa-2be8-4991-bd5e-70a97ea12ef8";
constexpr const char* TASK = "7be77337-feec-4458-bb1b-dbaa5a4aafce";
constexpr const char* ENTRY = "3cd35eca-704f-4bca-b258-236028ae8ed1";
constexpr const char* API = "api.xero.com/projects.xro/2.0";
constexpr const char* TOKEN = "identity.xero.com/connect/token";

std::string at(const std::string& path) {
    return std::string(API) + path;
}

Json creds() {
    return {{"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"expires_at", NOW + 3600},
            {"tenant_id", TENANT},    {"user_id", USER},         {"email", "test@xero.com"},
            {"name", "Test User"}};
}

Json listing(const Json& items, std::optional<int> pages = 1) {
    Json reply = {{"items", items}};
    if (pages) {
        reply["pagination"] = {{"page", 1}, {"pageSize", 500}, {"pageCount", *pages}};
    }
    return reply;
}

PushEntry xero_entry(const std::string& project_id = PROJECT) {
    return push_entry(project_id, TASK);
}

class Xero : public ServiceTest {
  protected:
    std::unique_ptr<XeroConnector> connector(Json credentials = creds()) {
        return std::make_unique<XeroConnector>(std::move(credentials), http);
    }
};

// ---- Settings and the request frame ---------------------------------------------------------

TEST_F(Xero, SettingsAndTheClientIdentifierInForce) {
    const auto& t = XeroConnector::TRAITS();
    const auto& o = *t.oauth;
    EXPECT_EQ(o.authorize_url, "https://login.xero.com/identity/connect/authorize");
    EXPECT_EQ(o.token_url, "https://identity.xero.com/connect/token");
    EXPECT_EQ(o.scopes, (std::vector<std::string>{"openid", "profile", "email", "offline_access",
                                                  "projects", "accounting.contacts.read"}));
    EXPECT_TRUE(o.pkce);
    EXPECT_EQ(o.broker, "");
    EXPECT_FALSE(o.revocable);
    EXPECT_EQ(t.min_refresh, foundation::Duration::from_hours(6));
    EXPECT_EQ(std::string(xero::CLIENT_ID).size(), 32u);

    struct Case {
        const char* value;
        std::string in_force;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, xero::CLIENT_ID},
             {"", xero::CLIENT_ID},
             {" 0123456789ABCDEF0123456789ABCDEF ", "0123456789ABCDEF0123456789ABCDEF"},
             {"   ", ""}}) {
        if (c.value) {
            ::setenv("QUILLBROOK_XERO_CLIENT_ID", c.value, 1);
        } else {
            ::unsetenv("QUILLBROOK_XERO_CLIENT_ID");
        }
        EXPECT_EQ(xero::_client_id(), c.in_force);
        EXPECT_EQ(connectors::base::available(xero::_traits_for(xero::_client_id())),
                  !c.in_force.empty());
    }
    ::unsetenv("QUILLBROOK_XERO_CLIENT_ID");
    EXPECT_EQ(connector()->account_key(), std::string("tenant_id:") + TENANT);
}

TEST_F(Xero, ARequestCarriesTheTokenAndTheOrganisation) {
    fake.on("GET", "/**", Reply::json(Json::object()));
    auto c = connector();
    c->_call("GET", "/projects", std::nullopt, {{"states", "INPROGRESS,CLOSED"}, {"q", "a b"}});
    Received r = fake.requests().back();
    EXPECT_EQ(r.url(),
              "https://api.xero.com/projects.xro/2.0/projects?states=INPROGRESS%2CCLOSED&q=a+b");
    EXPECT_EQ(r.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(r.header("xero-tenant-id"), TENANT);
    c->_call("GET", "http://example.com/x");
    EXPECT_EQ(fake.requests().back().url(),
              "https://api.xero.com/projects.xro/2.0http://example.com/x");
    c->_call("GET", xero::CONTACTS, std::nullopt, {});
    EXPECT_EQ(fake.requests().back().url(), "https://api.xero.com/api.xro/2.0/Contacts");
    c->_call("GET", "/projects", std::nullopt, {},
             {{"Authorization", "Bearer other"}, {"xero-tenant-id", "t2"}, {"X-Extra", "1"}});
    r = fake.requests().back();
    EXPECT_EQ(r.header("Authorization"), "Bearer other");
    EXPECT_EQ(r.header("xero-tenant-id"), "t2");
    EXPECT_EQ(r.header("X-Extra"), "1");

    // No organisation: nothing sent but the connections list; no token: that comes first.
    fake.clear();
    Json no_tenant = creds();
    no_tenant.erase("tenant_id");
    EXPECT_EQ(raised([&] { connector(no_tenant)->_call("GET", "/projects"); }).message,
              "Choose your Xero organisation.");
    EXPECT_TRUE(fake.requests().empty());
    connector(no_tenant)->_call("GET", xero::CONNECTIONS);
    EXPECT_EQ(fake.requests().back().header("xero-tenant-id"), std::nullopt);
    EXPECT_EQ(raised([&] {
                  connector(Json{{"email", "x"}})->_call("GET", "/projects");
              }).message,
              "Sign in to Xero again to keep sending time.");
}

TEST_F(Xero, A401IsTheSignInOfTheOrganisationButForTheConnectionsList) {
    fake.on("GET", at("/projects"), faults::status(401, "Unauthorized"));
    fake.on("GET", "api.xero.com/connections", faults::status(401, "Unauthorized"));
    const ConnectorError projects = raised([&] { connector()->_call("GET", "/projects"); });
    EXPECT_EQ(projects.kind, "auth");
    EXPECT_EQ(projects.status, 401);
    EXPECT_EQ(projects.message,
              "Xero didn't accept the sign-in for this organisation, or it doesn't use Xero "
              "Projects. Sign in again.");
    EXPECT_EQ(raised([&] { connector()->_call("GET", xero::CONNECTIONS); }).message,
              "Unauthorized");
    fake.on("GET", at("/projects"), faults::status(403, "Forbidden"));
    EXPECT_EQ(raised([&] { connector()->_call("GET", "/projects"); }).kind, "refused");
    fake.on("GET", at("/projects"), faults::status(404, "Gone"));
    EXPECT_EQ(raised([&] { connector()->_call("GET", "/projects"); }).kind, "not_found");
}

TEST_F(Xero, ListingsArePagedByTheirPageCountAndCutAtTwentyPagesOrARepeatedPage) {
    struct Case {
        std::optional<int> page_count;  // none: a reply without pagination
        bool same_page;                 // every page answered alike
        std::size_t requests;
        std::size_t items;
        bool partial;
        bool junk = false;  // items that are no rows on every page: partial
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, 1, 2, false}, {0, false, 1, 2, false}, {3, false, 3, 6, false},
        {25, false, 20, 40, true},          {25, true, 2, 2, true},  {3, false, 3, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page_count.value_or(-1) << " " << c.same_page);
        fake.on("GET", at("/projects/p/tasks"), [&](const qb_test::Received& r) {
            const std::string n = c.same_page ? "1" : r.query_value("page").value_or("?");
            Json items = Json::array({{{"taskId", "a" + n}}, {{"taskId", "b" + n}}});
            if (c.junk) {
                items.insert(items.begin(), {"text", 5, Json::array()});
            }
            return Reply::json(listing(items, c.page_count));
        });
        fake.clear();
        auto x = connector();
        EXPECT_EQ(x->_paged("/projects/p/tasks",
                            {{"pageSize", "9"}, {"chargeType", "TIME"}, {"page", "7"}})
                      .size(),
                  c.items);
        const auto asked = fake.requests();
        ASSERT_EQ(asked.size(), c.requests);
        EXPECT_EQ(asked.back().query, (qb_test::Fields{{"pageSize", "500"},
                                                       {"chargeType", "TIME"},
                                                       {"page", std::to_string(c.requests)}}));
        EXPECT_EQ(!x->partial_listing.empty(), c.partial) << x->partial_listing;
    }
    // A reply without items is not an empty listing: it is partial.
    fake.on("GET", at("/projects/p/tasks"), Reply::json(Json::object()));
    fake.clear();
    auto x = connector();
    EXPECT_TRUE(x->_paged("/projects/p/tasks").empty()) << "one page";
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(x->partial_listing,
              "Xero sent a page of tasks that Quillbrook couldn't read, so the list is partial.");
}

// ---- Organisation and user ------------------------------------------------------------------

TEST_F(Xero, TheOrganisationsOfTheSignIn) {
    fake.on(
        "GET", "api.xero.com/connections",
        Reply::json(Json::array({
            {{"tenantId", TENANT}, {"tenantName", "Demo Company"}, {"tenantType", "ORGANISATION"}},
            {{"tenantId", "t2"}},
            {{"tenantId", "t3"}, {"tenantName", "Practice"}, {"tenantType", "PRACTICEMANAGER"}},
            {{"tenantId", ""}, {"tenantName", "Empty"}},
            "not a connection",
            {{"tenantId", "t4"}, {"tenantName", "Lower"}, {"tenantType", "organisation"}},
        })));
    auto c = connector();
    EXPECT_EQ(c->choose_account(), (std::vector<connectors::base::Account>{
                                       {TENANT, "Demo Company"}, {"t2", "Xero organisation"}}));
    EXPECT_EQ(c->account_info(), (Json{{"name", "Demo Company"}}));
    c->use_account("t2");
    EXPECT_EQ(c->credentials["tenant_id"], "t2");
    EXPECT_FALSE(c->credentials.contains("user_id"));
    EXPECT_FALSE(c->credentials_changed);
    c->use_account("gone");
    EXPECT_EQ(c->account_info(), (Json{{"name", ""}}));
    fake.on("GET", "api.xero.com/connections", faults::status(500));
    EXPECT_EQ(connector()->account_info(), (Json{{"name", ""}}));
    fake.on("GET", "api.xero.com/connections", Reply::empty(200));
    EXPECT_TRUE(connector()->choose_account().empty());
}

TEST_F(Xero, TheProjectsUserIsTheSignedInPersonsOwn) {
    struct Case {
        std::string email;
        Json users;
        std::string result;  // or the error's message
        std::string user_id;
    };
    const std::string not_set_up =
        "Your Xero user isn't set up for Xero Projects in this organisation. Ask your Xero admin "
        "to give you Projects access.";
    const Json kim = {{"userId", "u-kim"}, {"name", "Kim Lee"}, {"email", " Kim@Example.com "}};
    const std::vector<Case> cases = {
        {"kim@example.com", Json::array({{{"userId", "u-1"}, {"email", "ana@example.com"}}, kim}),
         "Kim Lee ( Kim@Example.com )", "u-kim"},
        {" KIM@example.COM ", Json::array({kim, {{"userId", "u-2"}, {"email", "kim@example.com"}}}),
         "Kim Lee ( Kim@Example.com )", "u-kim"},
        // The only user listed is someone else: never taken for the signed-in person.
        {"kim@example.com",
         Json::array({{{"userId", "u-1"}, {"name", "Ana"}, {"email", "ana@example.com"}}}),
         not_set_up, USER},
        {"", Json::array({{{"userId", "u-1"}, {"email", "ana@example.com"}}}), not_set_up, USER},
        {"kim@example.com", Json::array(), not_set_up, USER},
        {"kim@example.com", Json::array({{{"userId", "u-kim"}, {"email", "kim@example.com"}}}),
         "Test User (kim@example.com)", "u-kim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email + " " + c.users.dump());
        fake.on("GET", at("/projectsusers"), Reply::json(listing(c.users)));
        Json credentials = creds();
        credentials["email"] = c.email;
        auto x = connector(credentials);
        try {
            EXPECT_EQ(x->whoami(), c.result);
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, "auth");
            EXPECT_EQ(error.message, c.result);
        }
        EXPECT_EQ(x->credentials["user_id"], c.user_id);
        EXPECT_EQ(x->credentials_changed, c.user_id != USER);
    }
    // Nameless: the e-mail, else the word; the same user again changes nothing.
    fake.on("GET", at("/projectsusers"),
            Reply::json(listing(Json::array({{{"userId", USER}, {"email", "test@xero.com"}}}))));
    Json nameless = creds();
    nameless.erase("name");
    auto x = connector(nameless);
    EXPECT_EQ(x->whoami(), "test@xero.com");
    EXPECT_FALSE(x->credentials_changed);
    EXPECT_EQ(fake.requests().back().query, (qb_test::Fields{{"page", "1"}, {"pageSize", "500"}}));
}

// ---- Projects and tasks ---------------------------------------------------------------------

TEST_F(Xero, ProjectsWithTheirActiveTasksAndTheirContactsNames) {
    fake.on("GET", at("/projects"),
            Reply::json(listing(Json::array({
                {{"projectId", "p1"}, {"name", "Library"}, {"contactId", "c-B"}},
                {{"projectId", "p2"}, {"contactId", "c-A"}},
                {{"projectId", "p3"}, {"name", "Pool"}, {"contactId", "c-B"}},
                {{"projectId", "p4"}, {"name", "Office"}},
                {{"projectId", "p5"}, {"name", "Shed"}, {"contactId", "c-Z"}},
            }))));
    fake.on(
        "GET", at("/projects/{id}/tasks"),
        Reply::json(listing(Json::array({
            {{"taskId", "t1"}, {"name", "Design"}, {"chargeType", "TIME"}, {"status", "ACTIVE"}},
            {{"taskId", "t2"},
             {"name", "Fixed fee"},
             {"chargeType", "FIXED"},
             {"status", "ACTIVE"}},
            {{"taskId", "t3"}, {"name", "Done"}, {"status", "LOCKED"}},
            {{"taskId", "t4"}, {"name", "Site"}, {"status", "ACTIVE"}},
        }))));
    fake.on("GET", "api.xero.com/api.xro/2.0/Contacts",
            Reply::json({{"Contacts", Json::array({{{"ContactID", "c-A"}, {"Name", " City "}},
                                                   {{"ContactID", "c-B"}, {"Name", "Old"}},
                                                   {{"ContactID", "c-B"}, {"Name", "Parks Dept"}},
                                                   {{"Name", "No id"}},
                                                   "text"})}}));
    auto c = connector();
    const auto projects = c->list_projects();
    std::vector<std::string> seen;
    for (const auto& p : projects) {
        seen.push_back(p.id + ":" + p.name + ":" + p.client);
        EXPECT_EQ(p.tasks, (std::vector<RemoteTask>{{"t1", "Design"}, {"t4", "Site"}}));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"p1:Library:Parks Dept", "p2:: City ",
                                              "p3:Pool:Parks Dept", "p4:Office:", "p5:Shed:"}));
    EXPECT_EQ(fake.requests("GET", at("/projects")).at(0).query,
              (qb_test::Fields{{"states", "INPROGRESS"}, {"page", "1"}, {"pageSize", "500"}}));
    const auto contacts = fake.requests("GET", "api.xero.com/api.xro/2.0/Contacts");
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].query, (qb_test::Fields{{"IDs", "c-A,c-B,c-Z"}}));
    EXPECT_EQ(contacts[0].header("xero-tenant-id"), TENANT);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(c->partial_listing, "");

    // Contacts refused: no client names; unreachable: no list at all.
    fake.on("GET", "api.xero.com/api.xro/2.0/Contacts", faults::status(403, "No contacts scope"));
    for (const auto& p : connector()->list_projects()) {
        EXPECT_EQ(p.client, "");
    }
    fake.on("GET", "api.xero.com/api.xro/2.0/Contacts", faults::status(500));
    EXPECT_EQ(raised([&] { connector()->list_projects(); }).kind, "network");
    // One project's task listing failing fails the whole list.
    fake.on("GET", at("/projects/p3/tasks"), faults::status(500, "Tasks down"));
    EXPECT_EQ(raised([&] { connector()->list_projects(); }).message, "Tasks down");
}

TEST_F(Xero, TaskListingsAfterTheFiftiethProjectArePaced) {
    fake.on("GET", at("/projects/{id}/tasks"), Reply::json(listing(Json::array())));
    for (const int count : {50, 53}) {
        Json projects = Json::array();
        for (int i = 0; i < count; ++i) {
            projects.push_back({{"projectId", "p" + std::to_string(i)}});
        }
        fake.on("GET", at("/projects"), Reply::json(listing(projects)));
        sleeps.clear();
        EXPECT_EQ(connector()->list_projects().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(sleeps, std::vector<double>(static_cast<std::size_t>(count - 50), 1.1)) << count;
    }
    EXPECT_EQ(fake.count("GET", "api.xero.com/api.xro/2.0/Contacts"), 0u) << "no contacts to ask";
}

TEST_F(Xero, AProjectListCutAtTwentyPagesIsPartial) {
    fake.on("GET", at("/projects"), [](const qb_test::Received& r) {
        return Reply::json(
            listing(Json::array({{{"projectId", "p" + r.query_value("page").value_or("?")}}}), 40));
    });
    fake.on("GET", at("/projects/{id}/tasks"), Reply::json(listing(Json::array())));
    auto c = connector();
    EXPECT_EQ(c->list_projects().size(), 20u);
    EXPECT_EQ(c->partial_listing,
              "Xero has more projects than the 20 pages Quillbrook reads, so the list is partial.")
        << "the projects beyond were not read, not closed";
    EXPECT_EQ(fake.count("GET", at("/projects")), 20u);
    bool logged = false;
    for (const std::string& line : log_lines()) {
        logged |= line ==
                  "GET api.xero.com/projects.xro/2.0/projects  partial  Xero has more "
                  "projects than the 20 pages Quillbrook reads, so the list is partial.";
    }
    EXPECT_TRUE(logged) << foundation::text::join(log_lines(), "\n");
    fake.on("GET", at("/projects"), Reply::json(listing(Json::array({{{"projectId", "p1"}}}))));
    EXPECT_EQ(c->list_projects().size(), 1u);
    EXPECT_EQ(c->partial_listing, "") << "a whole list clears it";
}

// ---- Time entries ---------------------------------------------------------------------------

TEST_F(Xero, TheBodyOfATimeEntry) {
    struct Case {
        double hours;
        std::int64_t duration;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1}, {0.0125, 1}, {0.125, 8}, {0.375, 22}, {1.5, 90}, {1000, 59940}, {-2, 1}}) {
        PushEntry e = xero_entry();
        e.hours = c.hours;
        EXPECT_EQ(connector()->_body(e)["duration"], c.duration) << c.hours;
    }
    PushEntry e = xero_entry();
    e.start = foundation::LocalDateTime(2024, 5, 1, 9, 0, 30, 250000);
    e.notes = "  as written  ";
    const Json body = connector()->_body(e);
    EXPECT_EQ(body.dump(), Json({{"userId", USER},
                                 {"taskId", TASK},
                                 {"dateUtc", "2024-05-01T07:00:30Z"},
                                 {"duration", 90},
                                 {"description", "  as written  "}})
                               .dump());
    e.start = foundation::LocalDateTime(2024, 5, 1, 0, 15);
    EXPECT_EQ(connector()->_body(e)["dateUtc"], "2024-04-30T22:15:00Z");
    Json stored_as_number = creds();
    stored_as_number["user_id"] = 42;
    EXPECT_EQ(connector(stored_as_number)->_body(e)["userId"], 42) << "in its stored form";
}

TEST_F(Xero, ACreateCarriesItsIdempotencyKeyAlsoWhenSentAgain) {
    fake.on("POST", at("/projects/{id}/time"),
            {faults::rate_limited("1"), Reply::json({{"timeEntryId", ENTRY}})});
    PushEntry e = xero_entry();
    EXPECT_EQ(connector()->create_entry(e), std::string(PROJECT) + "/" + ENTRY);
    const auto posts = fake.requests("POST", at("/projects/{id}/time"));
    ASSERT_EQ(posts.size(), 2u);
    for (const Received& r : posts) {
        EXPECT_EQ(r.header("Idempotency-Key"), std::string("quillbrook-local-1-") + PROJECT);
        EXPECT_EQ(r.path, std::string("/projects.xro/2.0/projects/") + PROJECT + "/time");
    }
    // Xero's ids are texts: a number or an object names no entry.
    for (const Reply& reply :
         {Reply::empty(200), Reply::json({{"timeEntryId", ""}}), Reply::json({{"timeEntryId", 42}}),
          Reply::json({{"timeEntryId", {{"id", ENTRY}}}}), Reply::json({{"timeEntryId", -1}})}) {
        fake.on("POST", at("/projects/{id}/time"), reply);
        const ConnectorError error = raised([&] { connector()->create_entry(e); });
        EXPECT_EQ(error.message, "Xero didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
    Json no_user = creds();
    no_user.erase("user_id");
    fake.clear();
    EXPECT_EQ(raised([&] { connector(no_user)->create_entry(e); }).message,
              "Reconnect Xero so Quillbrook can find your Xero user.");
    EXPECT_EQ(raised([&] {
                  connector(no_user)->update_entry(std::string(PROJECT) + "/" + ENTRY, e);
              }).kind,
              "auth");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Xero, AProjectListedManyTimesHasItsTasksFetchedOnce) {
    Json items = Json::array();
    for (int i = 0; i < 60; ++i) {
        items.push_back({{"projectId", PROJECT}, {"name", "Library"}});
    }
    fake.on("GET", at("/projects"), Reply::json(listing(items)));
    fake.on("GET", at("/projects/{id}/tasks"),
            Reply::json(listing(Json::array({{{"taskId", TASK},
                                              {"name", "Design"},
                                              {"chargeType", "TIME"},
                                              {"status", "ACTIVE"}}}))));
    auto c = connector();
    const auto projects = c->list_projects();
    ASSERT_EQ(projects.size(), 60u);
    EXPECT_EQ(projects.back().tasks.size(), 1u);
    EXPECT_EQ(fake.count("GET", at("/projects/{id}/tasks")), 1u);
    EXPECT_TRUE(sleeps.empty()) << "one listing of tasks needs no pause";
}

TEST_F(Xero, ACreatesRecordIsFoundByItsMarker) {
    auto c = connector();
    EXPECT_TRUE(c->traits().can_find_created);
    const Json marker = c->create_marker(xero_entry());
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"project_id", PROJECT},
                            {"userId", USER},
                            {"taskId", TASK},
                            {"dateUtc", "2024-05-01T07:00:00Z"},
                            {"duration", 90},
                            {"description", "Design review"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const auto entry = [](const std::string& id, int duration) {
        return Json{{"timeEntryId", id},    {"userId", USER},
                    {"taskId", TASK},       {"dateUtc", "2024-05-01T07:00:00"},
                    {"duration", duration}, {"description", "Design review"}};
    };
    Json other_task = entry("elsewhere", 90);
    other_task["taskId"] = "00000000-0000-0000-0000-00000000aaaa";
    const std::string ours = std::string(PROJECT) + "/" + ENTRY;
    const std::vector<FoundCase> cases = {
        {"the one alike", Reply::json(listing({entry(ENTRY, 90), entry("other", 60), other_task})),
         Found::ours(ours)},
        {"two alike: not guessed", Reply::json(listing({entry(ENTRY, 90), entry("twin", 90)})),
         Found::unsure()},
        {"two alike, the ledger's listed first",
         Reply::json(listing({entry("twin", 90), entry(ENTRY, 90)})),
         Found::ours(ours),
         false,
         {std::string(PROJECT) + "/twin"}},
        {"none alike", Reply::json(listing(Json::array({entry("other", 60), other_task}))),
         Found::absent()},
        {"a reply of another shape", Reply::json({{"pagination", {{"pageCount", 1}}}}),
         Found::absent(), true},
    };
    expect_found(
        fake, "GET", at("/projects/{id}/time"), cases,
        [&](const std::unordered_set<std::string>& taken) {
            return c->find_created(marker, taken);
        },
        "Xero sent a page of time entries that Quillbrook couldn't read, so the list is partial.",
        [&](const Received& asked) {
            EXPECT_EQ(asked.query_value("taskId"), TASK);
            EXPECT_EQ(asked.query_value("userId"), USER);
            EXPECT_EQ(asked.query_value("dateAfterUtc"), "2024-04-30T07:00:00Z")
                << "a day either side of the start";
            EXPECT_EQ(asked.query_value("dateBeforeUtc"), "2024-05-02T07:00:00Z");
            EXPECT_EQ(asked.header("xero-tenant-id"), TENANT);
        });
}

class XeroMove : public Xero {
  protected:
    void SetUp() override {
        Xero::SetUp();
        fake.on("POST", at("/projects/{id}/time"), Reply::json({{"timeEntryId", "new-entry"}}));
        fake.on("PUT", at("/projects/{id}/time/{entry}"), Reply::empty(204));
        fake.on("DELETE", at("/projects/{id}/time/{entry}"), Reply::empty(204));
    }
    // The requests that changed something, as "METHOD path".
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const Received& r : fake.requests()) {
            out.push_back(r.method + " " + r.path.substr(std::string("/projects.xro/2.0").size()));
        }
        return out;
    }
    const std::string old_id = std::string(PROJECT) + "/" + ENTRY;
};

TEST_F(XeroMove, AnUpdateUnderTheSameProjectIsMadeInPlace) {
    EXPECT_EQ(connector()->update_entry(old_id, xero_entry()), std::nullopt);
    EXPECT_EQ(changes(), (std::vector<std::string>{std::string("PUT /projects/") + PROJECT +
                                                   "/time/" + ENTRY}));
    EXPECT_EQ(fake.requests().back().header("Idempotency-Key"), std::nullopt);
    EXPECT_EQ(fake.requests().back().json()["duration"], 90);
}

TEST_F(XeroMove, AMoveIsMadeAtTheNewProjectBeforeTheOldEntryGoes) {
    EXPECT_EQ(connector()->update_entry(old_id, xero_entry(OTHER_PROJECT)),
              std::string(OTHER_PROJECT) + "/new-entry");
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             std::string("POST /projects/") + OTHER_PROJECT + "/time",
                             std::string("DELETE /projects/") + PROJECT + "/time/" + ENTRY}));

    // The new entry cannot be made: the old one stays where it is.
    fake.on("POST", at("/projects/{id}/time"), faults::status(400, "Task is closed"));
    fake.clear();
    EXPECT_EQ(raised([&] { connector()->update_entry(old_id, xero_entry(OTHER_PROJECT)); }).message,
              "Task is closed");
    EXPECT_EQ(fake.count("DELETE", at("/projects/{id}/time/{entry}")), 0u);

    // The old one is already gone: the move is done.
    fake.on("POST", at("/projects/{id}/time"), Reply::json({{"timeEntryId", "new-entry"}}));
    fake.on("DELETE", at("/projects/{id}/time/{entry}"), faults::status(404, "Not found"));
    EXPECT_EQ(connector()->update_entry(old_id, xero_entry(OTHER_PROJECT)),
              std::string(OTHER_PROJECT) + "/new-entry");
}

TEST_F(XeroMove, AFailedRemovalFromTheOldProjectIsReportedAndTriedAgain) {
    fake.on("DELETE", at("/projects/{id}/time/{entry}"),
            {faults::status(400, "Entry is invoiced"), Reply::empty(204)});
    const ConnectorError failed =
        raised([&] { connector()->update_entry(old_id, xero_entry(OTHER_PROJECT)); });
    EXPECT_EQ(failed.kind, "refused");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.message,
              "Xero has this time under its new project now, but Quillbrook couldn't take it off "
              "the old one (Entry is invoiced). It tries again on the next sync.");
    // The next sync sends the move again under the same key, and the old entry goes then.
    EXPECT_EQ(connector()->update_entry(old_id, xero_entry(OTHER_PROJECT)),
              std::string(OTHER_PROJECT) + "/new-entry");
    const auto creates = fake.requests("POST", at("/projects/{id}/time"));
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].header("Idempotency-Key"), creates[1].header("Idempotency-Key"));
    EXPECT_EQ(fake.count("DELETE", at("/projects/{id}/time/{entry}")), 2u);
}

TEST_F(XeroMove, ADeleteAndIdsInThePath) {
    connector()->delete_entry(old_id);
    EXPECT_EQ(changes().back(), std::string("DELETE /projects/") + PROJECT + "/time/" + ENTRY);
    EXPECT_EQ(fake.requests().back().body, "");
    connector()->delete_entry("p 1?x/e/../2");
    EXPECT_EQ(changes().back(), "DELETE /projects/p%201%3Fx/time/e%2F..%2F2");
    try {
        connector()->delete_entry("only-project");
    } catch (const ConnectorError&) {
        // whatever the fake makes of it: the path is what counts
    }
    EXPECT_EQ(changes().back(), "DELETE /projects/only-project/time/");
    fake.on("DELETE", at("/projects/{id}/time/{entry}"), faults::status(404, "Not found"));
    EXPECT_EQ(raised([&] { connector()->delete_entry(old_id); }).kind, "not_found");
}

// ---- Faults, refresh and sign-in ------------------------------------------------------------

TEST_F(Xero, EveryFaultOfAServiceOnACreate) {
    expect_faults(fake, "POST", at("/projects/{id}/time"),
                  [&] { connector()->create_entry(xero_entry()); },
                  {{"401",
                    {"",
                     {},
                     "auth",
                     "Xero didn't accept the sign-in for this organisation, or it doesn't use "
                     "Xero Projects. Sign in again.",
                     401,
                     1}}});
}

TEST_F(Xero, ATokenNearItsExpiryIsRefreshedOnceMidPassAtXero) {
    fake.on(
        "POST", TOKEN,
        Reply::json({{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"expires_in", 1800}}));
    fake.on("POST", at("/projects/{id}/time"), Reply::json({{"timeEntryId", ENTRY}}));
    connectors::secrets::save_credentials("xero", creds());
    auto c = connector();
    c->create_entry(xero_entry());
    clock_->advance(3600 - 30);
    c->create_entry(xero_entry());
    c->create_entry(xero_entry());
    ASSERT_EQ(fake.count("POST", TOKEN), 1u);
    const auto form = fake.requests("POST", TOKEN).at(0).form();
    EXPECT_EQ(form, (qb_test::Fields{{"grant_type", "refresh_token"},
                                     {"client_id", XeroConnector::TRAITS().oauth->client_id},
                                     {"refresh_token", "rt-1"}}));
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer at-2");
    EXPECT_EQ(connectors::secrets::load_credentials("xero")["refresh_token"], "rt-2");
}

TEST_F(Xero, SignInDirectlyWithPkceKeepsWhoSignedIn) {
    const std::string claims = foundation::encoding::base64url_encode(
        R"({"email":"test@xero.com","name":"Test User"})", false);
    fake.on("POST", TOKEN,
            Reply::json({{"access_token", "at-9"},
                         {"refresh_token", "rt-9"},
                         {"expires_in", 1800},
                         {"id_token", "h." + claims + ".s"}}));
    connectors::oauth::OAuthConfig config = *XeroConnector::TRAITS().oauth;
    config.ports = free_ports(1);
    Browser browser;
    browser.query = "code=c-3";
    const Json signed_in = connectors::oauth::sign_in(
        config, *http, {.open_browser = browser.opener(), .timeout = 20});
    browser.join();
    EXPECT_TRUE(browser.opened.starts_with("https://login.xero.com/identity/connect/authorize?"));
    EXPECT_EQ(signin::first_field(browser.params, "code_challenge_method"), "S256");
    EXPECT_EQ(signin::first_field(browser.params, "scope"),
              "openid profile email offline_access projects accounting.contacts.read");
    const auto exchange = fake.requests("POST", TOKEN).at(0).form();
    EXPECT_EQ(signin::first_field(exchange, "grant_type"), "authorization_code");
    EXPECT_TRUE(signin::first_field(exchange, "code_verifier").has_value());
    EXPECT_EQ(signed_in["email"], "test@xero.com");
    EXPECT_EQ(signed_in["name"], "Test User");
    EXPECT_EQ(signed_in["access_token"], "at-9");
}

// ---- Every request kind against Xero's own API descriptions ---------------------------------

// Xero's paths are the same in any case; the descriptions spell them capitalised.
Received as_described(Received r) {
    static const std::vector<std::string> names = {"Projects", "ProjectsUsers", "Tasks", "Time",
                                                   "Connections"};
    std::string path;
    for (const std::string& segment : foundation::text::split(r.path, "/")) {
        std::string spelt = segment;
        for (const std::string& name : names) {
            if (foundation::text::ascii_lower(segment) == foundation::text::ascii_lower(name)) {
                spelt = name;
            }
        }
        path += (path.empty() && segment.empty() ? "" : "/") + spelt;
    }
    r.target = path + r.target.substr(r.path.size());
    r.path = path;
    return r;
}

class XeroDescription : public Xero {
  protected:
    static void SetUpTestSuite() {
        // All three at once (the accounting description alone takes about twenty seconds).
        auto started = qb_test::Prism::start_together(
            {{qb_test::api_description("xero/xero-projects.yaml"), "/projects.xro/2.0"},
             {qb_test::api_description("xero/xero-identity.yaml"), ""},
             {qb_test::api_description("xero/xero_accounting.yaml"), "/api.xro/2.0"}});
        projects_ = std::move(started[0]);
        identity_ = std::move(started[1]);
        accounting_ = std::move(started[2]);
    }
    static void TearDownTestSuite() {
        projects_.reset();
        identity_.reset();
        accounting_.reset();
    }
    void SetUp() override {
        Xero::SetUp();
        for (qb_test::Prism* prism : {projects_.get(), identity_.get(), accounting_.get()}) {
            prism->clear();
        }
        fake.on("*", "api.xero.com/connections",
                [](const Received& r) { return identity_->forward(as_described(r)); });
        fake.on("*", "api.xero.com/projects.xro/2.0/**",
                [](const Received& r) { return projects_->forward(as_described(r)); });
        fake.on("*", "api.xero.com/api.xro/2.0/**",
                [](const Received& r) { return accounting_->forward(r); });
    }
    static std::string report() {
        return projects_->report() + identity_->report() + accounting_->report();
    }
    static std::size_t checked() {
        return projects_->checks().size() + identity_->checks().size() +
               accounting_->checks().size();
    }
    static bool all_ok() {
        return projects_->all_ok() && identity_->all_ok() && accounting_->all_ok();
    }

    static std::unique_ptr<qb_test::Prism> projects_;
    static std::unique_ptr<qb_test::Prism> identity_;
    static std::unique_ptr<qb_test::Prism> accounting_;
};

std::unique_ptr<qb_test::Prism> XeroDescription::projects_;
std::unique_ptr<qb_test::Prism> XeroDescription::identity_;
std::unique_ptr<qb_test::Prism> XeroDescription::accounting_;

TEST_F(XeroDescription, EveryRequestKindIsOneTheDescriptionsAllow) {
    auto c = connector();
    c->choose_account();
    EXPECT_EQ(c->whoami(), "Test User (test@xero.com)") << "from the description's example";
    c->list_projects();
    const std::string id = c->create_entry(xero_entry());
    EXPECT_TRUE(id.starts_with(std::string(PROJECT) + "/")) << id;
    c->update_entry(std::string(PROJECT) + "/" + ENTRY, xero_entry());
    c->update_entry(std::string(PROJECT) + "/" + ENTRY, xero_entry(OTHER_PROJECT));
    c->delete_entry(std::string(PROJECT) + "/" + ENTRY);
    c->find_created(c->create_marker(xero_entry()), {});
    c->_contact_names(
        {"5cc8cf28-567e-4d43-b287-687cfcaec47c", "216830cb-9a68-487e-928b-c1a7ccc4fc81"});
    std::set<std::string> kinds;
    for (qb_test::Prism* prism : {projects_.get(), identity_.get(), accounting_.get()}) {
        for (const qb_test::PrismCheck& check : prism->checks()) {
            std::string path = check.path.substr(0, check.path.find('?'));
            for (const char* uuid :
                 {PROJECT, OTHER_PROJECT, ENTRY, TASK, "216830cb-9a68-487e-928b-c1a7ccc4fc81",
                  "b021e7cb-1903-4292-b48b-5b27b4271e3e"}) {
                path = foundation::text::replace_all(path, uuid, "{id}");
            }
            kinds.insert(check.method + " " + path);
        }
    }
    EXPECT_EQ(kinds,
              (std::set<std::string>{"GET /Connections", "GET /ProjectsUsers", "GET /Projects",
                                     "GET /Projects/{id}/Tasks", "POST /Projects/{id}/Time",
                                     "GET /Projects/{id}/Time", "PUT /Projects/{id}/Time/{id}",
                                     "DELETE /Projects/{id}/Time/{id}", "GET /Contacts"}));
    EXPECT_TRUE(all_ok()) << report();
    EXPECT_GE(checked(), 9u);

    // And the check is known to bite: a user id that is no text.
    Json number_user = creds();
    number_user["user_id"] = 42;
    EXPECT_THROW(connector(number_user)->create_entry(xero_entry()), ConnectorError);
    EXPECT_FALSE(all_ok());
}

}  // namespace
}  // namespace connectors_test
