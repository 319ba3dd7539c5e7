// What the activity log says about an entry's span: the day's raw samples, the windows weighed
// by time, and the rebuilds of the learned stores from the saved entries.
#pragma once

#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/matching.hpp"

namespace quillbrook_core::project_data {
class LearnedMatches;
}
namespace quillbrook_core::learned_answers {
class LearnedAnswers;
}

namespace quillbrook_core::time_blocks {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using project_data::EvidenceWindow;

// A sample counts at most this long after its timestamp, however late the next one comes.
inline constexpr double EVIDENCE_GAP_SECONDS = 180.0;
// What the day's last sample counts: one poll interval of the recorder.
inline constexpr double EVIDENCE_LAST_SAMPLE_SECONDS = 30.0;

// The day's activity log as stored (a JSON array, in file order). One try; a missing,
// unreadable or unparsable file, or content that is no list, gives an empty array.
Json load_raw_log(const Date& date);

// The sample itself, or a copy with file_path "" when that is a local path its title does not
// name. Never changes the argument, never throws.
Json _trusted_path_entry(const Json& sample);

// The windows worth learning from in [start, end], heaviest first, from the log of start's day
// and, when end falls on a later day, that day's too.
std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end);
// The same over the given samples (a JSON array; anything else counts as no samples).
std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end,
                                           const Json& raw);

// Rebuild of the learned matches from the saved entries; {"days", "entries", "evidence"}.
// Declared for the learned matches' implementation: no body yet.
Json rebuild_learned_matches(project_data::LearnedMatches* store = nullptr);
// Rebuild of the learned titles from the saved entries; {"days", "entries"}. Declared for the
// learned answers' implementation: no body yet.
Json rebuild_learned_answers(learned_answers::LearnedAnswers* answers = nullptr);

}  // namespace quillbrook_core::time_blocks
