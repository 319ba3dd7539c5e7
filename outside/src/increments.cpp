// The slot length comes from the one source the time blocks use.
#include "outside/increments.hpp"

#include <algorithm>

#include "foundation/numbers.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"

namespace outside::increments {

namespace {

foundation::LocalDateTime nearest(const foundation::LocalDateTime& at, int slot_minutes) {
    const foundation::LocalDateTime midnight = foundation::LocalDateTime::combine(at.date(), {});
    const double slots = (at - midnight).total_seconds() / (slot_minutes * 60.0);
    const auto whole = static_cast<long long>(foundation::round_half_even(slots));
    return midnight + foundation::Duration::from_minutes(whole * slot_minutes);
}

}  // namespace

int slot() {
    return quillbrook_core::time_blocks::grid_minutes();
}

std::pair<foundation::LocalDateTime, foundation::LocalDateTime> snap_times(
    const foundation::LocalDateTime& start, const foundation::LocalDateTime& end,
    int slot_minutes) {
    const int slot = std::max(slot_minutes, 1);
    return {nearest(start, slot), nearest(end, slot)};
}

}  // namespace outside::increments
