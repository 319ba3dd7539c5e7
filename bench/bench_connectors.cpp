// The floor every connector call pays: one JsonHttp request and its parsed reply against a
// local fake service over TLS (a new connection each time, as every call has), a small and a
// page-sized reply; and the failure-log line written for each failed call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "connectors/http.hpp"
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

}  // namespace

BENCHMARK_MAIN();
