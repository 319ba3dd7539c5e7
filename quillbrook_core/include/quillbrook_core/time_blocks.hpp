// The time blocks unit: the per-day time entries with their lock, revisions and deletion
// markers, the evidence an entry's span leaves in the activity log, and the time grid.
#pragma once

#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
