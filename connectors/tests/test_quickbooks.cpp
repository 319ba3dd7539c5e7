// The QuickBooks Online connector against QuickBooks played by a FakeService over TLS: the sandbox
// switch and sign-in settings, the request frame (company, minor version, one forced refresh,
// refusals, faults inside a reply), paged queries, the employee choice, customers and items,
// time activities with their billing, read-back and deletion, and every fault of a service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <unordered_set>

#include "connectors/sync/read_back.hpp"
#include "connectors/values.hpp"
#include "connectors_fixture.hpp"
#include "service_fixture.hpp"
#include "services/quickbooks/internal.hpp"
#include "services/quickbooks/quickbooks.hpp"
#include "sign_in_browser.hpp"

namespace connectors_test {
namespace {

namespace qbo = connectors::quickbooks;
using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using qbo::QuickBooksConnector;

constexpr const char* REALM = "4620816365";
constexpr const char* COMPANY = "quickbooks.api.intuit.com/v3/company/4620816365";
constexpr const char* DISCOVERY = "developer.api.intuit.com/.well-known/openid_configuration";
constexpr const char* REFRESH = "signin.quillbrook.example/v1/quickbooks/refresh";

std::string at(const std::string& path) {
    return std::string(COMPANY) + path;
}

class QuickBooks : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ::unsetenv("QUILLBROOK_QUICKBOOKS_SANDBOX");
    }
    void TearDown() override {
        ::unsetenv("QUILLBROOK_QUICKBOOKS_SANDBOX");
        ServiceTest::TearDown();
    }

    static Json creds() {
        return {{"access_token", "at-1"},
                {"refresh_token", "rt-1"},
                {"expires_at", NOW + 3600},
                {"realm_id", REALM},
                {"employee_id", "55"}};
    }
    std::unique_ptr<QuickBooksConnector> connector(Json credentials = creds()) {
        return std::make_unique<QuickBooksConnector>(std::move(credentials), http);
    }

    // The query route: the statement's rows for the page that starts at the position given.
    void on_query(std::function<Json(const std::string& statement, int start)> rows) {
        fake.on("GET", at("/query"), [rows](const Received& r) {
            const std::string query = r.query_value("query").value_or("");
            const std::size_t mark = query.find(" STARTPOSITION ");
            const std::string statement = query.substr(0, mark);
            const int start = std::stoi(query.substr(mark + 15));
            return Reply::json(rows(statement, start));
        });
    }
    static Json page(const std::string& entity, const Json& rows) {
        return {{"QueryResponse", {{entity, rows}}}};
    }
    void stored_activity(const std::string& id, Json activity) {
        fake.on("GET", at("/timeactivity/" + id), Reply::json({{"TimeActivity", activity}}));
    }
};

// ---- Settings -----------------------------------------------------------------------------

TEST_F(QuickBooks, TheSandboxSwitchIsTheDigitOneAlone) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {nullptr, false}, {"", false},   {"0", false}, {"true", false},
        {"yes", false},   {"01", false}, {"1", true},  {" 1 ", true},
    };
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value) {
            ::setenv("QUILLBROOK_QUICKBOOKS_SANDBOX", value, 1);
        } else {
            ::unsetenv("QUILLBROOK_QUICKBOOKS_SANDBOX");
        }
        EXPECT_EQ(qbo::sandbox(), on);
        EXPECT_EQ(qbo::_api(), on ? "https://sandbox-quickbooks.api.intuit.com/v3/company"
                                  : "https://quickbooks.api.intuit.com/v3/company");
        EXPECT_EQ(qbo::_userinfo_url(),
                  on ? "https://sandbox-accounts.platform.intuit.com/v1/openid_connect/userinfo"
                     : "https://accounts.platform.intuit.com/v1/openid_connect/userinfo");
    }
}

TEST_F(QuickBooks, SignInSettingsOfEachModeAndFixedOnceMade) {
    for (const bool in_sandbox : {false, true}) {
        SCOPED_TRACE(in_sandbox);
        const connectors::base::Traits t = qbo::_traits_for(in_sandbox);
        const auto& o = *t.oauth;
        EXPECT_EQ(o.authorize_url, "https://appcenter.intuit.com/connect/oauth2");
        EXPECT_EQ(o.token_url, "");
        EXPECT_EQ(o.client_id, in_sandbox ? qbo::SANDBOX_CLIENT_ID : qbo::PRODUCTION_CLIENT_ID);
        EXPECT_EQ(o.client_id.size(), 50u);
        EXPECT_EQ(o.broker, in_sandbox ? "quickbooks_sandbox" : "quickbooks");
        EXPECT_EQ(o.scopes, (std::vector<std::string>{"com.intuit.quickbooks.accounting", "openid",
                                                      "email", "profile"}));
        EXPECT_FALSE(o.pkce);
        EXPECT_TRUE(o.revocable);
        EXPECT_EQ(o.callback_keys, (connectors::oauth::Pairs{{"realmId", "realm_id"}}));
        EXPECT_EQ(o.discovery_url,
                  in_sandbox
                      ? "https://developer.api.intuit.com/.well-known/openid_sandbox_configuration"
                      : "https://developer.api.intuit.com/.well-known/openid_configuration");
        EXPECT_TRUE(connectors::base::available(t));
    }
    // The class's own settings were made once: a switch now moves the requests only.
    const std::string broker = QuickBooksConnector::TRAITS().oauth->broker;
    ::setenv("QUILLBROOK_QUICKBOOKS_SANDBOX", "1", 1);
    EXPECT_EQ(QuickBooksConnector::TRAITS().oauth->broker, broker);
    fake.on("GET", "sandbox-quickbooks.api.intuit.com/v3/company/4620816365/companyinfo/*",
            Reply::json({{"CompanyInfo", {{"CompanyName", "Sandbox Co"}}}}));
    EXPECT_EQ(connector()->account_info(), (Json{{"name", "Sandbox Co"}}));
}

TEST_F(QuickBooks, TheAccountKeyIsTheCompany) {
    EXPECT_EQ(connector(Json::object())->account_key(), "");
    EXPECT_EQ(connector()->account_key(), "realm_id:4620816365");
}

