// Minutes of the planned day and the booked time around a stretch.
#include "tallywright/neighbors.hpp"

#include "docketry/times.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "outside/timefmt.hpp"

namespace tallywright {

namespace detail {

std::string item_id(int minute) {
    return "t-" + foundation::text::replace_all(docketry::hm(minute), ":", "");
}

}  // namespace detail

int _m(const LocalDateTime& dt, const Date& date) {
    if (dt.date() > date) {
        return 1440;
    }
    return dt.hour() * 60 + dt.minute();
}

std::string _clock(int minutes) {
    return outside::timefmt::of_minutes(minutes);
}

std::pair<std::optional<NeighborSpan>, std::optional<NeighborSpan>> _neighbor_spans(
    int s, int e, const std::vector<TimeEntry>& entries, const std::vector<Json>& drafts,
    const Date& date) {
    std::vector<NeighborSpan> booked;
    for (const TimeEntry& entry : entries) {
        NeighborSpan span{
            _m(entry.start, date), _m(entry.end, date), "", "", {"c", entry.overhead}};
        if (entry.project) {
            span.label = entry.project->display();
            span.key = {"p", entry.project->number};
        } else if (entry.overhead) {
            span.label = *entry.overhead;
        }
        booked.push_back(std::move(span));
    }
    for (const Json& draft : drafts) {
        docketry::Span minutes;
        try {
            minutes = docketry::span(draft);
        } catch (const docketry::StoreError&) {
            continue;
        }
        const std::optional<std::string> number =
            foundation::optional_member_text(draft, "project_number");
        const std::optional<std::string> category =
            foundation::optional_member_text(draft, "non_project_category");
        NeighborSpan span{minutes.first, minutes.second, "", " (drafted)", {"c", category}};
        if (detail::filled(number)) {
            span.key = {"p", number};
            span.label = *number;
        } else if (detail::filled(category)) {
            span.label = *category;
        }
        booked.push_back(std::move(span));
    }
    std::optional<NeighborSpan> before;
    std::optional<NeighborSpan> after;
    for (const NeighborSpan& span : booked) {
        if (span.end >= s - NEIGHBOR_GAP && span.end <= s && (!before || span.end > before->end)) {
            before = span;
        }
        if (span.start >= e && span.start <= e + NEIGHBOR_GAP &&
            (!after || span.start < after->start)) {
            after = span;
        }
    }
    return {std::move(before), std::move(after)};
}

std::vector<std::string> _neighbors(int s, int e, const std::vector<TimeEntry>& entries,
                                    const std::vector<Json>& drafts, const Date& date) {
    const auto [before, after] = _neighbor_spans(s, e, entries, drafts, date);
    std::vector<std::string> lines;
    const auto line = [&lines](const char* lead, const NeighborSpan& span) {
        lines.push_back(lead + span.label + ", " + _clock(span.start) + " to " + _clock(span.end) +
                        span.suffix);
    };
    if (before && !before->label.empty()) {
        line("Just before: ", *before);
    }
    if (after && !after->label.empty()) {
        line("Just after: ", *after);
    }
    return lines;
}

}  // namespace tallywright
