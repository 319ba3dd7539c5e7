// The calendar whichever provider is chosen: the choice, connecting and signing out, and a
// day's events end to end against TLS servers playing Microsoft and Google, with every
// sentence a failed day can carry and the busy rules of both providers.
#include <gtest/gtest.h>

#include "calendar_auth/internal.hpp"
#include "calendar_errors/internal.hpp"
#include "calendar_fixture.hpp"
#include "calendar_integration/internal.hpp"
#include "foundation/text.hpp"
#include "google_calendar_auth/internal.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_errors.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace ci = quillbrook_core::calendar_integration;
namespace ms = quillbrook_core::calendar_auth;
namespace google = quillbrook_core::google_calendar_auth;
namespace ce = quillbrook_core::calendar_errors;
using namespace calendar_test;
using foundation::LocalDateTime;

namespace {

constexpr const char* MS_TOKEN = "/common/oauth2/v2.0/token";
constexpr const char* MS_DEVICE = "/common/oauth2/v2.0/devicecode";
constexpr const char* GRAPH_VIEW = "/v1.0/me/calendarView";
constexpr const char* GOOGLE_TOKEN = "/token";
constexpr const char* GOOGLE_EVENTS = "/calendar/v3/calendars/primary/events";
const foundation::Date DAY(2024, 5, 1);

Json ms_record(double expires_in_from_now) {
    return {{"access_token", "ms-at"},
            {"refresh_token", "ms-rt"},
            {"expires_at", NOW + expires_in_from_now},
            {"client_id", ms::CLIENT_ID}};
}

Json google_record(double expires_in_from_now) {
    return {{"access_token", "g-at"},
            {"refresh_token", "g-rt"},
            {"expires_at", NOW + expires_in_from_now}};
}

void choose(const char* provider) {
    ci::set_selected_provider(provider);
}

class IntegrationTest : public CalendarTest {};

}  // namespace

// ---- The choice -------------------------------------------------------------------------------

TEST_F(IntegrationTest, TheChoiceIsAPreferenceMicrosoftUnlessGoogleIsStored) {
    EXPECT_EQ(ci::get_selected_provider(), "microsoft");
    for (const Json& value :
         {Json("google"), Json("Google"), Json("outlook"), Json(1), Json(nullptr)}) {
        sm::save_prefs({{"calendar_provider", value}});
        EXPECT_EQ(ci::get_selected_provider(), value == Json("google") ? "google" : "microsoft")
            << value;
    }
    fs::remove(sm::PREFS_PATH);
    ci::set_selected_provider("Google");
    ci::set_selected_provider("");
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH)) << "a word naming neither is never written";
    sm::save_prefs({{"other", 1}});
    ci::set_selected_provider("google");
    EXPECT_EQ(sm::load_prefs(), Json({{"other", 1}, {"calendar_provider", "google"}}));

    EXPECT_EQ(ci::provider_label("microsoft"), "Microsoft 365");
    EXPECT_EQ(ci::provider_label("google"), "Google");
    EXPECT_EQ(ci::provider_label("yahoo"), "Calendar");
    EXPECT_EQ(ci::provider_label(std::nullopt), "Calendar");
    EXPECT_EQ(ci::other_provider("google"), "microsoft");
    EXPECT_EQ(ci::other_provider("microsoft"), "google");
    EXPECT_EQ(ci::other_provider(""), std::nullopt);
}

