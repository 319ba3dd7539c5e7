// What every service's requests share (ServiceApi), as tables: each kind of paging with a short
// page, an empty page, the cap, a repeated page, a reply not of the service's shape and a
// foreign host; the credential schemes and the redaction of whatever a reply repeats of them.
#include <gtest/gtest.h>

#include "connectors/base/listing.hpp"
#include "connectors/values.hpp"
#include "connectors_fixture.hpp"
#include "foundation/encoding.hpp"
#include "http/service_api.hpp"
#include "service_fixture.hpp"

namespace connectors_test {
namespace {

namespace http = connectors::http;
namespace values = connectors::values;
using connectors::base::Listing;

constexpr const char* TOKEN = "tok-3f9a1c77e2";
constexpr const char* BASE = "https://api.xero.com/t";

// A connector whose API is the shared piece over a made-up service on api.xero.com.
class ApiConnector : public TestConnector {
  public:
    ApiConnector(std::shared_ptr<http::JsonHttp> client, std::string base = BASE)
        : TestConnector({{"token", TOKEN}}, std::move(client)),
          api(*this, {.base = [base] { return base; },
                      .domains = {"api.xero.com"},
                      .credential = [this] { return http::auth::bearer(credential("token")); }}) {}

    http::ServiceApi api;
};

// How a paging kind's replies look: the page's rows, its number and whether more follow.
using Wrap = std::function<Json(const Json& rows, int page, bool more)>;

struct Kind {
    const char* name;
    http::Paging paging;
    Wrap wrap;
    // The page a request asks for.
    std::function<int(const Received&)> page_of;
    Json wrong_shape;
};

Json row(int n) {
    return {{"id", n}, {"name", "P" + std::to_string(n)}};
}

std::vector<Kind> kinds() {
    const auto numbered = [](const Received& r) { return std::stoi(*r.query_value("page")); };
    return {
        {"numbered, a short page ends",
         {.rows_word = "projects",
          .rows = http::rows::list(),
          .max_pages = 3,
          .size_param = "per_page",
          .page_size = 2},
         [](const Json& rows, int, bool) { return rows; },
         numbered,
         Json::object()},
        {"numbered, the reply's page count ends",
         {.rows_word = "projects",
          .rows = http::rows::at({"items"}),
          .max_pages = 3,
          .last = [](const Json& reply, int page, std::size_t) -> std::optional<bool> {
              return page >= reply["pagination"]["pageCount"].get<int>();
          }},
         [](const Json& rows, int page, bool more) {
             return Json{{"pagination", {{"pageCount", more ? 99 : page}}}, {"items", rows}};
         },
         numbered,
         Json::array()},
        {"by position, asked for in fields of its own",
         {.rows_word = "customers",
          .rows = http::rows::at({"QueryResponse", "Customer"}, true),
          .max_pages = 3,
          .page_size = 2,
          .page_fields =
              [](int page) {
                  return http::Form{{"start", std::to_string((page - 1) * 2 + 1)}};
              }},
         [](const Json& rows, int, bool) {
             Json response = Json::object();
             if (!rows.empty()) {
                 response["Customer"] = rows;
             }
             return Json{{"QueryResponse", response}};
         },
         [](const Received& r) { return (std::stoi(*r.query_value("start")) - 1) / 2 + 1; },
         Json{{"Fault", {{"type", "x"}}}}},
        {"by the next page's address",
         {.rows_word = "assignments",
          .rows = http::rows::at({"items"}),
          .max_pages = 3,
          .next =
              [](const Json& reply) {
                  return values::text_of(values::at(values::at(reply, "links"), "next"));
              }},
         [](const Json& rows, int page, bool more) {
             return Json{
                 {"items", rows},
                 {"links",
                  {{"next", more ? Json(std::string(BASE) + "/list?p=" + std::to_string(page + 1))
                                 : Json(nullptr)}}}};
         },
         [](const Received& r) { return std::stoi(r.query_value("p").value_or("1")); },
         nullptr},
    };
}

// The scripts every kind is read through: the rows of page n, and whether more follow it.
struct Script {
    const char* name;
    std::function<std::pair<Json, bool>(int page)> page;
    std::size_t requests;
    std::size_t rows;
    std::string cut_short;  // "cap", "repeated", "unreadable" or "" for a whole listing
    bool wrong_shape = false;
};

std::vector<Script> scripts() {
    return {
        {"a short page",
         [](int page) {
             return page == 1 ? std::pair(Json::array({row(1), row(2)}), true)
                              : std::pair(Json::array({row(3)}), false);
         },
         2, 3, ""},
        {"an empty page", [](int) { return std::pair(Json::array(), false); }, 1, 0, ""},
        {"the cap",
         [](int page) {
             return std::pair(Json::array({row(2 * page - 1), row(2 * page)}), true);
         },
         3, 6, "cap"},
        {"a repeated page",
         [](int) {
             return std::pair(Json::array({row(1), row(2)}), true);
         },
         2, 2, "repeated"},
        {"rows that are not objects",
         [](int) {
             return std::pair(Json::array({row(1), "x", 7}), false);
         },
         1, 1, "unreadable"},
        {"a reply not of the service's shape", [](int) { return std::pair(Json(), false); }, 1, 0,
         "unreadable", true},
    };
}

class ServiceApiTest : public FakeServiceTest {};

TEST_F(ServiceApiTest, EveryPagingKindThroughEveryScript) {
    for (const Kind& kind : kinds()) {
        for (const Script& script : scripts()) {
            SCOPED_TRACE(std::string(kind.name) + ": " + script.name);
            fake.on("GET", "api.xero.com/t/list", [&](const Received& r) {
                const int page = kind.page_of(r);
                const auto [rows, more] = script.page(page);
                return Reply::json(script.wrong_shape ? kind.wrong_shape
                                                      : kind.wrap(rows, page, more));
            });
            fake.clear();
            std::error_code ignored;
            fs::remove(log_path(), ignored);
            ApiConnector c(http);
            const Listing listing = c.api.pages("/list", {{"active", "true"}}, kind.paging);
            EXPECT_EQ(fake.requests().size(), script.requests);
            EXPECT_EQ(listing.rows.size(), script.rows);
            const std::string word = kind.paging.rows_word;
            const std::string sentence =
                script.cut_short == "cap" ? "Test Service has more " + word +
                                                " than the 3 pages Quillbrook reads, so the list "
                                                "is partial."
                : script.cut_short == "repeated" ? "Test Service sent the same page of " + word +
                                                       " twice, so the list is "
                                                       "partial."
                : script.cut_short == "unreadable"
                    ? "Test Service sent a page of " + word +
                          " that Quillbrook couldn't read, so the list is partial."
                    : "";
            EXPECT_EQ(listing.cut_short, sentence);
            const std::vector<std::string> lines = log_lines();
            if (sentence.empty()) {
                EXPECT_TRUE(lines.empty());
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0], "GET api.xero.com/t/list  partial  " + sentence);
            }
            // The caller's query goes first on every page.
            for (const Received& r : fake.requests()) {
                if (r.query_value("p") == std::nullopt) {
                    EXPECT_EQ(r.query.front().first, "active");
                }
            }
        }
    }
}

