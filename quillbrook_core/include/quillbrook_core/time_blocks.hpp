// The time blocks unit: the per-day time entries with their lock, revisions and deletion
// markers, and the evidence an entry's span leaves in the activity log.
#pragma once

#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
