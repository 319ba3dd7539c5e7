#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../src/files_internal.hpp"
#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

TEST(PathLock, AnotherThreadWaitsForTheSamePathOnly) {
    const fs::path dir = qb_test::make_temp_dir("path-lock");
    std::atomic<bool> trying{false};
    std::atomic<bool> entered{false};
    std::thread other;
    {
        files::PathLock held(dir / "doc.json");
        // The same path spelled another way is the same lock; another path is free.
        other = std::thread([&] {
            { files::PathLock free(dir / "other.json"); }
            trying = true;
            files::PathLock same(dir / "." / "doc.json");
            entered = true;
        });
        ASSERT_TRUE(qb_test::eventually([&] { return trying.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered) << "the second holder got in while the first held the path";
        EXPECT_EQ(files::internal::path_locks_in_table(), 1u);
    }
    other.join();
    EXPECT_TRUE(entered);
}

TEST(PathLock, TheSameThreadMayTakeItAgain) {
    const fs::path path = qb_test::make_temp_dir("path-lock") / "prefs.json";
    files::PathLock outer(path);
    files::PathLock inner(path);  // a save inside a read-modify-write
    EXPECT_EQ(files::internal::path_locks_in_table(), 1u);
}

TEST(PathLock, TheTableKeepsOnlyPathsInUse) {
    const fs::path dir = qb_test::make_temp_dir("path-lock");
    ASSERT_EQ(files::internal::path_locks_in_table(), 0u);
    {
        files::PathLock kept(dir / "kept");
        for (int day = 0; day < 1000; ++day) {
            files::PathLock one(dir / ("entries_" + std::to_string(day) + ".json"));
        }
        EXPECT_EQ(files::internal::path_locks_in_table(), 1u);
    }
    EXPECT_EQ(files::internal::path_locks_in_table(), 0u);
}

// Holders coming and going on a few paths: each path has one holder at a time, and a slot is
// never freed under a thread that still waits for it (the sanitizers see a use after free).
TEST(PathLock, ManyThreadsOnFewPathsAreExclusive) {
    const fs::path dir = qb_test::make_temp_dir("path-lock");
    constexpr int PATHS = 2;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 60;
    std::atomic<int> inside[PATHS] = {};
    std::atomic<int> overlaps{0};
    std::atomic<int> found_busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                const int p = (t + round) % PATHS;
                if (inside[p] > 0) {
                    ++found_busy;  // this thread is about to wait: the race is real
                }
                files::PathLock lock(dir / ("doc" + std::to_string(p)));
                if (++inside[p] != 1) {
                    ++overlaps;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                --inside[p];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(found_busy, 0);
    EXPECT_EQ(files::internal::path_locks_in_table(), 0u);
}

}  // namespace
