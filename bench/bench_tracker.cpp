// The recorder's hot paths: one sample end to end on the scripted desktop (read the day's log,
// append, rewrite it synced), with and without a screenshot; the recording step and a whole
// rewrite of a full day of 2,880 samples, which is what a sample costs at the end of a day;
// and the sampling thread's CPU share over one real minute.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include "bench_support.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "platform/desktop.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/tracker.hpp"
#include "tracker/internal.hpp"

namespace {

namespace fs = std::filesystem;
namespace pd = platform::desktop;
namespace sm = quillbrook_core::screenshot_memory;
namespace tr = quillbrook_core::tracker;
using foundation::Date;
using foundation::Json;

constexpr int FULL_DAY = 24 * 60 * 60 / tr::POLL_INTERVAL_SECONDS;  // 2,880 samples
constexpr int WORKING_MORNING = 960;                                // 8 hours
// 2024-03-15 08:00:00 in Berlin.
constexpr double MORNING = 1'710'486'000.0;

// A fresh data folder, made once per process.
void prepare() {
    static const bool done = [] {
        bench::make_profile();
        ::setenv("TZ", "Europe/Berlin", 1);
        quillbrook_core::init();
        return true;
    }();
    (void)done;
}

// A sample as the recorder writes it, with titles of realistic length, some not ASCII.
Json sample(int i) {
    const std::string time =
        foundation::from_timestamp(MORNING + i * tr::POLL_INTERVAL_SECONDS).isoformat();
    return Json{{"timestamp", time},
                {"type", "active"},
                {"idle_seconds", i % 40},
                {"app", i % 3 == 0 ? "EXCEL.EXE" : "WINWORD.EXE"},
                {"title", "2417 Riverside Library \u2013 Fa\u00e7ade study rev " +
                              std::to_string(i % 17) + ".docx - Word"},
                {"file_path", "C:\\Jobs\\2417 Riverside Library\\Design\\Fa\u00e7ade study rev " +
                                  std::to_string(i % 17) + ".docx"}};
}

Json day_of(int samples) {
    Json entries = Json::array();
    for (int i = 0; i < samples; ++i) {
        entries.push_back(sample(i));
    }
    return entries;
}

// A Word window with its document on the command line, on a 1920 by 1080 screen.
pd::FakeState word_window(const std::string& title) {
    pd::FakeState state;
    state.foreground = 0x101;
    pd::FakeWindow& window = state.windows[0x101];
    window.title = title;
    window.window_class = "OpusApp";
    window.rect = pd::Rect{0, 0, 1920, 1080};
    window.pid = 42;
    pd::FakeProcess& process = state.processes[42];
    process.image_path = "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE";
    process.command_line = {{"WINWORD.EXE", "/n", "C:\\Jobs\\2417\\Facade study.docx"}};
    state.existing_paths = {"C:\\Jobs\\2417\\Facade study.docx"};
    state.tick = 50'000'000;
    state.idle_millis = 2'500;
    return state;
}

void BM_OneSample(benchmark::State& state) {
    prepare();
    const bool screenshots = state.range(0) != 0;
    sm::set_screenshots_enabled(screenshots);
    auto clock = std::make_shared<foundation::clock::FakeClock>(MORNING);
    foundation::clock::set_source(clock);
    auto desktop = std::make_shared<pd::FakeBackend>(word_window("Facade study - Word"));
    pd::ScopedBackend scoped(desktop);
    tr::save_log(day_of(WORKING_MORNING), Date(2024, 3, 15));
    clock->advance(WORKING_MORNING * tr::POLL_INTERVAL_SECONDS);
    tr::ActivityTracker tracker;
    int n = 0;
    for (auto _ : state) {
        // With screenshots, every sample names a new title 30 s on: one picture each.
        desktop->update([&](pd::FakeState& s) {
            s.windows[0x101].title = "Facade study " + std::to_string(++n) + " - Word";
        });
        tr::_sample(tracker);
        clock->advance(tr::POLL_INTERVAL_SECONDS);
    }
    foundation::clock::set_source(nullptr);
    state.counters["log_samples"] = WORKING_MORNING + n;
}
BENCHMARK(BM_OneSample)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("screenshot")
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

void BM_SaveFullDay(benchmark::State& state) {
    prepare();
    const Json entries = day_of(FULL_DAY);
    for (auto _ : state) {
        tr::save_log(entries, Date(2024, 3, 16));
    }
    state.counters["bytes"] =
        static_cast<double>(fs::file_size(tr::log_path_for_date(Date(2024, 3, 16))));
}
BENCHMARK(BM_SaveFullDay)->Unit(benchmark::kMillisecond);

// What the recording step costs a sample at the end of a full day: the tracker's copy of the
// day is current, one sample is appended and the log rewritten (synced).
void BM_RecordAtEndOfDay(benchmark::State& state) {
    prepare();
    const Date day(2024, 3, 18);
    tr::save_log(day_of(FULL_DAY - 1), day);
    tr::ActivityTracker tracker;
    int n = FULL_DAY - 1;
    tr::_record(tracker, sample(n++), day);  // the copy is read once
    for (auto _ : state) {
        tr::_record(tracker, sample(n++), day);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(tr::log_path_for_date(day)));
}
BENCHMARK(BM_RecordAtEndOfDay)->Iterations(200)->Unit(benchmark::kMillisecond);

// The rewrite without its synced replace: what the writer itself costs, the general writer
// (writer:0) and the log's own (writer:1), which save_log uses, in the same run.
void BM_SerialiseFullDay(benchmark::State& state) {
    prepare();
    const Json entries = day_of(FULL_DAY);
    const bool own = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            own ? tr::detail::log_text(entries)
                : foundation::write_json(entries, foundation::WriteOptions::indented(false)));
    }
}
BENCHMARK(BM_SerialiseFullDay)->Arg(0)->Arg(1)->ArgName("own")->Unit(benchmark::kMillisecond);

