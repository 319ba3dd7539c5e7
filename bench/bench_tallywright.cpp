// The planner's pass over a week of full working days: cold (nothing planned, every day's blocks
// built from its activity log), cold with the blocks already cached, and with every day already
// planned (per day one existence test, one read of the review document and two stats).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_day_log.hpp"
#include "bench_support.hpp"
#include "docketry/store.hpp"
#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "tallywright/run.hpp"
#include "time_blocks/internal.hpp"

namespace {

using bench::numbered;
namespace fs = std::filesystem;
namespace tb = quillbrook_core::time_blocks;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::calendar_integration::CalendarEvent;
using quillbrook_core::project_data::Project;

constexpr int PROJECTS = 300;
const Date TODAY(2024, 3, 18);

const std::vector<Project>& projects() {
    static const std::vector<Project> list = bench::numbered_projects(PROJECTS);
    return list;
}

// A working day from 08:00 to 18:00: a few projects' drawings and spreadsheets, a browser, mail
// glanced at, idle spells and a lunch at noon; seed makes the days differ.
Json day_log(const Date& date, int seed) {
    return bench::working_day_log({.first = LocalDateTime::combine(date, foundation::Time(8, 0)),
                                   .samples = 1200,
                                   .lunch_from = 240,
                                   .lunch_to = 285,
                                   .task_minutes = 25,
                                   .task_offset = seed,
                                   .projects = 12,
                                   .browser_pages = true});
}

std::optional<std::vector<CalendarEvent>> calendar(const Date& date) {
    const auto at = [&date](int hour, int minute) {
        return LocalDateTime::combine(date, foundation::Time(hour, minute));
    };
    return std::vector<CalendarEvent>{
        {"Weekly coordination", at(9, 30), at(10, 0), "", "", true},
        {"24105 design review", at(15, 0), at(16, 0), "", "", true},
    };
}

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        foundation::files::ensure_dir(tb::LOG_DIR);
        if (!quillbrook_core::project_data::get_project_store().save(projects()).saved) {
            std::abort();
        }
        for (int back = 1; back <= 7; ++back) {
            const Date date = TODAY - Duration(back);
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("activity_" + date.isoformat() + ".json"),
                foundation::write_json(day_log(date, back),
                                       foundation::WriteOptions::indented(false)));
        }
        return true;
    }();
    (void)done;
}

// Forgets every plan of the week: the review documents and the block states; with blocks false
// also the block caches.
void forget_plans(bool blocks) {
    std::error_code ignored;
    fs::remove_all(docketry::REVIEW_DIR(), ignored);
    for (int back = 1; back <= 7; ++back) {
        const Date date = TODAY - Duration(back);
        fs::remove_all(sm::STATE_ROOT / date.isoformat(), ignored);
        if (!blocks) {
            fs::remove(tb::_blocks_cache_path(date), ignored);
        }
    }
}

void run_cold(benchmark::State& state, bool blocks_cached) {
    prepare();
    tallywright::run_recent(projects(), TODAY, calendar);  // the learned meetings settle
    std::size_t planned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forget_plans(blocks_cached);
        state.ResumeTiming();
        planned = tallywright::run_recent(projects(), TODAY, calendar).size();
    }
    state.counters["days"] = static_cast<double>(planned);
}

void BM_RunRecentCold(benchmark::State& state) {
    run_cold(state, false);
}
BENCHMARK(BM_RunRecentCold)->Unit(benchmark::kMillisecond);

void BM_RunRecentColdBlocksCached(benchmark::State& state) {
    run_cold(state, true);
}
BENCHMARK(BM_RunRecentColdBlocksCached)->Unit(benchmark::kMillisecond);

void BM_RunRecentEveryDayPlanned(benchmark::State& state) {
    prepare();
    forget_plans(true);
    tallywright::run_recent(projects(), TODAY, calendar);
    std::size_t planned = 0;
    for (auto _ : state) {
        planned = tallywright::run_recent(projects(), TODAY, calendar).size();
    }
    state.counters["days"] = static_cast<double>(planned);
}
BENCHMARK(BM_RunRecentEveryDayPlanned)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
