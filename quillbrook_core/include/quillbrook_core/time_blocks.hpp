// The time blocks unit: the per-day time entries with their lock, revisions and deletion
// markers, the evidence an entry's span leaves in the activity log, the time grid, the
// time blocks made from a day's samples and their per-day cache.
#pragma once

#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
