// Fitting blocks to the time grid: each block's activity seconds spread over the slots it
// overlaps, and one block per slot and kind made from what each slot received.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "blocks_internal.hpp"
#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

// Kinds in the order their blocks come within one slot.
enum Kind : int { GAP = 0, IDLE = 1, ACTIVE = 2 };

Kind kind_of(const TimeBlock& block) {
    if (block.is_gap) {
        return GAP;
    }
    return block.is_idle ? IDLE : ACTIVE;
}

struct Bucket {
    ActivityWeights weights;
    double engagement_weighted = 0.0;
    double engagement_seconds = 0.0;
};

// Slot start and kind; the map's order is the order of the result.
using BucketKey = std::pair<LocalDateTime, int>;

double positive_total(const ActivityWeights& weights) {
    double total = 0.0;
    for (const auto& [key, seconds] : weights) {
        total += std::max(seconds, 0.0);
    }
    return total;
}

foundation::Duration one_slot() {
    return foundation::Duration::from_minutes(grid_minutes());
}

void spread(const TimeBlock& block, std::map<BucketKey, Bucket>& buckets) {
    const double block_seconds = std::max(samples::seconds_between(block.start, block.end), 0.0);
    if (block_seconds <= 0) {
        return;
    }
    const LocalDateTime limit = _ceil_to_grid_boundary(block.end);
    const ActivityWeights weights = _block_activity_weights(block);
    const Kind kind = kind_of(block);
    for (LocalDateTime cur = _floor_to_grid(block.start); cur < limit;) {
        const LocalDateTime nxt = cur + one_slot();
        const double overlap_seconds =
            samples::seconds_between(std::max(block.start, cur), std::min(block.end, nxt));
        if (overlap_seconds > 0) {
            Bucket& bucket = buckets[{cur, kind}];
            const double scale = overlap_seconds / block_seconds;
            for (const auto& [key, seconds] : weights) {
                bucket.weights.add(key, seconds * scale);
            }
            if (block.engagement_percent) {
                bucket.engagement_weighted += *block.engagement_percent * overlap_seconds;
                bucket.engagement_seconds += overlap_seconds;
            }
        }
        cur = nxt;
    }
}

}  // namespace

std::vector<TimeBlock> _bucket_blocks_to_grid(const std::vector<TimeBlock>& blocks,
                                              const WindowMatch& match) {
    std::vector<TimeBlock> result;
    if (blocks.empty()) {
        return result;
    }
    std::map<BucketKey, Bucket> buckets;
    for (const TimeBlock& block : blocks) {
        spread(block, buckets);
    }

    std::set<LocalDateTime> active_slots;
    for (const auto& [key, bucket] : buckets) {
        if (key.second == ACTIVE &&
            positive_total(bucket.weights) >= ACTIVE_BUCKET_THRESHOLD_SECONDS) {
            active_slots.insert(key.first);
        }
    }

    for (auto& [key, bucket] : buckets) {
        const auto& [start, kind] = key;
        if (kind != ACTIVE && active_slots.contains(start)) {
            continue;  // enough work in the slot hides its idle and away time
        }
        const double total_seconds = positive_total(bucket.weights);
        if (total_seconds <= 0 ||
            (kind == ACTIVE && total_seconds < ACTIVE_BUCKET_THRESHOLD_SECONDS)) {
            continue;
        }
        ActivityKey dominant = _dominant_activity(bucket.weights);
        const bool is_idle = kind != ACTIVE || dominant.app.empty();
        std::string title = !dominant.title.empty() ? dominant.title
                            : is_idle               ? std::string(AWAY_TITLE)
                                                    : dominant.app;
        TimeBlock block{.start = start,
                        .end = start + one_slot(),
                        .app = dominant.app,
                        .title = std::move(title),
                        .is_idle = is_idle,
                        .is_gap = kind == GAP,
                        .activity_mix = _activity_mix_from_weights(bucket.weights)};
        if (bucket.engagement_seconds > 0) {
            block.engagement_percent = static_cast<int>(foundation::round_half_even(
                bucket.engagement_weighted / bucket.engagement_seconds));
        }
        if (!block.is_idle) {
            detail::take_match(block, match(dominant.app, dominant.title, dominant.file_path));
        }
        block._activity_weights = std::move(bucket.weights);
        result.push_back(std::move(block));
    }
    return result;
}

std::vector<TimeBlock> _bucket_blocks_to_grid(const std::vector<TimeBlock>& blocks,
                                              project_data::ProjectMatcher& matcher) {
    return _bucket_blocks_to_grid(blocks, detail::matching_with(matcher));
}

}  // namespace quillbrook_core::time_blocks
