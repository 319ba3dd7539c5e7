// The Google side of the calendar against a real Secret Service and TLS servers on loopback
// that play Google: the client file, the token records, the loopback sign-in with a test
// client playing the browser's redirect, refresh and its failures, and a day's events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "calendar_fixture.hpp"
#include "foundation/crypto.hpp"
#include "foundation/text.hpp"
#include "google_calendar_auth/internal.hpp"
#include "quillbrook_core/calendar_errors.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace google = quillbrook_core::google_calendar_auth;
namespace ce = quillbrook_core::calendar_errors;
using namespace calendar_test;
using foundation::LocalDateTime;

namespace {

constexpr const char* TOKEN_PATH = "/token";
constexpr const char* EVENTS_PATH = "/calendar/v3/calendars/primary/events";

void write_client_file(const Json& content, const fs::path& path = sm::GOOGLE_CLIENT_CONFIG_PATH) {
    qb_test::write_file(path, foundation::write_json(content));
}

Json client_file() {
    return {{"installed", {{"client_id", "cid.apps"}, {"client_secret", "csecret"}}}};
}

Json record(double expires_in_from_now, const std::string& marker = "A") {
    return Json{{"access_token", "at-" + marker},
                {"refresh_token", "rt-" + marker},
                {"expires_at", NOW + expires_in_from_now},
                {"scope", "openid"}};
}

Json stored() {
    return google::_load_token().value_or(Json());
}

// One GET on a new connection to the listener, as a browser sends it; the whole reply.
std::string browser_get(std::uint16_t port, const std::string& target) {
    return qb_test::loopback_exchange(port,
                                      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::vector<std::pair<std::string, std::string>> query_of(const std::string& url) {
    return form_of(url.substr(url.find('?') + 1));
}

std::uint16_t port_of(const std::string& redirect) {
    return static_cast<std::uint16_t>(
        std::stoi(redirect.substr(std::string("http://127.0.0.1:").size())));
}

class GoogleTest : public CalendarTest {
  protected:
    void TearDown() override {
        if (browser_.joinable()) {
            browser_.join();
        }
        CalendarTest::TearDown();
    }

    // The browser, once the sign-in opens it: first the given stray requests, then Google's
    // redirect with the sign-in's own state and the given query (empty: no redirect at all).
    void browser_redirects(std::vector<std::string> strays, std::string query) {
        on_open([this, strays, query](const std::string& url) {
            const auto fields = query_of(url);
            const std::string redirect = field(fields, "redirect_uri");
            const std::string state = field(fields, "state");
            browser_ = std::thread([this, strays, query, redirect, state] {
                const std::uint16_t port = port_of(redirect);
                for (const std::string& stray : strays) {
                    replies_.push_back(browser_get(port, stray));
                }
                if (!query.empty()) {
                    replies_.push_back(browser_get(
                        port,
                        "/?" + query + "&state=" + foundation::encoding::url_encode_form(state)));
                }
            });
            return true;
        });
    }

    // Google's token endpoint for the code exchange: checks the proof key and answers.
    void token_endpoint_answers(Services& services, Json answer) {
        services.on_post(TOKEN_PATH, [this, answer](const Seen& seen, httplib::Response& res) {
            const auto form = form_of(seen.body);
            if (field(form, "grant_type") == "authorization_code") {
                const std::string verifier = field(form, "code_verifier");
                std::lock_guard lock(challenge_mutex_);
                verifier_ok_ = google::_code_challenge(verifier) == challenge_;
            }
            json_reply(res, 200, answer);
        });
    }

    void remember_challenge(const std::string& challenge) {
        std::lock_guard lock(challenge_mutex_);
        challenge_ = challenge;
    }

    std::thread browser_;
    std::vector<std::string> replies_;
    std::mutex challenge_mutex_;
    std::string challenge_;
    std::atomic<bool> verifier_ok_{false};
};

}  // namespace

// ---- PKCE and the client file -----------------------------------------------------------------

TEST(GooglePkce, TheChallengeOfRfc7636AppendixB) {
    EXPECT_EQ(google::_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string verifier = google::_base64url(foundation::crypto::random_bytes(48));
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(google::_code_challenge(verifier).size(), 43u);
    EXPECT_EQ(google::_base64url("\xfb\xff"), "-_8");
}

TEST_F(GoogleTest, TheClientFileIsFoundCheckedAndNeverCached) {
    EXPECT_FALSE(google::EXE_DIR().has_value());
    ASSERT_EQ(google::CLIENT_CONFIG_CANDIDATES().size(), 2u);
    std::string expected =
        "Google calendar setup file not found.\n"
        "Expected google_oauth_client.json in one of these locations:";
    for (const fs::path& candidate : google::CLIENT_CONFIG_CANDIDATES()) {
        expected += "\n- " + candidate.string();
    }
    EXPECT_FALSE(google::is_configured());
    EXPECT_EQ(google::configuration_error(), expected);
    EXPECT_EQ(google::CLIENT_CONFIG_CANDIDATES()[0], sm::GOOGLE_CLIENT_CONFIG_PATH);
    EXPECT_EQ(google::CLIENT_CONFIG_CANDIDATES()[1].filename(), "google_oauth_client.json");
    EXPECT_EQ(google::CLIENT_CONFIG_CANDIDATES()[1].parent_path().filename(), "quillbrook_core");

    const std::string missing = "google_oauth_client.json is missing client_id or client_secret.";
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> error;  // nullopt: usable
    };
    const Case cases[] = {
        {"complete", foundation::write_json(client_file()), std::nullopt},
        {"no secret", R"({"installed": {"client_id": "a"}})", missing},
        {"empty client id", R"({"installed": {"client_id": "", "client_secret": "s"}})", missing},
        {"empty installed, complete web",
         R"({"installed": {}, "web": {"client_id": "w", "client_secret": "s"}})", std::nullopt},
        {"incomplete installed wins over web",
         R"({"installed": {"client_id": "a"}, "web": {"client_id": "w", "client_secret": "s"}})",
         missing},
        {"neither section", R"({"other": 1})", missing},
    };
    for (const Case& c : cases) {
        qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH, c.content);
        EXPECT_EQ(google::configuration_error(), c.error) << c.name;
        EXPECT_EQ(google::is_configured(), !c.error) << c.name;
    }
    qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH, cases[3].content);
    EXPECT_EQ(google::_load_client_config(), Json({{"client_id", "w"}, {"client_secret", "s"}}));
    qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH, "[1, 2]");
    EXPECT_FALSE(google::is_configured());
    EXPECT_NE(google::configuration_error()->find("google_oauth_client.json"), std::string::npos);
    qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH, "{not json");
    EXPECT_FALSE(google::is_configured());

    // A folder of that name counts as found, and its failure is the answer.
    fs::remove(sm::GOOGLE_CLIENT_CONFIG_PATH);
    fs::create_directories(sm::GOOGLE_CLIENT_CONFIG_PATH);
    EXPECT_EQ(google::_client_config_path(), sm::GOOGLE_CLIENT_CONFIG_PATH);
    try {
        google::_load_client_config();
        FAIL() << "a folder read as a client file";
    } catch (const google::ClientConfigError& e) {
        EXPECT_TRUE(e.os_level());
    }
}