TEST_F(IntegrationTest, WhichCalendarsAreSignedIn) {
    EXPECT_EQ(ci::any_signed_in_provider(), std::nullopt);
    EXPECT_TRUE(ci::signed_in_providers().empty());
    google::_save_token(google_record(100));
    EXPECT_EQ(ci::any_signed_in_provider(), "google") << "Microsoft chosen, only Google signed in";
    EXPECT_FALSE(ci::is_signed_in());
    EXPECT_FALSE(ci::is_signed_in("yahoo")) << "any other word asks Microsoft";
    EXPECT_TRUE(ci::is_signed_in("google"));
    ms::_save_token(ms_record(100));
    EXPECT_EQ(ci::signed_in_providers(), (std::vector<std::string>{"microsoft", "google"}));
    choose("google");
    EXPECT_EQ(ci::signed_in_providers(), (std::vector<std::string>{"google", "microsoft"}));
    EXPECT_TRUE(ci::is_signed_in(""));
    ci::sign_out();
    EXPECT_FALSE(ci::is_signed_in("google"));
    EXPECT_TRUE(ci::is_signed_in("microsoft"));
    EXPECT_EQ(ci::get_selected_provider(), "google") << "signing out keeps the choice";
}

TEST_F(IntegrationTest, OnlyGoogleNeedsAClientFile) {
    EXPECT_EQ(ci::is_provider_configured("microsoft"),
              (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    EXPECT_EQ(ci::is_provider_configured("other").first, true);
    const auto [usable, why] = ci::is_provider_configured("google");
    EXPECT_FALSE(usable);
    EXPECT_EQ(why->rfind("Google calendar setup file not found.", 0), 0u);
    qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH,
                        R"({"web": {"client_id": "c", "client_secret": "s"}})");
    EXPECT_EQ(ci::is_provider_configured("google"),
              (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
}

TEST_F(IntegrationTest, ConnectingOneCalendarSignsTheOtherOut) {
    // Google without its client file: Microsoft is signed out and Google chosen all the same.
    ms::_save_token(ms_record(100));
    Texts texts;
    EXPECT_FALSE(ci::connect("google", texts.callback()));
    EXPECT_FALSE(ms::is_signed_in());
    EXPECT_EQ(ci::get_selected_provider(), "google");
    ASSERT_EQ(texts.seen.size(), 1u);
    EXPECT_EQ(texts.seen[0].rfind("Google calendar setup file not found.", 0), 0u);

    // Microsoft with a usable token: at once, no text.
    google::_save_token(google_record(100));
    ms::_save_token(ms_record(100));
    Texts quiet;
    EXPECT_TRUE(ci::connect("microsoft", quiet.callback()));
    EXPECT_TRUE(quiet.seen.empty());
    EXPECT_FALSE(google::is_signed_in());
    EXPECT_EQ(ci::get_selected_provider(), "microsoft");

    // A word naming neither: nothing signed out or stored, and the Microsoft sign-in runs.
    ms::sign_out();
    google::_save_token(google_record(100));
    Services services;
    services.on_post(MS_DEVICE, [](const Seen&, httplib::Response& res) {
        json_reply(res, 200,
                   {{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "https://v"}});
    });
    services.on_post(MS_TOKEN, [](const Seen&, httplib::Response& res) {
        json_reply(res, 400, {{"error", "authorization_declined"}});
    });
    Texts declined;
    EXPECT_FALSE(ci::connect("yahoo", declined.callback()));
    EXPECT_EQ(declined.seen.back(), "Sign-in declined.");
    EXPECT_TRUE(google::is_signed_in());
    EXPECT_EQ(ci::get_selected_provider(), "microsoft");
}

// ---- A day's events ---------------------------------------------------------------------------

TEST_F(IntegrationTest, ADayFromMicrosoftRefreshedFetchedAndRead) {
    TzScope tz("Etc/GMT-2");
    Services services;
    services.on_post(MS_TOKEN, [](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"access_token", "ms-new"}, {"refresh_token", "ms-rt2"}});
    });
    const std::string accented(250, 'x');
    std::string wide;
    for (int i = 0; i < 250; ++i) {
        wide += "é";
    }
    auto ev = [](const std::string& subject, const char* start, const char* end, Json extra) {
        Json e = {{"subject", subject},
                  {"start", {{"dateTime", start}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", end}, {"timeZone", "UTC"}}}};
        e.update(extra);
        return e;
    };
    const Json value = Json::array({
        ev("Overnight", "2024-04-30T21:00:00.0000000", "2024-04-30T23:00:00.0000000",
           {{"bodyPreview", nullptr}}),
        ev("Holiday", "2024-05-01T00:00:00.0000000", "2024-05-02T00:00:00.0000000",
           {{"isAllDay", true}}),
        ev("Design review", "2024-05-01T07:00:00.0000000", "2024-05-01T08:00:00.0000000",
           {{"location", {{"displayName", "Room 4"}}},
            {"bodyPreview", accented},
            {"showAs", "busy"}}),
        ev("Cancelled", "2024-05-01T09:00:00.0000000", "2024-05-01T10:00:00.0000000",
           {{"isCancelled", true}, {"showAs", "busy"}, {"bodyPreview", wide}}),
        ev("Declined", "2024-05-01T11:00:00.0000000", "2024-05-01T12:00:00.0000000",
           {{"responseStatus", {{"response", "Declined"}}}}),
        "not an event",
    });
    services.on_get(GRAPH_VIEW, [&](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"value", value}});
    });
    ms::_save_token(ms_record(-5));
    const ci::DayEvents day = ci::load_calendar_events_with_status(DAY);
    EXPECT_EQ(day.error, std::nullopt);
    const std::vector<ci::CalendarEvent> expected = {
        {"Overnight", LocalDateTime(2024, 4, 30, 23, 0), LocalDateTime(2024, 5, 1, 1, 0), "", "",
         true},
        {"Design review", LocalDateTime(2024, 5, 1, 9, 0), LocalDateTime(2024, 5, 1, 10, 0),
         "Room 4", accented.substr(0, 200), true},
        {"Cancelled", LocalDateTime(2024, 5, 1, 11, 0), LocalDateTime(2024, 5, 1, 12, 0), "",
         foundation::text::cut(wide, 200), false},
        {"Declined", LocalDateTime(2024, 5, 1, 13, 0), LocalDateTime(2024, 5, 1, 14, 0), "", "",
         false},
    };
    EXPECT_EQ(day.events, expected);
    ASSERT_EQ(services.requests(MS_TOKEN).size(), 1u);
    ASSERT_EQ(services.requests(GRAPH_VIEW).size(), 1u);
    EXPECT_EQ(services.requests(GRAPH_VIEW)[0].authorization, "Bearer ms-new");
    EXPECT_EQ(ci::load_calendar_events(DAY), expected);
}

