// The browser sign-in, whole: a test client plays the browser (stray requests first, then the
// provider's redirect and the result page) against the real loopback listener, and the token
// endpoint or the sign-in broker is played by a FakeService over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "connectors_fixture.hpp"
#include "oauth/internal.hpp"
#include "sign_in_browser.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::oauth::OAuthConfig;
namespace oauth = connectors::oauth;

class SignIn : public FakeServiceTest {
  protected:
    OAuthConfig direct() const {
        OAuthConfig c{"https://login.xero.com/identity/connect/authorize",
                      "https://identity.xero.com/connect/token",
                      "client-1",
                      {"openid", "offline_access"}};
        c.ports = ports;
        c.extra_params = {{"prompt", "consent"}, {"scope", "openid projects"}};
        c.callback_keys = {{"realmId", "realm_id"}, {"absent", "never"}};
        return c;
    }
    OAuthConfig brokered() const {
        OAuthConfig c{"https://appcenter.intuit.com/connect/oauth2", "", "client-2", {"a", "b"}};
        c.ports = ports;
        c.broker = "route";
        c.callback_keys = {{"realmId", "realm_id"}};
        c.extras_keys = {"realm_id", "site", "missing"};
        c.token_keys = {{"endpoint", "endpoint"}};
        return c;
    }
    Json run(const OAuthConfig& config, Browser& browser, oauth::SignInOptions options = {}) {
        options.open_browser = browser.opener();
        if (options.timeout == oauth::SIGN_IN_TIMEOUT) {
            options.timeout = 20;  // a broken test ends, rather than waiting five minutes
        }
        Json result = oauth::sign_in(config, *http, options);
        browser.join();
        return result;
    }
    ConnectorError failure(const OAuthConfig& config, Browser& browser,
                           oauth::SignInOptions options = {}) {
        try {
            run(config, browser, std::move(options));
            ADD_FAILURE() << "the sign-in went through";
        } catch (const ConnectorError& error) {
            browser.join();
            return error;
        }
        return ConnectorError("none", "none");
    }

    std::vector<int> ports = free_ports(1);
};

TEST_F(SignIn, DirectlyWithPkceWhileStrayRequestsAreIgnored) {
    fake.on("POST", "identity.xero.com/connect/token",
            Reply::json(
                {{"access_token", "A1"},
                 {"refresh_token", "R1"},
                 {"expires_in", 1800},
                 {"id_token", "h." + foundation::encoding::base64url_encode(
                                         R"({"email":"ann@firm.example","name":"Ann"})", false)}}));
    Browser browser;
    browser.strays = {"/callback?code=forged&state=guess", "/callback", "/favicon.ico", "/done"};
    browser.query = "code=C%2B1&realmId=R9&realmId=R10&empty=";
    const Json creds = run(direct(), browser,
                           {.extras = Json{{"site", "s"}, {"realm_id", "x"}, {"email", "old"}}});

    // The authorization request, parameters in order, extras in place, PKCE last.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const auto& [name, value] : browser.params) {
            n.push_back(name);
        }
        return n;
    }();
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri",
                                               "scope", "state", "prompt", "code_challenge",
                                               "code_challenge_method"}));
    EXPECT_TRUE(browser.opened.starts_with("https://login.xero.com/identity/connect/authorize?"));
    EXPECT_NE(browser.opened.find("scope=openid+projects"), std::string::npos);
    const std::string redirect = "http://localhost:" + std::to_string(ports[0]) + "/callback";
    EXPECT_EQ(signin::first_field(browser.params, "redirect_uri"), redirect);
    const std::string state = *signin::first_field(browser.params, "state");
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(signin::first_field(browser.params, "code_challenge_method"), "S256");

    // Strays got the page or a 404 and changed nothing.
    ASSERT_EQ(browser.stray_replies.size(), 4u);
    EXPECT_EQ(status_line(browser.stray_replies[0]), "HTTP/1.0 200 OK");
    EXPECT_NE(browser.stray_replies[0].find("Sign-in didn't finish"), std::string::npos);
    EXPECT_EQ(status_line(browser.stray_replies[1]), "HTTP/1.0 200 OK");
    EXPECT_EQ(status_line(browser.stray_replies[2]), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(status_line(browser.stray_replies[3]), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(browser.callback_reply,
              "HTTP/1.0 302 Found\r\nLocation: /done\r\nCache-Control: no-store\r\n"
              "Referrer-Policy: no-referrer\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(browser.done_reply.find("<h1>You're signed in</h1><p>You can close this tab and go "
                                      "back to Quillbrook.</p>"),
              std::string::npos);
    EXPECT_NE(browser.done_reply.find("Content-Type: text/html; charset=utf-8\r\nContent-Length: "),
              std::string::npos);

    // The code exchange: the five fields, and a verifier that matches the challenge sent.
    ASSERT_EQ(fake.count("POST", "/connect/token"), 1u);
    const qb_test::Fields form = fake.requests().at(0).form();
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    EXPECT_EQ(form[1].second, "client-1");
    EXPECT_EQ(form[2].second, "C+1");
    EXPECT_EQ(form[3].second, redirect);
    EXPECT_EQ(form[4].first, "code_verifier");
    EXPECT_EQ(signin::pkce_challenge(form[4].second),
              signin::first_field(browser.params, "code_challenge"));

    // Extras, then kept callback values (first of a repeated one), then the token's fields.
    EXPECT_EQ(creds["site"], "s");
    EXPECT_EQ(creds["realm_id"], "R9");
    EXPECT_FALSE(creds.contains("never"));
    EXPECT_EQ(creds["email"], "ann@firm.example");
    EXPECT_EQ(creds["name"], "Ann");
    EXPECT_EQ(creds["access_token"], "A1");
    EXPECT_EQ(creds["refresh_token"], "R1");
    EXPECT_TRUE(creds.contains("expires_at"));

    EXPECT_EQ(qb_test::connect_loopback(static_cast<std::uint16_t>(ports[0])), -1)
        << "the listener is closed once the sign-in is over";
}

