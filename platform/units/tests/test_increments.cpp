// The slot length other units see is the time grid's.
#include <gtest/gtest.h>

#include "foundation/json.hpp"
#include "platform/units/increments.hpp"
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
    EXPECT_EQ(platform::units::increments::slot(), 5);
    quillbrook_core::screenshot_memory::save_prefs(foundation::Json::object());
    clock.advance(tb::GRID_CACHE_SECONDS + 1);
    EXPECT_EQ(platform::units::increments::slot(), 6);
}

}  // namespace
