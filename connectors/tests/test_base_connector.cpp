// The Connector base: the account key, availability, revoking, the access token with its
// refresh (merged, and stored only over the credentials it renewed), the defaults and the
// operations each service must supply.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "service_fixture.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::NotImplementedError;
using connectors::base::Traits;
namespace secrets = connectors::secrets;

// A connector of a service without OAuth, for the parts that do not sign in: the user enters a
// token and a site.
class KeyConnector : public connectors::base::Connector {
  public:
    static const Traits& TRAITS() {
        static const Traits traits = [] {
            Traits t;
            t.kind = "keyservice";
            t.label = "Key Service";
            t.credential_fields = {{.key = "token", .label = "Token", .secret = true},
                                   {.key = "site", .label = "Site"}};
            return t;
        }();
        return traits;
    }
    explicit KeyConnector(Json credentials) : Connector(TRAITS(), std::move(credentials)) {}
};

TEST(AccountKey, TheFirstAccountKeyThatIsSet) {
    struct Case {
        const char* credentials;
        std::string key;
    };
    const std::vector<Case> cases = {
        {R"({"realm_id": "", "workspace_id": "  123 "})", "workspace_id:123"},
        {R"({"workspace_id": "9", "organisation": "acme"})", "organisation:acme"},
        {R"({"team_id": 42})", "team_id:42"},
        {R"({"realm_id": null, "firm": false, "host": "  ", "token": "x"})", ""},
        {R"({})", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyConnector(Json::parse(c.credentials)).account_key(), c.key) << c.credentials;
    }
}

TEST(Available, OnlyAnOAuthServiceWithoutClientIdCannotBeOffered) {
    Traits plain;
    EXPECT_TRUE(connectors::base::available(plain));
    Traits no_client;
    no_client.oauth = connectors::oauth::OAuthConfig{"https://a", "https://t", "", {}};
    EXPECT_FALSE(connectors::base::available(no_client));
    Traits with_client;
    with_client.oauth = connectors::oauth::OAuthConfig{"https://a", "https://t", "id", {}};
    EXPECT_TRUE(connectors::base::available(with_client));
}

TEST(ConnectorCredentials, AreTheConnectorsOwnCopy) {
    Json given = {{"token", "a"}};
    KeyConnector connector(given);
    connector.credentials["token"] = "b";
    EXPECT_EQ(given["token"], "a");
    EXPECT_FALSE(connector.credentials_changed);
    EXPECT_NE(connector.http, nullptr) << "a client of its own when none is given";
    EXPECT_THROW((void)KeyConnector(Json::array()), std::invalid_argument);
}

TEST(ConnectorDefaults, NothingToChooseAndNotesCollapsed) {
    KeyConnector connector(Json::object());
    EXPECT_TRUE(connector.choose_account().empty());
    EXPECT_EQ(connector.account_info(), Json::object());
    EXPECT_TRUE(connector.list_activities().empty());
    connector.use_account("acct-1");
    EXPECT_EQ(connector.credentials, Json::object());
    EXPECT_EQ(connector.note_as_sent("  site\tvisit\n\nwith  client "), "site visit with client");
    EXPECT_FALSE(connector.revoke()) << "nothing to revoke without OAuth";
}

TEST(ConnectorDefaults, WhatEachServiceSuppliesIsAFaultOfTheConnectorWhenMissing) {
    KeyConnector connector(Json::object());
    const connectors::base::PushEntry entry;
    const std::vector<std::function<void()>> operations = {
        [&] { connector.whoami(); },
        [&] { connector.list_projects(); },
        [&] { connector.create_entry(entry); },
        [&] { connector.update_entry("1", entry); },
        [&] { connector.delete_entry("1"); },
        [&] { connector.read_entries({"1"}); },
        [&] { connector.create_entries({entry}); },
        [&] {
            connector.update_entries({{"1", entry}});
        },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "an operation the service does not supply returned";
        } catch (const ConnectorError&) {
            ADD_FAILURE() << "a missing operation must never pass for a failure at the service";
        } catch (const NotImplementedError& error) {
            EXPECT_NE(std::string(error.what()).find("Key Service"), std::string::npos);
        }
    }
}