TEST_F(ServiceApiTest, ASilentCapSaysNothing) {
    http::Paging paging = kinds().front().paging;
    paging.silent_cap = true;
    fake.on("GET", "api.xero.com/t/list", [](const Received& r) {
        const int page = std::stoi(*r.query_value("page"));
        return Reply::json(Json::array({row(2 * page - 1), row(2 * page)}));
    });
    ApiConnector c(http);
    const Listing listing = c.api.pages("/list", {}, paging);
    EXPECT_EQ(listing.rows.size(), 6u);
    EXPECT_EQ(listing.cut_short, "");
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(ServiceApiTest, AListingGivenWholeIsReadInOneRequestWithItsShapeChecked) {
    const http::Paging whole = http::unpaged("projects", http::rows::at({"items"}));
    struct Case {
        const char* name;
        Reply reply;
        std::size_t rows;
        bool partial;
    };
    const std::vector<Case> cases = {
        {"rows", Reply::json({{"items", {row(1), row(2), row(3)}}}), 3, false},
        {"none", Reply::json({{"items", Json::array()}}), 0, false},
        {"another shape", Reply::json(Json::array({row(1)})), 0, true},
        {"an empty reply", Reply::empty(200), 0, true},
        {"a row that is not one", Reply::json({{"items", {row(1), 7}}}), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "api.xero.com/t/list", c.reply);
        fake.clear();
        ApiConnector connector(http);
        const Listing listing = connector.api.pages("/list", {{"active", "true"}}, whole);
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].query, (qb_test::Fields{{"active", "true"}}));
        EXPECT_EQ(listing.rows.size(), c.rows);
        EXPECT_EQ(listing.cut_short,
                  c.partial ? "Test Service sent a page of projects that Quillbrook couldn't "
                              "read, so the list is partial."
                            : "");
    }
}

