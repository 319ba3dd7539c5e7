// Steps shared by the block makers: measuring a run with its sample spans worked out once (the
// block of a run needs both its weights and its engagement), and taking a match into a block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillbrook_core/time_blocks/blocks.hpp"

namespace quillbrook_core::time_blocks::detail {

// The span of every sample of the list, as _entry_span_seconds gives it.
std::vector<double> sample_spans(const SampleRefs& entries);
// _activity_weights_from_entries with the spans given.
ActivityWeights weights_from(const SampleRefs& entries, const std::vector<double>& spans);
// _estimate_block_engagement_percent with the spans given.
std::optional<int> engagement_from(const SampleRefs& entries, const std::vector<double>& spans);

// The matcher's match as a WindowMatch.
inline WindowMatch matching_with(project_data::ProjectMatcher& matcher) {
    return
        [&matcher](const std::string& app, const std::string& title, const std::string& file_path) {
            return matcher.match(app, title, file_path);
        };
}

// The project a stored block names, or none; may throw.
using ProjectResolver = std::function<std::optional<Project>(const Json& stored)>;
// TimeBlock::from_dict with the project found by resolve.
TimeBlock block_from_dict(const Json& d, const ProjectResolver& resolve);

// Sets the block's project, phase, overhead, confidence, reason and the numbers of the first
// tied candidates from the match. A window may tie thousands of projects; a block keeps only
// those a question can offer, so it stays as cheap to copy, store and read as any other. When
// there are more, the whole tie stays in _tied (shared) until the day's bookings choose
// (_keep_preferred_candidates).
inline void take_match(TimeBlock& block, MatchResult matched) {
    block.project = std::move(matched.project);
    block.phase = std::move(matched.phase);
    block.overhead = std::move(matched.overhead);
    block.confidence = matched.confidence;
    block.match_reason = std::move(matched.reason);
    block.candidates.clear();
    block._tied.reset();
    if (matched.candidates) {
        for (const Project& tied : *matched.candidates) {
            if (block.candidates.size() == BLOCK_CANDIDATES_LIMIT) {
                break;
            }
            block.candidates.push_back(tied.number);
        }
        if (matched.candidates->size() > BLOCK_CANDIDATES_LIMIT) {
            block._tied = std::move(matched.candidates);
        }
    }
}

}  // namespace quillbrook_core::time_blocks::detail