// ---- Token records and identity ---------------------------------------------------------------

TEST_F(GoogleTest, TheRecordsStatesAndSignOuts) {
    EXPECT_EQ(google::TOKEN_TARGET(), sm::APP_NAME + "/calendar/google");
    EXPECT_EQ(google::ACCOUNT_TARGET(), sm::APP_NAME + "/account/google");
    EXPECT_FALSE(google::is_signed_in());
    Json access_only = {{"access_token", "a"}, {"expires_at", NOW + 1000}};
    google::_save_token(access_only);
    EXPECT_FALSE(google::is_signed_in());
    google::_save_token(record(-100));
    EXPECT_TRUE(google::is_signed_in()) << "an expired access token stays signed in";
    EXPECT_EQ(google::saved_token(), record(-100)) << "stored as it came, never refreshed";
    EXPECT_TRUE(google::_is_expired(Json{{"expires_at", NOW + 60}}));
    EXPECT_FALSE(google::_is_expired(Json{{"expires_at", NOW + 61}}));
    EXPECT_TRUE(google::_is_expired(Json::object()));
    EXPECT_THROW(google::_is_expired(Json{{"expires_at", "soon"}}), foundation::ValueError);

    google::_save_account(record(1000, "acct"));
    google::sign_out();
    EXPECT_EQ(google::saved_token(), std::nullopt);
    EXPECT_TRUE(google::saved_account_token().has_value());
    google::_save_token(record(1000));
    google::account_sign_out();
    EXPECT_TRUE(google::saved_token().has_value());
    EXPECT_EQ(google::saved_account_token(), std::nullopt);

    google::sign_out();
    qb_test::write_file(sm::GOOGLE_TOKEN_PATH, foundation::write_json(record(5)));
    google::sign_out();
    EXPECT_FALSE(fs::exists(sm::GOOGLE_TOKEN_PATH));
}

