// The Microsoft side of the calendar against a real Secret Service and TLS servers on loopback
// that play the identity platform and Graph: the token record, refresh and its failures, the
// device-code sign-in, the identity token and a day's Graph events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "calendar_auth/internal.hpp"
#include "calendar_fixture.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_errors.hpp"

namespace ms = quillbrook_core::calendar_auth;
namespace ce = quillbrook_core::calendar_errors;
using namespace calendar_test;
using foundation::LocalDateTime;

namespace {

constexpr const char* TOKEN_PATH = "/common/oauth2/v2.0/token";
constexpr const char* DEVICE_PATH = "/common/oauth2/v2.0/devicecode";
constexpr const char* VIEW_PATH = "/v1.0/me/calendarView";

Json record(double expires_in_from_now, const std::string& marker = "A") {
    return Json{{"access_token", "at-" + marker},
                {"refresh_token", "rt-" + marker},
                {"expires_at", NOW + expires_in_from_now},
                {"client_id", ms::CLIENT_ID}};
}

Json stored() {
    return ms::_load_token().value_or(Json());
}

Json prefs_list(const char* key) {
    const Json prefs = sm::load_prefs();
    const Json* value = foundation::find(prefs, key);
    return value ? *value : Json::array();
}

class MicrosoftTest : public CalendarTest {};

}  // namespace

// ---- The token record -------------------------------------------------------------------------

TEST_F(MicrosoftTest, TheRecordRoundTripsThroughTheKeyringStampedWithTheClientId) {
    EXPECT_EQ(ms::TOKEN_TARGET(), sm::APP_NAME + "/calendar/microsoft");
    EXPECT_EQ(ms::ACCOUNT_TARGET(), sm::APP_NAME + "/account/microsoft");
    EXPECT_EQ(ms::saved_token(), std::nullopt);
    Json token = record(3600);
    token["client_id"] = "someone-else";
    token["extra"] = Json{{"kept", true}};
    ms::_save_token(token);
    EXPECT_EQ(token["client_id"], "someone-else") << "the caller's map is left alone";
    Json expected = token;
    expected["client_id"] = ms::CLIENT_ID;
    EXPECT_EQ(ms::saved_token(), expected);
    // Kept in the Secret Service, not in the older file.
    EXPECT_FALSE(fs::exists(sm::MS_TOKEN_PATH));
    EXPECT_TRUE(cs::load_text(ms::TOKEN_TARGET()).has_value());
    ms::sign_out();
    EXPECT_EQ(ms::saved_token(), std::nullopt);
}

TEST_F(MicrosoftTest, SignedInAndReconnectFollowTheStoredRecord) {
    struct Case {
        const char* name;
        std::optional<Json> stored;
        bool signed_in;
        bool reconnect;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, false},
        {"this registration", record(3600), true, false},
        {"empty refresh token still counts",
         Json{{"refresh_token", ""}, {"client_id", ms::CLIENT_ID}}, true, false},
        {"no client id: the previous registration", Json{{"refresh_token", "r"}}, true, true},
        {"the previous registration",
         Json{{"refresh_token", "r"}, {"client_id", ms::PREVIOUS_CLIENT_ID}}, true, true},
        {"another registration, no refresh token", Json{{"client_id", "x"}}, false, true},
        {"empty record", Json::object(), false, false},
    };
    for (const Case& c : cases) {
        ms::sign_out();
        if (c.stored) {
            ASSERT_TRUE(cs::save_json(ms::TOKEN_TARGET(), *c.stored));
        }
        EXPECT_EQ(ms::is_signed_in(), c.signed_in) << c.name;
        EXPECT_EQ(ms::needs_reconnect(), c.reconnect) << c.name;
    }
}

TEST_F(MicrosoftTest, AnAccessTokenExpiresSixtySecondsEarly) {
    EXPECT_TRUE(ms::_is_expired(Json{{"expires_at", NOW + 60}}));
    EXPECT_FALSE(ms::_is_expired(Json{{"expires_at", NOW + 61}}));
    EXPECT_TRUE(ms::_is_expired(Json::object()));
}

