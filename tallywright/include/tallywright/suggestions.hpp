// Proposed entries from runs of confidently matched blocks, cut around the saved entries.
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

}  // namespace tallywright
