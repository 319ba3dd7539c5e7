// The slot length comes from the one source the time blocks use.
#include "platform/units/increments.hpp"

#include "quillbrook_core/time_blocks/grid.hpp"

namespace platform::units::increments {

int slot() {
    return quillbrook_core::time_blocks::grid_minutes();
}

}  // namespace platform::units::increments
