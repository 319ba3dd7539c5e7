// The slot length other units see is the time grid's.
#include <gtest/gtest.h>

#include "foundation/json.hpp"
#include "outside/increments.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"

namespace {

namespace tb = quillbrook_core::time_blocks;

TEST(Increments, TheSlotIsTheTimeGridsSlotLength) {
    quillbrook_core::init();
    qb_test::FakeClockScope clock;
    tb::_set_slot_minutes_source({});
    quillbrook_core::screenshot_memory::save_prefs({{"time_grid_minutes", 5}});
    EXPECT_EQ(outside::increments::slot(), 5);
    quillbrook_core::screenshot_memory::save_prefs(foundation::Json::object());
    clock.advance(tb::GRID_CACHE_SECONDS + 1);
    EXPECT_EQ(outside::increments::slot(), 6);
}

}  // namespace

namespace {

using foundation::LocalDateTime;

LocalDateTime t(int day, int hour, int minute, int second = 0) {
    return LocalDateTime(2024, 3, day, hour, minute, second);
}

TEST(Increments, TimesSnapToTheNearestBoundaryOfTheGivenSlot) {
    namespace inc = outside::increments;
    const struct {
        LocalDateTime start, end;
        int slot;
        LocalDateTime snapped_start, snapped_end;
    } cases[] = {
        {t(15, 9, 2, 59), t(15, 9, 56), 6, t(15, 9, 0), t(15, 9, 54)},
        {t(15, 9, 3), t(15, 9, 9), 6, t(15, 9, 0), t(15, 9, 12)},  // halves to the even slot
        {t(15, 9, 2), t(15, 9, 4), 5, t(15, 9, 0), t(15, 9, 5)},
        {t(15, 9, 1), t(15, 9, 2), 6, t(15, 9, 0), t(15, 9, 0)},  // a span that snaps to nothing
        {t(15, 23, 40), t(15, 23, 58), 6, t(15, 23, 42), t(16, 0, 0)},
        {t(15, 9, 7), t(15, 9, 8), 0, t(15, 9, 7), t(15, 9, 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inc::snap_times(c.start, c.end, c.slot),
                  std::pair(c.snapped_start, c.snapped_end))
            << c.start.isoformat() << " " << c.end.isoformat() << " " << c.slot;
    }
}

}  // namespace
