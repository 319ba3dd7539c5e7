// JsonHttp against a FakeService over real TLS: the one bounded retry, every fault a service
// can show turned into its ConnectorError (and a failure-log line), what goes on the wire, and
// last_headers.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::http::JsonHttp;

constexpr const char* URL = "https://api.harvestapp.com/v2/time_entries";

class JsonHttpTest : public FakeServiceTest {
  protected:
    // The error request raises, or a failure when it returns.
    ConnectorError failure(const std::string& method = "GET", const std::string& url = URL) {
        try {
            const Json result = http->request(method, url);
            ADD_FAILURE() << "returned " << foundation::write_json(result);
        } catch (const ConnectorError& error) {
            return error;
        }
        return ConnectorError("none", "none");
    }
    std::size_t calls() const { return fake.count("*", "/v2/time_entries"); }
};

struct RetryCase {
    const char* name;
    std::vector<Reply> replies;
    std::size_t calls;
    std::vector<double> sleeps;
    const char* kind;  // nullptr: the request succeeds
    std::optional<double> retry_after;
    std::optional<int> status;
    bool maybe_made = false;
};

// The request with the method meets the case's replies and ends as the case says.
void expect_case(JsonHttp& http, FakeService& fake, std::vector<double>& sleeps,
                 const std::string& method, const RetryCase& c) {
    SCOPED_TRACE(c.name);
    fake.clear();
    sleeps.clear();
    fake.on(method, "/v2/time_entries", c.replies);
    try {
        EXPECT_EQ(http.request(method, URL), (Json{{"id", 1}}));
        EXPECT_EQ(c.kind, nullptr) << "the request succeeded";
    } catch (const ConnectorError& error) {
        EXPECT_STREQ(error.kind.c_str(), c.kind);
        EXPECT_EQ(error.retry_after, c.retry_after);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.maybe_made, c.maybe_made);
    }
    EXPECT_EQ(fake.count("*", "/v2/time_entries"), c.calls);
    EXPECT_EQ(sleeps, c.sleeps);
}

Reply with_header(Reply reply, const std::string& name, const std::string& value) {
    reply.headers.emplace_back(name, value);
    return reply;
}

TEST_F(JsonHttpTest, TheOneRetryAndTheKindOfEveryFailure) {
    const Reply ok = Reply::json({{"id", 1}});
    const std::vector<RetryCase> cases = {
        {"429 without a wait", {faults::rate_limited(), ok}, 1, {}, "rate_limited", {}, 429},
        {"429 waiting 30", {faults::rate_limited("30"), ok}, 2, {30.0}, nullptr, {}, {}},
        {"429 waiting 31", {faults::rate_limited("31"), ok}, 1, {}, "rate_limited", 31.0, 429},
        {"429 twice",
         {faults::rate_limited("1"), faults::rate_limited("1"), ok},
         2,
         {1.0},
         "rate_limited",
         1.0,
         429},
        {"503 without a wait", {faults::unavailable(), ok}, 1, {}, "network", {}, 503},
        {"503 waiting, again waiting",
         {faults::unavailable("2"), faults::unavailable("2")},
         2,
         {2.0},
         "rate_limited",
         2.0,
         503},
        {"503 waiting, then without",
         {faults::unavailable("2"), faults::unavailable()},
         2,
         {2.0},
         "network",
         {},
         503},
        {"402 with a reset",
         {with_header(faults::status(402), "x-ratelimit-reset", "5")},
         1,
         {},
         "rate_limited",
         5.0,
         402},
        {"402", {faults::status(402)}, 1, {}, "refused", {}, 402},
        {"401", {faults::status(401)}, 1, {}, "auth", {}, 401},
        {"403", {faults::status(403)}, 1, {}, "refused", {}, 403},
        {"404", {faults::status(404)}, 1, {}, "not_found", {}, 404},
        {"409", {faults::status(409)}, 1, {}, "refused", {}, 409},
        {"422", {faults::status(422)}, 1, {}, "refused", {}, 422},
        {"500", {faults::status(500)}, 1, {}, "network", {}, 500},
        {"a redirect",
         {with_header(Reply::empty(302), "Location", "https://elsewhere.example/")},
         1,
         {},
         "refused",
         {},
         302},
        {"a negative wait", {faults::rate_limited("-4"), ok}, 2, {0.0}, nullptr, {}, {}},
    };
    for (const RetryCase& c : cases) {
        expect_case(*http, fake, sleeps, "GET", c);
    }
}

