// The floor every connector call pays: one JsonHttp request and its parsed reply against a
// local fake service over TLS (a new connection each time, as every call has), a small and a
// page-sized reply; and the failure-log line written for each failed call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "connectors/http.hpp"
#include "connectors/services/clickup.hpp"
#include "connectors/services/clockify.hpp"
#include "connectors/services/paymo.hpp"
#include "connectors/services/toggl.hpp"
#include "foundation/json.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

namespace {

using foundation::Json;

// One project listing page as services send it: 100 projects with a few tasks each.
Json page_of_projects() {
    Json projects = Json::array();
    for (int i = 0; i < 100; ++i) {
        Json tasks = Json::array();
        for (int t = 0; t < 4; ++t) {
            tasks.push_back(
                {{"id", 9000 + t}, {"name", "Task " + std::to_string(t)}, {"is_active", true}});
        }
        projects.push_back({{"id", 14307913 + i},
                            {"name", bench::numbered("Project ", i)},
                            {"code", bench::numbered("24-", 100 + i)},
                            {"client", {{"id", 5735774}, {"name", "City of Example"}}},
                            {"is_active", true},
                            {"task_assignments", tasks}});
    }
    return {{"projects", projects}, {"per_page", 100}, {"total_pages", 1}, {"next_page", nullptr}};
}

struct Fake {
    qb_test::FakeService fake;
    platform::http::ScopedTransport scope{fake.transport()};