class AccessToken : public ServiceTest {
  protected:
    void token_endpoint(Reply reply) {
        fake.on("POST", "identity.xero.com/connect/token", std::move(reply));
    }
    std::size_t token_calls() const { return fake.count("POST", "/connect/token"); }
};

TEST_F(AccessToken, WithoutOneTheUserSignsInAgain) {
    TestConnector connector(Json::object(), http);
    try {
        connector.access_token();
        FAIL();
    } catch (const ConnectorError& error) {
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Sign in to Test Service again to keep sending time.");
        EXPECT_FALSE(error.status.has_value());
    }
}

TEST_F(AccessToken, AFreshTokenIsUsedAsItIs) {
    TestConnector connector({{"access_token", "A1"}, {"expires_at", NOW + 121}}, http);
    EXPECT_EQ(connector.access_token(), "A1");
    EXPECT_EQ(token_calls(), 0u);
    EXPECT_FALSE(connector.credentials_changed);
}

TEST_F(AccessToken, CloseToExpiryItIsRefreshedMergedAndStoredWhileARefreshTokenIsHeld) {
    const Json held = {{"access_token", "A1"},
                       {"refresh_token", "R1"},
                       {"expires_at", NOW + 120},
                       {"realm_id", "77"}};
    secrets::save_credentials("testservice", held);
    token_endpoint(Reply::json({{"access_token", "A2"}, {"expires_in", 3600}}));
    TestConnector connector(held, http);

    EXPECT_EQ(connector.access_token(), "A2");
    EXPECT_TRUE(connector.credentials_changed);
    EXPECT_EQ(connector.credentials["refresh_token"], "R1") << "kept when not renewed";
    EXPECT_EQ(connector.credentials["realm_id"], "77");
    EXPECT_DOUBLE_EQ(connector.credentials["expires_at"].get<double>(), NOW + 3600);
    ASSERT_EQ(token_calls(), 1u);
    const Received call = fake.requests("POST", "/connect/token").front();
    EXPECT_EQ(call.form(), (qb_test::Fields{{"grant_type", "refresh_token"},
                                            {"client_id", "client-1"},
                                            {"refresh_token", "R1"}}));
    EXPECT_EQ(secrets::load_credentials("testservice"), connector.credentials);

    // Fresh now: no second refresh.
    EXPECT_EQ(connector.access_token(), "A2");
    EXPECT_EQ(token_calls(), 1u);
}

TEST_F(AccessToken, ARefreshWhileNothingWithARefreshTokenIsStoredStoresNothing) {
    token_endpoint(Reply::json({{"access_token", "A2"}, {"refresh_token", "R2"}}));
    for (const Json& stored : {Json(nullptr), Json{{"access_token", "A1"}}}) {
        secrets::delete_credentials("testservice");
        if (!stored.is_null()) {
            secrets::save_credentials("testservice", stored);
        }
        TestConnector connector({{"access_token", "A1"}, {"refresh_token", "R1"}}, http);
        EXPECT_EQ(connector.access_token(), "A2");
        EXPECT_EQ(connector.credentials["refresh_token"], "R2");
        EXPECT_TRUE(connector.credentials_changed);
        EXPECT_EQ(secrets::load_credentials("testservice"),
                  stored.is_null() ? Json::object() : stored)
            << "a disconnect meanwhile is not undone by the refresh";
    }
}

