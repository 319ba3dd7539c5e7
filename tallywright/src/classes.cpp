// The day's real blocks by coverage.
#include <algorithm>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"

namespace tallywright::detail {

// Stands in for the day status's own classification until it is built.
Classes classify(const Date& date, const std::vector<Project>& projects) {
    namespace tb = quillbrook_core::time_blocks;
    namespace ds = quillbrook_core::day_status;
    const std::vector<TimeEntry> entries = tb::load_entries_for_date(date, projects);
    const auto records = ds::settled_records(date);
    const std::vector<TimeEntry> removed = tb::load_removed_entries(date, projects);
    const std::optional<Date> fresh = quillbrook_core::screenshot_memory::get_fresh_start();
    const auto overlapped = [](const std::vector<TimeEntry>& list, const TimeBlock& block) {
        return std::any_of(list.begin(), list.end(), [&block](const TimeEntry& entry) {
            return entry.start < block.end && entry.end > block.start;
        });
    };
    Classes classes;
    for (const TimeBlock& block : tb::load_blocks_for_date(date, projects)) {
        if (block.is_gap || block.is_idle) {
            continue;
        }
        if (overlapped(entries, block)) {
            classes.covered.push_back(block);
        } else if ((fresh && date < *fresh) || foundation::text::lower(block.app) == "private" ||
                   ds::is_settled(records, block.start, block.end) || overlapped(removed, block)) {
            classes.settled.push_back(block);
        } else {
            classes.uncovered.push_back(block);
        }
    }
    return classes;
}

}  // namespace tallywright::detail