// A create goes out once. While a connector creates, a request that is no read is not tried
// again after a 503, whether it asks to wait or not (a gateway may answer so after its service
// took the create), and each failure that may leave the record made says so; a 429 still waits
// and tries once more, and a refusal made nothing.
TEST_F(JsonHttpTest, ACreateGoesOutOnceAndSaysWhenItMayHaveMadeItsRecord) {
    const Reply ok = Reply::json({{"id", 1}});
    const std::vector<RetryCase> cases = {
        {"503 waiting", {faults::unavailable("2"), ok}, 1, {}, "rate_limited", 2.0, 503, true},
        {"503", {faults::unavailable(), ok}, 1, {}, "network", {}, 503, true},
        {"500", {faults::status(500), ok}, 1, {}, "network", {}, 500, true},
        {"502 page", {faults::html(502), ok}, 1, {}, "network", {}, 502, true},
        {"a reply cut short", {faults::dropped(), ok}, 1, {}, "network", {}, {}, true},
        {"a reply not JSON", {faults::not_json(201), ok}, 1, {}, "network", {}, 201, true},
        {"429 waiting", {faults::rate_limited("1"), ok}, 2, {1.0}, nullptr, {}, {}},
        {"429 twice",
         {faults::rate_limited("1"), faults::rate_limited("1")},
         2,
         {1.0},
         "rate_limited",
         1.0,
         429},
        {"422", {faults::status(422)}, 1, {}, "refused", {}, 422},
        {"401", {faults::status(401)}, 1, {}, "auth", {}, 401},
    };
    for (const RetryCase& c : cases) {
        const connectors::http::Creating creating(*http);
        expect_case(*http, fake, sleeps, "POST", c);
    }
    EXPECT_FALSE(http->creating);

    // Outside a create, a 503 that asks to wait is tried again and a 500 made nothing.
    fake.clear();
    fake.on("POST", "/v2/time_entries", {faults::unavailable("2"), ok});
    EXPECT_EQ(http->request("POST", URL), (Json{{"id", 1}}));
    EXPECT_EQ(calls(), 2u);
    fake.on("POST", "/v2/time_entries", faults::status(500));
    EXPECT_FALSE(failure("POST").maybe_made);
    // A read while creating keeps its retry: it makes nothing.
    fake.clear();
    fake.on("GET", "/v2/time_entries", {faults::unavailable("2"), ok});
    {
        const connectors::http::Creating creating(*http);
        EXPECT_EQ(http->request("GET", URL), (Json{{"id", 1}}));
    }
    EXPECT_EQ(calls(), 2u);
}

// What makes a record is sent once by the platform's client too: nothing beneath sends it again.
TEST_F(JsonHttpTest, ACreateIsHandedToThePlatformAsARequestThatGoesOutOnce) {
    const auto recorder =
        std::make_shared<platform::http::FakeTransport>([](const platform::http::Request&) {
            platform::http::Response response;
            response.status = 200;
            response.body = "{}";
            return response;
        });
    const platform::http::ScopedTransport scope(recorder);
    {
        const connectors::http::Creating creating(*http);
        http->request("GET", URL);
        http->request("POST", URL, {.body = Json{{"hours", 1.5}}});
        {
            const connectors::http::Creating inner(*http);
            http->request("PUT", URL);
        }
        http->request("POST", URL, {.body = Json{{"hours", 2.0}}});
    }
    http->request("POST", URL, {.body = Json{{"hours", 1.5}}});
    std::vector<bool> once;
    for (const platform::http::Request& r : recorder->requests()) {
        once.push_back(r.send_once);
    }
    EXPECT_EQ(once, (std::vector<bool>{false, true, true, true, false}));
}

