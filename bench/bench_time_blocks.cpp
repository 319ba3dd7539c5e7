// A full day of 2,880 samples to time blocks: aggregation alone with the matcher's memo warm, the
// time away told from the samples (a part of it), the day rebuilt through the block cache (log
// read, matcher, aggregation, cache written), and the day served from a current cache (one stat
// of the log and one parse of the file). Then a tie-heavy day: 10,000 projects whose names all
// share the words of the day's windows, so that every block's match is ambiguous between
// thousands of them.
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
#include "time_blocks/internal.hpp"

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

// Aggregation alone, the matcher's memo warm; gives the number of blocks.
std::size_t aggregate_warm(benchmark::State& state, const Date& day,
                           const std::vector<Project>& list) {
    const Json raw = tb::load_raw_log(day);
    quillbrook_core::project_data::ProjectMatcher matcher(list);
    tb::aggregate_to_blocks(raw, matcher);  // the memo learns the day's windows
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto result = tb::aggregate_to_blocks(raw, matcher);
        blocks = result.size();
        benchmark::DoNotOptimize(result);
    }
    return blocks;
}

// The whole rebuild of a day without a cache file: read the log, build a matcher (its memo is
// process-wide and warm), aggregate, write the cache file.
void load_cold(benchmark::State& state, const Date& day, const std::vector<Project>& list) {
    tb::load_blocks_for_date(day, list);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(tb::_blocks_cache_path(day));
        state.ResumeTiming();
        auto result = tb::load_blocks_for_date(day, list);
        benchmark::DoNotOptimize(result);
    }
}

// The day served from its current cache file.
void load_from_cache(benchmark::State& state, const Date& day, const std::vector<Project>& list) {
    tb::load_blocks_for_date(day, list);
    for (auto _ : state) {
        auto result = tb::load_blocks_for_date(day, list);
        benchmark::DoNotOptimize(result);
    }
}

