#include <gtest/gtest.h>

#include <thread>

#include "foundation/clock.hpp"
#include "qb_test/support.hpp"

namespace clk = foundation::clock;

TEST(Clock, SystemClocksMoveForward) {
    const double wall = clk::time();
    const double mono = clk::monotonic();
    clk::sleep(0.01);
    EXPECT_GE(clk::time(), wall);
    EXPECT_GT(clk::monotonic(), mono);
    EXPECT_GT(wall, 1.6e9);  // after 2020
}

TEST(Clock, FakeClockAdvancesOnSleepAndRestoresAfter) {
    const double before = clk::time();
    {
        qb_test::FakeClockScope fake(1'000'000.0);
        const double mono = clk::monotonic();
        EXPECT_DOUBLE_EQ(clk::time(), 1'000'000.0);
        clk::sleep(30);
        EXPECT_DOUBLE_EQ(clk::time(), 1'000'030.0);
        EXPECT_DOUBLE_EQ(clk::monotonic(), mono + 30);
        fake.clock().set_time(5.0);  // the wall clock may jump; the monotonic one does not
        EXPECT_DOUBLE_EQ(clk::time(), 5.0);
        EXPECT_DOUBLE_EQ(clk::monotonic(), mono + 30);
    }
    EXPECT_GE(clk::time(), before);
}

TEST(Clock, FakeClockIsSafeAcrossThreads) {
    qb_test::FakeClockScope fake(0.0);
    std::thread a([] {
        for (int i = 0; i < 1000; ++i)
            clk::sleep(1);
    });
    std::thread b([] {
        for (int i = 0; i < 1000; ++i)
            clk::sleep(1);
    });
    a.join();
    b.join();
    EXPECT_DOUBLE_EQ(clk::time(), 2000.0);
}

TEST(TestSupport, DataFoldersPointIntoTheTemporaryRoot) {
    const std::string root = qb_test::temp_root().string();
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "HOME"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value).rfind(root, 0), 0u) << name;
    }
    EXPECT_STREQ(std::getenv("QUILLBROOK_APP_NAME"), "QuillbrookTest");
}
