// What the entry rows of drafts and answer options start from: the week's most-booked choices
// and remembered phases.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docketry/times.hpp"
#include "tallywright/constants.hpp"

namespace tallywright {

// What the entries of the RECENT_DAYS days before date were booked to, most hours first:
// ("p", project number) or ("c", overhead category); equal totals keep the order first met,
// the latest day first. Entries booked to nothing are left out.
std::vector<CandidateKey> _recent_choices(const Date& date, const ProjectList& projects);

// The phase the preference "sticky_phases" remembers for the project number, or none.
std::optional<std::string> _sticky_phase(const std::string& number);

}  // namespace tallywright
