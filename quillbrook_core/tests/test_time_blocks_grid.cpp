// The time grid: rounding date-times onto slots, and the slot length reused for two seconds.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "quillbrook_core/screenshot_memory.hpp"
#include "time_blocks/internal.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

LocalDateTime t(int hour, int minute, int second = 0, int microsecond = 0) {
    return LocalDateTime(2024, 3, 15, hour, minute, second, microsecond);
}

const LocalDateTime NEXT_MIDNIGHT(2024, 3, 16);

// Fixes the slot length for a test (and the clock, so the two-second reuse is under control).
class GridTest : public TimeBlocksTest {
  protected:
    void SetUp() override {
        TimeBlocksTest::SetUp();
        previous_ = tb::_set_slot_minutes_source([this] {
            ++asked_;
            if (slot_ == 0) {
                throw std::runtime_error("the settings cannot be read");
            }
            return slot_.load();
        });
        refresh();
    }
    void TearDown() override { tb::_set_slot_minutes_source(previous_); }
    // Lets the reuse time pass, so the next call asks again.
    void refresh() {
        clock_.advance(tb::GRID_CACHE_SECONDS + 1);
        tb::grid_minutes();
    }
    void use_slot(int minutes) {
        slot_ = minutes;
        refresh();
    }

    qb_test::FakeClockScope clock_;
    std::atomic<int> slot_ = 6;  // 0: asking fails
    std::atomic<int> asked_ = 0;
    tb::SlotMinutesSource previous_;
};

TEST_F(GridTest, FloorSnapAndCeilingOnBothGrids) {
    struct Case {
        int slot;
        LocalDateTime in;
        LocalDateTime floor;
        LocalDateTime snap;
        LocalDateTime ceil;
    };
    const std::vector<Case> cases = {
        {6, t(10, 5, 59, 900000), t(10, 0), t(10, 6), t(10, 6)},
        {6, t(10, 6), t(10, 6), t(10, 6), t(10, 6)},
        {6, t(10, 6, 0, 1), t(10, 6), t(10, 6), t(10, 12)},
        {6, t(10, 0, 30), t(10, 0), t(10, 0), t(10, 6)},
        {6, t(10, 2, 59), t(10, 0), t(10, 0), t(10, 6)},
        {6, t(10, 3), t(10, 0), t(10, 0), t(10, 6)},    // half a slot: to the even slot
        {6, t(10, 9), t(10, 6), t(10, 12), t(10, 12)},  // half a slot: to the even slot
        {6, t(10, 4), t(10, 0), t(10, 6), t(10, 6)},
        {6, t(10, 15), t(10, 12), t(10, 12), t(10, 18)},
        {6, t(10, 21), t(10, 18), t(10, 24), t(10, 24)},
        {6, t(0, 1), t(0, 0), t(0, 0), t(0, 6)},
        {6, t(23, 54), t(23, 54), t(23, 54), t(23, 54)},
        {6, t(23, 54, 1), t(23, 54), t(23, 54), NEXT_MIDNIGHT},
        {6, t(23, 58), t(23, 54), t(23, 54), NEXT_MIDNIGHT},  // never the next midnight
        {6, t(23, 59, 59), t(23, 54), t(23, 54), NEXT_MIDNIGHT},
        {5, t(10, 4), t(10, 0), t(10, 5), t(10, 5)},
        {5, t(10, 1), t(10, 0), t(10, 0), t(10, 5)},
        {5, t(10, 2, 30), t(10, 0), t(10, 0), t(10, 5)},
        {5, t(23, 58), t(23, 55), t(23, 55), NEXT_MIDNIGHT},
        {5, t(23, 57, 30), t(23, 55), t(23, 55), NEXT_MIDNIGHT},
    };
    for (const Case& c : cases) {
        use_slot(c.slot);
        const std::string label = std::to_string(c.slot) + " min, " + c.in.isoformat();
        EXPECT_EQ(tb::_floor_to_grid(c.in), c.floor) << label;
        EXPECT_EQ(tb::_snap_to_grid(c.in), c.snap) << label;
        EXPECT_EQ(tb::_ceil_to_grid(c.in), c.ceil) << label;
        EXPECT_EQ(tb::_ceil_to_grid_boundary(c.in), c.ceil) << label;
    }
}

TEST_F(GridTest, EntryTimesWidenOutwardsToAtLeastOneSlot) {
    using Pair = std::pair<LocalDateTime, LocalDateTime>;
    EXPECT_EQ(tb::snap_entry_times(t(10, 0), t(10, 0)), Pair(t(10, 0), t(10, 6)));
    EXPECT_EQ(tb::snap_entry_times(t(10, 3, 20), t(10, 7, 10)), Pair(t(10, 0), t(10, 12)));
    EXPECT_EQ(tb::snap_entry_times(t(23, 57), t(23, 59, 30)), Pair(t(23, 54), NEXT_MIDNIGHT));
    EXPECT_EQ(tb::snap_entry_times(t(10, 7), t(10, 1)), Pair(t(10, 6), t(10, 12)));
    use_slot(5);
    EXPECT_EQ(tb::snap_entry_times(t(10, 7), t(10, 1)), Pair(t(10, 5), t(10, 10)));
}

TEST_F(GridTest, TheSlotLengthIsReusedForTwoSecondsAfterEachRead) {
    EXPECT_EQ(tb::grid_minutes(), 6);
    const int asked = asked_;
    slot_ = 5;
    clock_.advance(tb::GRID_CACHE_SECONDS);  // exactly two seconds: still the old value
    EXPECT_EQ(tb::grid_minutes(), 6);
    EXPECT_EQ(asked_, asked);
    clock_.advance(0.001);
    EXPECT_EQ(tb::grid_minutes(), 5);
    EXPECT_EQ(asked_, asked + 1);
    EXPECT_EQ(tb::grid_minutes(), 5);
    EXPECT_EQ(asked_, asked + 1);
}

TEST_F(GridTest, AFailedReadGivesSixForTheNextTwoSeconds) {
    use_slot(5);
    EXPECT_EQ(tb::grid_minutes(), 5);
    slot_ = 0;
    clock_.advance(tb::GRID_CACHE_SECONDS + 0.5);
    EXPECT_EQ(tb::grid_minutes(), 6);
    slot_ = 5;
    clock_.advance(1.5);
    EXPECT_EQ(tb::grid_minutes(), 6);  // not asked again yet
    clock_.advance(1.0);
    EXPECT_EQ(tb::grid_minutes(), 5);
}

TEST_F(GridTest, ThreadsNeverSeeAnotherLengthThanTheSettingsGave) {
    std::atomic<bool> wrong = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 500; ++k) {
                if (i == 0) {
                    slot_ = k % 2 == 0 ? 5 : 6;
                    clock_.advance(tb::GRID_CACHE_SECONDS + 0.1);
                }
                const int minutes = tb::grid_minutes();
                if (minutes != 5 && minutes != 6) {
                    wrong = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong);
}

TEST_F(TimeBlocksTest, TheSlotLengthComesFromTheTeamSettings) {
    qb_test::FakeClockScope clock;
    tb::_set_slot_minutes_source({});
    quillbrook_core::screenshot_memory::save_prefs({{"time_grid_minutes", 5}});
    clock.advance(tb::GRID_CACHE_SECONDS + 1);
    EXPECT_EQ(tb::grid_minutes(), 5);
    quillbrook_core::screenshot_memory::save_prefs(Json::object());
    clock.advance(tb::GRID_CACHE_SECONDS + 1);
    EXPECT_EQ(tb::grid_minutes(), 6);
}

}  // namespace
}  // namespace time_blocks_test
