// The matcher's hot paths against a firm of 10,000 projects: a memo miss (a sample never seen),
// a memo hit, and a whole day's 2,880 samples matched cold (a new project list, so its keys and
// index are built, and an empty memo); the day's blocks aggregated, and read from their cache.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "project_data/matcher_internal.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/time_blocks.hpp"
#include "time_blocks/internal.hpp"

namespace {

namespace pd = quillbrook_core::project_data;
namespace tb = quillbrook_core::time_blocks;
using bench::numbered;

constexpr int PROJECTS = 10000;
constexpr int DAY_SAMPLES = 2880;

const char* const PLACES[] = {"Riverside", "Harbor",  "Maple",   "Granite", "Cedar",  "Summit",
                              "Lakeview",  "Bayside", "Orchard", "Mill",    "Canyon", "Prairie"};
const char* const KINDS[] = {"Library",  "Clinic",  "Elementary", "Lofts",   "Terminal",
                             "Pavilion", "Station", "Annex",      "Gallery", "Depot"};

std::vector<pd::Project> firm(int edition, int count = PROJECTS) {
    std::vector<pd::Project> projects;
    projects.reserve(count);
    for (int i = 0; i < count; ++i) {
        pd::Project p{.number = numbered(numbered("", 20 + i / 1000) + "-", 1000 + i % 1000),
                      .name = std::string(PLACES[i % 12]) + " " + KINDS[(i / 12) % 10] + " " +
                              numbered("Phase ", i % 7)};
        if (i % 5 == 0) {
            p.aliases = {numbered("Job ", i)};
        }
        if (i % 3 == 0) {
            p.client = numbered("County District ", i % 40);
        }
        projects.push_back(std::move(p));
    }
    projects.front().notes = numbered("edition ", edition);
    return projects;
}

// A day at a desk: a drawing, a spreadsheet, mail and a browser, changing every few minutes.
std::vector<std::array<std::string, 3>> day_samples() {
    std::vector<std::array<std::string, 3>> day;
    for (int i = 0; i < DAY_SAMPLES; ++i) {
        const int job = (i / 40) * 37 % PROJECTS;
        const std::string number = numbered(numbered("", 20 + job / 1000) + "-", 1000 + job % 1000);
        switch ((i / 10) % 4) {
            case 0:
                day.push_back({"acad.exe",
                               number + " A-" + std::to_string(100 + i / 60) + ".dwg - AutoCAD",
                               "C:\\Jobs\\" + number + "\\Drawings\\A-" +
                                   std::to_string(100 + i / 60) + ".dwg"});
                break;
            case 1:
                day.push_back(
                    {"EXCEL.EXE", std::string(PLACES[job % 12]) + " budget.xlsx - Excel", ""});
                break;
            case 2:
                day.push_back({"OUTLOOK.EXE",
                               "RE: " + std::string(KINDS[(job / 12) % 10]) +
                                   " coordination - Message (HTML)",
                               ""});
                break;
            default:
                day.push_back({"chrome.exe", "Permit portal - Google Chrome",
                               "https://permits.example.gov/case/" + number});
        }
    }
    return day;
}

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        pd::get_learned_matches();  // the first use rebuilds the (empty) store once
        return true;
    }();
    (void)done;
}

// The results the memo holds.
std::size_t memo_size(const std::shared_ptr<pd::MatchMemo>& memo) {
    std::lock_guard lock(memo->mutex);
    return memo->results.size();
}

void BM_MemoMiss10000Projects(benchmark::State& state) {
    prepare();
    pd::ProjectMatcher matcher(firm(0));
    matcher.match("acad.exe", "warm up");  // keys, index and memo made
    // Counted across runs: the memo is process-wide, so a title of an earlier run would hit.
    static long n = 0;
    long hits = 0;
    for (auto _ : state) {
        ++n;
        // A miss is learned: the memo holds one result more after it (a look of well under a
        // microsecond beside the miss's hundreds).
        const std::shared_ptr<pd::MatchMemo> memo = pd::ProjectMatcher::Steps::_memo(matcher);
        const std::size_t held = memo_size(memo);
        auto result = matcher.match(
            "acad.exe", numbered("Riverside Library Phase 3 - Level ", n) + " plan.dwg - AutoCAD",
            numbered("C:\\Jobs\\21-1037\\Drawings\\L", n) + ".dwg");
        benchmark::DoNotOptimize(result);
        if (memo_size(memo) != held + 1) {
            ++hits;
        }
    }
    if (hits > 0) {
        state.SkipWithError("samples were found in the memo: the figure would not be of misses");
    }
}
BENCHMARK(BM_MemoMiss10000Projects)->Unit(benchmark::kMicrosecond);