TEST_F(IntegrationTest, ADayFromGoogleWithItsBusyRules) {
    TzScope tz("Etc/GMT-2");
    qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH,
                        R"({"installed": {"client_id": "c", "client_secret": "s"}})");
    Services services;
    auto ev = [](const std::string& subject, Json extra) {
        Json e = {{"summary", subject},
                  {"start", {{"dateTime", "2024-05-01T07:00:00Z"}}},
                  {"end", {{"dateTime", "2024-05-01T08:00:00+00:00"}}}};
        e.update(extra);
        return e;
    };
    const Json items = Json::array({
        ev("Standup", {{"location", "Hall"}, {"description", "Notes"}}),
        {{"summary", "Holiday"},
         {"start", {{"date", "2024-05-01"}}},
         {"end", {{"date", "2024-05-02"}}}},
        ev("Half timed",
           {{"start", {{"date", "2024-05-01"}, {"dateTime", "2024-05-01T07:00:00Z"}}}}),
        ev("Cancelled", {{"status", "cancelled"}}),
        ev("Free", {{"transparency", "transparent"}}),
        ev("Office", {{"eventType", "workingLocation"}}),
        ev("I declined",
           {{"attendees", Json::array({{{"email", "a"}, {"responseStatus", "accepted"}},
                                       {{"self", true}, {"responseStatus", "declined"}}})}}),
        ev("They declined",
           {{"attendees", Json::array({{{"email", "a"}, {"responseStatus", "declined"}},
                                       {{"self", true}, {"responseStatus", "accepted"}}})}}),
        ev("Capital decline",
           {{"attendees", Json::array({{{"self", true}, {"responseStatus", "Declined"}}})}}),
    });
    services.on_get(GOOGLE_EVENTS, [&](const Seen&, httplib::Response& res) {
        json_reply(res, 200, {{"items", items}});
    });
    google::_save_token(google_record(1000));
    choose("google");
    const ci::DayEvents day = ci::load_calendar_events_with_status(DAY);
    ASSERT_EQ(day.error, std::nullopt);
    std::vector<std::pair<std::string, bool>> busy;
    for (const auto& e : day.events) {
        busy.emplace_back(e.subject, e.busy);
    }
    EXPECT_EQ(busy, (std::vector<std::pair<std::string, bool>>{{"Standup", true},
                                                               {"Half timed", true},
                                                               {"Cancelled", false},
                                                               {"Free", false},
                                                               {"Office", false},
                                                               {"I declined", false},
                                                               {"They declined", true},
                                                               {"Capital decline", true}}));
    EXPECT_EQ(day.events[0],
              (ci::CalendarEvent{"Standup", LocalDateTime(2024, 5, 1, 9, 0),
                                 LocalDateTime(2024, 5, 1, 10, 0), "Hall", "Notes", true}));
    EXPECT_TRUE(services.requests(GOOGLE_TOKEN).empty()) << "a fresh token needs no refresh";
}

