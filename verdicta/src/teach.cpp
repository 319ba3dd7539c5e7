// Teaching the learned matches and the learned answers from saved entries.
#include "verdicta/teach.hpp"

#include <map>
#include <set>

#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace verdicta {

namespace {

namespace tb = quillbrook_core::time_blocks;
namespace pd = quillbrook_core::project_data;
namespace la = quillbrook_core::learned_answers;
using foundation::Date;
using foundation::Json;

// The samples of the entry's start and end days, joined in date order; each day read once for
// the whole call.
Json samples_for(const TimeEntry& entry, std::map<Date, Json>& logs) {
    Json samples = Json::array();
    for (const Date& day : std::set<Date>{entry.start.date(), entry.end.date()}) {
        auto cached = logs.find(day);
        if (cached == logs.end()) {
            cached = logs.emplace(day, tb::load_raw_log(day)).first;
        }
        for (const Json& sample : cached->second) {
            samples.push_back(sample);
        }
    }
    return samples;
}

}  // namespace

void teach(const std::vector<TimeEntry>& entries, const std::optional<std::string>& wrong_project) {
    std::map<Date, Json> logs;
    const bool has_wrong = wrong_project && !wrong_project->empty();
    for (const TimeEntry& entry : entries) {
        const std::vector<pd::EvidenceWindow> evidence =
            tb::entry_evidence(entry.start, entry.end, samples_for(entry, logs));
        if (evidence.empty()) {
            continue;
        }
        if (has_wrong && (!entry.project || entry.project->number != *wrong_project)) {
            pd::reject_project_association(*wrong_project, evidence);
        }
        std::optional<std::string> answer;
        if (entry.project) {
            pd::learn_project_associations(entry.project->number, evidence);
            answer = la::project_answer(entry.project->number);
        } else if (entry.overhead && !entry.overhead->empty()) {
            answer = la::category_answer(*entry.overhead);
        }
        if (answer) {
            la::learn_answer(*answer, evidence);
        }
    }
}

}  // namespace verdicta
