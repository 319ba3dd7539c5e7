// The meeting step of a day plan: each meeting of the day becomes settled time, a draft from a
// learned answer, or a question.
#include <algorithm>

#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "outside/increments.hpp"
#include "plan_state.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "tallywright/entry_rows.hpp"
#include "tallywright/neighbors.hpp"

namespace tallywright::detail {

namespace {

namespace la = quillbrook_core::learned_answers;

bool meeting_app(const std::string& app) {
    const std::string low = foundation::text::lower(app);
    return std::any_of(MEETING_APPS.begin(), MEETING_APPS.end(), [&low](std::string_view word) {
        return low.find(word) != std::string::npos;
    });
}

// Minutes between s and e that blocks of other programs were recorded, uncovered then covered.
int busy_elsewhere(const PlanState& state, int s, int e) {
    int minutes = 0;
    for (const std::vector<TimeBlock>* list : {&state.classes.uncovered, &state.classes.covered}) {
        for (const TimeBlock& block : *list) {
            if (!meeting_app(block.app)) {
                minutes += std::max(0, std::min(_m(block.end, state.date), e) -
                                           std::max(_m(block.start, state.date), s));
            }
        }
    }
    return minutes;
}

const Project* active_project(const ProjectList& projects, const std::string& number) {
    const auto found = std::find_if(projects.begin(), projects.end(), [&number](const Project& p) {
        return p.number == number && p.is_active();
    });
    return found == projects.end() ? nullptr : &*found;
}

}  // namespace

void handle_meetings(PlanState& state) {
    quillbrook_core::project_data::ProjectMatcher matcher(state.projects);
    const std::optional<std::string> meeting_cat =
        quillbrook_core::project_data::resolve_overhead_category("Internal Meetings",
                                                                 state.category_list);
    const int grid = outside::increments::slot();

    for (const CalendarEvent& meeting : _meetings(state.events, state.date)) {
        // Rounded outward to the slot grid.
        const std::int64_t start = _m(meeting.start, state.date);
        const std::int64_t end = _m(meeting.end, state.date);
        const int s = static_cast<int>(foundation::floor_div(start, std::int64_t{grid}) * grid);
        const int e = static_cast<int>(-foundation::floor_div(-end, std::int64_t{grid}) * grid);
        if (e - s < grid || _overlaps_any({s, e}, state.taken)) {
            continue;
        }
        if (busy_elsewhere(state, s, e) > (e - s) / 2.0) {
            continue;
        }
        const std::string subject =
            meeting.subject.empty() ? std::string("a meeting") : _clean_subject(meeting.subject);
        const std::string mid = item_id(s);
        const std::optional<la::Decision> known =
            state.answers->meeting_answer(subject, state.date);
        if (known && known->first == la::NOT_WORK && !_overlaps_any({s, e}, state.undone)) {
            std::vector<TimeBlock> inside;
            for (const TimeBlock& block : state.uncovered) {
                if (_m(block.start, state.date) >= s && _m(block.end, state.date) <= e) {
                    inside.push_back(block);
                }
            }
            if (!inside.empty()) {
                state.plan.auto_items.push_back({s,
                                                 e,
                                                 std::move(inside),
                                                 quoted(subject) +
                                                     ": you called this meeting not work " +
                                                     std::to_string(known->second) + " times",
                                                 {{"kind", "meeting"}, {"subject", subject}}});
            }
            state.taken.emplace_back(s, e);
            continue;
        }
        if (known && known->first != la::NOT_WORK) {
            const std::string kind = known->first.substr(0, 1);
            const std::string value = known->first.size() > 2 ? known->first.substr(2) : "";
            std::optional<Json> row;
            if (kind == "P" && active_project(state.projects, value)) {
                row = project_row(s, e, value, subject);
            } else if (kind == "C" && state.categories.count(value)) {
                row = _entry(s, e, {.category = value, .note = subject});
            }
            if (row) {
                Json draft = {{"id", mid}};
                draft.update(*row);
                draft["why"] = "You logged " + quoted(subject) + " this way " +
                               std::to_string(known->second) + " times";
                state.plan.drafts.push_back(std::move(draft));
                state.taken.emplace_back(s, e);
                continue;
            }
        }
        Json options = Json::array();
        const quillbrook_core::project_data::MatchResult guess = matcher.match("", subject);
        if (guess.project && guess.confidence >= 0.5) {
            options.push_back(answer_option("project", guess.project->display(),
                                            project_row(s, e, guess.project->number, subject)));
        }
        if (meeting_cat && !meeting_cat->empty()) {
            options.push_back(
                answer_option("internal", *meeting_cat,
                              _entry(s, e, {.category = meeting_cat, .note = subject})));
        }
        options.push_back(not_work_option());
        state.plan.questions.push_back(
            {{"id", mid},
             {"start", docketry::hm(s)},
             {"end", docketry::hm(e)},
             {"prompt", "Your calendar had " + quoted(subject) + ". What was it for?"},
             {"options", std::move(options)}});
        state.taken.emplace_back(s, e);
    }
}

}  // namespace tallywright::detail
