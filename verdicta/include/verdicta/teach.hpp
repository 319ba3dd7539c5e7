// Teaching the learned stores what a decision confirmed: for each saved entry the windows of
// its span in the activity log confirm its project in the learned matches and its answer in
// the learned answers, and a project the user replaced is recorded as wrong for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quillbrook_core/time_blocks/entries.hpp"

namespace verdicta {

using quillbrook_core::time_blocks::TimeEntry;

// Per entry, in order: its windows (each day's log read once per call); none, nothing taught;
// else the wrong project rejected (when given, not empty and not the entry's own number as
// exact text), the entry's project confirmed, and its answer ("P:" number, else "C:" category)
// learned. Runs outside every lock; failures the stores report as false are ignored.
void teach(const std::vector<TimeEntry>& entries,
           const std::optional<std::string>& wrong_project = std::nullopt);

}  // namespace verdicta
