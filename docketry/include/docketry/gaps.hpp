// Short gaps: recorded, uncovered time next to what was just posted that is too short to be
// asked about on its own, so that the poster can stretch a neighbour over it or draft it.
#pragma once

#include <vector>

#include "docketry/rules.hpp"

namespace docketry {

// The label of a saved entry that borders a gap.
inline constexpr const char* ENTERED_LABEL = "time already entered";

// The stretches of the day that the day status counts as uncovered, that no saved entry and no
// active item of doc covers, that are shorter than rules.ask_minutes and that end where a span
// of near starts or start where one ends; in order of their start, each
// {"start", "end" (hm, "24:00" at the end of the day), "minutes", "before", "after"}, the last
// two the label of the saved entry (ENTERED_LABEL, which wins) or active item that ends at the
// gap's start or starts at its end, or null. Reads the day's blocks and entries and writes
// nothing. Throws what classifying the day, reading its entries (StoreError) or reading an
// item's span (StoreError) throws.
Json short_gaps(const Date& date, const Json& doc, const Rules& rules,
                const std::vector<Span>& near);

}  // namespace docketry