TEST_F(IntegrationTest, EverySentenceAFailedDayCanCarry) {
    struct Case {
        const char* name;
        const char* provider;
        std::function<void()> sign_in;
        int token_status;   // 0: the token endpoint cannot be reached
        Json events_reply;  // what the calendar answers, status 200
        int events_status = 200;
        std::optional<std::string> sentence;
    };
    const Json fine = {{"value", Json::array()}, {"items", Json::array()}};
    Json no_refresh = ms_record(-5);
    no_refresh.erase("refresh_token");
    Json previous_app = ms_record(-5);
    previous_app.erase("client_id");
    const Case cases[] = {
        {"microsoft, nothing stored", "microsoft", [] {}, 200, fine, 200, std::nullopt},
        {"microsoft, no refresh token", "microsoft",
         [&] { cs::save_json(ms::TOKEN_TARGET(), no_refresh); }, 200, fine, 200, std::nullopt},
        {"microsoft, another registration", "microsoft",
         [&] { cs::save_json(ms::TOKEN_TARGET(), previous_app); }, 0, fine, 200,
         ci::RECONNECT_MICROSOFT},
        {"microsoft, out of reach", "microsoft", [] { ms::_save_token(ms_record(-5)); }, 0, fine,
         200, ci::NO_CONNECTION},
        {"microsoft, refresh refused", "microsoft", [] { ms::_save_token(ms_record(-5)); }, 400,
         fine, 200, ci::SIGN_IN_EXPIRED},
        {"microsoft, service busy", "microsoft", [] { ms::_save_token(ms_record(100)); }, 200, fine,
         503, std::string(ce::_BUSY)},
        {"microsoft, a location that is null",
         "microsoft",
         [] { ms::_save_token(ms_record(100)); },
         200,
         {{"value", Json::array({{{"subject", "x"}, {"location", nullptr}}})}},
         200,
         "Calendar could not be loaded: The calendar sent an event whose location is not an "
         "object."},
        {"google, nothing stored", "google", [] {}, 200, fine, 200, std::nullopt},
        {"google, out of reach", "google", [] { google::_save_token(google_record(-5)); }, 0, fine,
         200, ci::NO_CONNECTION},
        {"google, refresh refused", "google", [] { google::_save_token(google_record(-5)); }, 400,
         fine, 200, ci::SIGN_IN_EXPIRED},
        {"google, expired at the calendar", "google",
         [] { google::_save_token(google_record(100)); }, 200, fine, 401,
         std::string(ce::_EXPIRED)},
        {"google, an unreadable time",
         "google",
         [] { google::_save_token(google_record(100)); },
         200,
         {{"items", Json::array({{{"start", {{"dateTime", "half past nine"}}}}})}},
         200,
         "Calendar could not be loaded: Invalid isoformat string: 'half past nine'"},
    };
    for (const Case& c : cases) {
        clean();
        qb_test::write_file(sm::GOOGLE_CLIENT_CONFIG_PATH,
                            R"({"installed": {"client_id": "c", "client_secret": "s"}})");
        choose(c.provider);
        c.sign_in();
        std::optional<qb_test::RawListener> dropper;
        std::optional<Services> services;
        std::optional<platform::http::ScopedTransport> down;
        if (c.token_status == 0) {
            dropper.emplace(qb_test::RawListener::Mode::drop);
            platform::http::CurlOptions options;
            options.connect_to = dropper->connect_to();
            down.emplace(std::make_shared<platform::http::CurlTransport>(options));
        } else {
            services.emplace();
            for (const char* path : {MS_TOKEN, GOOGLE_TOKEN}) {
                services->on_post(path, [&](const Seen&, httplib::Response& res) {
                    json_reply(res, c.token_status,
                               c.token_status == 200 ? Json{{"access_token", "new"}}
                                                     : Json{{"error", "invalid_grant"}});
                });
            }
            for (const char* path : {GRAPH_VIEW, GOOGLE_EVENTS}) {
                services->on_get(path, [&](const Seen&, httplib::Response& res) {
                    json_reply(res, c.events_status, c.events_reply);
                });
            }
        }
        const ci::DayEvents day = ci::load_calendar_events_with_status(DAY);
        EXPECT_EQ(day.error, c.sentence) << c.name;
        EXPECT_TRUE(day.events.empty()) << c.name;
        if (!c.sentence && services) {
            EXPECT_TRUE(services->requests().empty())
                << c.name << ": nothing signed in, nothing sent";
        }
    }
}

