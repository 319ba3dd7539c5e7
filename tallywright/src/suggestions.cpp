// Suggestion runs, the tail rule and the dominant block.
#include "tallywright/suggestions.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"

namespace tallywright {

namespace {

// Seconds from a to b.
double seconds(const LocalDateTime& a, const LocalDateTime& b) {
    return (b - a).total_seconds();
}

using RunKey = std::pair<std::optional<std::string>, std::optional<std::string>>;

RunKey _key(const TimeBlock& block) {
    return {block.project ? std::optional<std::string>(block.project->number) : std::nullopt,
            block.overhead};
}

bool good(const TimeBlock& block, double threshold) {
    return !block.is_idle && block.confidence >= threshold &&
           (block.project || (block.overhead && !block.overhead->empty()));
}

}  // namespace

std::vector<SuggestedEntry> build_suggestions(const std::vector<TimeBlock>& blocks,
                                              const std::vector<TimeEntry>& entries,
                                              const std::optional<Date>& /*date*/, double threshold,
                                              int min_minutes) {
    std::vector<std::vector<const TimeBlock*>> runs;
    for (const TimeBlock& block : blocks) {
        if (!good(block, threshold)) {
            continue;
        }
        if (!runs.empty()) {
            std::vector<const TimeBlock*>& run = runs.back();
            if (_key(block) == _key(*run.front()) && seconds(run.back()->end, block.start) <= 60) {
                run.push_back(&block);
                continue;
            }
        }
        runs.push_back({&block});
    }
    std::vector<SuggestedEntry> suggestions;
    for (const std::vector<const TimeBlock*>& run : runs) {
        for (const auto& [start, end] : quillbrook_core::day_status::free_parts(
                 run.front()->start, run.back()->end, entries)) {
            if (seconds(start, end) / 60.0 < min_minutes) {
                continue;
            }
            std::vector<TimeBlock> inside;
            const TimeBlock* best = nullptr;
            for (const TimeBlock* block : run) {
                if (block->start < end && block->end > start) {
                    inside.push_back(*block);
                    if (!best || block->confidence > best->confidence) {
                        best = block;
                    }
                }
            }
            // Only a piece shorter than a minute can miss every block of its run.
            if (!best) {
                continue;
            }
            suggestions.push_back({.start = start,
                                   .end = end,
                                   .project = best->project,
                                   .phase = best->phase,
                                   .overhead = best->overhead,
                                   .confidence = best->confidence,
                                   .reason = best->match_reason,
                                   .blocks = std::move(inside)});
        }
    }
    return suggestions;
}

bool _is_tail(const std::vector<TimeBlock>& group, const std::vector<TimeBlock>& all_blocks,
              const std::vector<TimeEntry>& entries, const Date& /*date*/) {
    const LocalDateTime& end = group.back().end;
    const auto next = std::find_if(all_blocks.begin(), all_blocks.end(),
                                   [&](const TimeBlock& block) { return block.start >= end; });
    if (next != all_blocks.end() && !next->is_idle && !next->is_gap &&
        seconds(end, next->start) <= STRETCH_GAP_SECONDS) {
        return false;
    }
    const LocalDateTime& start = group.front().start;
    for (const TimeEntry& entry : entries) {
        if (std::abs(seconds(start, entry.end)) <= 60) {
            return true;
        }
    }
    double weighted = 0.0;
    double total = 0.0;
    for (const TimeBlock& block : group) {
        if (block.engagement_percent) {
            const double length = seconds(block.start, block.end);
            weighted += *block.engagement_percent * length;
            total += length;
        }
    }
    if (total == 0.0) {
        return false;
    }
    return weighted / total < TAIL_ENGAGEMENT;
}

const TimeBlock& _dominant(const std::vector<TimeBlock>& blocks) {
    if (blocks.empty()) {
        throw std::invalid_argument("_dominant needs at least one block");
    }
    const TimeBlock* longest = &blocks.front();
    for (const TimeBlock& block : blocks) {
        if (seconds(block.start, block.end) > seconds(longest->start, longest->end)) {
            longest = &block;
        }
    }
    return *longest;
}

}  // namespace tallywright