void BM_AggregateFullDayWarmMemo(benchmark::State& state) {
    prepare();
    state.counters["blocks"] = static_cast<double>(aggregate_warm(state, DAY, projects()));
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

void BM_LoadDayColdWarmMemo(benchmark::State& state) {
    prepare();
    load_cold(state, DAY, projects());
}
BENCHMARK(BM_LoadDayColdWarmMemo)->Unit(benchmark::kMillisecond);

void BM_LoadDayFromCache(benchmark::State& state) {
    prepare();
    load_from_cache(state, DAY, projects());
}
BENCHMARK(BM_LoadDayFromCache)->Unit(benchmark::kMicrosecond);

// ---- The tie-heavy day ----
constexpr int TIED_PROJECTS = 10000;
const Date TIED_DAY(2024, 3, 18);

const std::vector<Project>& tied_projects() {
    static const std::vector<Project> list = bench::numbered_projects(TIED_PROJECTS);
    return list;
}

// Documents that name the firm's recurring words but no project number, each window in front
// for ten minutes.
Json tied_day_log(const Date& day = TIED_DAY) {
    static const char* const apps[] = {"ACAD.EXE", "EXCEL.EXE", "WINWORD.EXE"};
    Json log = Json::array();
    const LocalDateTime first = LocalDateTime::combine(day, foundation::Time());
    for (int i = 0; i < SAMPLES; ++i) {
        const int task = i / 20;
        const std::string app = apps[task % 3];
        log.push_back(
            {{"timestamp", (first + Duration::from_seconds(30 * i)).isoformat()},
             {"type", "active"},
             {"idle_seconds", i % 40},
             {"app", app},
             {"title", numbered("Riverside Library phase notes ", task % 9) + " - " + app},
             {"file_path", ""}});
    }
    return log;
}

void prepare_tied() {
    static const bool done = [] {
        prepare();
        foundation::files::replace_atomically(
            tb::LOG_DIR / "activity_2024-03-18.json",
            foundation::write_json(tied_day_log(), foundation::WriteOptions::indented(false)));
        return true;
    }();
    (void)done;
}

// How many projects one of the day's windows ties, and the size of the day's cache file.
void tied_counters(benchmark::State& state) {
    quillbrook_core::project_data::ProjectMatcher matcher(tied_projects());
    const auto matched = matcher.match("ACAD.EXE", "Riverside Library phase notes 0 - ACAD.EXE");
    state.counters["ties"] =
        matched.candidates ? static_cast<double>(matched.candidates->size()) : 0.0;
    tb::load_blocks_for_date(TIED_DAY, tied_projects());
    state.counters["cache_MB"] =
        static_cast<double>(fs::file_size(tb::_blocks_cache_path(TIED_DAY))) / 1e6;
}

void BM_AggregateTieHeavyDayWarmMemo(benchmark::State& state) {
    prepare_tied();
    state.counters["blocks"] =
        static_cast<double>(aggregate_warm(state, TIED_DAY, tied_projects()));
    tied_counters(state);
}
BENCHMARK(BM_AggregateTieHeavyDayWarmMemo)->Unit(benchmark::kMillisecond);

void BM_LoadTieHeavyDayColdWarmMemo(benchmark::State& state) {
    prepare_tied();
    load_cold(state, TIED_DAY, tied_projects());
    tied_counters(state);
}
BENCHMARK(BM_LoadTieHeavyDayColdWarmMemo)->Unit(benchmark::kMillisecond);

void BM_LoadTieHeavyDayFromCache(benchmark::State& state) {
    prepare_tied();
    load_from_cache(state, TIED_DAY, tied_projects());
    tied_counters(state);
}
BENCHMARK(BM_LoadTieHeavyDayFromCache)->Unit(benchmark::kMillisecond);

// The tie-heavy day with the user's bookings around it: an hour's entry every other hour of the
// day and eight hours on each of the seven days before, on projects last in the list, which the
// tied blocks keep first. The day's and the week's entries are read to build the day, and again
// to judge its cache.
const Date BOOKED_DAY(2024, 3, 25);

void prepare_booked() {
    static const bool done = [] {
        prepare_tied();
        foundation::files::replace_atomically(
            tb::LOG_DIR / "activity_2024-03-25.json",
            foundation::write_json(tied_day_log(BOOKED_DAY),
                                   foundation::WriteOptions::indented(false)));
        const std::vector<Project>& list = tied_projects();
        const auto on = [&list](int from_last) { return list[list.size() - 1 - from_last]; };
        std::vector<tb::TimeEntry> day;
        for (int hour = 0; hour < 24; hour += 2) {
            const LocalDateTime start = LocalDateTime::combine(BOOKED_DAY, foundation::Time(hour));
            day.push_back({.start = start,
                           .end = start + Duration::from_seconds(3600),
                           .project = on(hour % 3)});
        }
        tb::save_entries_for_date(BOOKED_DAY, day, {});
        for (int back = 1; back <= 7; ++back) {
            const Date date = BOOKED_DAY - Duration(back);
            const LocalDateTime start = LocalDateTime::combine(date, foundation::Time(8));
            tb::save_entries_for_date(date,
                                      {{.start = start,
                                        .end = start + Duration::from_seconds(8 * 3600),
                                        .project = on(3 + back % 2)}},
                                      {});
        }
        return true;
    }();
    (void)done;
}

// The share of the day's tied blocks whose first kept candidate is a booked project.
void booked_counters(benchmark::State& state) {
    const std::vector<tb::TimeBlock> blocks = tb::load_blocks_for_date(BOOKED_DAY, tied_projects());
    const std::vector<Project>& list = tied_projects();
    double tied = 0;
    double booked = 0;
    for (const tb::TimeBlock& block : blocks) {
        if (block.candidates.empty()) {
            continue;
        }
        ++tied;
        for (std::size_t last = 0; last < 5; ++last) {
            booked += block.candidates.front() == list[list.size() - 1 - last].number ? 1 : 0;
        }
    }
    state.counters["booked_first"] = tied > 0 ? booked / tied : 0.0;
}

void BM_LoadTieHeavyBookedDayColdWarmMemo(benchmark::State& state) {
    prepare_booked();
    load_cold(state, BOOKED_DAY, tied_projects());
    booked_counters(state);
}
BENCHMARK(BM_LoadTieHeavyBookedDayColdWarmMemo)->Unit(benchmark::kMillisecond);

void BM_LoadTieHeavyBookedDayFromCache(benchmark::State& state) {
    prepare_booked();
    load_from_cache(state, BOOKED_DAY, tied_projects());
    booked_counters(state);
}
BENCHMARK(BM_LoadTieHeavyBookedDayFromCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
