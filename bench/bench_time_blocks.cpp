// A full day of 2,880 samples to time blocks: aggregation alone with the matcher's memo warm, the
// time away told from the samples (a part of it), the day rebuilt through the block cache (log
// read, matcher, aggregation, cache written), and the day served from a current cache (one stat
// of the log and one parse of the file).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_day_log.hpp"
#include "bench_support.hpp"
#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace {

using bench::numbered;
namespace fs = std::filesystem;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::project_data::Project;

constexpr int SAMPLES = 2880;  // one every 30 s for 24 hours
constexpr int PROJECTS = 300;
const Date DAY(2024, 3, 15);

const std::vector<Project>& projects() {
    static const std::vector<Project> list = bench::numbered_projects(PROJECTS);
    return list;
}

// A whole day of work: the window changing every ten minutes, lunch at noon.
Json day_log() {
    return bench::working_day_log({.first = LocalDateTime(2024, 3, 15, 0, 0, 0),
                                   .samples = SAMPLES,
                                   .lunch_from = 720,
                                   .lunch_to = 780,
                                   .task_minutes = 10,
                                   .task_offset = 0,
                                   .projects = PROJECTS});
}

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        foundation::files::ensure_dir(tb::LOG_DIR);
        foundation::files::replace_atomically(
            tb::LOG_DIR / "activity_2024-03-15.json",
            foundation::write_json(day_log(), foundation::WriteOptions::indented(false)));
        return true;
    }();
    (void)done;
}

void BM_AggregateFullDayWarmMemo(benchmark::State& state) {
    prepare();
    const Json raw = tb::load_raw_log(DAY);
    quillbrook_core::project_data::ProjectMatcher matcher(projects());
    tb::aggregate_to_blocks(raw, matcher);  // the memo learns the day's windows
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto result = tb::aggregate_to_blocks(raw, matcher);
        blocks = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_AggregateFullDayWarmMemo)->Unit(benchmark::kMillisecond);

// What telling the time away from the day's samples adds to the aggregation.
void BM_AwaySamplesFullDay(benchmark::State& state) {
    prepare();
    const Json raw = tb::load_raw_log(DAY);
    for (auto _ : state) {
        auto away = tb::away_samples(raw);
        benchmark::DoNotOptimize(away);
    }
}
BENCHMARK(BM_AwaySamplesFullDay)->Unit(benchmark::kMicrosecond);

// The whole rebuild of a day without a cache file: read the log, build a matcher (its memo is
// process-wide and warm), aggregate, write the cache file.
void BM_LoadDayColdWarmMemo(benchmark::State& state) {
    prepare();
    tb::load_blocks_for_date(DAY, projects());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(tb::_blocks_cache_path(DAY));
        state.ResumeTiming();
        auto result = tb::load_blocks_for_date(DAY, projects());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LoadDayColdWarmMemo)->Unit(benchmark::kMillisecond);

void BM_LoadDayFromCache(benchmark::State& state) {
    prepare();
    tb::load_blocks_for_date(DAY, projects());
    for (auto _ : state) {
        auto result = tb::load_blocks_for_date(DAY, projects());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LoadDayFromCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
