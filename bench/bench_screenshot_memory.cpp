// Loading a day of 500 screenshot records and 500 block states: cold (the file changed, so it
// is parsed) and from the cache (one stat, no parse).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "bench_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "screenshot_memory/internal.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;

constexpr int RECORDS = 500;
const Date DAY(2024, 3, 15);

// A fresh data folder with one day of each store, made once per process.
void prepare() {
    static const bool done = [] {
        bench::make_profile();
        sm::_fix_constants();

        std::vector<sm::ScreenshotRecord> shots;
        std::vector<sm::BlockStateRecord> states;
        const LocalDateTime start(2024, 3, 15, 8, 0, 0);
        for (int i = 0; i < RECORDS; ++i) {
            const LocalDateTime t = start + Duration::from_seconds(i * 60);
            shots.push_back({"shot-" + std::to_string(i), t, "EXCEL.EXE",
                             "2417 Riverside Library - budget.xlsx - Excel",
                             "shot-" + std::to_string(i) + ".jpg", "event_capture",
                             "f0e1d2c3b4a5968778695a4b3c2d1e0f", i % 3 != 0});
            states.push_back({t, t + Duration::from_minutes(6), "resolved", "no_time_entry_needed",
                              t + Duration::from_microseconds(123456)});
        }
        sm::save_screenshot_records(DAY, shots);
        sm::save_block_state(DAY, states);
        return true;
    }();
    (void)done;
}

// Gives the file a new modification time, so the next load must parse it again.
void touch(const fs::path& path) {
    static long tick = 0;
    ++tick;
    const timespec times[2] = {{1'700'000'000 + tick, 0}, {1'700'000'000 + tick, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void BM_LoadScreenshotRecordsCold(benchmark::State& state) {
    prepare();
    const fs::path path = sm::_screenshot_metadata_path(DAY);
    for (auto _ : state) {
        state.PauseTiming();
        touch(path);
        state.ResumeTiming();
        auto records = sm::load_screenshot_records(DAY);
        benchmark::DoNotOptimize(records);
        if (records.size() != RECORDS) {
            state.SkipWithError("records did not load");
        }
    }
}
BENCHMARK(BM_LoadScreenshotRecordsCold);

void BM_LoadScreenshotRecordsCached(benchmark::State& state) {
    prepare();
    sm::load_screenshot_records(DAY);
    for (auto _ : state) {
        auto records = sm::load_screenshot_records(DAY);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_LoadScreenshotRecordsCached);

void BM_LoadBlockStateCold(benchmark::State& state) {
    prepare();
    const fs::path path = sm::_block_state_path(DAY);
    for (auto _ : state) {
        state.PauseTiming();
        touch(path);
        state.ResumeTiming();
        auto records = sm::load_block_state(DAY);
        benchmark::DoNotOptimize(records);
        if (records.size() != RECORDS) {
            state.SkipWithError("block states did not load");
        }
    }
}
BENCHMARK(BM_LoadBlockStateCold);

void BM_LoadBlockStateCached(benchmark::State& state) {
    prepare();
    sm::load_block_state(DAY);
    for (auto _ : state) {
        auto records = sm::load_block_state(DAY);
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_LoadBlockStateCached);

}  // namespace

BENCHMARK_MAIN();