TEST_F(GoogleTest, TheIdentityTokenTeachesNameWordsAndTheFirm) {
    Json token = record(1000);
    token["id_token"] =
        id_token({{"name", "Dav Vodad de la Redo"}, {"email", "jsmith2@harbour-design.com"}});
    google::_save_token(token);
    const Json prefs = sm::load_prefs();
    EXPECT_EQ(prefs["user_identity_words"], Json({"dav", "jsmith", "redo", "vodad"}));
    EXPECT_EQ(prefs["user_firm_labels"], Json({"harbour-design"}));

    // No address: the firm labels stay as they were; tokens that do not read change nothing.
    token["id_token"] = id_token({{"name", "Quentin"}});
    google::_save_token(token);
    for (const char* bad : {"nodot", "a.!!!.b"}) {
        token["id_token"] = bad;
        google::_save_token(token);
    }
    const Json after = sm::load_prefs();
    EXPECT_EQ(after["user_identity_words"], Json({"dav", "jsmith", "quentin", "redo", "vodad"}));
    EXPECT_EQ(after["user_firm_labels"], Json({"harbour-design"}));
}

// ---- The loopback sign-in ---------------------------------------------------------------------

TEST_F(GoogleTest, SignsInThroughTheLoopbackPageIgnoringRequestsWithoutTheState) {
    write_client_file(client_file());
    Services services;
    token_endpoint_answers(
        services,
        {{"access_token", "at-new"},
         {"refresh_token", "rt-new"},
         {"expires_in", 3599},
         {"scope", foundation::text::join(google::SCOPES, " ")},
         {"id_token", id_token({{"name", "Sam Okafor"}, {"email", "s@okafor-arch.com"}})}});
    on_open([this](const std::string& url) {
        remember_challenge(field(query_of(url), "code_challenge"));
        const auto fields = query_of(url);
        browser_ = std::thread([this, fields] {
            const std::uint16_t port = port_of(field(fields, "redirect_uri"));
            // A stray request, then one with a forged state, then Google's redirect.
            replies_.push_back(browser_get(port, "/favicon.ico"));
            replies_.push_back(browser_get(port, "/?code=forged&state=guess"));
            replies_.push_back(browser_get(
                port, "/callback?code=4%2F0Ab%2Bc&code=second&scope=x&state=" +
                          foundation::encoding::url_encode_form(field(fields, "state"))));
        });
        return true;
    });
    Texts texts;
    EXPECT_EQ(google::get_valid_token(texts.callback()), "at-new");
    browser_.join();

    ASSERT_EQ(opened().size(), 1u);
    const std::string url = opened()[0];
    EXPECT_EQ(url.rfind(std::string(google::AUTH_URL) + "?", 0), 0u);
    const auto asked = query_of(url);
    std::vector<std::string> keys;
    for (const auto& [key, value] : asked) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                              "access_type", "prompt", "code_challenge",
                                              "code_challenge_method", "state"}));
    EXPECT_EQ(field(asked, "client_id"), "cid.apps");
    EXPECT_EQ(field(asked, "scope"), foundation::text::join(google::SCOPES, " "));
    EXPECT_EQ(field(asked, "access_type"), "offline");
    EXPECT_EQ(field(asked, "prompt"), "consent");
    EXPECT_EQ(field(asked, "code_challenge_method"), "S256");
    EXPECT_GE(field(asked, "state").size(), 43u);
    const std::string redirect = field(asked, "redirect_uri");
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(redirect.back(), '/');

    ASSERT_EQ(texts.seen.size(), 2u);
    EXPECT_EQ(texts.seen[0],
              "A browser window has opened.\n\nSign in with your Google account "
              "and approve calendar access.\n\nOpen: " +
                  url);
    EXPECT_EQ(texts.seen[1], "Signed in successfully.");

    // Every request got the same page, headers first, no length, closed after.
    ASSERT_EQ(replies_.size(), 3u);
    for (const std::string& reply : replies_) {
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nServer: QuillbrookGoogleAuth/1.0\r\n", 0), 0u)
            << reply;
        EXPECT_NE(reply.find("\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"),
                  std::string::npos);
        EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), google::_LoopbackHandler::PAGE);
    }

    const auto exchanges = services.requests(TOKEN_PATH);
    ASSERT_EQ(exchanges.size(), 1u);
    const auto form = form_of(exchanges[0].body);
    EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                        {"client_id", "cid.apps"},
                        {"client_secret", "csecret"},
                        {"code", "4/0Ab+c"},
                        {"code_verifier", field(form, "code_verifier")},
                        {"grant_type", "authorization_code"},
                        {"redirect_uri", redirect}}));
    EXPECT_TRUE(verifier_ok_) << "the verifier matches the challenge sent to the browser";
    EXPECT_EQ(exchanges[0].host, "oauth2.googleapis.com");

    const Json saved = stored();
    EXPECT_EQ(saved["refresh_token"], "rt-new");
    EXPECT_DOUBLE_EQ(saved["expires_at"].get<double>(), NOW + 3599);
    EXPECT_EQ(sm::load_prefs()["user_firm_labels"], Json({"okafor-arch"}));
}