TEST_F(JsonHttpTest, TheMessageIsTheServicesOwnWhereTheReplyHasOne) {
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"errors: title when detail is empty",
         Reply::json({{"errors", {{{"detail", ""}, {"title", "  Project is archived "}}}}}, 400),
         "Project is archived"},
        {"Fault Error Detail",
         Reply::json({{"Fault", {{"Error", {{{"Detail", "  Bad hours  "}}}}}}}, 400), "Bad hours"},
        {"message beside an error map",
         Reply::json({{"error", {{"code", 7}}}, {"message", "Task is closed"}}, 422),
         "Task is closed"},
        {"only a nested error map", Reply::json({{"error", {{"code", 7}}}}, 422), "HTTP 422"},
        {"an HTML page", faults::html(500), "HTTP 500"},
        {"plain text of 300",
         Reply::text(400, std::string(150, 'a') + "\n\t" + std::string(149, 'b')),
         std::string(150, 'a') + " " + std::string(149, 'b')},
        {"plain text of 301", Reply::text(400, std::string(301, 'a')), "HTTP 400"},
        {"a JSON text of 500", Reply::json(std::string(500, 'x'), 400), std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/v2/time_entries", c.reply);
        EXPECT_EQ(failure().message, c.message);
    }
}

TEST_F(JsonHttpTest, SuccessfulRepliesAndRepliesThatAreNoJson) {
    fake.on("GET", "/v2/time_entries", Reply::empty(204));
    EXPECT_TRUE(http->request("GET", URL).is_null());
    fake.on("GET", "/v2/time_entries", Reply::json(nullptr));
    EXPECT_TRUE(http->request("GET", URL).is_null());
    fake.on("GET", "/v2/time_entries", Reply::json({1, "two"}));
    EXPECT_EQ(http->request("GET", URL), Json({1, "two"}));

    // Whatever answered was not the service: never read as "nothing there".
    for (const Reply& reply :
         {faults::bom({{"time_entries", Json::array()}}), faults::not_json(), faults::html(200)}) {
        fake.on("GET", "/v2/time_entries", reply);
        const ConnectorError error = failure();
        EXPECT_EQ(error.kind, "network");
        EXPECT_EQ(error.status, 200);
        EXPECT_EQ(error.message,
                  "Couldn't reach the server (the reply from api.harvestapp.com was not JSON).");
    }
}

TEST_F(JsonHttpTest, AServerOutOfReachIsANetworkFailureWithoutStatus) {
    fake.on("GET", "/v2/time_entries", faults::dropped());
    ConnectorError error = failure();
    EXPECT_EQ(error.kind, "network");
    EXPECT_FALSE(error.status.has_value());
    EXPECT_TRUE(
        error.message.starts_with("Couldn't reach the server (Could not reach "
                                  "api.harvestapp.com"))
        << error.message;
    EXPECT_TRUE(error.message.ends_with(").")) << error.message;
    EXPECT_EQ(calls(), 1u) << "no retry";

    fake.on("GET", "/v2/time_entries", faults::silent());
    platform::http::ScopedTransport impatient(fake.transport(1.0));
    error = failure();
    EXPECT_EQ(error.kind, "network");
    EXPECT_FALSE(error.status.has_value());
}

