// The gap finder's hourly pass over eight full days: cold (no day planned yet, no usual-hours
// cache) and with every past day already planned, when only today is planned again.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "docketry/docketry.hpp"
#include "foundation/files.hpp"
#include "lapsefinder/lapsefinder.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace {

namespace fs = std::filesystem;
namespace lf = lapsefinder;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using foundation::Time;

const Date TODAY(2024, 3, 15);
const LocalDateTime NOW(2024, 3, 15, 18, 0);

LocalDateTime at(const Date& date, int hour, int minute = 0) {
    return LocalDateTime::combine(date, Time(hour, minute));
}

// A sample every 30 s from 08:00 to 17:00 with a lunch hour unrecorded, on every weekday of the
// five weeks before TODAY and on TODAY itself; a start and a shutdown each day.
struct Scene {
    std::vector<lf::Project> projects;
    std::string events;

    Scene() {
        bench::make_profile();
        quillbrook_core::init();
        for (int i = 0; i < 40; ++i) {
            projects.push_back({.number = bench::numbered("24", 10 + i),
                                .name = bench::numbered("Project ", i),
                                .status = "Active"});
        }
        quillbrook_core::project_data::get_project_store().save(projects);
        fs::create_directories(tb::LOG_DIR);
        for (Date d = TODAY - Duration(35); d <= TODAY; d += Duration(1)) {
            if (d.weekday() >= 5) {
                continue;
            }
            Json log = Json::array();
            for (LocalDateTime t = at(d, 8); t < at(d, 17); t += Duration::from_seconds(30)) {
                if (t >= at(d, 12) && t < at(d, 13)) {
                    continue;
                }
                log.push_back({{"timestamp", t.isoformat()},
                               {"type", t.minute() % 10 == 0 ? "idle" : "active"},
                               {"app", "Revit.exe"},
                               {"title", "Level 1 - 2417 Riverside"},
                               {"idle_seconds", 2.5}});
            }
            foundation::files::replace_atomically(
                tb::LOG_DIR / ("activity_" + d.isoformat() + ".json"),
                foundation::write_json(log, foundation::WriteOptions::indented()));
            for (const auto& [when, id] :
                 {std::pair{at(d, 7, 50), 6005}, std::pair{at(d, 18, 0), 6006}}) {
                events +=
                    "<Event><System><Provider Name='EventLog'/><EventID>" + std::to_string(id) +
                    "</EventID><TimeCreated SystemTime='" +
                    foundation::strftime(foundation::local_to_utc(when), "%Y-%m-%dT%H:%M:%S") +
                    ".1234567Z'/></System></Event>\n";
            }
        }
    }

    std::vector<Date> pass() const {
        return lf::run_recent(
            projects, NOW, {},
            [this](const LocalDateTime&, const LocalDateTime&) { return events; });
    }

    // No day planned, no cache.
    static void forget() {
        std::error_code ignored;
        fs::remove_all(docketry::REVIEW_DIR(), ignored);
        fs::remove(lf::CACHE_PATH(), ignored);
    }
};

const Scene& scene() {
    static const Scene made;
    return made;
}

void BM_PassOverEightDaysCold(benchmark::State& state) {
    const Scene& s = scene();
    std::size_t asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Scene::forget();
        state.ResumeTiming();
        asked = s.pass().size();
    }
    // The days that got a question: every weekday of the eight, for its lunch hour.
    state.counters["days_asked"] = static_cast<double>(asked);
}
BENCHMARK(BM_PassOverEightDaysCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassOverEightDaysPastDaysPlanned(benchmark::State& state) {
    const Scene& s = scene();
    Scene::forget();
    s.pass();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.pass());
    }
}
BENCHMARK(BM_PassOverEightDaysPastDaysPlanned)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