TEST_F(SignIn, ThroughTheBroker) {
    fake.on("POST", "signin.quillbrook.example/v1/route/token",
            Reply::json({{"access_token", "A1"}, {"endpoint", "https://api.bqecore.com/api/"}}));
    Browser browser;
    browser.query = "code=C1&realmId=R9";
    const Json creds = run(brokered(), browser, {.extras = Json{{"site", ""}, {"other", "o"}}});

    EXPECT_EQ(signin::first_field(browser.params, "redirect_uri"),
              "https://signin.quillbrook.example/callback");
    const std::string state = *signin::first_field(browser.params, "state");
    EXPECT_EQ(state.substr(0, state.find('.')), std::to_string(ports[0]));
    EXPECT_EQ(state.size() - state.find('.') - 1, 32u);
    EXPECT_EQ(signin::first_field(browser.params, "scope"), "a b");

    const Json body = fake.requests().at(0).json();
    EXPECT_EQ(body["code"], "C1");
    EXPECT_EQ(body["extras"], (Json{{"realm_id", "R9"}, {"site", ""}}))
        << "the callback's value wins; an empty extra goes too";
    EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 64u);
    EXPECT_FALSE(body.contains("redirect_uri"));
    EXPECT_FALSE(body.contains("state"));
    EXPECT_EQ(creds["endpoint"], "https://api.bqecore.com/api/");
    EXPECT_EQ(creds["other"], "o");
    EXPECT_EQ(creds["realm_id"], "R9");

    OAuthConfig without_pkce = brokered();
    without_pkce.pkce = false;
    Browser again;
    again.query = "code=C2";
    run(without_pkce, again);
    EXPECT_FALSE(fake.requests().at(1).json().contains("code_verifier"));
    EXPECT_FALSE(signin::first_field(again.params, "code_challenge").has_value());
}