// The replace of the written text alone, flushed only or synced as save_log has it.
void BM_ReplaceFullDay(benchmark::State& state) {
    prepare();
    tr::ensure_log_dir();
    const std::string text =
        foundation::write_json(day_of(FULL_DAY), foundation::WriteOptions::indented(false));
    foundation::files::ReplacePolicy policy;
    policy.sync = state.range(0) != 0;
    for (auto _ : state) {
        foundation::files::replace_atomically(tr::LOG_DIR / "replace_bench.json", text, policy);
    }
}
BENCHMARK(BM_ReplaceFullDay)->Arg(0)->Arg(1)->ArgName("synced")->Unit(benchmark::kMillisecond);

void BM_ReadFullDay(benchmark::State& state) {
    prepare();
    tr::save_log(day_of(FULL_DAY), Date(2024, 3, 17));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tr::read_log(Date(2024, 3, 17)));
    }
}
BENCHMARK(BM_ReadFullDay)->Unit(benchmark::kMillisecond);

// The sampling thread over one real minute (samples at 0, 30 and 60 s) at the end of a day,
// without pictures, or with a new title and so a picture at every sample: the CPU time the
// thread itself used, from getrusage of that thread taken at the start of each sample, against
// the wall time between them.
void BM_SamplingThreadMinute(benchmark::State& state) {
    prepare();
    sm::set_screenshots_enabled(state.range(0) != 0);
    auto desktop = std::make_shared<pd::FakeBackend>(word_window("Facade study - Word"));
    pd::ScopedBackend scoped(desktop);
    tr::save_log(day_of(FULL_DAY - 3), foundation::clock::today());

    struct Mark {
        double cpu = 0;
        std::chrono::steady_clock::time_point wall;
    };
    std::mutex mutex;
    std::vector<Mark> marks;
    int titles = 0;
    desktop->set_hook([&](const pd::FakeCall& call) {
        if (call.probe != "last_input_tick") {
            if (call.probe == "window_title") {
                desktop->update([&](pd::FakeState& s) {
                    s.windows[0x101].title = "Facade study " + std::to_string(++titles) + " - Word";
                });
            }
            return;
        }
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        const double cpu =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::lock_guard lock(mutex);
        marks.push_back({cpu, std::chrono::steady_clock::now()});
    });
    for (auto _ : state) {
        tr::ActivityTracker tracker;
        tracker.start();
        std::this_thread::sleep_for(std::chrono::seconds(61));
        tracker.stop();
    }
    desktop->set_hook({});
    std::lock_guard lock(mutex);
    if (marks.size() < 3) {
        state.SkipWithError("fewer than three samples in the minute");
        return;
    }
    const double cpu = marks[2].cpu - marks[0].cpu;
    const double wall = std::chrono::duration<double>(marks[2].wall - marks[0].wall).count();
    state.counters["thread_cpu_ms"] = cpu * 1000;
    state.counters["wall_s"] = wall;
    state.counters["cpu_share_percent"] = 100 * cpu / wall;
}
BENCHMARK(BM_SamplingThreadMinute)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("screenshot")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
