// The running tray program's cost on the desk: its resident memory once started, and its share
// of one processor while the user works and it only samples (a minute of wall time). Needs an X
// display with a notification area: run it on the desktop, or under
// tests/support/with-xvfb.sh with trayer started first. The figures are counters.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"

extern char** environ;

namespace {

// VmRSS of the process, in megabytes.
double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

// User and system time of the process so far, in seconds, from its CPU-time clock: counted in
// nanoseconds, where /proc/<pid>/stat counts clock ticks (10 ms, which over a minute cannot show
// less than 0.017 %). Threads that ended count too.
double cpu_seconds(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
        return -1;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void TrayAfterStartAndIdleMinute(benchmark::State& state) {
    bench::make_profile();
    for (auto _ : state) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(QB_PERCHBAR), nullptr};
        if (::posix_spawn(&pid, QB_PERCHBAR, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the tray program");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));  // started, first sample taken
        const double rss = resident_mb(pid);
        const double cpu_before = cpu_seconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu_after = cpu_seconds(pid);
        const double rss_after = resident_mb(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (cpu_before < 0 || cpu_after < 0) {
            state.SkipWithError("cannot read the tray program's processor time");
            return;
        }
        state.counters["rss_mb_after_start"] = rss;
        state.counters["rss_mb_after_minute"] = rss_after;
        state.counters["idle_cpu_ms"] = 1e3 * (cpu_after - cpu_before);
        state.counters["idle_cpu_percent"] = 100.0 * (cpu_after - cpu_before) / wall;
    }
}
BENCHMARK(TrayAfterStartAndIdleMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
