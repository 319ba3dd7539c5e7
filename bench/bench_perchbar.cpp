// The running tray program's cost on the desk: its resident memory once started, and its share
// of one processor while the user works and it only samples (a minute of wall time). Needs an X
// display with a notification area: run it on the desktop, or under
// tests/support/with-xvfb.sh with trayer started first. The figures are counters.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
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

// User and system time of the process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) {
        fields >> skip;
    }
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds(pid) - cpu_before;
        const double rss_after = resident_mb(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        state.counters["rss_mb_after_start"] = rss;
        state.counters["rss_mb_after_minute"] = rss_after;
        state.counters["idle_cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(TrayAfterStartAndIdleMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