// Stored meanwhile: what a new sign-in saved, or what another renewal of the same sign-in
// saved. Only the same sign-in's are written over; over a new sign-in's the renewed map is none
// to store, so it is not marked changed.
TEST_F(AccessToken, ARenewalIsStoredOnlyOverTheCredentialsItRenewed) {
    token_endpoint(Reply::json({{"access_token", "A2"}, {"refresh_token", "R2"}}));
    const Json held = {{"access_token", "A1"}, {"refresh_token", "R1"}, {"realm_id", "77"}};
    struct Case {
        const char* name;
        Json stored;
        bool written;
    };
    const std::vector<Case> cases = {
        {"a new sign-in",
         {{"access_token", "N1"}, {"refresh_token", "N-R1"}, {"realm_id", "78"}},
         false},
        {"the same sign-in, renewed elsewhere without a new refresh token",
         {{"access_token", "A1b"}, {"refresh_token", "R1"}, {"realm_id", "77"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets::save_credentials("testservice", c.stored);
        TestConnector connector(held, http);
        EXPECT_EQ(connector.access_token(), "A2");
        EXPECT_EQ(connector.credentials_changed, c.written);
        EXPECT_EQ(secrets::load_credentials("testservice"),
                  c.written ? connector.credentials : c.stored);
    }
}

// The holder's save of changed credentials: over the sign-in the connector was made from (the
// refresh token where it signs in through OAuth, else what the user entered), or the one it
// holds now; never over a new sign-in, nor where the connection was removed (nothing stored).
TEST_F(AccessToken, ChangedCredentialsAreStoredOnlyOverTheirOwnSignIn) {
    struct Case {
        const char* name;
        Json made_with;
        Json stored;  // null: nothing stored
        bool stored_over;
    };
    const Json oauth = {{"access_token", "A1"}, {"refresh_token", "R1"}, {"realm_id", "77"}};
    const Json key = {{"token", "K1"}, {"site", "acme"}};
    const std::vector<Case> cases = {
        {"the same sign-in", oauth, {{"access_token", "A0"}, {"refresh_token", "R1"}}, true},
        {"a new sign-in", oauth, {{"access_token", "N1"}, {"refresh_token", "N-R1"}}, false},
        {"a removed connection", oauth, nullptr, false},
        {"the same key", key, {{"token", "K1"}, {"site", "acme"}, {"user_id", "9"}}, true},
        {"another key", key, {{"token", "K2"}, {"site", "acme"}}, false},
        {"another site", key, {{"token", "K1"}, {"site", "other"}}, false},
        {"a removed key", key, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.made_with.contains("token") ? "keyservice" : "testservice";
        secrets::delete_credentials(kind);
        if (!c.stored.is_null()) {
            secrets::save_credentials(kind, c.stored);
        }
        std::unique_ptr<connectors::base::Connector> connector;
        if (kind == "keyservice") {
            connector = std::make_unique<KeyConnector>(c.made_with);
        } else {
            connector = std::make_unique<TestConnector>(c.made_with, http);
        }
        connector->credentials["learned"] = "yes";
        connector->credentials_changed = true;
        EXPECT_EQ(connector->store_credentials(kind), c.stored_over);
        EXPECT_FALSE(connector->credentials_changed);
        const Json now = secrets::load_credentials(kind);
        EXPECT_EQ(now, c.stored_over ? connector->credentials
                                     : (c.stored.is_null() ? Json::object() : c.stored));
    }
}

TEST_F(AccessToken, AFailedRefreshLeavesTheCredentialsAsTheyWere) {
    token_endpoint(faults::status(400, "invalid_grant"));
    const Json held = {{"access_token", "A1"}, {"refresh_token", "R1"}};
    TestConnector connector(held, http);
    try {
        connector.access_token();
        FAIL();
    } catch (const ConnectorError& error) {
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Your sign-in expired. Sign in again to keep sending time.");
        EXPECT_EQ(error.status, 400);
    }
    EXPECT_EQ(connector.credentials, held);
    EXPECT_FALSE(connector.credentials_changed);
}

// A service signing in through OAuth whose create carries the access token.
class CreatesWithToken : public TestConnector {
  public:
    using TestConnector::TestConnector;

  protected:
    std::string make_entry(const connectors::base::PushEntry&) override {
        const Json made = http->request(
            "POST", "https://api.xero.com/entries",
            {.headers = connectors::http::Headers{{"Authorization", "Bearer " + access_token()}}});
        return made.value("id", "");
    }
};

// A token renewed on a create's way is no part of the create: a 503 asking to wait is tried
// again and the create then goes out once; a renewal that fails fails as a renewal, not as a
// create that may have been made, and the create never goes. The create itself still goes out
// once.
TEST_F(AccessToken, ARenewalOnACreatesWayIsNoPartOfTheCreate) {
    const Reply renewed = Reply::json({{"access_token", "A2"}, {"expires_in", 3600}});
    struct Case {
        const char* name;
        std::vector<Reply> token;
        Reply create;
        std::string failure;  // the error's kind; empty: the create is made
        bool maybe_made;
        std::size_t token_calls;
        std::size_t creates;
    };
    const std::vector<Case> cases = {
        {"renewal: 503 asking to wait",
         {faults::unavailable("0"), renewed},
         Reply::json({{"id", "r1"}}),
         "",
         false,
         2,
         1},
        {"renewal: a gateway's 502 page",
         {faults::html(502)},
         Reply::json({{"id", "r1"}}),
         "network",
         false,
         1,
         0},
        {"renewal: refused",
         {faults::status(400, "invalid_grant")},
         Reply::json({{"id", "r1"}}),
         "auth",
         false,
         1,
         0},
        {"create: 503 asking to wait",
         {renewed},
         faults::unavailable("0"),
         "rate_limited",
         true,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("POST", "identity.xero.com/connect/token", c.token);
        fake.on("POST", "api.xero.com/entries", c.create);
        CreatesWithToken connector({{"access_token", "A1"}, {"refresh_token", "R1"}}, http);
        std::string made;
        std::optional<ConnectorError> failed;
        try {
            made = connector.create_entry({});
        } catch (const ConnectorError& error) {
            failed = error;
        }
        EXPECT_EQ(failed ? failed->kind : "", c.failure) << (failed ? failed->message : "");
        if (failed) {
            EXPECT_EQ(failed->maybe_made, c.maybe_made);
        } else {
            EXPECT_EQ(made, "r1");
            EXPECT_EQ(fake.requests("POST", "/entries").at(0).header("Authorization"), "Bearer A2");
        }
        EXPECT_EQ(token_calls(), c.token_calls);
        EXPECT_EQ(fake.count("POST", "/entries"), c.creates);
    }
}

TEST_F(AccessToken, AServiceWithoutOAuthHandsItsTokenOn) {
    KeyConnector connector(Json{{"access_token", "K1"}});
    EXPECT_EQ(connector.access_token(), "K1") << "nothing to renew it with";
    EXPECT_FALSE(connector.credentials_changed);
}

class Revoke : public FakeServiceTest {};

TEST_F(Revoke, TheRefreshTokenElseTheAccessTokenGoesToTheBroker) {
    Traits traits = test_traits();
    traits.kind = "revocable";
    traits.oauth->broker = "route";
    traits.oauth->revocable = true;
    fake.on("POST", "signin.quillbrook.example/v1/route/revoke", Reply::json(Json::object()));

    struct Case {
        Json credentials;
        bool result;
        std::string sent;  // empty: nothing sent
    };
    const std::vector<Case> cases = {
        {{{"refresh_token", "R1"}, {"access_token", "A1"}}, true, "R1"},
        {{{"refresh_token", ""}, {"access_token", "A1"}}, true, "A1"},
        {{{"refresh_token", ""}, {"access_token", ""}}, false, ""},
    };
    for (const Case& c : cases) {
        fake.clear();
        connectors::base::Connector connector(traits, c.credentials, http);
        EXPECT_EQ(connector.revoke(), c.result);
        const auto calls = fake.requests();
        if (c.sent.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].json(), (Json{{"token", c.sent}}));
        }
        EXPECT_EQ(connector.credentials, c.credentials) << "revoking changes no credentials";
    }
}

}  // namespace
}  // namespace connectors_test