TEST_F(GoogleTest, EachWayASignInEndsWithoutAToken) {
    struct Case {
        const char* name;
        std::string query;  // what the redirect carries besides the state
        Json answer;
        std::string last_text;
        std::size_t exchanges;
    };
    const std::string calendarless =
        foundation::text::join(std::vector<std::string>{google::SCOPES[0], google::SCOPES[1]}, " ");
    const Case cases[] = {
        {"declined on Google's screen", "error=access_denied&code=c", Json::object(),
         "Google sign-in failed: access_denied", 0},
        {"an empty code", "code=", Json::object(),
         "Google sign-in did not return an authorization code.", 0},
        {"no code", "x=1", Json::object(), "Google sign-in did not return an authorization code.",
         0},
        {"calendar access not granted",
         "code=c",
         {{"access_token", "a"}, {"refresh_token", "r"}, {"scope", calendarless}},
         google::NO_CALENDAR_ACCESS,
         1},
        {"no access token", "code=c", {{"error", "odd"}}, "(instructions)", 1},
    };
    write_client_file(client_file());
    for (const Case& c : cases) {
        Services services;
        token_endpoint_answers(services, c.answer);
        browser_redirects({}, c.query);
        Texts texts;
        EXPECT_EQ(google::_device_flow(texts.callback()), std::nullopt) << c.name;
        browser_.join();
        ASSERT_FALSE(texts.seen.empty());
        EXPECT_EQ(texts.seen.size() == 1 ? "(instructions)" : texts.seen.back(), c.last_text)
            << c.name;
        EXPECT_EQ(services.requests(TOKEN_PATH).size(), c.exchanges) << c.name;
        EXPECT_EQ(google::saved_token(), std::nullopt) << c.name;
    }
}

TEST_F(GoogleTest, AnAnswerWithoutScopeIsAcceptedAndLivesAnHour) {
    write_client_file(client_file());
    Services services;
    token_endpoint_answers(services, {{"access_token", "a"}, {"refresh_token", "r"}});
    browser_redirects({}, "code=c");
    EXPECT_EQ(google::_device_flow({}, std::vector<std::string>{}).value()["access_token"], "a");
    EXPECT_DOUBLE_EQ(stored()["expires_at"].get<double>(), NOW + 3600);
    EXPECT_EQ(field(query_of(opened().at(0)), "scope"), foundation::text::join(google::SCOPES, " "))
        << "an empty list asks for the calendar scopes";
}

TEST_F(GoogleTest, NoRedirectWithinTheWaitTimesOut) {
    write_client_file(client_file());
    std::thread mover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock().advance(google::SIGN_IN_WAIT + 1);
    });
    Texts texts;
    EXPECT_EQ(google::_device_flow(texts.callback()), std::nullopt);
    mover.join();
    EXPECT_EQ(texts.seen.back(), "Google sign-in timed out.");
    EXPECT_EQ(google::saved_token(), std::nullopt);
}