TEST_F(SignIn, TheRedirectsOutcome) {
    fake.on("POST", "identity.xero.com/connect/token", Reply::json({{"access_token", "A1"}}));
    struct Case {
        const char* query;
        std::string message;
        std::string page;
    };
    const std::vector<Case> cases = {
        {"error=access_denied&error_description=%3Cb%3ENo%3C%2Fb%3E", "<b>No</b>",
         "<h1>Sign-in didn't finish</h1><p>&lt;b&gt;No&lt;/b&gt;</p>"},
        {"error=access_denied", "access_denied",
         "<h1>Sign-in didn't finish</h1><p>access_denied</p>"},
        {"error_description=Nothing", "Nothing", "<h1>Sign-in didn't finish</h1><p>Nothing</p>"},
        {"", "Sign-in was declined.",
         "<h1>Sign-in didn't finish</h1><p>Go back to Quillbrook and try again.</p>"},
        {"code=C1&error=server_error", "server_error",
         "<h1>Sign-in didn't finish</h1><p>server_error</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Browser browser;
        browser.query = c.query;
        const ConnectorError error = failure(direct(), browser);
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, c.message);
        EXPECT_NE(browser.done_reply.find(c.page), std::string::npos) << browser.done_reply;
    }
    EXPECT_EQ(fake.count("POST", "/connect/token"), 0u);
}

TEST_F(SignIn, OnlyTheRedirectWithItsStateEndsTheWait) {
    Browser browser;
    browser.query = "code=C1";
    browser.state = "another";
    const ConnectorError error = failure(direct(), browser, {.timeout = 1});
    EXPECT_EQ(error.message, "Sign-in was cancelled or took too long.");
    EXPECT_NE(browser.callback_reply.find("Sign-in didn't finish"), std::string::npos);
    EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(SignIn, PortsTakenCancelAndTimeOut) {
    // The first port held: the next one serves, and the redirect names it.
    platform::loopback::Listener holder;
    OAuthConfig config = direct();
    config.ports = {holder.port(), ports[0]};
    fake.on("POST", "identity.xero.com/connect/token", Reply::json({{"access_token", "A1"}}));
    Browser browser;
    browser.query = "code=C1";
    run(config, browser);
    EXPECT_EQ(browser.port, ports[0]);

    for (const std::vector<int>& none : {std::vector<int>{holder.port()}, std::vector<int>{}}) {
        config.ports = none;
        bool opened = false;
        try {
            oauth::sign_in(config, *http,
                           {.open_browser = [&](const std::string&) { opened = true; }});
            ADD_FAILURE();
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, "network");
            EXPECT_EQ(error.message,
                      "Couldn't open a local port for signing in. Close other sign-in windows "
                      "and try again.");
        }
        EXPECT_FALSE(opened) << "no port, no browser";
    }

    oauth::Event cancel;
    cancel.set();
    for (const oauth::SignInOptions& options :
         {oauth::SignInOptions{.cancel = &cancel}, oauth::SignInOptions{.timeout = 0}}) {
        Browser idle;
        idle.redirect = false;
        const ConnectorError error = failure(direct(), idle, options);
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, "Sign-in was cancelled or took too long.");
        EXPECT_FALSE(idle.opened.empty()) << "the browser still opens";
        EXPECT_EQ(qb_test::connect_loopback(static_cast<std::uint16_t>(ports[0])), -1);
    }
}

TEST_F(SignIn, NeitherTheCodeNorTheVerifierIsLoggedOrShown) {
    fake.on("POST", "identity.xero.com/connect/token",
            faults::status(400, "The code was already used"));
    Browser browser;
    browser.query = "code=SECRET-CODE-42";
    const ConnectorError error = failure(direct(), browser);
    EXPECT_EQ(error.kind, "refused");
    const std::string verifier = fake.requests().at(0).form().at(4).second;
    const std::string log = qb_test::read_file(log_path());
    EXPECT_NE(log.find("POST identity.xero.com/connect/token  400"), std::string::npos);
    for (const std::string& secret : {std::string("SECRET-CODE-42"), verifier}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(error.message.find(secret), std::string::npos);
    }
}

TEST(LoopbackPage, TheDocumentWithItsTwoSlots) {
    const std::string page = oauth::_page("T", "B");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("<meta charset=\"utf-8\"><title>Quillbrook</title>"), std::string::npos);
    EXPECT_NE(page.find("background:#0c1e32"), std::string::npos);
    EXPECT_NE(page.find("<div><h1>T</h1><p>B</p></div>"), std::string::npos);
}

}  // namespace
}  // namespace connectors_test
