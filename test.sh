#!/usr/bin/env bash
# Checks that every C++ file follows .clang-format, then builds and runs every test twice: the
# Debug build under clang 14 with AddressSanitizer and UndefinedBehaviorSanitizer, each test
# case on its own and in a random order; then the Debug build under clang 14 with
# ThreadSanitizer, each test program whole with its cases shuffled.
# Both carry line tables only (-g1): enough for the sanitizers' reports, a fraction of the
# disk. Warnings in our code are errors in these builds (QB_WERROR), which a plain cmake build
# leaves as warnings. Arguments go to both ctest runs. QB_JOBS limits the parallel jobs.
# The first build also carries libFuzzer's coverage and builds the fuzzers of everything read
# from outside (tests/fuzz), so the libraries are compiled for them only once: last, each fuzz
# program replays its committed corpus and fuzzes for a few seconds (QB_FUZZ_SECONDS,
# default 5).
# From the end of the first build on, beside the tests, GCC 12 (Debian's compiler) builds every
# target of the Release build, tests and benchmarks included, with warnings as errors, so that
# a warning GCC raises only when it optimises stops the run here and not first on a
# developer's or a packager's machine. It costs about a third of the run's processor time, so
# with fewer than 12 jobs it runs only when QB_GCC_CHECK=1 (CI sets it); QB_GCC_CHECK=0 leaves
# it out anywhere.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/install-test-tools
# First, as it takes seconds: a C++ file that does not follow .clang-format stops the run.
scripts/check-format
jobs=${QB_JOBS:-$(nproc 2>/dev/null || echo 4)}

build=${QB_TEST_BUILD_DIR:-build/asan}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQB_FUZZ=ON -DQB_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Configured again, as every ./run.sh does, a build has nothing to do.
cmake -S . -B "$build" >/dev/null
if ! cmake --build "$build" -j "$jobs" | grep -q "no work to do"; then
    echo "test.sh: configuring again left work for the next build" >&2
    exit 1
fi

# At the lowest priority, from here on, it fills what the tests and the ThreadSanitizer build
# leave idle; ninja prints only what failed.
gcc_check=
gcc_wanted=${QB_GCC_CHECK:-$([[ $jobs -ge 12 ]] && echo 1 || echo 0)}
if [[ $gcc_wanted == 1 ]]; then
    gcc_build=${QB_GCC_BUILD_DIR:-build/gcc-release}
    CC=gcc-12 CXX=g++-12 cmake -S . -B "$gcc_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQB_WERROR=ON >/dev/null
    nice -n 19 cmake --build "$gcc_build" -j "$jobs" -- --quiet &
    gcc_check=$!
else
    echo "gcc-check: left out with $jobs jobs, where it would add half again to the run;" \
        "QB_GCC_CHECK=1 runs it" >&2
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs" --schedule-random "$@" || {
    [[ -n $gcc_check ]] && kill "$gcc_check" 2>/dev/null
    exit 1
}

tsan_build=${QB_TSAN_BUILD_DIR:-build/tsan}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQB_SANITIZE_THREAD=ON \
    -DQB_TEST_WHOLE_PROGRAMS=ON -DQB_BUILD_BENCH=OFF -DQB_WERROR=ON >/dev/null
cmake --build "$tsan_build" -j "$jobs"

tsan_status=0
ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" "$@" || tsan_status=$?
gcc_status=0
if [[ -n $gcc_check ]]; then
    wait "$gcc_check" || gcc_status=$?
fi
[[ $tsan_status -eq 0 && $gcc_status -eq 0 ]] || exit 1

QB_JOBS=$jobs tests/fuzz/run.sh "$build"
