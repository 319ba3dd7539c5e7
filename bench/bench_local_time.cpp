// Placing local wall times in Berlin: the time that passed from each of a day's 2,880 samples to
// a moment after it, on an ordinary day (the zone's offset known steady all day) and on the
// night of the change to summer time (where the C library is asked).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "foundation/time.hpp"

namespace {

using foundation::Duration;
using foundation::LocalDateTime;

constexpr int SAMPLES = 2880;  // one every 30 s for 24 hours

void in_berlin() {
    static const bool done = [] {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        return true;
    }();
    (void)done;
}

void elapsed_over_day(benchmark::State& state, const LocalDateTime& first) {
    in_berlin();
    const LocalDateTime end = first + Duration::from_days(1);
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < SAMPLES; ++i) {
            total += foundation::elapsed(first + Duration(0, 30 * i), end).total_seconds();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}

void BM_ElapsedOrdinaryDay(benchmark::State& state) {
    elapsed_over_day(state, LocalDateTime(2024, 3, 15));
}
BENCHMARK(BM_ElapsedOrdinaryDay)->Unit(benchmark::kMicrosecond);

void BM_ElapsedSpringChangeDay(benchmark::State& state) {
    elapsed_over_day(state, LocalDateTime(2024, 3, 31));
}
BENCHMARK(BM_ElapsedSpringChangeDay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
