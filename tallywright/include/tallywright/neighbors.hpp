// Minutes of the planned day, their clock texts, and the booked time just before and just after a
// stretch the planner asks about.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tallywright/constants.hpp"

namespace tallywright {

// Minutes from the midnight that starts date: hour * 60 + minute (seconds dropped), 1440 for any
// time on a later date. A time on an earlier date gives its own clock minute.
int _m(const LocalDateTime& dt, const Date& date);

// The clock text the user reads for a minute counted from the planned day's midnight, exactly
// as the outside clock-text unit writes it; its failures pass through.
std::string _clock(int minutes);

// Booked time next to a stretch: a saved entry (empty suffix) or a draft of this pass
// (suffix " (drafted)"), with what it was booked to.
struct NeighborSpan {
    int start;
    int end;
    std::string label;  // may be empty
    std::string suffix;
    // ("p", project number) or ("c", overhead category); the value may be empty or none.
    std::pair<std::string, std::optional<std::string>> key;

    bool operator==(const NeighborSpan&) const = default;
};

// The booked span ending latest within NEIGHBOR_GAP minutes before s (inclusive), and the one
// starting earliest within NEIGHBOR_GAP minutes after e; saved entries are looked at before
// drafts, and the first of equals wins. A draft whose times cannot be read is left out.
std::pair<std::optional<NeighborSpan>, std::optional<NeighborSpan>> _neighbor_spans(
    int s, int e, const std::vector<TimeEntry>& entries, const std::vector<Json>& drafts,
    const Date& date);

// "Just before: ..." and "Just after: ..." for the neighbours that have a label; 0 to 2 lines.
std::vector<std::string> _neighbors(int s, int e, const std::vector<TimeEntry>& entries,
                                    const std::vector<Json>& drafts, const Date& date);

}  // namespace tallywright
