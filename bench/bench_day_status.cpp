// The send status's own work over a month of entries: reading and fingerprinting each day's
// counted rows against a target's sent file, and marking a day as sent; the whole send status
// and the backlog over days of recorded work, each day classified from its block cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace {

namespace ds = quillbrook_core::day_status;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;

constexpr int DAYS = 30;
constexpr int ROWS_PER_DAY = 40;
const Date FIRST_DAY(2025, 2, 1);

std::string numbered(std::string text, long n) {
    text += std::to_string(n);
    return text;
}

// A month of entries files as the store writes them, and a sent file holding every day.
void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        for (int d = 0; d < DAYS; ++d) {
            const Date day = FIRST_DAY + Duration::from_days(d);
            Json rows = Json::array();
            for (int i = 0; i < ROWS_PER_DAY; ++i) {
                const auto start =
                    foundation::LocalDateTime(day.year(), day.month(), day.day(), 7) +
                    Duration::from_minutes(12 * i);
                rows.push_back({{"activity", "Design"},
                                {"entry_id", numbered("e", 100000 * d + i)},
                                {"start", start.isoformat()},
                                {"end", (start + Duration::from_minutes(12)).isoformat()},
                                {"note", numbered("Coordination with the façade consultant, ", i)},
                                {"project_number", numbered("24-", i % 7)},
                                {"project_name", "Riverside Library"},
                                {"project_status", "Active"},
                                {"phase", "Design Development"},
                                {"overhead", nullptr},
                                {"is_manual", false},
                                {"created_at", "2025-02-01T18:00:00"},
                                {"updated_at", "2025-02-01T18:00:00"},
                                {"revision", 1}});
            }
            foundation::files::ensure_dir(tb::LOG_DIR);
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("entries_" + day.isoformat() + ".json"),
                foundation::write_json(rows, foundation::WriteOptions::indented(false)));
            ds::mark_sent(day, "harvest");
        }
        return true;
    }();
    (void)done;
}

// Five weeks of activity logs (07:00 to 15:00, three programs taking turns every 20 minutes)
// over the month of entries, with the block caches built once.
constexpr int LOG_DAYS = 35;
const Date AFTER_LOGS = FIRST_DAY + Duration::from_days(LOG_DAYS);

void prepare_logs() {
    static const bool done = [] {
        prepare();
        const char* apps[][2] = {{"acad.exe", "2301 Site Plan.dwg - AutoCAD"},
                                 {"excel.exe", "2417 Budget.xlsx - Excel"},
                                 {"outlook.exe", "Inbox - Outlook"}};
        for (int d = 0; d < LOG_DAYS; ++d) {
            const Date day = FIRST_DAY + Duration::from_days(d);
            Json samples = Json::array();
            const auto start = foundation::LocalDateTime(day.year(), day.month(), day.day(), 7);
            for (int i = 0; i < 960; ++i) {
                const auto* app = apps[(i / 40) % 3];
                samples.push_back(
                    {{"timestamp", (start + Duration::from_seconds(30 * i)).isoformat()},
                     {"type", "active"},
                     {"idle_seconds", 0},
                     {"app", app[0]},
                     {"title", app[1]},
                     {"file_path", ""}});
            }
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("activity_" + day.isoformat() + ".json"),
                foundation::write_json(samples, foundation::WriteOptions::indented(false)));
            (void)tb::load_blocks_for_date(day, {});
        }
        return true;
    }();
    (void)done;
}

// The backlog of five weeks: 30 days fully entered, 5 with nothing entered.
void BM_Backlog35Days(benchmark::State& state) {
    prepare_logs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ds::backlog(
            LOG_DAYS, std::vector<quillbrook_core::project_data::Project>{}, AFTER_LOGS));
    }
}
BENCHMARK(BM_Backlog35Days)->Unit(benchmark::kMillisecond);

// The send status of a month of sent days, each read, checked for readiness and fingerprinted.
void BM_SendStatusOverAMonth(benchmark::State& state) {
    prepare_logs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ds::send_status("harvest", DAYS, std::vector<quillbrook_core::project_data::Project>{},
                            FIRST_DAY + Duration::from_days(DAYS)));
    }
}
BENCHMARK(BM_SendStatusOverAMonth)->Unit(benchmark::kMillisecond);

// Every day of the month: its counted rows, and whether they changed since the day was sent.
void BM_ChangedSinceSentOverAMonth(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        int changed = 0;
        for (int d = 0; d < DAYS; ++d) {
            const Date day = FIRST_DAY + Duration::from_days(d);
            const std::vector<Json> rows = ds::day_rows(day);
            changed += ds::changed_since_sent(day, "harvest", rows) ? 1 : 0;
        }
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_ChangedSinceSentOverAMonth)->Unit(benchmark::kMillisecond);

void BM_DayFingerprint(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ds::day_fingerprint(FIRST_DAY));
    }
}
BENCHMARK(BM_DayFingerprint)->Unit(benchmark::kMicrosecond);

// One mark into a sent file of a month of days: lock, read, change, atomic write.
void BM_MarkSent(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ds::mark_sent(FIRST_DAY, "harvest"));
    }
}
BENCHMARK(BM_MarkSent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