TEST_F(JsonHttpTest, WhatGoesOnTheWire) {
    fake.on("*", "/v2/time_entries", Reply::json(Json::object()));
    http->request("POST", URL,
                  {.body = Json{{"notes", "Caf\u00e9 \U0001F600"}, {"hours", 1.5}},
                   .form = connectors::http::Form{{"a b", "x&y=\u00e9~"}, {"c", ""}}});
    http->request("PUT", URL, {.body = Json{{"ignored", true}}, .raw = std::string("raw bytes")});
    http->request("PATCH", URL, {.body = Json{{"notes", "Caf\u00e9 \U0001F600"}, {"hours", 2.0}}});
    http->request("POST", URL,
                  {.headers = connectors::http::Headers{{"Accept", "text/csv"},
                                                        {"Content-Type", "text/x-mine"}},
                   .body = Json::array()});
    http->request("DELETE", URL);

    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].body, "a+b=x%26y%3D%C3%A9~&c=");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[1].body, "raw bytes");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[2].body, R"({"notes": "Caf\u00e9 \ud83d\ude00", "hours": 2.0})");
    EXPECT_EQ(sent[2].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[3].header("Accept"), "text/csv");
    EXPECT_EQ(sent[3].header("Content-Type"), "text/x-mine") << "the caller's stays";
    EXPECT_EQ(sent[3].body, "[]");
    for (const Received& r : sent) {
        EXPECT_EQ(r.header("User-Agent"), connectors::http::USER_AGENT());
    }
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_FALSE(sent[4].header("Content-Type").has_value()) << "no body, no type";
    EXPECT_TRUE(sent[4].body.empty());
    EXPECT_TRUE(connectors::http::USER_AGENT().starts_with("Quillbrook/"));
}

TEST_F(JsonHttpTest, LastHeadersAreThoseOfTheLatestReply) {
    fake.on("GET", "/v2/time_entries",
            {with_header(faults::rate_limited("1"), "X-Step", "first"),
             with_header(Reply::json(Json::object()), "X-Step", "second")});
    http->request("GET", URL);
    EXPECT_EQ(connectors::http::header_value(http->last_headers, "x-step"), "second");

    fake.on("GET", "/v2/time_entries", faults::dropped());
    failure();
    EXPECT_EQ(connectors::http::header_value(http->last_headers, "x-step"), "second")
        << "an exchange that broke off leaves them";
}

TEST_F(JsonHttpTest, EveryFailedCallLeavesOneLine) {
    fake.on("GET", "/v2/time_entries", {faults::rate_limited("1"), faults::status(422, "No")});
    failure("GET", std::string(URL) + "?page=2");
    fake.on("GET", "/v2/time_entries", faults::dropped());
    failure();
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u) << "the first reply of a retried call is not logged";
    EXPECT_EQ(lines[0], "GET api.harvestapp.com/v2/time_entries  422  No");
    EXPECT_TRUE(
        lines[1].starts_with("GET api.harvestapp.com/v2/time_entries  offline  Could not "
                             "reach api.harvestapp.com"))
        << lines[1];
}

TEST_F(JsonHttpTest, AWebhookAddressIsLoggedByItsHostAlone) {
    fake.on("POST", "hooks.example.com/**", faults::status(410, "Gone"));
    http->path_in_log = false;
    failure("POST", "https://hooks.example.com/catch/12345/s3cr3t-path?key=abc");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], "POST hooks.example.com  410  Gone");
}

TEST_F(JsonHttpTest, AnErrorReplyIsReadOnlyUpToItsLimit) {
    fake.on("GET", "/v2/time_entries",
            Reply::text(500, std::string(4 * 1024 * 1024, 'e'), "text/plain"));
    const connectors::http::Reply reply =
        connectors::http::default_transport("GET", URL, {}, std::nullopt);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.size(), connectors::http::ERROR_BODY_LIMIT);
    EXPECT_EQ(failure().message, "HTTP 500");
}

TEST_F(JsonHttpTest, AnAddressTheTransportCannotUseReachesTheCallerAsItIs) {
    EXPECT_THROW(http->request("GET", "ftp://api.harvestapp.com/file"), std::invalid_argument);
    EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace connectors_test
