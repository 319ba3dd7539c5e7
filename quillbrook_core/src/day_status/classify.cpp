// Which of a day's recorded blocks still need an entry, whether a day is ready, and the backlog
// of recent days.
#include <algorithm>

#include "foundation/numbers.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace quillbrook_core::day_status {

namespace tb = time_blocks;

namespace {

// Strict overlap: an entry that only touches the block does not overlap it.
bool overlaps_any(const std::vector<tb::TimeEntry>& entries, const TimeBlock& block) {
    return std::any_of(entries.begin(), entries.end(), [&](const tb::TimeEntry& entry) {
        return entry.start < block.end && entry.end > block.start;
    });
}

TimeBlock piece_of(const TimeBlock& block, const LocalDateTime& start, const LocalDateTime& end) {
    TimeBlock piece = block;
    piece.start = start;
    piece.end = end;
    return piece;
}

// A block that live entries overlap: the block itself when no stretch of it free of them is
// long enough to be drafted; otherwise those stretches (open) and the pieces between (covered).
struct Split {
    std::vector<TimeBlock> covered;
    std::vector<TimeBlock> open;
};

Split split_covered(const TimeBlock& block, const std::vector<tb::TimeEntry>& live) {
    const foundation::Duration shortest = foundation::Duration::from_minutes(REMAINDER_MINUTES);
    Split split;
    LocalDateTime mark = block.start;
    for (const auto& [start, end] : free_parts(block.start, block.end, live)) {
        if (end - start < shortest) {
            continue;
        }
        if (mark < start) {
            split.covered.push_back(piece_of(block, mark, start));
        }
        split.open.push_back(piece_of(block, start, end));
        mark = end;
    }
    if (split.open.empty()) {
        split.covered.push_back(block);
    } else if (mark < block.end) {
        split.covered.push_back(piece_of(block, mark, block.end));
    }
    return split;
}

double hours_of(const std::vector<TimeBlock>& blocks) {
    return foundation::round_half_even(static_cast<double>(block_minutes(blocks)) / 60.0, 2);
}

const char* status_of(const BlockClasses& classes) {
    if (!classes.uncovered.empty()) {
        return "needs entries";
    }
    if (!classes.covered.empty()) {
        return "ok";
    }
    if (!classes.settled.empty()) {
        return "all personal";
    }
    return "no blocks";
}

}  // namespace

std::vector<TimeBlock> real_blocks(const Date& date, const ProjectList& projects) {
    std::vector<TimeBlock> blocks = tb::load_blocks_for_date(date, projects);
    std::erase_if(blocks, [](const TimeBlock& block) { return block.is_gap || block.is_idle; });
    return blocks;
}

std::vector<std::pair<LocalDateTime, LocalDateTime>> free_parts(
    const LocalDateTime& start, const LocalDateTime& end,
    const std::vector<tb::TimeEntry>& entries) {
    std::vector<std::pair<LocalDateTime, LocalDateTime>> taken;
    for (const tb::TimeEntry& entry : entries) {
        if (entry.start < end && entry.end > start) {
            taken.emplace_back(std::max(entry.start, start), std::min(entry.end, end));
        }
    }
    std::stable_sort(taken.begin(), taken.end());
    std::vector<std::pair<LocalDateTime, LocalDateTime>> pieces;
    LocalDateTime mark = start;
    for (const auto& [s, e] : taken) {
        if (s > mark) {
            pieces.emplace_back(mark, s);
        }
        mark = std::max(mark, e);
    }
    if (mark < end) {
        pieces.emplace_back(mark, end);
    }
    return pieces;
}

BlockClasses classify_blocks(const Date& date, const ProjectList& projects) {
    // One strict read: a file that cannot be read must never pass for a day without entries.
    const tb::DayEntries entries = tb::read_day_entries(date, projects);
    const std::vector<BlockStateRecord> settling = settled_records(date);
    const std::optional<Date> fresh = screenshot_memory::get_fresh_start();
    const bool before_fresh = fresh && date < *fresh;

    BlockClasses classes;
    const auto sort_open = [&](TimeBlock&& block) {
        if (before_fresh || privacy::is_private_block(block) ||
            is_settled(settling, block.start, block.end) || overlaps_any(entries.removed, block)) {
            classes.settled.push_back(std::move(block));
        } else {
            classes.uncovered.push_back(std::move(block));
        }
    };
    for (TimeBlock& block : real_blocks(date, projects)) {
        if (!overlaps_any(entries.live, block)) {
            sort_open(std::move(block));
            continue;
        }
        // An entry over part of a long block must not hide the rest of it from the planner.
        Split split = split_covered(block, entries.live);
        for (TimeBlock& piece : split.covered) {
            classes.covered.push_back(std::move(piece));
        }
        for (TimeBlock& piece : split.open) {
            sort_open(std::move(piece));
        }
    }
    return classes;
}

bool day_complete(const Date& date, const ProjectList& projects) {
    return classify_blocks(date, projects).uncovered.empty();
}

bool day_ready(const Date& date, const ProjectList& projects) {
    try {
        if (!day_complete(date, projects)) {
            return false;
        }
    } catch (const tb::EntriesUnreadable&) {
        // What was entered is unknown, so the day cannot be taken as finished.
        return false;
    }
    return inbox_waiting(date) == 0;
}

std::vector<Json> backlog(int days_back, const std::optional<ProjectList>& projects,
                          const std::optional<Date>& today) {
    const ProjectList live = projects ? *projects : project_data::load_projects();
    const Date last = today ? *today : foundation::clock::today();
    const std::optional<Date> fresh = screenshot_memory::get_fresh_start();

    std::vector<Json> rows;
    for (int offset = days_back; offset >= 1; --offset) {
        const Date day = last - foundation::Duration::from_days(offset);
        if (fresh && day < *fresh) {
            continue;
        }
        const double tracked = hours_tracked(day);
        if (tracked == 0.0) {
            continue;  // nothing worked: the day's blocks are not even loaded
        }
        const BlockClasses classes = classify_blocks(day, live);
        if (tracked < 1.0 && classes.uncovered.empty()) {
            continue;
        }
        rows.push_back(Json{
            {"date", day.isoformat()},
            {"weekday", foundation::DAY_NAME[static_cast<std::size_t>(day.weekday())]},
            {"status", status_of(classes)},
            {"hours_tracked", foundation::round_half_even(tracked, 2)},
            {"hours_entered", foundation::round_half_even(hours_entered(day, live), 2)},
            {"hours_settled", hours_of(classes.settled)},
            {"hours_uncovered", hours_of(classes.uncovered)},
            {"uncovered_blocks", classes.uncovered.size()},
        });
    }
    return rows;
}

}  // namespace quillbrook_core::day_status
