// Proposed entries from runs of confidently matched blocks, cut around the saved entries; the
// tail rule for short stretches before the user stopped; the block that stands for a list.
#pragma once

#include <optional>
#include <vector>

#include "tallywright/constants.hpp"

namespace tallywright {

// Good blocks (not idle, confidence at least threshold, a project or a non-empty category) of
// the same project number and category, at most 60 s apart, form runs; each run's time outside
// the entries becomes pieces, and every piece of at least min_minutes one suggestion, carrying
// the fields of its most confident block. Runs in the order they were opened, pieces in time
// order. date plays no part. Nothing is changed.
std::vector<SuggestedEntry> build_suggestions(const std::vector<TimeBlock>& blocks,
                                              const std::vector<TimeEntry>& entries,
                                              const std::optional<Date>& date = std::nullopt,
                                              double threshold = CONF_THRESHOLD,
                                              int min_minutes = MIN_MINUTES);

// Whether a short stretch (non-empty, in time order) is the tail of a spell of work: not when
// real activity follows within STRETCH_GAP_SECONDS; yes when an entry ends within 60 s of its
// start; else whether its duration-weighted engagement is below TAIL_ENGAGEMENT. all_blocks are
// the day's blocks by start, idle and gaps included. date plays no part.
bool _is_tail(const std::vector<TimeBlock>& group, const std::vector<TimeBlock>& all_blocks,
              const std::vector<TimeEntry>& entries, const Date& date);

// The longest block of a non-empty list; the first of equals. std::invalid_argument for none.
const TimeBlock& _dominant(const std::vector<TimeBlock>& blocks);

}  // namespace tallywright
