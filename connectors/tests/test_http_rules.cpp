// The rules JsonHttp is made of, as tables: the wait a reply asks for, reading a body, the
// service's own message, addresses and encodings.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "http/internal.hpp"

namespace connectors_test {
namespace {

namespace http = connectors::http;

TEST(RetryAfter, TheWaitEachHeaderAsksFor) {
    qb_test::FakeClockScope clock(1'700'000'000.0);
    struct Case {
        const char* name;
        http::Headers headers;
        std::optional<double> wait;
    };
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"retry-after in capitals", {{"RETRY-AFTER", " 30 "}}, 30.0},
        {"retry-after fraction", {{"Retry-After", "1.5"}}, 1.5},
        {"negative", {{"Retry-After", "-3"}}, -3.0},
        {"toggl", {{"X-Toggl-Quota-Resets-In", "12"}}, 12.0},
        {"reset in epoch milliseconds", {{"X-RateLimit-Reset", "1700000010000"}}, 10.0},
        {"reset in epoch seconds, past", {{"x-rate-limit-reset", "1699999990"}}, 0.0},
        {"reset of seconds", {{"x-ratelimit-reset", "5"}}, 5.0},
        {"reset of exactly 1e9", {{"x-ratelimit-reset", "1000000000"}}, 1'000'000'000.0},
        {"a date stops the search",
         {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"x-ratelimit-reset", "5"}},
         std::nullopt},
        {"retry-after first", {{"x-ratelimit-reset", "5"}, {"retry-after", "2"}}, 2.0},
        {"the later of two spellings", {{"retry-after", "1"}, {"Retry-After", "4"}}, 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::_retry_after(c.headers), c.wait) << c.name;
    }
}

TEST(ReplyBody, ParsedTextAndMessage) {
    EXPECT_TRUE(http::_parse("").is_null());
    EXPECT_TRUE(http::_parse("\xEF\xBB\xBF{}").is_null()) << "a byte-order mark is no JSON";
    EXPECT_TRUE(http::_parse("\xff{}").is_null());
    EXPECT_TRUE(http::_parse("word").is_null());
    EXPECT_EQ(http::_parse("\"word\""), "word");
    EXPECT_EQ(http::_parse("[1]"), Json({1}));

    EXPECT_EQ(http::_text("  Not\n allowed  "), "Not allowed");
    for (const char* refused : {"<html>", " {\"a\": 1}", "[1]", "\xff", "   "}) {
        EXPECT_EQ(http::_text(refused), "") << refused;
    }
    EXPECT_EQ(http::_text(std::string(300, '\xc3') + ""), "") << "invalid UTF-8";
    std::string three_hundred;
    for (int i = 0; i < 300; ++i) {
        three_hundred += "\u00e9";  // 300 characters, 600 bytes
    }
    EXPECT_EQ(http::_text(three_hundred), three_hundred);

    struct Case {
        const char* payload;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"("  plain  ")", "plain"},
        {R"({"errors": [{"detail": "  ", "title": "Title"}]})", ""},  // blank detail: no title
        {R"({"errors": [{"detail": null, "title": " Title "}]})", "Title"},
        {R"({"errors": ["text"], "message": "fallback"})", "fallback"},
        {R"({"Fault": {"Error": [{"Detail": "", "Message": " M "}]}})", "M"},
        {R"({"Fault": {"Error": []}, "error": "e"})", "e"},
        {R"({"message": 5, "Message": "", "errorDescription": "d"})", "d"},
        {R"({"error_description": "desc", "error": "code"})", "desc"},
        {R"({"errorMessage": "em"})", "em"},
        {R"({"err": " x "})", "x"},
        {R"({"other": "x"})", ""},
        {R"([1, 2])", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::_message(Json::parse(c.payload)), c.message) << c.payload;
    }
}

TEST(Addresses, SplitAsUrllibSplits) {
    const http::SplitUrl parts =
        http::split_url(" HTTPS://user:pw@API.Example.com:8443/a/b;c?x=1&y=2#frag");
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.netloc, "user:pw@API.Example.com:8443");
    EXPECT_EQ(parts.host_and_port(), "API.Example.com:8443");
    EXPECT_EQ(parts.hostname(), "api.example.com");
    EXPECT_EQ(parts.path, "/a/b;c");
    EXPECT_EQ(parts.query, "x=1&y=2");
    EXPECT_EQ(parts.fragment, "frag");
    EXPECT_EQ(http::split_url("https://[::1]:8080/x").hostname(), "::1");
    EXPECT_EQ(http::split_url("/relative/path").hostname(), "");
    EXPECT_EQ(http::split_url("https:///nohost").hostname(), "");
}

TEST(Addresses, ATokenGoesOnlyToTheServicesOwnHosts) {
    const std::vector<std::string> harvest = {"harvestapp.com"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://api.harvestapp.com/v2/projects?page=2", true},
        {"https://harvestapp.com/x", true},
        {"https://API.HarvestApp.com/x", true},
        {"http://api.harvestapp.com/v2/projects", false},
        {"https://api.harvestapp.com.evil.example/v2", false},
        {"https://evilharvestapp.com/v2", false},
        {"https://user@evil.example/?harvestapp.com", false},
        {"//api.harvestapp.com/v2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::on_service_hosts(c.url, harvest), c.allowed) << c.url;
    }
}

TEST(Encodings, FormQueryAndPathSegment) {
    EXPECT_EQ(http::form_encode({{"q", "a b&c"}, {"e", "\u00e9/~._-"}}),
              "q=a+b%26c&e=%C3%A9%2F~._-");
    EXPECT_EQ(http::with_query("https://h/x", {}), "https://h/x");
    EXPECT_EQ(http::with_query("https://h/x", {{"page", "2"}}), "https://h/x?page=2");
    EXPECT_EQ(http::with_query("https://h/x?a=1", {{"page", "2"}}), "https://h/x?a=1&page=2");
    EXPECT_EQ(http::path_segment("T1/L7 x'y"), "T1%2FL7%20x%27y");
}

}  // namespace
}  // namespace connectors_test
