// The learned matches' hot paths: scoring one window against a store at its limits (2,000
// windows, 5,000 tokens), teaching one entry into it (lock, take in, change, write), and the
// rebuild over 120 days of entries and activity logs.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <filesystem>
#include <string>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace {

using bench::numbered;
namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

constexpr int DAYS = 120;
constexpr int ENTRIES_PER_DAY = 8;
constexpr int SAMPLES_PER_ENTRY = 120;  // an hour, one sample every 30 s

fs::path full_store_path() {
    return fs::path(std::getenv("LOCALAPPDATA")) / "bench" / "full_learned.json";
}

// A data folder of 120 days of entries with their logs, and a store file at its limits.
void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        fs::create_directories(tb::LOG_DIR);
        for (int d = 0; d < DAYS; ++d) {
            const Date day = Date(2024, 1, 1) + Duration::from_days(d);
            const LocalDateTime first(day.year(), day.month(), day.day(), 8, 0, 0);
            Json rows = Json::array();
            Json log = Json::array();
            for (int e = 0; e < ENTRIES_PER_DAY; ++e) {
                const LocalDateTime start = first + Duration::from_minutes(60 * e);
                const int project = (d * ENTRIES_PER_DAY + e) % 40;
                rows.push_back({{"entry_id", numbered("e", d * 100 + e)},
                                {"start", start.isoformat()},
                                {"end", (start + Duration::from_minutes(60)).isoformat()},
                                {"note", ""},
                                {"project_number", numbered("24-", 100 + project)},
                                {"project_name", numbered("Harbor Pier Building ", project)},
                                {"project_status", "Active"},
                                {"phase", nullptr},
                                {"overhead", nullptr},
                                {"is_manual", false},
                                {"revision", 1}});
                for (int s = 0; s < SAMPLES_PER_ENTRY; ++s) {
                    const bool sheet = s % 3 != 0;
                    log.push_back(
                        {{"timestamp", (start + Duration::from_seconds(30 * s)).isoformat()},
                         {"type", "active"},
                         {"app", sheet ? "acad.exe" : "EXCEL.EXE"},
                         {"title", sheet ? numbered("Harbor Pier " + std::to_string(project) +
                                                        " - Level plan sheet A-",
                                                    100 + d % 30)
                                         : numbered("Quantities tower wing ", project) + ".xlsx"},
                         {"file_path", ""}});
                }
            }
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("entries_" + day.isoformat() + ".json"),
                foundation::write_json(rows, foundation::WriteOptions::indented(2)));
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("activity_" + day.isoformat() + ".json"),
                foundation::write_json(log, foundation::WriteOptions::indented(false)));
        }

        // The full store: 2,000 windows and 5,000 tokens, spread over 40 projects.
        Json titles = Json::object();
        Json tokens = Json::object();
        for (int w = 0; w < pd::_LEARNED_MAX_TITLES; ++w) {
            titles[numbered("acad.exe|sheet a-", w) + " tower wing"] = {
                {"votes",
                 {{numbered("24-", 100 + w % 40),
                   {{"yes", 3}, {"no", 0}, {"last", "2024-05-01"}}}}}};
        }
        for (int t = 0; t < pd::_LEARNED_MAX_TOKENS; ++t) {
            tokens[numbered("word", t)] = {
                {numbered("24-", 100 + t % 40), {{"count", 4}, {"last", "2024-05-01"}}}};
        }
        fs::create_directories(full_store_path().parent_path());
        foundation::files::replace_atomically(
            full_store_path(), foundation::write_json(Json{{"version", 2},
                                                           {"generation", 1},
                                                           {"titles", titles},
                                                           {"tokens", tokens},
                                                           {"rejections", Json::array()}},
                                                      foundation::WriteOptions::indented(true)));
        return true;
    }();
    (void)done;
}

void BM_ScoreOneWindowAtTheLimits(benchmark::State& state) {
    prepare();
    pd::LearnedMatches store(full_store_path());
    for (auto _ : state) {
        auto answer = store.score("acad.exe", "sheet a-1234 tower wing word17 word4242 harbor",
                                  "c:\\jobs\\word99\\plans");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_ScoreOneWindowAtTheLimits)->Unit(benchmark::kMicrosecond);

void BM_VetoesOneWindowAtTheLimits(benchmark::State& state) {
    prepare();
    pd::LearnedMatches store(full_store_path());
    for (auto _ : state) {
        auto vetoed = store.vetoes("acad.exe", "sheet a-1234 tower wing");
        benchmark::DoNotOptimize(vetoed);
    }
}
BENCHMARK(BM_VetoesOneWindowAtTheLimits)->Unit(benchmark::kMicrosecond);

// One review decision: lock, look at the file, teach one entry's windows, prune, write.
void BM_LearnOneEntryAtTheLimits(benchmark::State& state) {
    prepare();
    pd::LearnedMatches store(full_store_path());
    long n = 0;
    for (auto _ : state) {
        ++n;
        store.learn("24-101",
                    {{"acad.exe", numbered("Sheet A-", n % 2000) + " tower wing", ""},
                     {"EXCEL.EXE", "Quantities tower wing.xlsx", ""}},
                    "2024-06-01");
    }
}
BENCHMARK(BM_LearnOneEntryAtTheLimits)->Unit(benchmark::kMillisecond);

void BM_Rebuild120Days(benchmark::State& state) {
    prepare();
    pd::LearnedMatches store(tb::LOG_DIR.parent_path() / "rebuild_learned.json");
    Json counts;
    for (auto _ : state) {
        counts = tb::rebuild_learned_matches(&store);
    }
    state.counters["entries"] = counts["entries"].get<double>();
    state.counters["evidence"] = counts["evidence"].get<double>();
}
BENCHMARK(BM_Rebuild120Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
