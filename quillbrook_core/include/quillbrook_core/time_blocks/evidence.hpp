// What the activity log says: the day's raw samples, the time the user was away although it was
// recorded as active, the windows of an entry's span weighed by time, and the rebuilds of the
// learned stores from the saved entries.
#pragma once

#include <optional>
#include <utility>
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

// How far apart two samples may put the same last input: each time stamp is cut to the second
// and each idle time rounded to it.
inline constexpr double LAST_INPUT_ROUNDING_SECONDS = 2.0;

// Which samples of a list (in list order, as a log holds them) the user was away for although
// they were recorded as active. The recorder only knows an absence once the idle time reaches
// the threshold; until then it goes on writing active samples of the window left in front. The
// first idle sample of a run tells when the absence began, as the recorder reports it: its time
// minus its idle seconds, the last input. The active samples just before it that were taken
// from then on, and whose own idle seconds show no input since, belong to the absence. One flag
// per element, true only for such active samples; none for a value that is no list. Samples
// are read, never changed; an idle sample without idle seconds tells of no absence, and a
// sample whose time or idle seconds cannot be read ends the stretch.
std::vector<bool> away_samples(const Json& samples);

// The windows worth learning from in [start, end], heaviest first, from the log of start's day
// and, when end falls on a later day, that day's too. Active samples the user was away for
// (away_samples) count for no window.
std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end);
// The same over the given samples (a JSON array; anything else counts as no samples).
std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end,
                                           const Json& raw);

// ---- Replaying the saved entries into the learned stores ------------------------------------

// Rebuilds the learned matches (the process's store when none is given) from every saved
// entry and logged rejection, holding the store and its file for the whole replay and writing
// once at the end. Returns {"days", "entries", "evidence"}: the days read, the entries taught
// and the evidence windows they gave. A failure of the replay reaches the caller unsaved.
Json rebuild_learned_matches(project_data::LearnedMatches* store = nullptr);
// Rebuilds the learned titles of the learned answers (the process's store when none is given)
// from every saved entry with a project or an overhead category and windows in the day's log,
// holding the store and its file for the whole replay and writing once at the end; the meeting
// answers in memory are kept. Returns {"days", "entries"}: the days read and the entries
// taught. A failure of the replay reaches the caller unsaved.
Json rebuild_learned_answers(learned_answers::LearnedAnswers* answers = nullptr);

}  // namespace quillbrook_core::time_blocks
