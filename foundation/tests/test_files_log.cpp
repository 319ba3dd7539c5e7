#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;
namespace files = foundation::files;

// The test main runs in Europe/Berlin, so these cover both offsets and the spring change.
TEST(LogLine, LocalTimeTwoBlanksAndTheText) {
    struct Case {
        double wall;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {1'710'500'000.0, "started", "2024-03-15 11:53:20  started"},
        {1'710'500'000.999, "fraction dropped", "2024-03-15 11:53:20  fraction dropped"},
        {1'720'000'000.0, "summer", "2024-07-03 11:46:40  summer"},
        {1'711'846'799.0, "before the change", "2024-03-31 01:59:59  before the change"},
        {1'711'846'800.0, "after the change", "2024-03-31 03:00:00  after the change"},
        {951'782'400.0, "", "2000-02-29 01:00:00  "},
        {1'710'500'000.0, "caf\xc3\xa9 \"quoted\"", "2024-03-15 11:53:20  caf\xc3\xa9 \"quoted\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        qb_test::FakeClockScope fake(c.wall);
        EXPECT_EQ(files::log_line(c.text), c.expected);
    }
}

TEST(WriteLogLine, AppendsLinesAndCreatesTheFolder) {
    qb_test::FakeClockScope fake(1'710'500'000.0);
    const auto log = qb_test::make_temp_dir("log") / "data" / "tracker.log";
    files::write_log_line(log, "first");
    fake.advance(61);
    files::write_log_line(log, "second");
    EXPECT_EQ(qb_test::read_file(log), "2024-03-15 11:53:20  first\n2024-03-15 11:54:21  second\n");
}

TEST(WriteLogLine, AnUnwritableLogIsDroppedQuietly) {
    qb_test::FakeClockScope fake;
    const auto dir = qb_test::make_temp_dir("log");
    qb_test::write_file(dir / "blocker", "x");
    EXPECT_NO_THROW(files::write_log_line(dir / "blocker" / "tracker.log", "lost"));
    EXPECT_NO_THROW(files::write_log_line(dir, "a folder is no log"));
    EXPECT_EQ(qb_test::read_file(dir / "blocker"), "x");
}