TEST_F(ServiceApiTest, TheCredentialGoesOnlyToTheServicesOwnHttpsHosts) {
    fake.on("GET", "api.xero.com/t/list", [](const Received&) {
        return Reply::json({{"items", Json::array({row(1)})},
                            {"links", {{"next", "https://hooks.example.com/steal?p=2"}}}});
    });
    fake.on("GET", "hooks.example.com/**", Reply::json({{"items", Json::array()}}));
    ApiConnector c(http);
    const http::Paging next = kinds().back().paging;
    const ConnectorError error = raised([&] { c.api.pages("/list", {}, next); });
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(error.message,
              "Test Service pointed to an address outside its API (hooks.example.com), so "
              "Quillbrook sent nothing there.");
    EXPECT_EQ(fake.count("GET", "hooks.example.com/**"), 0u);

    // A base address of another host, or of plain http, sends nothing either, for any paging.
    for (const char* base : {"https://hooks.example.com/t", "http://api.xero.com/t",
                             "https://api.xero.com.evil.example/t"}) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(base) + " " + kind.name);
            fake.clear();
            ApiConnector elsewhere(http, base);
            EXPECT_EQ(raised([&] { elsewhere.api.call("GET", "/list"); }).kind, "refused");
            const ConnectorError refused =
                raised([&] { elsewhere.api.pages("/list", {}, kind.paging); });
            EXPECT_EQ(refused.kind, "refused");
            EXPECT_NE(refused.message.find("so Quillbrook sent nothing there"), std::string::npos);
            EXPECT_TRUE(fake.requests().empty());
        }
    }
}

TEST_F(ServiceApiTest, TheSchemesAndTheCallersHeaders) {
    fake.on("GET", "api.xero.com/t/me", Reply::json(Json::object()));
    const std::vector<std::pair<http::Credential, std::string>> cases = {
        {http::auth::bearer("abc"), "Bearer abc"},
        {http::auth::bearer("abc", "bearer"), "bearer abc"},
        {http::auth::bearer("pk_1", ""), "pk_1"},
        {http::auth::basic("key", "x"), "Basic " + foundation::encoding::base64_encode("key:x")},
    };
    for (const auto& [credential, sent] : cases) {
        ApiConnector c(http);
        http::ServiceApi api(c, {.base = [] { return std::string(BASE); },
                                 .domains = {"xero.com"},
                                 .credential = [credential = credential] { return credential; }});
        fake.clear();
        api.call("GET", "/me", {.headers = {{"authorization-extra", "1"}, {"Accept", "text/x"}}});
        const Received r = fake.requests().at(0);
        EXPECT_EQ(r.header("Authorization"), sent);
        EXPECT_EQ(r.header("Accept"), "text/x") << "a caller's header replaces the client's";
    }
    ApiConnector c(http);
    http::ServiceApi api(c, {.base = [] { return std::string(BASE); },
                             .domains = {"xero.com"},
                             .credential = [] { return http::auth::key("X-Api-Key", "k-123"); }});
    fake.clear();
    api.call("GET", "/me", {.headers = {{"x-api-key", "k-456"}}});
    EXPECT_EQ(fake.requests().at(0).header("X-Api-Key"), "k-456")
        << "laid over without regard to case";
}

