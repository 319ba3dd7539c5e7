// OAuth tokens: the settings' defaults, the token reply made credentials, identity claims, when
// to refresh, refresh directly and through the broker with its failures, revoke, and the
// broker's address.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "oauth/internal.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::oauth::OAuthConfig;
namespace oauth = connectors::oauth;

constexpr double NOW = 1'714'550'400.0;

std::string id_token(const std::string& payload_json) {
    return "eyJhbGciOiJub25lIn0." + foundation::encoding::base64url_encode(payload_json, false) +
           ".sig";
}

template <class F>
ConnectorError error_of(F&& f) {
    try {
        f();
    } catch (const ConnectorError& error) {
        return error;
    }
    ADD_FAILURE() << "no ConnectorError";
    return ConnectorError("none", "none");
}

TEST(OAuthSettings, DefaultsOfEachRecordAreItsOwn) {
    OAuthConfig one{"https://a.example/auth", "https://a.example/token", "id", {"s"}};
    EXPECT_EQ(one.ports, (std::vector<int>{53682, 53683, 53684}));
    EXPECT_TRUE(one.extra_params.empty());
    EXPECT_TRUE(one.broker.empty());
    EXPECT_TRUE(one.pkce);
    EXPECT_TRUE(one.callback_keys.empty());
    EXPECT_TRUE(one.extras_keys.empty());
    EXPECT_TRUE(one.token_keys.empty());
    EXPECT_TRUE(one.discovery_url.empty());
    EXPECT_FALSE(one.revocable);
    one.ports.push_back(1);
    OAuthConfig two{"https://b.example/auth", "https://b.example/token", "id", {}};
    EXPECT_EQ(two.ports.size(), 3u);
}

