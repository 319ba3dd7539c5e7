// Settling a stretch of a day as time that needs no entry: the uncovered activity blocks that
// lie wholly inside it get a settling block state, and their windows may be taught as not work.
#pragma once

#include <string>
#include <vector>

#include "verdicta/frame.hpp"

namespace verdicta {

// What settle_not_work did, each block named by its label "HH:MM-HH:MM" (an end on a later
// date reads "24:00"), in the order of the day's uncovered blocks.
struct NotWorkResult {
    std::vector<std::string> settled;        // settled by this call
    std::vector<std::string> partly_inside;  // overlapping the span without lying inside it

    // {"settled": [...], "partly_inside": [...]}.
    Json to_dict() const;
};

// Settles every uncovered block of the day wholly inside start-end ("HH:MM" texts, "24:00"
// ending the day; seconds of the blocks are not counted) with a "resolved" block state of
// reason day_status::SETTLED_REASON and, when learn is true, teaches each such block's windows
// to the learned answers as not work. Blocks only partly inside are reported and left alone.
// StoreError for a span that is no span, before anything is read; other failures pass through,
// the blocks settled before them staying settled.
NotWorkResult settle_not_work(const Date& date, const std::string& start, const std::string& end,
                              bool learn = true);

}  // namespace verdicta
