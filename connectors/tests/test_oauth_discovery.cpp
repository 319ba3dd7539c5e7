// Endpoint discovery: the trust check of a discovered address, and a document (or a failure)
// fetched at most once a day per address.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "oauth/internal.hpp"

namespace connectors_test {
namespace {

using connectors::oauth::OAuthConfig;
namespace oauth = connectors::oauth;

constexpr const char* DOCUMENT = "developer.api.intuit.com/.well-known/openid_configuration";
constexpr const char* FALLBACK = "https://appcenter.intuit.com/connect/oauth2";

class Discovery : public FakeServiceTest {
  protected:
    OAuthConfig config() const {
        OAuthConfig c{FALLBACK, "", "id", {}};
        c.discovery_url = std::string("https://") + DOCUMENT;
        return c;
    }
    std::string found(const std::string& name = "authorization_endpoint",
                      const std::string& fallback = FALLBACK) {
        return oauth::discovered(config(), *http, name, fallback);
    }
    qb_test::FakeClockScope clock_{1'714'550'400.0};
};

TEST_F(Discovery, WithoutADocumentTheFallbackAndNoRequest) {
    OAuthConfig none{FALLBACK, "", "id", {}};
    EXPECT_EQ(oauth::discovered(none, *http, "authorization_endpoint", FALLBACK), FALLBACK);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Discovery, OnlyHttpsAddressesOnTheFallbacksDomain) {
    struct Case {
        Json value;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"https://appcenter.intuit.com/app/connect/oauth2", true},
        {"https://intuit.com/authorize", true},
        {"https://sub.accounts.INTUIT.com/a", true},
        {"https://evil.example/authorize", false},
        {"http://appcenter.intuit.com/connect/oauth2", false},
        {"https:///nohost", false},
        {"https://evilintuit.com/authorize", false},
        {"", false},
        {nullptr, false},
        {42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(foundation::write_json(c.value));
        oauth::_forget_discovered();
        fake.on("GET", DOCUMENT, Reply::json({{"authorization_endpoint", c.value}}));
        EXPECT_EQ(found(), c.trusted ? c.value.get<std::string>() : FALLBACK);
    }
    oauth::_forget_discovered();
    fake.on("GET", DOCUMENT, Reply::json({{"userinfo_endpoint", "https://localhost/u"}}));
    EXPECT_EQ(found("userinfo_endpoint", "https://localhost/x"), "https://localhost/u")
        << "a one-label host is its own anchor";
    EXPECT_EQ(fake.requests().back().header("Accept"), "application/json");
}

TEST_F(Discovery, ADocumentOrAFailureIsKeptForADay) {
    fake.on("GET", DOCUMENT,
            {faults::status(500), Reply::json({1, 2}),
             Reply::json({{"authorization_endpoint", "https://intuit.com/a"}})});
    EXPECT_EQ(found(), FALLBACK);
    clock_.advance(86400);
    EXPECT_EQ(found(), FALLBACK) << "still within the day";
    EXPECT_EQ(fake.count("GET", DOCUMENT), 1u);
    clock_.advance(1);
    EXPECT_EQ(found(), FALLBACK) << "a list is no document";
    clock_.advance(86401);
    EXPECT_EQ(found(), "https://intuit.com/a");
    EXPECT_EQ(found("missing_name"), FALLBACK);
    EXPECT_EQ(fake.count("GET", DOCUMENT), 3u);
}

}  // namespace
}  // namespace connectors_test