TEST(CalendarBusyRules, MicrosoftAndGoogle) {
    const std::pair<Json, bool> graph[] = {
        {Json::object(), true},
        {{{"isCancelled", true}, {"showAs", "busy"}}, false},
        {{{"showAs", "Free"}}, false},
        {{{"showAs", "WORKINGELSEWHERE"}}, false},
        {{{"showAs", "tentative"}}, true},
        {{{"showAs", nullptr}}, true},
        {{{"responseStatus", {{"response", "DECLINED"}}}}, false},
        {{{"responseStatus", nullptr}}, true},
        {{{"responseStatus", {{"response", "accepted"}}}}, true},
    };
    for (const auto& [ev, busy] : graph) {
        EXPECT_EQ(ci::_is_graph_busy(ev), busy) << ev;
    }
    const std::pair<Json, bool> google_events[] = {
        {Json::object(), true},
        {{{"status", "cancelled"}}, false},
        {{{"status", "Cancelled"}}, true},
        {{{"transparency", "transparent"}}, false},
        {{{"eventType", "workingLocation"}}, false},
        {{{"eventType", "focusTime"}}, true},
        {{{"attendees", nullptr}}, true},
        {{{"attendees", Json::array({{{"self", true}}})}}, true},
        {{{"attendees", Json::array({{{"self", true}, {"responseStatus", "declined"}},
                                     {{"self", true}, {"responseStatus", "accepted"}}})}},
         false},
    };
    for (const auto& [ev, busy] : google_events) {
        EXPECT_EQ(ci::_is_google_busy(ev), busy) << ev;
    }
    EXPECT_TRUE(ci::_is_google_all_day_event(
        {{"start", {{"date", "2024-05-01"}}}, {"end", {{"date", "2024-05-02"}}}}));
    EXPECT_FALSE(ci::_is_google_all_day_event(
        {{"start", {{"date", "2024-05-01"}}}, {"end", {{"dateTime", "2024-05-01T10:00:00Z"}}}}));
    EXPECT_FALSE(ci::_is_google_all_day_event(Json::object()));
}