TEST_F(GoogleTest, TheAccountSignInAsksForNameAndEmailOnly) {
    write_client_file(client_file());
    Services services;
    token_endpoint_answers(services, {{"access_token", "acct"}, {"scope", "openid"}});
    browser_redirects({}, "code=c");
    Texts texts;
    EXPECT_EQ(google::account_sign_in(texts.callback()).value()["access_token"], "acct");
    EXPECT_NE(texts.seen[0].find("Google account and let Quillbrook see your name and email.\n\n"),
              std::string::npos);
    EXPECT_EQ(field(query_of(opened().at(0)), "scope"),
              foundation::text::join(google::ACCOUNT_SCOPES, " "));
    EXPECT_TRUE(google::saved_account_token().has_value());
    EXPECT_EQ(google::saved_token(), std::nullopt);
}

TEST_F(GoogleTest, ConnectingReportsWhatStoppedTheSignIn) {
    Texts texts;
    EXPECT_EQ(google::get_valid_token(texts.callback()), std::nullopt);
    ASSERT_EQ(texts.seen.size(), 1u);
    EXPECT_EQ(texts.seen[0].rfind("Google calendar setup file not found.\n", 0), 0u);
    EXPECT_TRUE(opened().empty()) << "no browser before the client file is known";
    EXPECT_EQ(google::get_valid_token(), std::nullopt) << "silent without a callback";

    write_client_file(client_file());
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen&, httplib::Response& res) {
        json_reply(res, 400, {{"error", "invalid_grant"}});
    });
    browser_redirects({}, "code=c");
    Texts exchange;
    EXPECT_EQ(google::get_valid_token(exchange.callback()), std::nullopt);
    EXPECT_EQ(exchange.seen.back(), "HTTP Error 400: Bad Request");
}

// ---- Refresh ----------------------------------------------------------------------------------

TEST_F(GoogleTest, RefreshKeepsTheOldRefreshAndIdentityTokensButNotTheScope) {
    write_client_file(client_file());
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"access_token", "new"}, {"expires_in", 1200}});
    });
    Json old = record(59);  // 59 seconds left counts as expired
    old["id_token"] = id_token({{"name", "Kept"}});
    google::_save_token(old);
    EXPECT_EQ(google::get_cached_token(), "new");
    const auto posts = services.requests(TOKEN_PATH);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(form_of(posts[0].body),
              (std::vector<std::pair<std::string, std::string>>{{"client_id", "cid.apps"},
                                                                {"client_secret", "csecret"},
                                                                {"grant_type", "refresh_token"},
                                                                {"refresh_token", "rt-A"}}));
    EXPECT_EQ(stored(), (Json{{"access_token", "new"},
                              {"expires_in", 1200},
                              {"refresh_token", "rt-A"},
                              {"id_token", old["id_token"]},
                              {"expires_at", NOW + 1200}}));
    EXPECT_FALSE(google::refresh_unreachable());
}

TEST_F(GoogleTest, RefreshFailuresAndWhetherGoogleWasReached) {
    write_client_file(client_file());
    struct Case {
        const char* name;
        int status;
        Json body;
    };
    const Case cases[] = {
        {"400 invalid_grant", 400, {{"error", "invalid_grant"}}},
        {"401", 401, {{"error", "unauthorized_client"}}},
        {"200 without an access token", 200, {{"token_type", "Bearer"}}},
    };
    for (const Case& c : cases) {
        Services services;
        services.on_post(TOKEN_PATH, [&](const Seen&, httplib::Response& res) {
            json_reply(res, c.status, c.body);
        });
        google::_save_token(record(-1));
        EXPECT_EQ(google::get_cached_token(), std::nullopt) << c.name;
        EXPECT_FALSE(google::refresh_unreachable()) << c.name;
        EXPECT_EQ(services.requests(TOKEN_PATH).size(), 1u) << c.name;
        EXPECT_EQ(stored(), record(-1)) << c.name;
    }
    // Out of reach: the connection is dropped.
    {
        qb_test::RawListener dropper(qb_test::RawListener::Mode::drop);
        platform::http::CurlOptions options;
        options.connect_to = dropper.connect_to();
        platform::http::ScopedTransport scope(
            std::make_shared<platform::http::CurlTransport>(options));
        const double started = foundation::clock::time();
        EXPECT_EQ(google::get_cached_token(), std::nullopt);
        EXPECT_TRUE(google::refresh_unreachable());
        EXPECT_DOUBLE_EQ(foundation::clock::time() - started, google::REFRESH_WAIT);
    }
    // The client file went away after the sign-in: out of reach too, and nothing is sent.
    fs::remove(sm::GOOGLE_CLIENT_CONFIG_PATH);
    Services services;
    const double started = foundation::clock::time();
    EXPECT_EQ(google::get_cached_token(), std::nullopt);
    EXPECT_TRUE(google::refresh_unreachable());
    EXPECT_DOUBLE_EQ(foundation::clock::time() - started, google::REFRESH_WAIT);
    EXPECT_TRUE(services.requests().empty());
    // A client file without its secret is no matter of reaching Google.
    write_client_file({{"installed", {{"client_id", "x"}}}});
    EXPECT_EQ(google::get_cached_token(), std::nullopt);
    EXPECT_FALSE(google::refresh_unreachable());
}