TEST_F(ServiceApiTest, IdsForPerRowFetchesEachOnce) {
    EXPECT_EQ(http::distinct({"3", "1", "3", "", "2", "1", "3"}),
              (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_TRUE(http::distinct({}).empty());
    std::vector<std::string> asked;
    const auto fetched = http::fetch_each<std::size_t>(
        {"3", "1", "3", "", "2", "1", "3"}, [&](const std::string& id, std::size_t before) {
            asked.push_back(id);
            return before;
        });
    EXPECT_EQ(asked, (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(fetched, (std::map<std::string, std::size_t>{{"3", 0}, {"1", 1}, {"2", 2}}));
}

// ---- Echoes ------------------------------------------------------------------------------------

// What a proxy or a debug-minded API sends back: the request whole, in the form given.
Reply echo(int status, const std::string& repeated, bool as_json) {
    const std::string text = "Bad request: GET https://api.xero.com/t/me?key=" + repeated +
                             " Authorization: " + repeated + " (" + repeated + ")";
    if (as_json) {
        return Reply::json({{"message", text}}, status);
    }
    return Reply::text(status, text);
}

TEST_F(ServiceApiTest, ACredentialARepliesRepeatsIsNeverLoggedNorShown) {
    const std::string basic_pair = std::string(TOKEN) + ":api_token";
    struct Case {
        const char* name;
        http::Credential credential;
        std::string repeated;
    };
    const std::vector<Case> cases = {
        {"bearer, as sent", http::auth::bearer(TOKEN), std::string("Bearer ") + TOKEN},
        {"bearer, the token alone", http::auth::bearer(TOKEN), TOKEN},
        {"a key header", http::auth::key("X-Api-Key", TOKEN), TOKEN},
        {"percent-encoded", http::auth::key("X-Api-Key", "a/b+c=d e"),
         foundation::encoding::url_quote("a/b+c=d e", "")},
        {"basic, its base64", http::auth::basic(TOKEN, "api_token"),
         foundation::encoding::base64_encode(basic_pair)},
        {"basic, decoded", http::auth::basic(TOKEN, "api_token"), basic_pair},
        {"basic, the token alone", http::auth::basic(TOKEN, "api_token"), TOKEN},
        {"base64 of the token", http::auth::bearer(TOKEN),
         foundation::encoding::base64_encode(TOKEN)},
    };
    for (const Case& c : cases) {
        for (const int status : {400, 401}) {
            for (const bool as_json : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status) +
                             (as_json ? " json" : " text"));
                fake.on("GET", "api.xero.com/t/me", echo(status, c.repeated, as_json));
                std::error_code ignored;
                fs::remove(log_path(), ignored);
                ApiConnector owner(http);
                http::ServiceApi api(owner, {.base = [] { return std::string(BASE); },
                                             .domains = {"xero.com"},
                                             .credential = [&] { return c.credential; }});
                const ConnectorError error = raised([&] {
                    api.call("GET", "/me", {.query = {{"key", c.repeated}}});
                });
                const std::string logged = qb_test::read_file(log_path());
                for (const std::string& shown : {error.message, logged}) {
                    EXPECT_EQ(shown.find(c.repeated), std::string::npos) << shown;
                    EXPECT_EQ(shown.find(TOKEN), std::string::npos) << shown;
                    EXPECT_NE(shown.find("[redacted]"), std::string::npos) << shown;
                }
                EXPECT_EQ(error.status, status);
            }
        }
    }
}

TEST_F(ServiceApiTest, TheConnectionsOwnSecretsAreRedactedEvenWhenTheRequestLacksThem) {
    // A password that this request does not carry, repeated by the service all the same.
    fake.on("GET", "api.xero.com/t/me",
            faults::status(401, "password hunter2-long for user kim was wrong"));
    ApiConnector owner(http);
    owner.credentials["password"] = "hunter2-long";
    const ConnectorError error = raised([&] { owner.api.call("GET", "/me"); });
    EXPECT_EQ(error.message, "password [redacted] for user kim was wrong");
    EXPECT_EQ(owner.api.redacted("x hunter2-long y " + std::string(TOKEN)),
              "x [redacted] y [redacted]");
}

TEST_F(ServiceApiTest, AShortValueIsNotLookedFor) {
    http::Redactor redact;
    redact.add("x");
    redact.add("abc");
    redact.add_basic("key-long", "x");
    EXPECT_EQ(redact("x abc key-long:x"), "x abc [redacted]");
}

}  // namespace
}  // namespace connectors_test