TEST_F(MicrosoftTest, SignOutRemovesAnOlderFileAndLeavesTheWorkAccount) {
    qb_test::write_file(sm::MS_TOKEN_PATH, foundation::write_json(record(3600)));
    ms::_save_account(record(3600, "acct"));
    ms::sign_out();
    EXPECT_FALSE(fs::exists(sm::MS_TOKEN_PATH));
    EXPECT_EQ(ms::saved_token(), std::nullopt);
    EXPECT_EQ(ms::saved_account_token().value_or(Json())["access_token"], "at-acct");
    ms::account_sign_out();
    EXPECT_EQ(ms::saved_account_token(), std::nullopt);
}

TEST_F(MicrosoftTest, ASignInTheCredentialManagerRefusesIsNeverWrittenInTheClear) {
    RefusingStore refusing;
    EXPECT_THROW(ms::_save_token(record(3600)), ce::SignInNotSaved);
    EXPECT_THROW(ms::_save_account(record(3600)), ce::SignInNotSaved);
    EXPECT_FALSE(fs::exists(sm::MS_TOKEN_PATH));
    for (const auto& entry : fs::recursive_directory_iterator(qb_test::temp_root())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        EXPECT_EQ(qb_test::read_file(entry.path()).find("rt-A"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(sm::load_prefs().contains("user_identity_words"), false);
}

// ---- Identity ---------------------------------------------------------------------------------

TEST_F(MicrosoftTest, TheIdentityTokenTeachesTheUsersWordsAndFirm) {
    Json token = record(3600);
    token["id_token"] = id_token({{"name", "Abcd-Efgh Ij Abcdéfg"},
                                  {"preferred_username", "ab.cdef@northwind-eng.co.uk"},
                                  {"upn", "ab.cdef@northwind-eng.co.uk"}});
    ms::_save_token(token);
    EXPECT_EQ(prefs_list("user_identity_words"), Json({"abcd", "cdef", "efgh"}));
    EXPECT_EQ(prefs_list("user_firm_labels"), Json({"northwind-eng"}));
}

TEST_F(MicrosoftTest, AnIdentityTokenThatDoesNotReadTeachesNothing) {
    const std::string list_claims =
        "h." + foundation::encoding::base64url_encode("[\"a\"]", false) + ".s";
    for (const Json& bad :
         {Json(""), Json("no-dots"), Json("a.%%%.c"), Json(list_claims), Json(7)}) {
        Json token = record(3600);
        token["id_token"] = bad;
        ms::_capture_account_identity(token);
    }
    ms::_capture_account_identity(record(3600));
    EXPECT_FALSE(sm::load_prefs().contains("user_identity_words"));
    EXPECT_FALSE(sm::load_prefs().contains("user_firm_labels"));
    // No words, one address: only the firm labels change.
    Json token = record(3600);
    token["id_token"] = id_token({{"email", "x1@acme-structures.com"}});
    ms::_capture_account_identity(token);
    EXPECT_FALSE(sm::load_prefs().contains("user_identity_words"));
    EXPECT_EQ(prefs_list("user_firm_labels"), Json({"acme-structures"}));
}

// ---- Requests ---------------------------------------------------------------------------------

TEST_F(MicrosoftTest, PostsFormsInOrderAndReadsErrorBodiesAsReplies) {
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen& seen, httplib::Response& res) {
        if (seen.body.find("mode=pending") != std::string::npos) {
            json_reply(res, 400, {{"error", "authorization_pending"}});
        } else if (seen.body.find("mode=html") != std::string::npos) {
            res.status = 502;
            res.set_content("<html>Bad gateway</html>", "text/html");
        } else if (seen.body.find("mode=empty") != std::string::npos) {
            res.status = 200;
        } else {
            json_reply(res, 200, {{"ok", true}});
        }
    });
    services.on_get(VIEW_PATH, [](const Seen&, httplib::Response& res) {
        json_reply(res, 401, {{"error", {{"code", "InvalidAuthenticationToken"}}}});
    });
    EXPECT_EQ(ms::_post(ms::TOKEN_URL(), {{"z", "a b&=+é"}, {"a", "1"}}), Json({{"ok", true}}));
    const Seen posted = services.requests(TOKEN_PATH).at(0);
    EXPECT_EQ(posted.body, "z=a+b%26%3D%2B%C3%A9&a=1");
    EXPECT_EQ(posted.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(posted.host, "login.microsoftonline.com");

    EXPECT_EQ(ms::_post(ms::TOKEN_URL(), {{"mode", "pending"}}),
              Json({{"error", "authorization_pending"}}));
    EXPECT_THROW(ms::_post(ms::TOKEN_URL(), {{"mode", "html"}}), foundation::JsonError);
    EXPECT_THROW(ms::_post(ms::TOKEN_URL(), {{"mode", "empty"}}), foundation::JsonError);
    try {
        ms::_get(std::string(ms::GRAPH_URL) + "/me/calendarView", "tok");
        FAIL() << "no HttpError";
    } catch (const platform::http::HttpError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_NE(e.body().find("InvalidAuthenticationToken"), std::string::npos);
    }
    EXPECT_EQ(services.requests(VIEW_PATH).at(0).authorization, "Bearer tok");
}

// ---- Refresh ----------------------------------------------------------------------------------

TEST_F(MicrosoftTest, AFreshRecordNeedsNoRequestAndOthersNoRefresh) {
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"access_token", "new"}});
    });
    ms::_save_token(record(3600));
    EXPECT_EQ(ms::get_cached_token(), "at-A");
    EXPECT_EQ(ms::get_valid_token(), "at-A");

    Json no_refresh = record(-10);
    no_refresh.erase("refresh_token");
    ms::_save_token(no_refresh);
    EXPECT_EQ(ms::get_cached_token(), std::nullopt);

    Json other_app = record(-10);
    other_app.erase("client_id");
    ASSERT_TRUE(cs::save_json(ms::TOKEN_TARGET(), other_app));
    EXPECT_EQ(ms::get_cached_token(), std::nullopt);
    EXPECT_FALSE(ms::refresh_unreachable());
    EXPECT_TRUE(services.requests().empty());
}