TEST_F(GoogleTest, TwoThreadsSendOneRefreshAndTheAccountRefreshSharesTheFlag) {
    write_client_file(client_file());
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen& seen, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (field(form_of(seen.body), "refresh_token") == "rt-acct") {
            json_reply(res, 400, {{"error", "invalid_grant"}});
        } else {
            json_reply(res, 200, {{"access_token", "new"}});
        }
    });
    google::_save_token(record(-1));
    std::optional<std::string> a, b;
    std::thread first([&] { a = google::get_cached_token(); });
    std::thread second([&] { b = google::get_cached_token(); });
    first.join();
    second.join();
    EXPECT_EQ(a, "new");
    EXPECT_EQ(b, "new");
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 1u);

    google::_save_account(record(-1, "acct"));
    EXPECT_EQ(google::account_token(), record(-1, "acct")) << "the old record on failure";
    Json no_refresh = record(-1, "x");
    no_refresh.erase("refresh_token");
    google::_save_account(no_refresh);
    EXPECT_EQ(google::account_token(), no_refresh);
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 2u);
}

// ---- A day's events ---------------------------------------------------------------------------

TEST_F(GoogleTest, ADaysWindowCarriesTheOffsetInForceAtEachEnd) {
    Services services;
    std::vector<Json> items;
    for (int i = 0; i < 60; ++i) {  // more than asked for: the first 50 are kept
        items.push_back({{"summary", "E" + std::to_string(i)},
                         {"start", {{"dateTime", "2024-05-01T07:00:00Z"}}},
                         {"end", {{"dateTime", "2024-05-01T08:00:00Z"}}}});
    }
    services.on_get(EVENTS_PATH, [&](const Seen& seen, httplib::Response& res) {
        EXPECT_EQ(seen.target.find("pageToken"), std::string::npos);
        json_reply(res, 200, {{"items", items}, {"nextPageToken", "p2"}});
    });
    struct Case {
        const char* tz;
        foundation::Date day;
        const char* min;
        const char* max;
    };
    const Case cases[] = {
        {"Europe/Berlin", foundation::Date(2024, 3, 31), "2024-03-31T00%3A00%3A00%2B01%3A00",
         "2024-03-31T23%3A59%3A59%2B02%3A00"},
        {"Etc/GMT-2", foundation::Date(2024, 5, 1), "2024-05-01T00%3A00%3A00%2B02%3A00",
         "2024-05-01T23%3A59%3A59%2B02%3A00"},
        {"UTC", foundation::Date(2024, 5, 1), "2024-05-01T00%3A00%3A00%2B00%3A00",
         "2024-05-01T23%3A59%3A59%2B00%3A00"},
        {"Asia/Kathmandu", foundation::Date(2024, 5, 1), "2024-05-01T00%3A00%3A00%2B05%3A45",
         "2024-05-01T23%3A59%3A59%2B05%3A45"},
    };
    for (const Case& c : cases) {
        TzScope tz(c.tz);
        const std::vector<Json> events = google::fetch_calendar_events(c.day, "tok", true);
        ASSERT_EQ(events.size(), 50u) << c.tz;
        EXPECT_EQ(events.back()["summary"], "E49");
        EXPECT_EQ(services.requests().back().target,
                  std::string(EVENTS_PATH) + "?timeMin=" + c.min + "&timeMax=" + c.max +
                      "&singleEvents=true&orderBy=startTime&maxResults=50")
            << c.tz;
        EXPECT_EQ(services.requests().back().authorization, "Bearer tok");
    }
    EXPECT_EQ(services.requests().size(), std::size(cases));
}