TEST(QuickBooksText, PlainTextFoldsToLatin1AndCutsAt4000) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u2018site\u2019 \u201cvisit\u201d \u2013 a \u2014 b\u2026 c\u00a0d",
         "'site' \"visit\" - a - b... c d"},
        {"caf\u00e9 \u00fcber", "caf\u00e9 \u00fcber"},
        {"\u20ac5 \u03b1 \U0001F600", "?5 ? ?"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qbo::plain_text(in), out) << in;
    }
    EXPECT_EQ(foundation::text::length(qbo::plain_text(std::string(4001, 'x'))), 4000u);
    // The ellipsis counts as three once folded.
    const std::string folded = qbo::plain_text(std::string(3999, 'x') + "\u2026");
    EXPECT_EQ(folded, std::string(3999, 'x') + ".");
    // The note as QuickBooks keeps it: folded first, then white space collapsed.
    QuickBooksConnector c(Json::object());
    EXPECT_EQ(c.note_as_sent("Site \u2014 visit\n  with client "), "Site - visit with client");
    EXPECT_EQ(c.note_as_sent(""), "");
    EXPECT_EQ(c.note_as_sent(std::string(5000, 'y')).size(), 4000u);
}

TEST(QuickBooksText, PlanRefusalsAndQueryQuoting) {
    EXPECT_EQ(qbo::_plan_refusal({"Some other problem"}), "");
    EXPECT_EQ(qbo::_plan_refusal({"", "Feature Not Supported here "}),
              std::string(qbo::PLAN_MESSAGE) + " (QuickBooks said: Feature Not Supported here)");
    EXPECT_EQ(
        qbo::_plan_refusal({"a", "not included in your subscription"}),
        std::string(qbo::PLAN_MESSAGE) + " (QuickBooks said: a not included in your subscription)");
    const std::vector<std::pair<std::string, std::string>> quoted = {
        {"101", "'101'"}, {"O'Brien", "'O\\'Brien'"}, {"a\\b", "'a\\\\b'"}, {"", "''"}};
    for (const auto& [in, out] : quoted) {
        EXPECT_EQ(qbo::_ql_quote(in), out);
    }
}

// ---- The request frame ----------------------------------------------------------------------