TEST_F(MicrosoftTest, RefreshStoresTheReplyAndCarriesTheIdentityTokenOver) {
    Services services;
    int calls = 0;
    services.on_post(TOKEN_PATH, [&](const Seen&, httplib::Response& res) {
        // The first scope's reply lacks an access token; the second one has it.
        if (++calls == 1) {
            json_reply(res, 200, {{"token_type", "Bearer"}});
        } else {
            json_reply(res, 200, {{"access_token", "new"}, {"refresh_token", "rt-new"}});
        }
    });
    Json old = record(30);
    old["id_token"] = id_token({{"name", "Kept"}});
    ms::_save_token(old);
    EXPECT_EQ(ms::get_cached_token(), "new");
    const auto posts = services.requests(TOKEN_PATH);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(form_of(posts[0].body),
              (std::vector<std::pair<std::string, std::string>>{
                  {"client_id", ms::CLIENT_ID},
                  {"grant_type", "refresh_token"},
                  {"refresh_token", "rt-A"},
                  {"scope", "openid profile Calendars.Read offline_access"}}));
    EXPECT_EQ(field(form_of(posts[1].body), "scope"), "Calendars.Read offline_access");
    const Json now_stored = stored();
    EXPECT_EQ(now_stored["access_token"], "new");
    EXPECT_EQ(now_stored["id_token"], old["id_token"]);
    EXPECT_EQ(now_stored["client_id"], ms::CLIENT_ID);
    EXPECT_DOUBLE_EQ(now_stored["expires_at"].get<double>(), NOW + 3600);
    EXPECT_FALSE(ms::refresh_unreachable());
}