TEST_F(GoogleTest, FetchFailuresAndEmptyAnswers) {
    Services services;
    services.on_get(EVENTS_PATH, [](const Seen& seen, httplib::Response& res) {
        if (seen.authorization == "Bearer empty") {
            json_reply(res, 200, Json::object());
        } else {
            json_reply(res, 401, {{"error", {{"code", 401}, {"status", "UNAUTHENTICATED"}}}});
        }
    });
    const foundation::Date day(2024, 5, 1);
    EXPECT_TRUE(google::fetch_calendar_events(day, "empty", true).empty());
    EXPECT_TRUE(google::fetch_calendar_events(day, "old").empty());
    try {
        google::fetch_calendar_events(day, "old", true);
        FAIL() << "no CalendarError";
    } catch (const ce::CalendarError& e) {
        EXPECT_STREQ(e.what(), ce::_EXPIRED);
    }
}

TEST_F(GoogleTest, ReadingOneGoogleEvent) {
    TzScope tz("Etc/GMT-2");
    struct Case {
        const char* name;
        Json value;
        LocalDateTime expected;
    };
    const Case cases[] = {
        {"Z", {{"dateTime", "2024-05-01T07:00:00Z"}}, LocalDateTime(2024, 5, 1, 9, 0)},
        {"negative offset",
         {{"dateTime", "2024-05-01T09:00:00-04:00"}},
         LocalDateTime(2024, 5, 1, 15, 0)},
        {"fraction and offset",
         {{"dateTime", "2024-05-01T07:00:00.250+00:00"}},
         LocalDateTime(2024, 5, 1, 9, 0, 0, 250000)},
        {"no offset is local",
         {{"dateTime", "2024-05-01T09:00:00"}},
         LocalDateTime(2024, 5, 1, 9, 0)},
        {"a date", {{"date", "2024-05-02"}}, LocalDateTime(2024, 5, 2)},
        {"dateTime wins over date",
         {{"date", "2024-05-02"}, {"dateTime", "2024-05-01T07:00:00Z"}},
         LocalDateTime(2024, 5, 1, 9, 0)},
        {"neither: now", Json::object(), foundation::clock::now()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(google::_parse_dt(c.value), c.expected) << c.name;
    }
    EXPECT_THROW(google::_parse_dt({{"dateTime", "tomorrow"}}), foundation::ValueError);
    EXPECT_THROW(google::_parse_dt({{"date", "2024-13-01"}}), foundation::ValueError);

    const std::string long_text(500, 'd');
    const auto parsed = google::parse_google_event(
        {{"summary", ""}, {"location", "Studio"}, {"description", long_text}});
    EXPECT_EQ(parsed.subject, "");
    EXPECT_EQ(parsed.location, "Studio");
    EXPECT_EQ(parsed.body, long_text.substr(0, 200));
    EXPECT_EQ(parsed.start, foundation::clock::now());
    const auto bare = google::parse_google_event(Json::object());
    EXPECT_EQ(bare.subject, "(No subject)");
    EXPECT_EQ(bare.location, "");
    EXPECT_EQ(bare.body, "");
}

// On 25 October 2026 Berlin's clock goes back from 03:00 to 02:00 at 01:00 UTC: a meeting from
// 02:45 summer time to 02:15 winter time is cut at the change and keeps the quarter after it.
TEST_F(GoogleTest, AMeetingAcrossTheChangeBackNeverEndsBeforeItStarts) {
    TzScope tz("Europe/Berlin");
    const auto parsed =
        google::parse_google_event({{"summary", "Review"},
                                    {"start", {{"dateTime", "2026-10-25T02:45:00+02:00"}}},
                                    {"end", {{"dateTime", "2026-10-25T02:15:00+01:00"}}}});
    EXPECT_EQ(parsed.start, LocalDateTime(2026, 10, 25, 2, 0));
    EXPECT_EQ(parsed.end, LocalDateTime(2026, 10, 25, 2, 15));
}
