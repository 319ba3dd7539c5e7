// How long a day's meetings take end to end against local TLS servers playing Microsoft Graph
// and Google Calendar: reading the stored sign-in, a new TLS connection, the request, the
// reply's parse and the events read into local times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "calendar_auth/internal.hpp"
#include "foundation/json.hpp"
#include "google_calendar_auth/internal.hpp"
#include "platform/http.hpp"
#include "qb_test/https_server.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

namespace {

using foundation::Json;
namespace ci = quillbrook_core::calendar_integration;
namespace ms = quillbrook_core::calendar_auth;
namespace google = quillbrook_core::google_calendar_auth;

constexpr int EVENTS_A_DAY = 12;

// The services, started once for the whole run.
struct Services {
    qb_test::HttpsServer https;
    platform::http::ScopedTransport scope{https.transport()};

    Services() {
        Json graph = Json::array();
        Json items = Json::array();
        for (int i = 0; i < EVENTS_A_DAY; ++i) {
            const std::string hour = std::to_string(10 + i / 2);
            graph.push_back(
                {{"subject", "Project meeting " + std::to_string(i)},
                 {"start",
                  {{"dateTime", "2024-05-01T" + hour + ":00:00.0000000"}, {"timeZone", "UTC"}}},
                 {"end",
                  {{"dateTime", "2024-05-01T" + hour + ":30:00.0000000"}, {"timeZone", "UTC"}}},
                 {"location", {{"displayName", "Room 3"}}},
                 {"bodyPreview", std::string(300, 'b')},
                 {"showAs", "busy"},
                 {"responseStatus", {{"response", "accepted"}}},
                 {"isCancelled", false},
                 {"isAllDay", false}});
            items.push_back(
                {{"summary", "Project meeting " + std::to_string(i)},
                 {"start", {{"dateTime", "2024-05-01T" + hour + ":00:00+02:00"}}},
                 {"end", {{"dateTime", "2024-05-01T" + hour + ":30:00+02:00"}}},
                 {"location", "Room 3"},
                 {"description", std::string(300, 'd')},
                 {"attendees", Json::array({{{"self", true}, {"responseStatus", "accepted"}}})}});
        }
        const std::string graph_body = foundation::write_json(Json{{"value", graph}});
        const std::string google_body = foundation::write_json(Json{{"items", items}});
        https.server().Get("/v1.0/me/calendarView",
                           [graph_body](const httplib::Request&, httplib::Response& res) {
                               res.set_content(graph_body, "application/json");
                           });
        https.server().Get("/calendar/v3/calendars/primary/events",
                           [google_body](const httplib::Request&, httplib::Response& res) {
                               res.set_content(google_body, "application/json");
                           });
        https.server().Post("/common/oauth2/v2.0/token", [](const httplib::Request&,
                                                            httplib::Response& res) {
            res.set_content(R"({"access_token": "new", "refresh_token": "r"})", "application/json");
        });
    }
};

Services& services() {
    static Services* running = [] {
        qb_test::set_temp_root(bench::make_profile());
        quillbrook_core::init();
        return new Services();
    }();
    return *running;
}

Json fresh(const std::string& marker) {
    return {{"access_token", marker},
            {"refresh_token", "r"},
            {"expires_at", foundation::clock::time() + 86400},
            {"client_id", ms::CLIENT_ID}};
}

void run_day(benchmark::State& state) {
    const foundation::Date day(2024, 5, 1);
    for (auto _ : state) {
        const ci::DayEvents events = ci::load_calendar_events_with_status(day);
        if (events.error || events.events.size() != EVENTS_A_DAY) {
            state.SkipWithError("the day did not load");
            return;
        }
        benchmark::DoNotOptimize(events);
    }
}

void BM_MicrosoftDay(benchmark::State& state) {
    services();
    ms::_save_token(fresh("ms"));
    ci::set_selected_provider(ci::MICROSOFT);
    run_day(state);
}
BENCHMARK(BM_MicrosoftDay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoogleDay(benchmark::State& state) {
    services();
    google::_save_token(fresh("g"));
    ci::set_selected_provider(ci::GOOGLE);
    run_day(state);
}
BENCHMARK(BM_GoogleDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the stored token expired each time: one refresh request and one save before the fetch.
void BM_MicrosoftDayAfterRefresh(benchmark::State& state) {
    services();
    ci::set_selected_provider(ci::MICROSOFT);
    const foundation::Date day(2024, 5, 1);
    for (auto _ : state) {
        state.PauseTiming();
        Json expired = fresh("old");
        expired["expires_at"] = 0;
        ms::_save_token(expired);
        state.ResumeTiming();
        const ci::DayEvents events = ci::load_calendar_events_with_status(day);
        if (events.error || events.events.size() != EVENTS_A_DAY) {
            state.SkipWithError("the day did not load");
            return;
        }
    }
}
BENCHMARK(BM_MicrosoftDayAfterRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