TEST_F(MicrosoftTest, RefreshFailuresLeaveTheRecordAndSayWhetherThePlatformWasReached) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::size_t requests;  // both scopes after a JSON error body, one after a parse failure
    };
    const Case cases[] = {
        {"400 invalid_grant", 400, R"({"error": "invalid_grant"})", 2},
        {"500 with a page", 500, "<html>oops</html>", 1},
        {"200 that is not JSON", 200, "not json", 1},
    };
    for (const Case& c : cases) {
        Services services;
        services.on_post(TOKEN_PATH, [&](const Seen&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        ms::_save_token(record(-1));
        const Json before = stored();
        EXPECT_EQ(ms::get_cached_token(), std::nullopt) << c.name;
        EXPECT_FALSE(ms::refresh_unreachable()) << c.name;
        EXPECT_EQ(services.requests(TOKEN_PATH).size(), c.requests) << c.name;
        EXPECT_EQ(stored(), before) << c.name;
    }
}

TEST_F(MicrosoftTest, AnUnreachablePlatformIsTriedTwiceOneAndAHalfSecondsApart) {
    ms::_save_token(record(-1));
    const Json before = stored();
    for (auto mode : {qb_test::RawListener::Mode::drop, qb_test::RawListener::Mode::silent}) {
        qb_test::RawListener listener(mode);
        platform::http::CurlOptions options;
        options.connect_to = listener.connect_to();
        auto curl = std::make_shared<platform::http::CurlTransport>(options);
        platform::http::ScopedTransport scope(std::make_shared<qb_test::ShortTimeout>(curl, 1.0));
        const double started = foundation::clock::time();
        EXPECT_EQ(ms::get_cached_token(), std::nullopt);
        EXPECT_TRUE(ms::refresh_unreachable());
        EXPECT_DOUBLE_EQ(foundation::clock::time() - started, ms::REFRESH_WAIT);
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(MicrosoftTest, ARefreshThatCannotBeStoredStillGivesItsToken) {
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"access_token", "new"}, {"expires_in", 100}});
    });
    ms::_save_token(record(-1));
    const Json before = stored();
    RefusingStore refusing;
    EXPECT_EQ(ms::get_cached_token(), "new");
    EXPECT_EQ(stored(), before);
}

TEST_F(MicrosoftTest, TwoThreadsSendOneSeriesOfRefreshRequests) {
    Services services;
    services.on_post(TOKEN_PATH, [](const Seen&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        json_reply(res, 200, {{"access_token", "new"}, {"refresh_token", "rt-new"}});
    });
    ms::_save_token(record(-1));
    std::optional<std::string> a, b;
    std::thread first([&] { a = ms::get_cached_token(); });
    std::thread second([&] { b = ms::get_cached_token(); });
    first.join();
    second.join();
    EXPECT_EQ(a, "new");
    EXPECT_EQ(b, "new");
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 1u);
}

TEST_F(MicrosoftTest, TheWorkAccountRefreshesItselfAndKeepsItsOldRecordOnFailure) {
    Services services;
    std::atomic<bool> refuse{true};
    services.on_post(TOKEN_PATH, [&](const Seen& seen, httplib::Response& res) {
        EXPECT_EQ(field(form_of(seen.body), "scope"), ms::ACCOUNT_SCOPE);
        if (refuse) {
            json_reply(res, 400, {{"error", "invalid_grant"}});
        } else {
            json_reply(res, 200, {{"access_token", "acct-new"}});
        }
    });
    ms::_save_account(record(-1, "acct"));
    const Json before = ms::saved_account_token().value();
    EXPECT_EQ(ms::account_token(), before);
    EXPECT_EQ(ms::saved_account_token(), before);
    refuse = false;
    EXPECT_EQ(ms::account_token().value()["access_token"], "acct-new");
    EXPECT_EQ(ms::saved_account_token().value()["access_token"], "acct-new");
    EXPECT_FALSE(ms::is_signed_in()) << "the calendar sign-in is another record";
}

// ---- Device-code sign-in ----------------------------------------------------------------------

namespace {

// The identity platform's side of one device-code sign-in: the code reply, then the poll
// replies in order (the last one repeats).
void play_device_sign_in(Services& services, Json code_reply, std::vector<Json> polls) {
    services.on_post(DEVICE_PATH, [code_reply](const Seen&, httplib::Response& res) {
        json_reply(res, code_reply.contains("device_code") ? 200 : 400, code_reply);
    });
    auto next = std::make_shared<std::size_t>(0);
    auto mutex = std::make_shared<std::mutex>();
    services.on_post(TOKEN_PATH, [polls, next, mutex](const Seen&, httplib::Response& res) {
        std::lock_guard lock(*mutex);
        const Json& reply = polls[std::min(*next, polls.size() - 1)];
        ++*next;
        json_reply(res, reply.contains("access_token") ? 200 : 400, reply);
    });
}

Json code_reply(Json extra = Json::object()) {
    Json reply = {{"device_code", "dev-123"},
                  {"user_code", "ABCD-EFGH"},
                  {"verification_uri", "https://microsoft.com/devicelogin"}};
    reply.update(extra);
    return reply;
}

Json pending() {
    return {{"error", "authorization_pending"}};
}

}  // namespace