void BM_MemoHit(benchmark::State& state) {
    prepare();
    pd::ProjectMatcher matcher(firm(0));
    const std::string title = "21-1037 Riverside Library - A-101.dwg - AutoCAD";
    matcher.match("acad.exe", title, "C:\\Jobs\\21-1037\\A-101.dwg");
    for (auto _ : state) {
        auto result = matcher.match("acad.exe", title, "C:\\Jobs\\21-1037\\A-101.dwg");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_MemoHit)->Unit(benchmark::kNanosecond);

// A window that names only a place: 834 of the 10,000 projects tie. The hit hands out the
// memo's result; beside it, what handing out a copy of the tied projects costs.
const char* const AMBIGUOUS = "Riverside budget.xlsx - Excel";

void BM_MemoHitAmbiguous834Ties(benchmark::State& state) {
    prepare();
    pd::ProjectMatcher matcher(firm(0));
    const pd::MatchResult first = matcher.match("EXCEL.EXE", AMBIGUOUS);
    for (auto _ : state) {
        auto result = matcher.match("EXCEL.EXE", AMBIGUOUS);
        benchmark::DoNotOptimize(result);
    }
    state.counters["ties"] = first.candidates ? static_cast<double>(first.candidates->size()) : 0;
}
BENCHMARK(BM_MemoHitAmbiguous834Ties)->Unit(benchmark::kMicrosecond);

void BM_CopyOf834TiedProjects(benchmark::State& state) {
    prepare();
    pd::ProjectMatcher matcher(firm(0));
    const pd::MatchResult first = matcher.match("EXCEL.EXE", AMBIGUOUS);
    const std::vector<pd::Project> tied(first.candidates->begin(), first.candidates->end());
    for (auto _ : state) {
        std::vector<pd::Project> copy = tied;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyOf834TiedProjects)->Unit(benchmark::kMicrosecond);

void BM_DayOf2880SamplesCold(benchmark::State& state) {
    prepare();
    const std::vector<std::array<std::string, 3>> day = day_samples();
    static int edition = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A list never indexed.
        const std::vector<pd::Project> projects = firm(++edition, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        pd::ProjectMatcher matcher(projects);
        for (const auto& [app, title, path] : day) {
            auto result = matcher.match(app, title, path);
            benchmark::DoNotOptimize(result);
        }
    }
}
BENCHMARK(BM_DayOf2880SamplesCold)->Arg(PROJECTS)->Arg(5 * PROJECTS)->Unit(benchmark::kMillisecond);

// Thread CPU seconds: what the matcher's own work took, whatever else the machine runs.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The cold day at 10,000 and at 50,000 projects one after the other in every round: the growth
// for five times the projects (x_growth, 5 when linear) holds however busy the machine is.
void BM_ColdDayGrowthFor5xProjects(benchmark::State& state) {
    prepare();
    const std::vector<std::array<std::string, 3>> day = day_samples();
    static int edition = 2000000;
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        for (const int count : {PROJECTS, 5 * PROJECTS}) {
            state.PauseTiming();
            const std::vector<pd::Project> projects = firm(++edition, count);
            state.ResumeTiming();
            const double start = thread_seconds();
            {
                pd::ProjectMatcher matcher(projects);
                for (const auto& [app, title, path] : day) {
                    auto result = matcher.match(app, title, path);
                    benchmark::DoNotOptimize(result);
                }
            }
            (count == PROJECTS ? small : large) += thread_seconds() - start;
        }
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["ms_10000"] = 1e3 * small / rounds;
    state.counters["ms_50000"] = 1e3 * large / rounds;
    state.counters["x_growth"] = large / small;
}
BENCHMARK(BM_ColdDayGrowthFor5xProjects)->Iterations(4)->Unit(benchmark::kMillisecond);

// What the cold day spends before its first sample: the set-up text, the keys and the index.
void BM_FirstMatchOfANewList(benchmark::State& state) {
    prepare();
    static int edition = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<pd::Project> projects = firm(++edition, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        pd::ProjectMatcher matcher(projects);
        auto result = matcher.match("acad.exe", "A-101.dwg - AutoCAD");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_FirstMatchOfANewList)->Arg(PROJECTS)->Arg(5 * PROJECTS)->Unit(benchmark::kMillisecond);

// The day's samples as the recorder logs them.
foundation::Json day_log() {
    foundation::Json raw = foundation::Json::array();
    const foundation::LocalDateTime first(2024, 3, 15, 0, 0, 0);
    int i = 0;
    for (const auto& [app, title, path] : day_samples()) {
        const foundation::LocalDateTime at = first + foundation::Duration::from_seconds(30 * i++);
        raw.push_back({{"timestamp", at.isoformat()},
                       {"type", "active"},
                       {"idle_seconds", 2},
                       {"app", app},
                       {"title", title},
                       {"file_path", path}});
    }
    return raw;
}

// The day aggregated into blocks with the memo warm: a quarter of the windows are ambiguous
// between a twelfth of the firm's projects.
void BM_AggregateDayOfTheFirm(benchmark::State& state) {
    prepare();
    const foundation::Json raw = day_log();
    pd::ProjectMatcher matcher(firm(0, static_cast<int>(state.range(0))));
    tb::aggregate_to_blocks(raw, matcher);  // the memo learns the day's windows
    for (auto _ : state) {
        auto blocks = tb::aggregate_to_blocks(raw, matcher);
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_AggregateDayOfTheFirm)
    ->Arg(PROJECTS)
    ->Arg(5 * PROJECTS)
    ->Unit(benchmark::kMillisecond);

// The same day served from its current block cache, the file's size beside it.
void BM_LoadDayOfTheFirmFromCache(benchmark::State& state) {
    prepare();
    const foundation::Date day(2024, 3, 15);
    foundation::files::ensure_dir(tb::LOG_DIR);
    foundation::files::replace_atomically(
        tb::LOG_DIR / "activity_2024-03-15.json",
        foundation::write_json(day_log(), foundation::WriteOptions::indented(false)));
    const std::vector<pd::Project> projects = firm(0, static_cast<int>(state.range(0)));
    std::filesystem::remove(tb::_blocks_cache_path(day));
    tb::load_blocks_for_date(day, projects);
    for (auto _ : state) {
        auto blocks = tb::load_blocks_for_date(day, projects);
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["cache_MB"] =
        static_cast<double>(std::filesystem::file_size(tb::_blocks_cache_path(day))) / 1e6;
}
BENCHMARK(BM_LoadDayOfTheFirmFromCache)
    ->Arg(PROJECTS)
    ->Arg(5 * PROJECTS)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
