// The unrecorded stretches of one day: awake time inside the day's window (usual hours widened
// to the day's activity, narrowed to the working hours) with no sample, less the time after
// each stop of recording, aligned to the time grid.
#pragma once

#include <optional>
#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// The stretches as (start minute, end minute) of date, both multiples of grid, each at least
// MIN_MINUTES long, in the order the awake spans and samples give them. A stretch never covers
// wall time the clock skips: one across the change to summer time is split there. Nothing when
// hours is none. samples are in ascending time order; only the stops on date count. Throws
// std::invalid_argument when grid is not positive and a stretch is to be aligned.
std::vector<MinuteSpan> find_gaps(const Date& date, const std::vector<Sample>& samples,
                                  const std::vector<TimeSpan>& awake,
                                  const std::optional<Hours>& hours,
                                  const std::vector<LocalDateTime>& stops, const LocalDateTime& now,
                                  int grid = 6, const std::optional<Hours>& work = std::nullopt);

}  // namespace lapsefinder
