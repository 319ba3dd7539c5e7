// The time entry store's hot paths: saving one changed entry into a day of 60 (strict re-read,
// lock, merge, atomic write, unlock), and the evidence of an entry over a full day's log.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include "bench_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace {

using bench::numbered;
namespace fs = std::filesystem;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

constexpr int ENTRIES = 60;
constexpr int SAMPLES = 2880;  // one every 30 s for 24 hours
const Date DAY(2024, 3, 15);

// A fresh data folder, made once per process, with a day of 60 entries and a full day's log.
void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();

        std::vector<tb::TimeEntry> entries;
        const LocalDateTime first(2024, 3, 15, 7, 0, 0);
        for (int i = 0; i < ENTRIES; ++i) {
            const LocalDateTime start = first + Duration::from_minutes(12 * i);
            entries.push_back(tb::TimeEntry{
                .start = start,
                .end = start + Duration::from_minutes(12),
                .note = numbered("Coordination with the structural engineer, item ", i),
                .project = quillbrook_core::project_data::Project{.number = "2417",
                                                                  .name = "Riverside Library"},
                .phase = "Design Development",
                .entry_id = numbered("e", 1000000 + i),
                .extra = {{"activity", "Design"}}});
        }
        tb::save_entries_for_date(DAY, entries, {});

        static const char* const apps[] = {"EXCEL.EXE", "ACAD.EXE", "chrome.exe", "OUTLOOK.EXE",
                                           "WINWORD.EXE"};
        Json log = Json::array();
        const LocalDateTime midnight(2024, 3, 15, 0, 0, 0);
        for (int i = 0; i < SAMPLES; ++i) {
            const LocalDateTime t = midnight + Duration::from_seconds(30 * i);
            if (i % 97 < 7) {
                log.push_back({{"timestamp", t.isoformat()},
                               {"type", "idle"},
                               {"idle_seconds", 900},
                               {"app", nullptr},
                               {"title", nullptr}});
                continue;
            }
            const std::string app = apps[(i / 20) % 5];
            const std::string title = numbered("2417 Riverside Library - sheet ", i / 40);
            log.push_back({{"timestamp", t.isoformat()},
                           {"type", "active"},
                           {"idle_seconds", i % 30},
                           {"app", app},
                           {"title", title},
                           {"file_path", numbered("C:\\Jobs\\2417\\sheet ", i / 40) + ".dwg"}});
        }
        foundation::files::replace_atomically(
            tb::LOG_DIR / "activity_2024-03-15.json",
            foundation::write_json(log, foundation::WriteOptions::indented(false)));
        return true;
    }();
    (void)done;
}

void BM_SaveOneEntryIntoDayOf60(benchmark::State& state) {
    prepare();
    std::vector<tb::TimeEntry> entries = tb::load_entries_for_date(DAY);
    std::set<std::string> base;
    for (const tb::TimeEntry& e : entries) {
        base.insert(e.entry_id);
    }
    long n = 0;
    for (auto _ : state) {
        entries[30].note = numbered("Revised ", ++n);  // one row changes per save
        entries[30].extra["revision"] = n;             // the revision this loop wrote last
        tb::save_entries_for_date(DAY, entries, base);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveOneEntryIntoDayOf60)->Unit(benchmark::kMicrosecond);

void BM_LoadEntriesDayOf60(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        auto entries = tb::load_entries_for_date(DAY);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_LoadEntriesDayOf60)->Unit(benchmark::kMicrosecond);

// The samples given, as the review decisions pass a day's log they have read once.
void BM_EntryEvidenceFullDayGiven(benchmark::State& state) {
    prepare();
    const Json raw = tb::load_raw_log(DAY);
    const LocalDateTime start(2024, 3, 15, 8, 0, 0);
    const LocalDateTime end(2024, 3, 15, 17, 0, 0);
    for (auto _ : state) {
        auto evidence = tb::entry_evidence(start, end, raw);
        benchmark::DoNotOptimize(evidence);
    }
}
BENCHMARK(BM_EntryEvidenceFullDayGiven)->Unit(benchmark::kMicrosecond);

// Reading and parsing the day's log as well.
void BM_EntryEvidenceFullDayRead(benchmark::State& state) {
    prepare();
    const LocalDateTime start(2024, 3, 15, 8, 0, 0);
    const LocalDateTime end(2024, 3, 15, 17, 0, 0);
    for (auto _ : state) {
        auto evidence = tb::entry_evidence(start, end);
        benchmark::DoNotOptimize(evidence);
    }
}
BENCHMARK(BM_EntryEvidenceFullDayRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
