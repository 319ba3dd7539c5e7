// Power events read through sd-journal from a real journal file, which systemd-journal-remote
// makes from an export-format fixture.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/power.hpp"
#include "qb_test/support.hpp"

namespace {

namespace fs = std::filesystem;
namespace power = platform::power;
using foundation::LocalDateTime;

constexpr const char* JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote";
const std::string RUNNING_BOOT = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// A folder holding one journal file with the fixture's entries.
fs::path journal_folder() {
    static const fs::path folder = [] {
        const fs::path dir = qb_test::make_temp_dir("journal");
        const pid_t pid =
            qb_test::spawn({JOURNAL_REMOTE, "--output=" + (dir / "fixture.journal").string(),
                            std::string(QB_PLATFORM_DATA_DIR) + "/power.export"});
        EXPECT_EQ(qb_test::wait_child(pid), 0);
        return dir;
    }();
    return folder;
}

power::PowerEvent up(int day, int h, int m, int s = 0) {
    return {LocalDateTime(2024, 3, day, h, m, s), "up"};
}
power::PowerEvent down(int day, int h, int m, int s = 0) {
    return {LocalDateTime(2024, 3, day, h, m, s), "down"};
}

TEST(PowerJournal, BootsSleepShutdownAndTheUsersSessionsInTimeOrder) {
    // Berlin is an hour ahead of the fixture's UTC times in March.
    const auto events = power::journal_events(
        LocalDateTime(2024, 3, 4), LocalDateTime(2024, 3, 5, 23, 59, 59),
        {.folder = journal_folder(), .current_boot = RUNNING_BOOT, .user = 1000});
    ASSERT_TRUE(events.has_value());
    const std::vector<power::PowerEvent> expected = {
        up(3, 21, 0),        // a boot that began the evening before
        down(4, 0, 30),      // its last entry, in the window
        up(4, 8, 0),         // a boot's first entry, its fraction dropped
        up(4, 8, 1),         // the user's session begins; another user's does not count
        down(4, 12, 0),      // sleep
        up(4, 13, 0),        // back from sleep at 13:00:00.999999
        down(4, 17, 0),      // the user's session ends
        down(4, 17, 5),      // shutdown
        down(4, 17, 5, 30),  // the boot's last entry
        up(5, 8, 30),        // the running boot: no end of its own
        down(5, 13, 0),
    };
    EXPECT_EQ(*events, expected);
}

TEST(PowerJournal, ABootThatIsNoLongerRunningEndsAtItsLastEntry) {
    const auto events = power::journal_events(
        LocalDateTime(2024, 3, 5, 12), LocalDateTime(2024, 3, 5, 23),
        {.folder = journal_folder(), .current_boot = "cccccccccccccccccccccccccccccccc"});
    ASSERT_TRUE(events.has_value());
    // Another running boot: the fixture's last boot now ends at its last entry.
    EXPECT_EQ(*events,
              (std::vector<power::PowerEvent>{up(5, 8, 30), down(5, 13, 0), down(5, 13, 30)}));
}

TEST(PowerJournal, NoJournalAtAllIsNoneNotAFailure) {
    EXPECT_EQ(power::journal_events(LocalDateTime(2024, 3, 4), LocalDateTime(2024, 3, 5),
                                    {.folder = qb_test::make_temp_dir("empty")}),
              std::nullopt);
    EXPECT_EQ(power::journal_events(LocalDateTime(2024, 3, 4), LocalDateTime(2024, 3, 5),
                                    {.folder = qb_test::temp_root() / "no such folder"}),
              std::nullopt);
}

}  // namespace