TEST_F(QuickBooks, ARequestNamesTheCompanyTheMinorVersionAndTheToken) {
    fake.on("POST", at("/timeactivity"), Reply::json({{"TimeActivity", {{"Id", "9"}}}}));
    connector()->_call("POST", "/timeactivity", Json{{"a", 1}}, {{"operation", "delete"}});
    const Received r = fake.requests().back();
    EXPECT_EQ(r.path, "/v3/company/4620816365/timeactivity");
    EXPECT_EQ(r.query, (qb_test::Fields{{"operation", "delete"}, {"minorversion", "75"}}));
    EXPECT_EQ(r.header("Authorization"), "Bearer at-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.json(), (Json{{"a", 1}}));

    const ConnectorError none = raised([&] {
        connector(Json{{"access_token", "at-1"}})->_call("GET", "/companyinfo/1");
    });
    EXPECT_EQ(none.kind, "auth");
    EXPECT_EQ(none.message, "Sign in to QuickBooks again and choose your company.");
    EXPECT_EQ(fake.requests().size(), 1u) << "nothing sent without a company";
}

TEST_F(QuickBooks, A401IsRetriedOnceWithARefreshedTokenWhenOneCanBeHad) {
    fake.on("GET", at("/companyinfo/*"),
            {faults::status(401, "Token expired"),
             Reply::json({{"CompanyInfo", {{"CompanyName", "Acme"}}}})});
    fake.on(
        "POST", REFRESH,
        Reply::json({{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}));
    auto c = connector();
    EXPECT_EQ(c->_call("GET", "/companyinfo/1")["CompanyInfo"]["CompanyName"], "Acme");
    const auto calls = fake.requests("GET", at("/companyinfo/*"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer at-2");
    EXPECT_EQ(fake.requests("POST", REFRESH).at(0).json()["refresh_token"], "rt-1");
    EXPECT_TRUE(c->credentials_changed);
    EXPECT_EQ(c->credentials["refresh_token"], "rt-2");

    // 401 again after the retry, and 401 with no refresh token: no further attempt.
    fake.on("GET", at("/companyinfo/*"), faults::status(401, "Token expired"));
    fake.clear();
    EXPECT_EQ(raised([&] { connector()->_call("GET", "/companyinfo/1"); }).kind, "auth");
    EXPECT_EQ(fake.count("GET", at("/companyinfo/*")), 2u);
    fake.clear();
    Json no_refresh = creds();
    no_refresh.erase("refresh_token");
    const ConnectorError plain =
        raised([&] { connector(no_refresh)->_call("GET", "/companyinfo/1"); });
    EXPECT_EQ(plain.message, "Token expired");
    EXPECT_EQ(fake.count("GET", at("/companyinfo/*")), 1u);
    EXPECT_EQ(fake.count("POST", REFRESH), 0u);
}

Json fault(const Json& errors) {
    Json body = Json::object();
    body["Fault"] = Json{{"Error", errors}, {"type", "ValidationFault"}};
    return body;
}

TEST_F(QuickBooks, RefusalsAreWordedForTheUser) {
    struct Case {
        Reply reply;
        std::string kind;
        std::string message;
        std::optional<int> status;
    };
    const std::string plan = std::string(qbo::PLAN_MESSAGE) + " (QuickBooks said: ";
    const std::vector<Case> cases = {
        {faults::status(403, "FEATURE NOT SUPPORTED for TimeActivity"), "refused",
         plan + "FEATURE NOT SUPPORTED for TimeActivity)", 403},
        {faults::status(403, "Insufficient rights"), "auth",
         "QuickBooks didn't allow this. Sign in again as a QuickBooks admin for this company "
         "(Insufficient rights).",
         403},
        {faults::status(400, "This is not included in your subscription"), "refused",
         plan + "This is not included in your subscription)", 400},
        {Reply::json(fault(Json::array({Json{{"Message", "Stale object"}, {"Detail", "Token 3"}}})),
                     200, {{"intuit_tid", "1-abc-77"}}),
         "refused", "Token 3", std::nullopt},
        {Reply::json(fault(Json::array({Json{{"Message", "Feature Not Supported"}}}))), "refused",
         plan + "Feature Not Supported Feature Not Supported)", std::nullopt},
        {Reply::json(fault(Json::array())), "refused", "QuickBooks refused it.", std::nullopt},
        // A fault that repeats the request: its token never in the clear.
        {Reply::json(
             fault(Json::array({Json{{"Detail", "Bad header Authorization: Bearer at-1"}}}))),
         "refused", "Bad header Authorization: [redacted]", std::nullopt},
    };
    for (const Case& c : cases) {
        fake.on("GET", at("/item/*"), c.reply);
        const ConnectorError error = raised([&] { connector()->_call("GET", "/item/5"); });
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
    }
    EXPECT_EQ(foundation::text::join(log_lines(), "\n").find("at-1"), std::string::npos);
    // The fault's line in the failure log carries QuickBooks' reference.
    bool logged = false;
    for (const std::string& line : log_lines()) {
        logged |= line ==
                  "GET quickbooks.api.intuit.com/v3/company/<id>/item/5  fault  Token 3  "
                  "ref=1-abc-77";
    }
    EXPECT_TRUE(logged) << foundation::text::join(log_lines(), "\n");

    fake.on("GET", at("/item/*"), Reply::json(Json::array({1, 2})));
    EXPECT_EQ(connector()->_call("GET", "/item/5"), Json::array({1, 2}));
    fake.on("GET", at("/item/*"), Reply::empty(200));
    EXPECT_EQ(connector()->_call("GET", "/item/5"), Json::object());
}

TEST_F(QuickBooks, QueriesArePagedAndAListingCutAtTwentyPagesIsPartial) {
    int pages = 0;
    on_query([&](const std::string& statement, int start) {
        EXPECT_EQ(statement, "select * from Customer where Active = true");
        EXPECT_EQ((start - 1) % qbo::PAGE, 0);
        ++pages;
        Json rows = Json::array();
        for (int i = 0; i < qbo::PAGE; ++i) {
            rows.push_back({{"Id", std::to_string(start + i)}});
        }
        return page("Customer", rows);
    });
    auto c = connector();
    EXPECT_EQ(c->list_projects().size(), 20000u);
    EXPECT_EQ(pages, 20) << "the 21st page is never asked for";
    EXPECT_FALSE(c->partial_listing.empty()) << "more rows may exist";
    EXPECT_EQ(fake.requests().back().query_value("query"),
              "select * from Customer where Active = true STARTPOSITION 19001 MAXRESULTS 1000");

    // A full first page and an empty second: 1000 rows, read whole. Elements that are no rows
    // do not count toward a page.
    on_query([&](const std::string&, int start) {
        Json rows = Json::array();
        if (start == 1) {
            for (int i = 0; i < qbo::PAGE; ++i) {
                rows.push_back({{"Id", std::to_string(i)}});
            }
        }
        return page("Customer", rows);
    });
    EXPECT_EQ(c->list_projects().size(), 1000u);
    EXPECT_EQ(c->partial_listing, "");
    on_query([&](const std::string&, int) {
        Json rows = Json::array({"text", 5});
        for (int i = 0; i < qbo::PAGE - 1; ++i) {
            rows.push_back({{"Id", std::to_string(i)}});
        }
        return page("Customer", rows);
    });
    fake.clear();
    EXPECT_EQ(c->list_projects().size(), 999u);
    EXPECT_EQ(fake.count("GET", at("/query")), 1u);
    on_query([&](const std::string&, int) { return Json::object(); });
    EXPECT_TRUE(c->list_projects().empty());
}

// ---- Employee record, identity, customers and items -----------------------------------------

TEST_F(QuickBooks, TheEmployeeRecordOfTheSignInOrEveryOne) {
    fake.on("GET", DISCOVERY,
            Reply::json({{"userinfo_endpoint",
                          "https://accounts.platform.intuit.com/v1/openid_connect/userinfo"}}));
    const Json employees = Json::array({
        {{"Id", "1"},
         {"DisplayName", "Kim Lee"},
         {"PrimaryEmailAddr", {{"Address", " KIM@example.com "}}}},
        {{"Id", "2"}, {"GivenName", "Ana"}},
        {{"Id", "3"}, {"PrimaryEmailAddr", {{"Address", "kim@example.com"}}}},
        {{"DisplayName", "No id"}},
    });
    on_query([&](const std::string& statement, int) {
        EXPECT_EQ(statement, "select * from Employee where Active = true");
        return page("Employee", employees);
    });
    struct Case {
        Json me;
        std::vector<connectors::base::Account> offered;
        std::string email;
    };
    const std::vector<connectors::base::Account> everyone = {
        {"1", "Kim Lee"}, {"2", "Ana"}, {"3", "3"}};
    const std::vector<Case> cases = {
        {{{"email", "Kim@Example.com"}}, {{"1", "Kim Lee"}, {"3", "3"}}, "kim@example.com"},
        {{{"email", "kim@example.com"}, {"emailVerified", false}}, everyone, ""},
        {{{"email", "someone@else.com"}, {"emailVerified", true}}, everyone, "someone@else.com"},
        {Json::object(), everyone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.me.dump());
        fake.on("GET", "accounts.platform.intuit.com/v1/openid_connect/userinfo",
                Reply::json(c.me));
        auto qb = connector();
        EXPECT_EQ(qb->choose_account(), c.offered);
        EXPECT_EQ(qb->credentials.value("email", ""), c.email);
        EXPECT_EQ(qb->credentials_changed, !c.email.empty());
        if (!c.email.empty()) {
            qb->credentials_changed = false;
            qb->choose_account();
            EXPECT_FALSE(qb->credentials_changed) << "the same e-mail again changes nothing";
        }
    }
    const auto userinfo = fake.requests("GET", "accounts.platform.intuit.com/**");
    EXPECT_EQ(userinfo.back().header("Authorization"), "Bearer at-1");
    EXPECT_EQ(userinfo.back().query_value("minorversion"), std::nullopt) << "not an API call";
    fake.on("GET", "accounts.platform.intuit.com/v1/openid_connect/userinfo", faults::status(500));
    EXPECT_EQ(connector()->choose_account(), everyone) << "a failed user-info offers everyone";
    auto qb = connector();
    qb->use_account("  77 ");
    EXPECT_EQ(qb->credentials["employee_id"], "  77 ");
    EXPECT_FALSE(qb->credentials_changed);
}

TEST_F(QuickBooks, WhoamiTakesTheOnlyRecordAndNamesPersonAndCompany) {
    fake.on("GET", DISCOVERY, Reply::json(Json::object()));
    fake.on("GET", "accounts.platform.intuit.com/v1/openid_connect/userinfo",
            Reply::json({{"email", "kim@example.com"}}));
    on_query([&](const std::string&, int) {
        return page("Employee",
                    Json::array({{{"Id", "1"},
                                  {"DisplayName", "Kim Lee"},
                                  {"PrimaryEmailAddr", {{"Address", "kim@example.com"}}}},
                                 {{"Id", "2"}, {"DisplayName", "Ana"}}}));
    });
    fake.on("GET", at("/employee/1"), Reply::json({{"Employee", {{"DisplayName", "Kim Lee"}}}}));
    fake.on("GET", at("/companyinfo/4620816365"),
            Reply::json({{"CompanyInfo", {{"CompanyName", "Lee Architects"}}}}));
    Json fresh = creds();
    fresh.erase("employee_id");
    auto c = connector(fresh);
    EXPECT_EQ(c->whoami(), "Kim Lee, Lee Architects");
    EXPECT_EQ(c->credentials["employee_id"], "1");
    EXPECT_TRUE(c->credentials_changed);

    // Two on offer, or none: the user chooses, or is told.
    fake.on("GET", "accounts.platform.intuit.com/v1/openid_connect/userinfo",
            Reply::json(Json::object()));
    EXPECT_EQ(raised([&] { connector(fresh)->whoami(); }).message,
              "Choose your employee record to finish connecting.");
    on_query([&](const std::string&, int) { return page("Employee", Json::array()); });
    EXPECT_EQ(raised([&] { connector(fresh)->whoami(); }).message,
              "No employee record in this QuickBooks company matches your sign-in. Add yourself "
              "as an employee in QuickBooks, then connect again.");

    // A stored record: no choice; a name-less record falls back to the e-mail, then the word;
    // a failed company read leaves the person alone.
    fake.on("GET", at("/employee/55"), Reply::json({{"Employee", Json::object()}}));
    fake.on("GET", at("/companyinfo/4620816365"), faults::status(500));
    Json with_email = creds();
    with_email["email"] = "kim@example.com";
    auto stored = connector(with_email);
    EXPECT_EQ(stored->whoami(), "kim@example.com");
    EXPECT_FALSE(stored->credentials_changed);
    EXPECT_EQ(connector()->whoami(), "QuickBooks user");
    EXPECT_EQ(connector(Json{{"access_token", "a"}})->account_info(), (Json{{"name", ""}}));
}

TEST_F(QuickBooks, CustomersSortedUnderTheirParentsAndServiceItems) {
    on_query([&](const std::string& statement, int) {
        if (statement.find("Customer") != std::string::npos) {
            return page(
                "Customer",
                Json::array({
                    {{"Id", "2"}, {"DisplayName", "B"}},
                    {{"Id", 1}, {"DisplayName", "A"}},
                    {{"Id", "3"}, {"DisplayName", "c"}, {"ParentRef", {{"value", "1"}}}},
                    {{"Id", "4"}, {"DisplayName", "C"}, {"ParentRef", {{"value", "1"}}}},
                    {{"Id", "5"}, {"DisplayName", "Orphan"}, {"ParentRef", {{"value", "99"}}}},
                }));
        }
        EXPECT_EQ(statement, "select * from Item where Type = 'Service' and Active = true");
        return page("Item", Json::array({{{"Id", 7}, {"Name", "Design"}}, {{"Id", "8"}}}));
    });
    std::vector<std::string> seen;
    for (const auto& p : connector()->list_projects()) {
        seen.push_back(p.id + ":" + p.name + ":" + p.client);
        EXPECT_TRUE(p.tasks.empty());
        EXPECT_EQ(p.code, "");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:A:", "2:B:", "5:Orphan:", "3:c:A", "4:C:A"}));
    EXPECT_EQ(connector()->list_activities(),
              (std::vector<connectors::base::RemoteTask>{{"7", "Design"}, {"8", ""}}));
}

// ---- Time activities ------------------------------------------------------------------------

class QuickBooksTime : public QuickBooks {
  protected:
    void SetUp() override {
        QuickBooks::SetUp();
        fake.on("GET", at("/item/{id}"), Reply::json({{"Item", {{"UnitPrice", 95}}}}));
        fake.on("GET", at("/employee/{id}"), Reply::json({{"Employee", {{"BillRate", "120"}}}}));
        fake.on("POST", at("/timeactivity"), [this](const Received& r) {
            posted.push_back(r.json());
            return Reply::json({{"TimeActivity", {{"Id", "301"}, {"SyncToken", "0"}}}});
        });
    }
    std::vector<Json> posted;
};

TEST_F(QuickBooksTime, TheLengthTravelsAsHoursAndMinutes) {
    struct Case {
        int seconds;
        int hours;
        int minutes;
    };
    for (const Case& c : std::vector<Case>{
             {90, 0, 2}, {150, 0, 2}, {210, 0, 4}, {20, 0, 1}, {75 * 60, 1, 15}, {0, 0, 1}}) {
        PushEntry e = push_entry("12", "7");
        e.end = e.start + foundation::Duration::from_seconds(c.seconds);
        const Json body = connector()->_body(e);
        EXPECT_EQ(body["Hours"], c.hours) << c.seconds;
        EXPECT_EQ(body["Minutes"], c.minutes) << c.seconds;
        EXPECT_FALSE(body.contains("StartTime"));
    }
}

TEST_F(QuickBooksTime, ACreatedActivityAndItsBilling) {
    auto c = connector();
    EXPECT_EQ(c->create_entry(push_entry("12", "7")), "301");
    const Json expected = {{"NameOf", "Employee"},
                           {"EmployeeRef", {{"value", "55"}}},
                           {"TxnDate", "2024-05-01"},
                           {"Hours", 1},
                           {"Minutes", 30},
                           {"Description", "Design review"},
                           {"CustomerRef", {{"value", "12"}}},
                           {"ItemRef", {{"value", "7"}}},
                           {"BillableStatus", "Billable"},
                           {"HourlyRate", 95.0}};
    EXPECT_EQ(posted.back().dump(), expected.dump());

    // An activity id wins over the task; a price of none falls back to the bill rate; neither
    // gives time that is not billable. Two entries on one item look its price up once.
    fake.on("GET", at("/item/{id}"), Reply::json({{"Item", {{"UnitPrice", nullptr}}}}));
    PushEntry with_activity = push_entry("12", "7");
    with_activity.activity_id = "8";
    c = connector();
    c->create_entry(with_activity);
    c->create_entry(with_activity);
    EXPECT_EQ(posted.back()["ItemRef"]["value"], "8");
    EXPECT_EQ(posted.back()["HourlyRate"], 120.0);
    EXPECT_EQ(fake.count("GET", at("/item/{id}")), 2u) << "item 7 once before, item 8 once now";
    fake.on("GET", at("/employee/{id}"), Reply::json({{"Employee", {{"BillRate", 0}}}}));
    connector()->create_entry(push_entry("12"));
    EXPECT_EQ(posted.back()["BillableStatus"], "NotBillable");
    EXPECT_FALSE(posted.back().contains("HourlyRate"));
    EXPECT_FALSE(posted.back().contains("ItemRef"));

    // Overhead time: the category at the head of the note, never billed, no lookup.
    fake.clear();
    PushEntry overhead = push_entry("");
    overhead.category = "Admin";
    overhead.notes = "  filing   and\tphones ";
    connector()->create_entry(overhead);
    EXPECT_EQ(posted.back()["Description"], "Admin: filing and phones");
    EXPECT_EQ(posted.back()["BillableStatus"], "NotBillable");
    EXPECT_FALSE(posted.back().contains("CustomerRef"));
    EXPECT_EQ(fake.requests().size(), 1u) << "no price or rate asked for";
    overhead.project_id = "40";
    connector()->create_entry(overhead);
    EXPECT_EQ(posted.back()["Description"], "  filing   and\tphones ");
    EXPECT_EQ(posted.back()["CustomerRef"]["value"], "40");
}

TEST_F(QuickBooksTime, AFailedPriceLookupIsNeverRememberedAsNoRate) {
    fake.on("GET", at("/item/{id}"),
            {faults::status(500, "Server fault"), Reply::json({{"Item", {{"UnitPrice", 95}}}})});
    auto c = connector();
    const ConnectorError failed = raised([&] { c->create_entry(push_entry("12", "7")); });
    EXPECT_EQ(failed.kind, "network");
    EXPECT_EQ(failed.message, "Server fault");
    EXPECT_TRUE(posted.empty()) << "nothing sent at a rate that could not be had";
    EXPECT_EQ(c->create_entry(push_entry("12", "7")), "301");
    EXPECT_EQ(posted.back()["HourlyRate"], 95.0) << "the price is asked for again";

    // A record that is gone is the entry's problem, never a time activity gone (an update
    // would then be created again).
    fake.on("GET", at("/item/{id}"), faults::status(404, "Object Not Found"));
    stored_activity("301", {{"Id", "301"}, {"SyncToken", "2"}});
    const ConnectorError gone =
        raised([&] { connector()->update_entry("301", push_entry("12", "9")); });
    EXPECT_EQ(gone.kind, "refused");
    EXPECT_EQ(gone.message,
              "QuickBooks couldn't find the service item this time is billed at, so Quillbrook "
              "didn't send it. Check it in QuickBooks, then send again.");
}

TEST_F(QuickBooksTime, AnUpdateKeepsTheStoredBillingAndFollowsTheEntrysCustomer) {
    stored_activity("301", {{"Id", "301"},
                            {"SyncToken", "4"},
                            {"TxnDate", "2024-04-30"},
                            {"CustomerRef", {{"value", "12"}}},
                            {"ItemRef", {{"value", "7"}}},
                            {"BillableStatus", "Billable"},
                            {"HourlyRate", 80},
                            {"StartTime", "2024-04-30T09:00:00-07:00"},
                            {"EndTime", "2024-04-30T10:00:00-07:00"},
                            {"MetaData", {{"CreateTime", "x"}}},
                            {"domain", "QBO"},
                            {"sparse", false},
                            {"ProjectRef", {{"value", "p9"}}}});
    EXPECT_EQ(connector()->update_entry("301", push_entry("13", "7")), std::nullopt);
    Json sent = posted.back();
    EXPECT_EQ(sent["Id"], "301");
    EXPECT_EQ(sent["SyncToken"], "4");
    EXPECT_EQ(sent["BillableStatus"], "Billable");
    EXPECT_EQ(sent["HourlyRate"], 80);
    EXPECT_EQ(sent["CustomerRef"]["value"], "13") << "the new customer";
    EXPECT_EQ(sent["ProjectRef"]["value"], "p9") << "what the connector does not set goes back";
    EXPECT_EQ(sent["TxnDate"], "2024-05-01");
    for (const char* gone : {"StartTime", "EndTime", "MetaData", "domain", "sparse"}) {
        EXPECT_FALSE(sent.contains(gone)) << gone;
    }

    // An entry that left its customer and item: the activity leaves them too.
    connector()->update_entry("301", push_entry(""));
    sent = posted.back();
    EXPECT_FALSE(sent.contains("CustomerRef"));
    EXPECT_FALSE(sent.contains("ItemRef"));

    stored_activity("302", {{"Id", "302"}, {"BillableStatus", "NotBillable"}});
    connector()->update_entry("302", push_entry("12", "7"));
    EXPECT_EQ(posted.back()["SyncToken"], "0");
    EXPECT_EQ(posted.back()["BillableStatus"], "NotBillable");
    EXPECT_FALSE(posted.back().contains("HourlyRate"));
}

TEST_F(QuickBooksTime, InvoicedOrGoneTimeIsRefusedBeforeAnythingIsSent) {
    stored_activity("301", {{"Id", "301"}, {"BillableStatus", "HasBeenBilled"}});
    stored_activity("302", Json::object());
    fake.on("GET", at("/timeactivity/303"), Reply::json(Json::object()));
    const std::string invoiced =
        "This time is already on a QuickBooks invoice, so it can't change. Change it in "
        "QuickBooks if it needs to change.";
    struct Case {
        std::string id;
        std::string kind;
        std::string message;
    };
    for (const Case& c :
         std::vector<Case>{{"301", "locked", invoiced},
                           {"302", "not_found", "That entry is gone from QuickBooks."},
                           {"303", "not_found", "That entry is gone from QuickBooks."}}) {
        SCOPED_TRACE(c.id);
        const ConnectorError update =
            raised([&] { connector()->update_entry(c.id, push_entry("12", "7")); });
        EXPECT_EQ(update.kind, c.kind);
        EXPECT_EQ(update.message, c.message);
        const ConnectorError removal = raised([&] { connector()->delete_entry(c.id); });
        EXPECT_EQ(removal.kind, c.kind);
    }
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(fake.count("GET", at("/item/{id}")), 0u) << "no body built for locked time";

    // No employee record: nothing sent for a create, only the read for an update.
    fake.clear();
    Json none = creds();
    none.erase("employee_id");
    EXPECT_EQ(raised([&] { connector(none)->create_entry(push_entry("12")); }).message,
              "Reconnect QuickBooks and choose your employee record.");
    EXPECT_TRUE(fake.requests().empty());
    stored_activity("304", {{"Id", "304"}});
    EXPECT_EQ(raised([&] { connector(none)->update_entry("304", push_entry("12")); }).kind, "auth");
    EXPECT_EQ(fake.requests().size(), 1u);

    // An id that is none: refused, and maybe made. QuickBooks writes its ids as texts, so a
    // number is none too.
    for (const Json& id : {Json(""), Json(0), Json(-1), Json(1234.5), Json("x1001"),
                           Json({{"value", "301"}}), Json(nullptr), Json(7)}) {
        SCOPED_TRACE(id.dump());
        fake.on("POST", at("/timeactivity"), Reply::json({{"TimeActivity", {{"Id", id}}}}));
        const ConnectorError error = raised([&] { connector()->create_entry(push_entry("12")); });
        EXPECT_EQ(error.message, "QuickBooks didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
}

TEST_F(QuickBooksTime, ADeleteSendsTheIdAndVersionOnly) {
    stored_activity("301", {{"Id", "301"}, {"SyncToken", "6"}, {"Hours", 1}});
    stored_activity("302", {{"Id", "302"}});
    connector()->delete_entry("301");
    connector()->delete_entry("302");
    const auto deletes = fake.requests("POST", at("/timeactivity"));
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].json().dump(), R"({"Id":"301","SyncToken":"6"})");
    EXPECT_EQ(deletes[1].json().dump(), R"({"Id":"302","SyncToken":"0"})");
    EXPECT_EQ(deletes[0].query, (qb_test::Fields{{"operation", "delete"}, {"minorversion", "75"}}));
}

TEST_F(QuickBooksTime, RemoteIdsInAPathAreOneSegment) {
    fake.on("GET", at("/timeactivity/{id}"), Reply::json({{"TimeActivity", Json::object()}}));
    raised([&] { connector()->delete_entry("12/../../company/1?x=1"); });
    ASSERT_FALSE(fake.requests().empty()) << "the id went elsewhere";
    const Received r = fake.requests().back();
    EXPECT_EQ(r.path, "/v3/company/4620816365/timeactivity/12%2F..%2F..%2Fcompany%2F1%3Fx%3D1");
    EXPECT_EQ(r.query, (qb_test::Fields{{"minorversion", "75"}}));
}

// ---- Read-back ------------------------------------------------------------------------------

TEST_F(QuickBooks, ReadBackAsksFiftyIdsAStatement) {
    std::vector<std::string> statements;
    on_query([&](const std::string& statement, int) {
        statements.push_back(statement);
        return page("TimeActivity", Json::array());
    });
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        ids.push_back(std::to_string(1000 + i));
    }
    auto c = connector();
    EXPECT_TRUE(c->read_entries(ids).empty());
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(std::count(statements[2].begin(), statements[2].end(), ','), 19);
    EXPECT_TRUE(statements[0].starts_with(
        "select * from TimeActivity where Id in ('1000', '1001', '1002', "));
    EXPECT_EQ(c->partial_read, "");
    statements.clear();
    EXPECT_TRUE(c->read_entries({}).empty());
    EXPECT_TRUE(statements.empty());
}

TEST_F(QuickBooks, ReadBackRows) {
    on_query([&](const std::string&, int) {
        return page(
            "TimeActivity",
            Json::array({
                {{"Id", "101"},
                 {"TxnDate", "2024-05-01"},
                 {"Hours", 1},
                 {"Minutes", 30},
                 {"StartTime", "2024-05-01T09:00:00-07:00"},
                 {"EndTime", "2024-05-01T09:05:00-07:00"},
                 {"Description", "Site visit"},
                 {"CustomerRef", {{"value", "12"}}},
                 {"ItemRef", {{"value", "7"}}},
                 {"BillableStatus", "HasBeenBilled"}},
                {{"Id", "102"},
                 {"TxnDate", "2024-05-02T00:00:00-07:00"},
                 {"StartTime", "2024-05-02T09:00:00-07:00"},
                 {"EndTime", "2024-05-02T10:30:00-07:00"},
                 {"BillableStatus", "Billable"}},
                {{"Id", "103"},
                 {"TxnDate", "2024-05-03"},
                 {"StartTime", "2024-05-03T09:00:00"},
                 {"EndTime", "2024-05-03T09:02:30"}},
                {{"Id", "104"},
                 {"TxnDate", "2024-05-03"},
                 {"Hours", 0},
                 {"StartTime", "2024-05-03T10:00:00"},
                 {"EndTime", "2024-05-03T09:00:00"}},
                {{"Id", "105"}, {"TxnDate", "2024-05-03"}, {"StartTime", "2024-05-03T10:00:00"}},
            }));
    });
    auto c = connector();
    const auto found = c->read_entries({"101", "102", "103", "104", "105", "106"});
    using connectors::base::RemoteEntry;
    EXPECT_EQ(found.at("101"),
              (RemoteEntry{foundation::Date(2024, 5, 1), 90, "Site visit", "12", "", true, "7"}));
    EXPECT_EQ(found.at("102"),
              (RemoteEntry{foundation::Date(2024, 5, 2), 90, "", "", "", false, ""}));
    EXPECT_EQ(found.at("103")->minutes, 2);
    EXPECT_EQ(found.at("104")->minutes, 0);
    EXPECT_EQ(found.at("105")->minutes, 0);
    EXPECT_FALSE(found.contains("106")) << "QuickBooks no longer has it";
    EXPECT_EQ(c->partial_read, "");
}

TEST_F(QuickBooks, ARowOrIdThatDoesNotReadMakesTheReadBackPartial) {
    // Each of these, left out of the answer, would read as removed at QuickBooks.
    struct Case {
        std::vector<std::string> ids;
        Json rows;
        std::size_t found;
    };
    const std::vector<Case> cases = {
        {{"101", "12a", ""},
         Json::array({{{"Id", "101"}, {"TxnDate", "2024-05-01"}, {"Hours", 1}}}),
         1},
        {{"101", "102"},
         Json::array({{{"Id", "101"}, {"TxnDate", "2024-13-01"}, {"Hours", 1}},
                      {{"Id", "102"}, {"Hours", 1}}}),
         0},
        {{"101"}, Json::array({{{"Id", "101"}, {"TxnDate", "2024-05-01"}, {"Hours", "one"}}}), 0},
        // QuickBooks writes its ids as texts: a number in the id's place names none of them.
        {{"101", "102"},
         Json::array({{{"Id", "101"}, {"TxnDate", "2024-05-01"}, {"Hours", 1}},
                      {{"Id", 102}, {"TxnDate", "2024-05-01"}, {"Hours", 1}}}),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.dump());
        on_query([&](const std::string&, int) { return page("TimeActivity", c.rows); });
        fake.clear();
        auto qb = connector();
        EXPECT_EQ(qb->read_entries(c.ids).size(), c.found);
        EXPECT_FALSE(qb->partial_read.empty());
        EXPECT_LE(fake.count("GET", at("/query")), 1u);
    }
    EXPECT_NE(foundation::text::join(log_lines(), "\n").find("  partial  "), std::string::npos);

    // Through the pass's read-back: the entry whose row does not read is not reported removed,
    // and the list_projects sentence stays where it was.
    on_query([&](const std::string&, int) {
        return page("TimeActivity",
                    Json::array({{{"Id", "101"}, {"TxnDate", "2024-05-01"}, {"Hours", 1}},
                                 {{"Id", "102"}, {"TxnDate", "2024-05-01"}, {"Hours", "one"}}}));
    });
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone);
        connectors::store::ConnectionState state{.kind = "quickbooks"};
        state.ledger["e1"] = {{"remote_id", "101"}, {"date", "2024-05-01"}};
        state.ledger["e2"] = {{"remote_id", "102"}, {"date", "2024-05-01"}};
        state.ledger["e3"] = {{"remote_id", gone ? "103" : "x3"}, {"date", "2024-05-01"}};
        auto qb = connector();
        qb->partial_listing = "the projects' own sentence";
        const connectors::sync::ReadBack got =
            connectors::sync::read_back(*qb, state, {{foundation::Date(2024, 5, 1), {}}});
        EXPECT_TRUE(got.changes.empty()) << got.changes.front().entry_id;
        EXPECT_EQ(got.partial, qb->partial_read);
        EXPECT_NE(got.partial.find("read-back is partial"), std::string::npos) << got.partial;
        EXPECT_EQ(qb->partial_listing, "the projects' own sentence");
    }
    // Times that do not read (or one with an offset and one without) are 0 minutes, the row kept.
    for (const char* start : {"9 o'clock", "2024-05-01T09:00:00Z"}) {
        SCOPED_TRACE(start);
        on_query([&](const std::string&, int) {
            return page("TimeActivity", Json::array({{{"Id", "101"},
                                                      {"TxnDate", "2024-05-01"},
                                                      {"StartTime", start},
                                                      {"EndTime", "2024-05-01T10:00:00"}}}));
        });
        auto qb = connector();
        const auto read = qb->read_entries({"101"});
        ASSERT_TRUE(read.contains("101") && read.at("101"));
        EXPECT_EQ(read.at("101")->minutes, 0);
        EXPECT_EQ(qb->partial_read, "");
    }
    // Only digit ids: nothing asked, nothing partial.
    auto qb = connector();
    fake.clear();
    EXPECT_TRUE(qb->read_entries({"x"}).empty());
    EXPECT_FALSE(qb->partial_read.empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(QuickBooks, AReplyOfAnotherShapeSaysNothingIsGone) {
    // Only a QueryResponse whose rows all read may say that an id asked for is gone.
    const Json row = {{"Id", "101"}, {"TxnDate", "2024-05-01"}, {"Hours", 1}};
    struct Case {
        const char* name;
        Reply reply;
    };
    const auto rows_with = [&](const std::string& field, const char* json) {
        Json changed = row;
        changed.erase(field);
        std::string text = page("TimeActivity", Json::array({changed})).dump();
        text.insert(text.rfind("}]"), ",\"" + field + "\":" + json);  // the row's own
        return Reply::text(200, text, "application/json");
    };
    const std::vector<Case> cases = {
        {"empty", Reply::empty(200)},
        {"204", Reply::empty(204)},
        {"null", Reply::text(200, "null", "application/json")},
        {"{}", Reply::json(Json::object())},
        {"[]", Reply::json(Json::array())},
        {"rows that are no list", Reply::json({{"QueryResponse", {{"TimeActivity", 5}}}})},
        {"a QueryResponse that is no object", Reply::json({{"QueryResponse", Json::array()}})},
        {"an id of null", rows_with("Id", "null")},
        {"an id of 0", rows_with("Id", "0")},
        {"an id of -1", rows_with("Id", "-1")},
        {"an id of 1234.5", rows_with("Id", "1234.5")},
        {"an empty id", rows_with("Id", "\"\"")},
        {"an id that is an object", rows_with("Id", "{\"value\": \"101\"}")},
        {"hours beyond any entry", rows_with("Hours", "9223372036854775807")},
        {"hours of 1e400", rows_with("Hours", "1e400")},
        {"hours of 30 digits", rows_with("Hours", "123456789012345678901234567890")},
        {"negative minutes", rows_with("Minutes", "-5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", at("/query"), c.reply);
        auto qb = connector();
        const auto found = qb->read_entries({"101"});
        EXPECT_FALSE(found.contains("101")) << "nothing read";
        EXPECT_FALSE(qb->partial_read.empty()) << "so nothing may be taken as gone";

        connectors::store::ConnectionState state{.kind = "quickbooks"};
        state.ledger["e1"] = {{"remote_id", "101"}, {"date", "2024-05-01"}};
        const connectors::sync::ReadBack got =
            connectors::sync::read_back(*qb, state, {{foundation::Date(2024, 5, 1), {}}});
        EXPECT_TRUE(got.changes.empty());
    }
    // The service's own shape without the row: gone.
    on_query([](const std::string&, int) { return Json{{"QueryResponse", Json::object()}}; });
    auto qb = connector();
    EXPECT_FALSE(qb->read_entries({"101"}).contains("101"));
    EXPECT_EQ(qb->partial_read, "");
}

TEST_F(QuickBooks, ACreatesRecordIsFoundByItsMarker) {
    auto c = connector();
    EXPECT_TRUE(c->traits().can_find_created);
    PushEntry e = push_entry("12");
    e.activity_id = "7";
    e.notes = "Site visit \u2014 plans";
    const Json marker = c->create_marker(e);
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"EmployeeRef", "55"},
                            {"CustomerRef", "12"},
                            {"ItemRef", "7"},
                            {"Hours", 1},
                            {"Minutes", 30},
                            {"Description", "Site visit - plans"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const auto activity = [](const std::string& id, int minutes) {
        return Json{{"Id", id},
                    {"TxnDate", "2024-05-01"},
                    {"EmployeeRef", {{"value", "55"}}},
                    {"CustomerRef", {{"value", "12"}}},
                    {"ItemRef", {{"value", "7"}}},
                    {"Hours", 1},
                    {"Minutes", minutes},
                    {"Description", "Site visit - plans"}};
    };
    std::string asked;
    Json listed;
    on_query([&](const std::string& statement, int) {
        asked = statement;
        return page("TimeActivity", listed);
    });
    Json other_item = activity("311", 30);
    other_item["ItemRef"]["value"] = "8";
    Json next_day = activity("313", 30);
    next_day["TxnDate"] = "2024-05-02";
    const std::vector<std::tuple<const char*, Json, std::unordered_set<std::string>, Found>> cases =
        {
            {"ours beside others",
             Json::array({activity("301", 45), activity("305", 30), other_item, next_day}),
             {},
             Found::ours("305")},
            {"two alike: not guessed",
             Json::array({activity("301", 30), activity("305", 30)}),
             {},
             Found::unsure()},
            {"two alike, the ledger's the newer",
             Json::array({activity("301", 30), activity("305", 30)}),
             {"305"},
             Found::ours("301")},
            {"another length alone", Json::array({activity("309", 45)}), {}, Found::absent()},
            {"another service item alone", Json::array({other_item}), {}, Found::absent()},
        };
    for (const auto& [name, rows, taken, found] : cases) {
        SCOPED_TRACE(name);
        listed = rows;
        EXPECT_EQ(c->find_created(marker, taken), found);
        EXPECT_EQ(asked,
                  "select * from TimeActivity where TxnDate >= '2024-04-30' and TxnDate <= "
                  "'2024-05-02'");
    }
    fake.on("GET", at("/query"), Reply::json(Json::object()));
    c->partial_listing = "the projects' own sentence";
    const ConnectorError error = raised([&] { c->find_created(marker, {}); });
    EXPECT_EQ(error.kind, "network");
    EXPECT_EQ(error.message,
              "QuickBooks sent a page of time activities that Quillbrook couldn't read, so the "
              "list is partial.");
    EXPECT_EQ(c->partial_listing, "the projects' own sentence");
}

// ---- Faults, refresh, sign-in and a whole pass ----------------------------------------------

TEST_F(QuickBooksTime, EveryFaultOfAServiceOnACreate) {
    fake.on("GET", at("/item/{id}"), Reply::json({{"Item", {{"UnitPrice", 95}}}}));
    fake.on(
        "POST", REFRESH,
        Reply::json({{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}));
    expect_faults(fake, "POST", at("/timeactivity"),
                  [&] { connector()->create_entry(push_entry("12", "7")); },
                  {{"401", {"", {}, "auth", "Invalid token", 401, 2}},
                   {"403",
                    {"",
                     {},
                     "auth",
                     "QuickBooks didn't allow this. Sign in again as a QuickBooks admin for this "
                     "company (No access).",
                     403,
                     1}}});

    // A wait that is asked for is waited out once.
    fake.on("POST", at("/timeactivity"),
            {faults::rate_limited("2"), Reply::json({{"TimeActivity", {{"Id", "301"}}}})});
    fake.clear();
    sleeps.clear();
    EXPECT_EQ(connector()->create_entry(push_entry("12", "7")), "301");
    EXPECT_EQ(sleeps, std::vector<double>{2.0});
    EXPECT_EQ(fake.count("POST", at("/timeactivity")), 2u);
}

TEST_F(QuickBooksTime, ATokenNearItsExpiryIsRefreshedOnceMidPass) {
    fake.on(
        "POST", REFRESH,
        Reply::json({{"access_token", "at-2"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}));
    connectors::secrets::save_credentials("quickbooks", creds());
    auto c = connector();
    c->create_entry(push_entry("12", "7"));
    clock_->advance(3600 - 100);  // within two minutes of the expiry
    c->create_entry(push_entry("12", "7"));
    c->create_entry(push_entry("12", "7"));
    EXPECT_EQ(fake.count("POST", REFRESH), 1u);
    const auto posts = fake.requests("POST", at("/timeactivity"));
    EXPECT_EQ(posts.front().header("Authorization"), "Bearer at-1");
    EXPECT_EQ(posts.back().header("Authorization"), "Bearer at-2");
    EXPECT_EQ(connectors::secrets::load_credentials("quickbooks")["access_token"], "at-2");
}

TEST_F(QuickBooks, SignInThroughTheBrokerKeepsTheCompany) {
    fake.on(
        "GET", DISCOVERY,
        Reply::json({{"authorization_endpoint", "https://appcenter.intuit.com/connect/oauth2"}}));
    fake.on(
        "POST", "signin.quillbrook.example/v1/quickbooks/token",
        Reply::json({{"access_token", "at-9"}, {"refresh_token", "rt-9"}, {"expires_in", 3600}}));
    connectors::oauth::OAuthConfig config = *QuickBooksConnector::TRAITS().oauth;
    config.ports = free_ports(1);
    Browser browser;
    browser.query = "code=c-1&realmId=4620816365";
    const Json signed_in = connectors::oauth::sign_in(
        config, *http, {.open_browser = browser.opener(), .timeout = 20});
    browser.join();
    EXPECT_TRUE(browser.opened.starts_with("https://appcenter.intuit.com/connect/oauth2?"));
    EXPECT_EQ(signin::first_field(browser.params, "scope"),
              "com.intuit.quickbooks.accounting openid email profile");
    EXPECT_EQ(signin::first_field(browser.params, "code_challenge"), std::nullopt);
    EXPECT_EQ(signed_in["realm_id"], REALM);
    EXPECT_EQ(signed_in["access_token"], "at-9");
    EXPECT_EQ(
        fake.requests("POST", "signin.quillbrook.example/v1/quickbooks/token").at(0).json()["code"],
        "c-1");
    EXPECT_EQ(QuickBooksConnector(signed_in).account_key(), "realm_id:4620816365");
}

}  // namespace
}  // namespace connectors_test