    Fake() {
        fake.on("GET", "api.harvestapp.com/v2/users/me",
                qb_test::Reply::json({{"id", 1782959}, {"first_name", "Kim"}}));
        fake.on("GET", "api.harvestapp.com/v2/projects", qb_test::Reply::json(page_of_projects()));
    }
};

Fake& fake() {
    static Fake* running = [] {
        qb_test::set_temp_root(bench::make_profile());
        quillbrook_core::init();
        return new Fake();
    }();
    return *running;
}

void request(benchmark::State& state, const std::string& url) {
    fake();
    connectors::http::JsonHttp http;
    for (auto _ : state) {
        const Json reply = http.request(
            "GET", url, {.headers = connectors::http::Headers{{"Authorization", "Bearer t"}}});
        benchmark::DoNotOptimize(reply);
    }
}

void BM_JsonHttpSmallReply(benchmark::State& state) {
    request(state, "https://api.harvestapp.com/v2/users/me");
}
BENCHMARK(BM_JsonHttpSmallReply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonHttpProjectPage(benchmark::State& state) {
    request(state, "https://api.harvestapp.com/v2/projects?page=1");
}
BENCHMARK(BM_JsonHttpProjectPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line: redaction, the time, the folder and size checks, open, append, close.
void BM_FailureLogLine(benchmark::State& state) {
    fake();
    const std::filesystem::path log =
        quillbrook_core::screenshot_memory::DATA_ROOT / connectors::http::ERROR_LOG;
    const connectors::http::Headers headers = {{"Content-Type", "application/json"},
                                               {"X-Request-Id", "6c3e0b1a-7f"}};
    long n = 0;
    for (auto _ : state) {
        connectors::http::log_failure(
            "POST",
            "https://quickbooks.api.intuit.com/v3/company/4620816365/timeactivity/"
            "1234567?minorversion=75",
            422, "Business Validation Error: The hours of this time activity are not valid.",
            headers);
        if (++n % 2000 == 0) {
            state.PauseTiming();
            std::filesystem::remove(log);  // keep the file below its size limit
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FailureLogLine)->Unit(benchmark::kMicrosecond);

// The same line when it finds the log over its size: set aside first, then a new file.
void BM_FailureLogLineSettingAside(benchmark::State& state) {
    fake();
    const std::filesystem::path log =
        quillbrook_core::screenshot_memory::DATA_ROOT / connectors::http::ERROR_LOG;
    const std::string full(connectors::http::ERROR_LOG_MAX + 1, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::FILE* f = std::fopen(log.c_str(), "wb");
            std::fwrite(full.data(), 1, full.size(), f);
            std::fclose(f);
        }
        state.ResumeTiming();
        connectors::http::log_failure("GET", "https://api.harvestapp.com/v2/projects", 500,
                                      "HTTP 500");
    }
}
BENCHMARK(BM_FailureLogLineSettingAside)->Unit(benchmark::kMicrosecond);

// ---- The workspace time trackers: one pass of 200 entries each ------------------------------
//
// A pass as the sync engine runs it for 200 confirmed entries: 200 creates, then 200 updates,
// then 200 deletes, on one connector against the local fake over TLS (a new connection per
// request). Time is the whole pass; CPU is this thread's own (the connector, JSON and the TLS
// client): what is spent outside the fake, whose server threads are not counted.

// The fake's answers for the four services, added once to the shared fake.
void tracker_routes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qb_test::FakeService& f = fake().fake;
        static std::atomic<long> next{1000};
        const auto made = [](const std::function<Json(long)>& reply) {
            return
                [reply](const qb_test::Received&) { return qb_test::Reply::json(reply(++next)); };
        };
        const qb_test::Reply done = qb_test::Reply::json(Json::object());
        const Json flags = {{{"id", 1}, {"billable", true}}, {{"id", 2}, {"billable", false}}};
        f.on("GET", "api.track.toggl.com/api/v9/workspaces/123/projects",
             qb_test::Reply::json(flags));
        f.on("POST", "api.track.toggl.com/api/v9/workspaces/123/time_entries", made([](long id) {
                 return Json{{"id", id}};
             }));
        f.on("*", "api.track.toggl.com/api/v9/workspaces/123/time_entries/{id}", done);
        f.on("GET", "api.clockify.me/api/v1/workspaces/w1/projects", qb_test::Reply::json(flags));
        f.on("POST", "api.clockify.me/api/v1/workspaces/w1/time-entries", made([](long id) {
                 return Json{{"id", "e" + std::to_string(id)}};
             }));
        f.on("*", "api.clockify.me/api/v1/workspaces/w1/time-entries/{id}", done);
        f.on("POST", "api.clickup.com/api/v2/team/9001/time_entries", made([](long id) {
                 return Json{{"data", {{"id", std::to_string(id)}}}};
             }));
        f.on("*", "api.clickup.com/api/v2/team/9001/time_entries/{id}", done);
        f.on("POST", "app.paymoapp.com/api/entries", made([](long id) {
                 return Json{{"entries", {{{"id", id}}}}};
             }));
        f.on("*", "app.paymoapp.com/api/entries/{id}", done);
    });
}

// The 200 entries of a pass: an hour each, on weekdays across ten weeks of 2024.
std::vector<connectors::base::PushEntry> pass_entries() {
    std::vector<connectors::base::PushEntry> entries;
    const foundation::LocalDateTime first(2024, 1, 8, 8);
    for (int i = 0; i < 200; ++i) {
        connectors::base::PushEntry e;
        e.start = first + foundation::Duration::from_days(i / 4 + 2 * (i / 20)) +
                  foundation::Duration::from_hours(2 * (i % 4));
        e.end = e.start + foundation::Duration::from_minutes(90);
        e.date = e.start.date();
        e.hours = 1.5;
        e.notes = bench::numbered("Design review ", i);
        e.project_id = i % 2 == 0 ? "1" : "2";
        e.task_id = bench::numbered("", 500 + i % 7);
        e.entry_id = bench::numbered("local-", i);
        entries.push_back(e);
    }
    return entries;
}

template <class C>
void one_pass(benchmark::State& state, const Json& credentials) {
    tracker_routes();
    const std::vector<connectors::base::PushEntry> entries = pass_entries();
    for (auto _ : state) {
        C connector(credentials, std::make_shared<connectors::http::JsonHttp>());
        std::vector<std::string> ids;
        for (const connectors::base::PushEntry& e : entries) {
            ids.push_back(connector.create_entry(e));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            connector.update_entry(ids[i], entries[i]);
        }
        for (const std::string& id : ids) {
            connector.delete_entry(id);
        }
        benchmark::DoNotOptimize(ids);
    }
    state.counters["requests_per_pass"] = 3.0 * static_cast<double>(entries.size());
}

void BM_TogglPass200(benchmark::State& state) {
    one_pass<connectors::toggl::TogglConnector>(state, {{"token", "t"}, {"workspace_id", "123"}});
}
BENCHMARK(BM_TogglPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClockifyPass200(benchmark::State& state) {
    one_pass<connectors::clockify::ClockifyConnector>(state,
                                                      {{"token", "k"}, {"workspace_id", "w1"}});
}
BENCHMARK(BM_ClockifyPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClickUpPass200(benchmark::State& state) {
    one_pass<connectors::clickup::ClickUpConnector>(state,
                                                    {{"token", "pk_1"}, {"team_id", "9001"}});
}
BENCHMARK(BM_ClickUpPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PaymoPass200(benchmark::State& state) {
    one_pass<connectors::paymo::PaymoConnector>(state, {{"token", "k"}});
}
BENCHMARK(BM_PaymoPass200)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- end of the workspace time trackers ------------------------------------------------------

}  // namespace

BENCHMARK_MAIN();
