// Entry rows of drafts and answer options, span overlaps, the week's most-booked choices and
// remembered phases.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docketry/times.hpp"
#include "tallywright/constants.hpp"

namespace tallywright {

// What an entry row is booked to; every member is optional.
struct RowFields {
    std::optional<std::string> project{};
    std::optional<std::string> category{};
    std::optional<std::string> phase{};
    std::string note{};
};

// The row for minutes start to end: "start", "end", "project_number", "non_project_category",
// "phase", "note", and "activity" last when the activities unit remembers one for the project,
// phase and category. Not checked here; the review inbox checks it when it is posted. The
// activities unit's failures pass through.
Json _entry(int start, int end, const RowFields& fields = {});

// Whether span overlaps any of spans (touching does not count).
bool _overlaps_any(const docketry::Span& span, const std::vector<docketry::Span>& spans);

// What the entries of the RECENT_DAYS days before date were booked to, most hours first:
// ("p", project number) or ("c", overhead category); equal totals keep the order first met,
// the latest day first. Entries booked to nothing are left out.
std::vector<CandidateKey> _recent_choices(const Date& date, const ProjectList& projects);

// The phase the preference "sticky_phases" remembers for the project number, or none.
std::optional<std::string> _sticky_phase(const std::string& number);

}  // namespace tallywright