TEST_F(MicrosoftTest, DeviceCodeSignInPollsUntilSignedInAndSavesOnce) {
    Services services;
    play_device_sign_in(services, code_reply({{"interval", 2}}),
                        {pending(),
                         {{"error", "slow_down"}},
                         pending(),
                         {{"access_token", "at-new"},
                          {"refresh_token", "rt-new"},
                          {"id_token", id_token({{"name", "Robin Tester"}})}}});
    Texts texts;
    const double started = foundation::clock::time();
    EXPECT_EQ(ms::get_valid_token(texts.callback()), "at-new");
    ASSERT_EQ(texts.seen.size(), 2u);
    EXPECT_EQ(texts.seen[0],
              "Sign in to Microsoft 365 to enable calendar sync.\n\n"
              "1. Open:  https://microsoft.com/devicelogin\n2. Enter code:  ABCD-EFGH\n\n"
              "Waiting for sign-in...");
    EXPECT_EQ(texts.seen[1], "\u2713 Signed in successfully.");
    EXPECT_EQ(clipboard(), std::vector<std::string>{"ABCD-EFGH"});
    EXPECT_EQ(opened(), std::vector<std::string>{"https://microsoft.com/devicelogin"});
    // Waits of 2, 2, 7 (after slow_down) and 7 seconds.
    EXPECT_DOUBLE_EQ(foundation::clock::time() - started, 18.0);
    const auto device = services.requests(DEVICE_PATH);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(form_of(device[0].body), (std::vector<std::pair<std::string, std::string>>{
                                           {"client_id", ms::CLIENT_ID}, {"scope", ms::SCOPE}}));
    const auto polls = services.requests(TOKEN_PATH);
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_EQ(form_of(polls[0].body),
              (std::vector<std::pair<std::string, std::string>>{
                  {"client_id", ms::CLIENT_ID},
                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", "dev-123"}}));
    const Json saved = stored();
    EXPECT_EQ(saved["access_token"], "at-new");
    EXPECT_EQ(saved["client_id"], ms::CLIENT_ID);
    EXPECT_DOUBLE_EQ(saved["expires_at"].get<double>(), started + 18.0 + 3600.0);
    EXPECT_EQ(prefs_list("user_identity_words"), Json({"robin", "tester"}));
}

TEST_F(MicrosoftTest, DeviceCodeSignInWithoutACallbackWritesToStandardOutput) {
    Services services;
    play_device_sign_in(services, code_reply(), {{{"error", "authorization_declined"}}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(ms::_device_code_flow(), std::nullopt);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Sign in to Microsoft 365 to enable calendar sync.\n\n"
              "1. Open:  https://microsoft.com/devicelogin\n2. Enter code:  ABCD-EFGH\n\n"
              "Waiting for sign-in...\nSign-in declined.\n");
    EXPECT_EQ(ms::saved_token(), std::nullopt);
}

TEST_F(MicrosoftTest, DeviceCodeSignInEndsOnEachRefusal) {
    struct Case {
        const char* name;
        Json code;
        std::vector<Json> polls;
        std::string last_text;
        std::size_t polls_made;
    };
    const Case cases[] = {
        {"declined",
         code_reply(),
         {pending(), {{"error", "authorization_declined"}}},
         "Sign-in declined.",
         2},
        {"access denied", code_reply(), {{{"error", "access_denied"}}}, "Sign-in declined.", 1},
        {"code expired",
         code_reply(),
         {pending(), {{"error", "expired_token"}, {"error_description", "AADSTS70020: expired"}}},
         "Sign-in error: AADSTS70020: expired",
         2},
        {"no code: the description",
         {{"error", "invalid_client"}, {"error_description", "Bad app"}},
         {pending()},
         "Sign-in error: Bad app",
         0},
        {"no code: the error word",
         {{"error", "invalid_client"}, {"error_description", ""}},
         {pending()},
         "Sign-in error: invalid_client",
         0},
        {"no code at all",
         Json::object(),
         {pending()},
         "Sign-in error: Microsoft did not return a sign-in code",
         0},
    };
    for (const Case& c : cases) {
        Services services;
        play_device_sign_in(services, c.code, c.polls);
        Texts texts;
        EXPECT_EQ(ms::_device_code_flow(texts.callback()), std::nullopt) << c.name;
        ASSERT_FALSE(texts.seen.empty()) << c.name;
        EXPECT_EQ(texts.seen.back(), c.last_text) << c.name;
        EXPECT_EQ(services.requests(TOKEN_PATH).size(), c.polls_made) << c.name;
        EXPECT_EQ(ms::saved_token(), std::nullopt) << c.name;
    }
}

TEST_F(MicrosoftTest, DeviceCodeSignInRunsToTheDeadlineThroughOtherErrors) {
    Services services;
    play_device_sign_in(services, code_reply({{"interval", 60}, {"expires_in", 300}}),
                        {{{"error", "bad_verification_code"}}});
    Texts texts;
    EXPECT_EQ(ms::_device_code_flow(texts.callback()), std::nullopt);
    EXPECT_EQ(texts.seen.size(), 1u) << "no text after the instructions";
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 5u);
}

TEST_F(MicrosoftTest, ASignInThatCannotBeStoredEndsWithTheReason) {
    Services services;
    play_device_sign_in(services, code_reply(), {{{"access_token", "at-new"}}});
    RefusingStore refusing;
    Texts texts;
    EXPECT_EQ(ms::_device_code_flow(texts.callback()), std::nullopt);
    EXPECT_EQ(texts.seen.back(), "Sign-in error: " + std::string(ce::SignInNotSaved().what()));
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 1u) << "polling stops";
    EXPECT_FALSE(fs::exists(sm::MS_TOKEN_PATH));
}

TEST_F(MicrosoftTest, TheWorkAccountSignInAsksForItsOwnScopeAndStoresItsOwnRecord) {
    Services services;
    play_device_sign_in(services, code_reply(), {{{"access_token", "acct"}}});
    Texts texts;
    EXPECT_EQ(ms::account_sign_in(texts.callback()).value()["access_token"], "acct");
    EXPECT_EQ(
        texts.seen[0].rfind("Sign in to Microsoft 365 so Quillbrook knows your work account.", 0),
        0u);
    EXPECT_EQ(field(form_of(services.requests(DEVICE_PATH).at(0).body), "scope"),
              ms::ACCOUNT_SCOPE);
    EXPECT_EQ(ms::saved_account_token().value()["client_id"], ms::CLIENT_ID);
    EXPECT_EQ(ms::saved_token(), std::nullopt);
}

TEST_F(MicrosoftTest, ConnectingFallsBackToTheSignInWhenNoRefreshIsPossible) {
    Services services;
    play_device_sign_in(services, code_reply(),
                        {{{"access_token", "fresh"}, {"refresh_token", "r"}}});
    // A fresh record of the previous registration still serves; an expired one is not
    // refreshed, and the sign-in runs.
    Json previous = record(3600);
    previous.erase("client_id");
    ASSERT_TRUE(cs::save_json(ms::TOKEN_TARGET(), previous));
    EXPECT_EQ(ms::get_valid_token(), "at-A");
    previous["expires_at"] = NOW - 1;
    ASSERT_TRUE(cs::save_json(ms::TOKEN_TARGET(), previous));
    Texts texts;
    EXPECT_EQ(ms::get_valid_token(texts.callback()), "fresh");
    EXPECT_EQ(services.requests(DEVICE_PATH).size(), 1u);
    EXPECT_EQ(services.requests(TOKEN_PATH).size(), 1u) << "only the poll, no refresh";
}

// ---- A day's events ---------------------------------------------------------------------------

namespace {

Json graph_event(const std::string& subject, const std::string& start, const std::string& end,
                 Json extra = Json::object()) {
    Json ev = {{"subject", subject},
               {"start", {{"dateTime", start}, {"timeZone", "UTC"}}},
               {"end", {{"dateTime", end}, {"timeZone", "UTC"}}},
               {"location", {{"displayName", "Room 2"}}}};
    ev.update(extra);
    return ev;
}

}  // namespace

TEST_F(MicrosoftTest, ADaysEventsAcrossTimeZonesWithoutSummerTime) {
    struct Zone {
        const char* tz;
        const char* start_text;  // as the query carries it, encoded
        const char* end_text;
        LocalDateTime nine_utc_local;
    };
    const Zone zones[] = {
        {"UTC", "2024-05-01T00%3A00%3A00%2B00%3A00", "2024-05-01T23%3A59%3A59%2B00%3A00",
         LocalDateTime(2024, 5, 1, 9, 0)},
        {"Asia/Kolkata", "2024-05-01T00%3A00%3A00%2B05%3A30", "2024-05-01T23%3A59%3A59%2B05%3A30",
         LocalDateTime(2024, 5, 1, 14, 30)},
        {"America/Phoenix", "2024-05-01T00%3A00%3A00-07%3A00", "2024-05-01T23%3A59%3A59-07%3A00",
         LocalDateTime(2024, 5, 1, 2, 0)},
        {"Etc/GMT-2", "2024-05-01T00%3A00%3A00%2B02%3A00", "2024-05-01T23%3A59%3A59%2B02%3A00",
         LocalDateTime(2024, 5, 1, 11, 0)},
    };
    Services services;
    std::vector<Json> page;
    // More than were asked for: the first 50 are kept.
    for (int i = 0; i < 80; ++i) {
        page.push_back(graph_event("Meeting " + std::to_string(i), "2024-05-01T09:00:00.0000000",
                                   "2024-05-01T10:00:00.0000000"));
    }
    page[1] = graph_event("All day", "2024-05-01T00:00:00.0000000", "2024-05-02T00:00:00.0000000",
                          {{"isAllDay", true}});
    services.on_get(VIEW_PATH, [&](const Seen& seen, httplib::Response& res) {
        if (seen.target.find("skiptoken") != std::string::npos) {
            json_reply(res, 200, {{"value", Json::array({graph_event("Later", "x", "y")})}});
            return;
        }
        json_reply(res, 200,
                   {{"value", page},
                    {"@odata.nextLink",
                     "https://graph.microsoft.com/v1.0/me/calendarView?$skiptoken=p2"}});
    });
    for (const Zone& zone : zones) {
        TzScope tz(zone.tz);
        const auto events = ms::fetch_calendar_events(foundation::Date(2024, 5, 1), "tok", true);
        ASSERT_EQ(events.size(), 50u) << zone.tz << ": one page only, and of it the first 50";
        EXPECT_EQ(events.back()["subject"], "Meeting 49");
        const auto meeting = ms::parse_graph_event(events[0]);
        EXPECT_EQ(meeting.start, zone.nine_utc_local) << zone.tz;
        EXPECT_EQ(meeting.end, zone.nine_utc_local + foundation::Duration::from_hours(1));
        EXPECT_EQ(meeting.location, "Room 2");
        const auto all_day = ms::parse_graph_event(events[1]);
        EXPECT_EQ(all_day.start, LocalDateTime(2024, 5, 1)) << "all-day times stay as written";
        const Seen asked = services.requests(VIEW_PATH).back();
        EXPECT_EQ(asked.target,
                  std::string(VIEW_PATH) + "?startDateTime=" + zone.start_text +
                      "&endDateTime=" + zone.end_text +
                      "&%24select=subject%2Cstart%2Cend%2Clocation%2CbodyPreview%2CisAllDay%2C"
                      "showAs%2CresponseStatus%2CisCancelled&%24orderby=start%2FdateTime&%24top=50")
            << zone.tz;
        EXPECT_EQ(asked.authorization, "Bearer tok");
        EXPECT_EQ(asked.prefer, "outlook.timezone=\"UTC\"");
    }
    EXPECT_EQ(services.requests().size(), std::size(zones)) << "the next page is never asked for";
}

// On 25 October 2026 Berlin's clock goes back from 03:00 to 02:00 at 01:00 UTC, New York's
// from 02:00 to 01:00 at 06:00 UTC on 1 November. A meeting across the change would read as
// ending before it starts (02:45 to 02:15): cut at the change, it keeps what follows it, on the
// clock times the day's files read as the repeated hour, so that it counts no more than
// passed. One that runs past the repeated hour reads as its clock times.
TEST_F(MicrosoftTest, AMeetingAcrossTheChangeBackNeverEndsBeforeItStarts) {
    struct Case {
        const char* tz;
        const char* start;
        const char* end;
        LocalDateTime local_start, local_end;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-10-25T00:45:00.0000000", "2026-10-25T01:15:00.0000000",
         LocalDateTime(2026, 10, 25, 2, 0), LocalDateTime(2026, 10, 25, 2, 15)},
        {"Europe/Berlin", "2026-10-25T00:30:00.0000000", "2026-10-25T02:30:00.0000000",
         LocalDateTime(2026, 10, 25, 2, 30), LocalDateTime(2026, 10, 25, 3, 30)},
        {"America/New_York", "2026-11-01T05:45:00.0000000", "2026-11-01T06:15:00.0000000",
         LocalDateTime(2026, 11, 1, 1, 0), LocalDateTime(2026, 11, 1, 1, 15)},
    };
    for (const Case& c : cases) {
        TzScope tz(c.tz);
        const auto meeting = ms::parse_graph_event(graph_event("Review", c.start, c.end));
        EXPECT_EQ(meeting.start, c.local_start) << c.tz << " " << c.start;
        EXPECT_EQ(meeting.end, c.local_end) << c.tz << " " << c.start;
    }
}

TEST_F(MicrosoftTest, AFailedFetchIsASentenceWhenStrictAndNothingOtherwise) {
    Services services;
    services.on_get(VIEW_PATH, [](const Seen& seen, httplib::Response& res) {
        if (seen.authorization == "Bearer list") {
            json_reply(res, 200, Json::array());
        } else if (seen.authorization == "Bearer none") {
            json_reply(res, 200, Json::object());
        } else {
            json_reply(res, 401, {{"error", {{"code", "InvalidAuthenticationToken"}}}});
        }
    });
    const foundation::Date day(2024, 5, 1);
    EXPECT_TRUE(ms::fetch_calendar_events(day, "expired").empty());
    try {
        ms::fetch_calendar_events(day, "expired", true);
        FAIL() << "no CalendarError";
    } catch (const ce::CalendarError& e) {
        EXPECT_STREQ(e.what(), ce::_EXPIRED);
        EXPECT_THROW(std::rethrow_exception(e.cause()), platform::http::HttpError);
    }
    EXPECT_TRUE(ms::fetch_calendar_events(day, "none", true).empty());
    EXPECT_THROW(ms::fetch_calendar_events(day, "list", true), ce::CalendarError);
}

TEST_F(MicrosoftTest, ReadingOneGraphEvent) {
    TzScope tz("Etc/GMT-2");  // two hours ahead of UTC all year
    const LocalDateTime nine(2024, 5, 1, 9, 0);
    struct Case {
        const char* name;
        Json start;
        LocalDateTime expected;
    };
    const Case cases[] = {
        {"UTC by zone name",
         {{"dateTime", "2024-05-01T07:00:00.0000000"}, {"timeZone", "UTC"}},
         nine},
        {"trailing Z",
         {{"dateTime", "2024-05-01T07:00:00Z"}, {"timeZone", "Pacific Standard Time"}},
         nine},
        {"offset", {{"dateTime", "2024-05-01T09:00:00+02:00"}}, nine},
        {"Etc/UTC in any case",
         {{"dateTime", "2024-05-01T07:00:00"}, {"timeZone", "etc/utc"}},
         nine},
        {"missing zone is UTC", {{"dateTime", "2024-05-01T07:00:00"}}, nine},
        {"a named zone is left as written",
         {{"dateTime", "2024-05-01T07:00:00"}, {"timeZone", "W. Europe Standard Time"}},
         LocalDateTime(2024, 5, 1, 7, 0)},
        {"a date alone", {{"dateTime", "2024-05-01"}}, LocalDateTime(2024, 5, 1, 2, 0)},
        {"unreadable: now", {{"dateTime", "soon"}}, foundation::clock::now()},
        {"missing: now", Json::object(), foundation::clock::now()},
    };
    for (const Case& c : cases) {
        const auto parsed = ms::parse_graph_event({{"subject", ""}, {"start", c.start}});
        EXPECT_EQ(parsed.start, c.expected) << c.name;
        EXPECT_EQ(parsed.subject, "") << "an empty subject stays empty";
    }
    const auto bare = ms::parse_graph_event(Json::object());
    EXPECT_EQ(bare.subject, "(No subject)");
    EXPECT_EQ(bare.location, "");
    EXPECT_EQ(bare.start, foundation::clock::now());
    // What does not fit is an error the day loader words, never a crash.
    EXPECT_THROW(ms::parse_graph_event({{"location", nullptr}}), foundation::ValueError);
    EXPECT_THROW(ms::parse_graph_event({{"start", {{"dateTime", "2024-05-01T07:00:00+99:99"}}}}),
                 foundation::ValueError);
    EXPECT_THROW(ms::parse_graph_event({{"start", "2024-05-01"}}), foundation::ValueError);
    EXPECT_THROW(ms::parse_graph_event(Json::array()), foundation::ValueError);
}