TEST(Pkce, TheChallengeOfRfc7636AppendixBAndFreshPairs) {
    EXPECT_EQ(platform::signin::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const oauth::Pkce a = oauth::pkce_pair();
    const oauth::Pkce b = oauth::pkce_pair();
    EXPECT_EQ(a.verifier.size(), 64u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.challenge, platform::signin::pkce_challenge(a.verifier));
    for (const std::string& text : {a.verifier, a.challenge}) {
        EXPECT_EQ(text.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(IdTokenClaims, OnlyAPayloadObjectThatReads) {
    EXPECT_EQ(oauth::id_token_claims(id_token(R"({"email":"a@b.c","name":"Ann"})")),
              (Json{{"email", "a@b.c"}, {"name", "Ann"}}));
    // Payload lengths leaving 2 and 3 over a multiple of 4 are padded and read.
    EXPECT_EQ(oauth::id_token_claims("h." + foundation::encoding::base64url_encode("{}", false)),
              Json::object());  // "e30": 3 over
    EXPECT_EQ(oauth::id_token_claims(
                  "h." + foundation::encoding::base64url_encode(R"({"a":1})", false) + ".s"),
              (Json{{"a", 1}}));  // 10 characters: 2 over
    for (const std::string& bad :
         {std::string("no-dot"), std::string("h.!!!.s"), std::string("h.abcde.s"),
          id_token("[1, 2]"), id_token("not json")}) {
        EXPECT_EQ(oauth::id_token_claims(bad), Json::object()) << bad;
    }
}

class TokenReply : public ::testing::Test {
  protected:
    qb_test::FakeClockScope clock_{NOW};
};

TEST_F(TokenReply, BecomesCredentialsWithTheirExpiry) {
    const Json tokens = {{"access_token", "A"},
                         {"refresh_token", "R"},
                         {"expires_in", "3600"},
                         {"endpoint", "https://api.bqecore.com/api"},
                         {"realm", 12345},
                         {"id_token", id_token(R"({"email":"ann@firm.example","name":"Ann"})")},
                         {"ignored", "x"}};
    const Json creds =
        oauth::_with_expiry(tokens, {{"endpoint", "endpoint"}, {"realm", "realm_id"}});
    EXPECT_EQ(foundation::write_json(creds),
              R"({"access_token": "A", "refresh_token": "R", "endpoint": )"
              R"("https://api.bqecore.com/api", "realm_id": "12345", "expires_at": 1714554000.0, )"
              R"("email": "ann@firm.example", "name": "Ann"})");

    for (const Json& lasts : {Json(nullptr), Json(""), Json(0)}) {
        const Json bare = oauth::_with_expiry(
            {{"access_token", "A"}, {"expires_in", lasts}, {"refresh_token", ""}, {"endpoint", ""}},
            {{"endpoint", "endpoint"}});
        EXPECT_EQ(bare, (Json{{"access_token", "A"}, {"expires_at", NOW + 1800}}));
    }
    EXPECT_EQ(oauth::_with_expiry(
                  {{"access_token", "A"}, {"id_token", id_token(R"({"email":"e@x.y"})")}})["email"],
              "e@x.y");
    EXPECT_FALSE(
        oauth::_with_expiry({{"access_token", "A"}, {"id_token", "bad"}}).contains("email"));
}

TEST_F(TokenReply, WithoutAnAccessTokenIsRefused) {
    for (const Json& tokens : {Json::object(), Json{{"access_token", ""}}, Json::array()}) {
        const ConnectorError error = error_of([&] { oauth::_with_expiry(tokens); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "The sign-in didn't return a token. Try again.");
    }
    EXPECT_THROW(oauth::_with_expiry({{"access_token", "A"}, {"expires_in", "soon"}}),
                 foundation::ValueError);
}

TEST_F(TokenReply, NeedsRefreshFromTwoMinutesBeforeExpiry) {
    EXPECT_TRUE(oauth::needs_refresh({{"expires_at", NOW + 120}}, NOW));
    EXPECT_FALSE(oauth::needs_refresh({{"expires_at", NOW + 121}}, NOW));
    EXPECT_FALSE(oauth::needs_refresh({{"expires_at", std::to_string(NOW + 121)}}, NOW));
    EXPECT_TRUE(oauth::needs_refresh(Json::object(), NOW));
    EXPECT_TRUE(oauth::needs_refresh({{"expires_at", ""}}, NOW));
    // now 0: the wall clock (the fake one here).
    EXPECT_FALSE(oauth::needs_refresh({{"expires_at", NOW + 121}}));
    clock_.advance(1);
    EXPECT_TRUE(oauth::needs_refresh({{"expires_at", NOW + 121}}));
    EXPECT_THROW(oauth::needs_refresh({{"expires_at", "later"}}, NOW), foundation::ValueError);
}

class Refresh : public FakeServiceTest {
  protected:
    OAuthConfig direct{"https://login.xero.com/authorize",
                       "https://identity.xero.com/connect/token",
                       "client-1",
                       {"read"}};
    OAuthConfig brokered = [] {
        OAuthConfig c{"https://appcenter.intuit.com/connect/oauth2", "", "client-2", {"x"}};
        c.broker = "quickbooks";
        c.extras_keys = {"realm_id", "firm"};
        c.token_keys = {{"endpoint", "endpoint"}};
        c.revocable = true;
        return c;
    }();
    const char* broker_refresh = "signin.quillbrook.example/v1/quickbooks/refresh";
};

TEST_F(Refresh, AnEmptyRefreshTokenSendsNothing) {
    const ConnectorError error = error_of([&] { oauth::refresh(direct, "", *http); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Sign in again to keep sending time.");
    EXPECT_FALSE(error.status.has_value());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Refresh, DirectlyExactlyTheThreeFields) {
    fake.on("POST", "identity.xero.com/connect/token",
            Reply::json({{"access_token", "A2"}, {"expires_in", 60}}));
    const Json creds = oauth::refresh(direct, "R1", *http, {{"refresh_token", "R1"}});
    EXPECT_EQ(creds["access_token"], "A2");
    const Received sent = fake.requests().at(0);
    EXPECT_EQ(sent.body, "grant_type=refresh_token&client_id=client-1&refresh_token=R1");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(Refresh, ThroughTheBrokerWithTheExtrasThatAreSet) {
    fake.on("POST", broker_refresh,
            Reply::json({{"access_token", "A2"}, {"endpoint", "https://api.bqecore.com/x"}}));
    const Json creds =
        oauth::refresh(brokered, "R1", *http, {{"realm_id", "77"}, {"firm", ""}, {"other", "o"}});
    EXPECT_EQ(creds["endpoint"], "https://api.bqecore.com/x");
    EXPECT_EQ(fake.requests().at(0).json(),
              (Json{{"refresh_token", "R1"}, {"extras", {{"realm_id", "77"}}}}));
}

TEST_F(Refresh, FailuresOfTheTokenCall) {
    struct Case {
        const char* name;
        Reply reply;
        std::string kind;
        std::string message;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {"502", faults::html(502), "network",
         "The Quillbrook sign-in service couldn't help just now (HTTP 502). Try again in a few "
         "minutes.",
         502},
        {"503", faults::status(503, "down"), "network",
         "The Quillbrook sign-in service couldn't help just now (down). Try again in a few "
         "minutes.",
         503},
        {"400", faults::status(400, "invalid_grant"), "auth",
         "Your sign-in expired. Sign in again to keep sending time.", 400},
        {"401", faults::status(401), "auth",
         "Your sign-in expired. Sign in again to keep sending time.", 401},
        {"404", faults::status(404, "No route"), "not_found", "No route", 404},
        {"an empty 200", Reply::empty(200), "auth", "The sign-in didn't return a token. Try again.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("POST", broker_refresh, c.reply);
        const ConnectorError error = error_of([&] { oauth::refresh(brokered, "R1", *http); });
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
    }
}

TEST_F(Refresh, RevokeOnlyThroughARevocableBroker) {
    fake.on("POST", "signin.quillbrook.example/v1/quickbooks/revoke", Reply::empty(204));
    EXPECT_TRUE(oauth::revoke(brokered, "R1", *http));
    EXPECT_EQ(fake.requests().at(0).json(), (Json{{"token", "R1"}}));

    fake.clear();
    OAuthConfig not_revocable = brokered;
    not_revocable.revocable = false;
    EXPECT_FALSE(oauth::revoke(not_revocable, "R1", *http));
    EXPECT_FALSE(oauth::revoke(direct, "R1", *http));
    EXPECT_FALSE(oauth::revoke(brokered, "", *http));
    EXPECT_TRUE(fake.requests().empty());

    fake.on("POST", "signin.quillbrook.example/v1/quickbooks/revoke", faults::dropped());
    EXPECT_FALSE(oauth::revoke(brokered, "R1", *http));
    fake.on("POST", "signin.quillbrook.example/v1/quickbooks/revoke", faults::status(400));
    EXPECT_FALSE(oauth::revoke(brokered, "R1", *http));
    fake.on("POST", "signin.quillbrook.example/v1/quickbooks/revoke", faults::not_json());
    EXPECT_TRUE(oauth::revoke(brokered, "R1", *http)) << "the reply is not read";
}

class BrokerAddress : public Refresh {
  protected:
    void set_server(const char* value) {
        ::setenv("QUILLBROOK_SIGNIN_SERVER", value, 1);
        oauth::_fix_signin_server();
    }
};

TEST_F(BrokerAddress, TrailingSlashesComeOff) {
    fake.on("POST", broker_refresh, Reply::json({{"access_token", "A2"}}));
    for (const char* server :
         {"https://signin.quillbrook.example/", "https://signin.quillbrook.example//", "  "}) {
        set_server(server);
        EXPECT_EQ(oauth::SIGNIN_SERVER(), "https://signin.quillbrook.example");
        oauth::refresh(brokered, "R1", *http);
    }
    EXPECT_EQ(fake.count("POST", "/v1/quickbooks/refresh"), 3u);
}

TEST_F(BrokerAddress, AnAddressThatIsNotHttpsIsSentNothing) {
    fake.on("*", "**", Reply::json({{"access_token", "A2"}}));
    for (const char* server : {"http://signin.quillbrook.example", "signin.quillbrook.example",
                               "https://", "ftp://signin.quillbrook.example"}) {
        SCOPED_TRACE(server);
        set_server(server);
        const ConnectorError error = error_of([&] { oauth::refresh(brokered, "R1", *http); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message,
                  "The sign-in service address set in QUILLBROOK_SIGNIN_SERVER isn't an https "
                  "address, so Quillbrook won't send your sign-in to it.");
        EXPECT_FALSE(oauth::revoke(brokered, "R1", *http));
        const ConnectorError sign_in = error_of([&] {
            oauth::sign_in(brokered, *http, {.open_browser = [](const std::string&) {
                               ADD_FAILURE() << "the browser was sent to sign in";
                           }});
        });
        EXPECT_EQ(sign_in.message, error.message);
    }
    EXPECT_TRUE(fake.requests().empty());
    ::unsetenv("QUILLBROOK_SIGNIN_SERVER");
    oauth::_fix_signin_server();
}

}  // namespace
}  // namespace connectors_test
