// The day plan: its working state and the drafts made from suggestion runs.
#include <algorithm>

#include "docketry/settled.hpp"
#include "internal.hpp"
#include "plan_state.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "tallywright/entry_rows.hpp"
#include "tallywright/neighbors.hpp"
#include "tallywright/notes.hpp"
#include "tallywright/suggestions.hpp"

namespace tallywright {

// The day status leaves a covered block's free remainders as long as the shortest draft to the
// planner, so no drafted remainder is too short to become a draft.
static_assert(MIN_MINUTES == quillbrook_core::day_status::REMAINDER_MINUTES);

AskLevel ask_level_row(std::string_view level) {
    for (const auto& [name, row] : ASK) {
        if (name == level) {
            return row;
        }
    }
    return ask_level_row("most");
}

namespace detail {

Json answer_option(const std::string& id, const std::string& label, Json row) {
    return {
        {"id", id}, {"label", label}, {"outcome", {{"entries", Json::array({std::move(row)})}}}};
}

Json not_work_option() {
    return {
        {"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", docketry::NOT_WORK}}}};
}

std::string quoted(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

Json project_row(int s, int e, const std::string& number, const std::string& note) {
    return _entry(s, e, {.project = number, .phase = _sticky_phase(number), .note = note});
}

void draft_suggestions(PlanState& state) {
    for (const SuggestedEntry& suggestion :
         build_suggestions(state.uncovered, state.entries, state.date, state.level.draft)) {
        const int s = _m(suggestion.start, state.date);
        const int e = _m(suggestion.end, state.date);
        const std::optional<std::string> number =
            suggestion.project ? std::optional<std::string>(suggestion.project->number)
                               : std::nullopt;
        const bool has_number = filled(number);
        if (!has_number && !(suggestion.overhead && state.categories.count(*suggestion.overhead))) {
            continue;
        }
        RowFields fields{.project = number, .note = _what(_dominant(suggestion.blocks))};
        if (has_number) {
            fields.phase = filled(suggestion.phase) ? suggestion.phase : _sticky_phase(*number);
        } else {
            fields.category = suggestion.overhead;
        }
        Json draft = {{"id", item_id(s)}};
        draft.update(_entry(s, e, fields));
        draft["why"] = suggestion.reason.empty() ? "Matched from your activity" : suggestion.reason;
        state.plan.drafts.push_back(std::move(draft));
        state.taken.emplace_back(s, e);
    }
}

}  // namespace detail

DayPlan plan_day(const Date& date, const ProjectList& projects, const DayEvents& events) {
    detail::PlanState state{.date = date, .projects = projects, .events = events};
    state.classes = quillbrook_core::day_status::classify_blocks(date, projects);
    state.uncovered = state.classes.uncovered;
    std::stable_sort(state.uncovered.begin(), state.uncovered.end(),
                     [](const TimeBlock& a, const TimeBlock& b) { return a.start < b.start; });
    state.entries = quillbrook_core::time_blocks::load_entries_for_date(date, projects);
    for (const TimeEntry& entry : state.entries) {
        state.taken.emplace_back(_m(entry.start, date), _m(entry.end, date));
    }
    state.category_list = quillbrook_core::project_data::get_overhead_categories();
    state.categories.insert(state.category_list.begin(), state.category_list.end());
    state.answers = &quillbrook_core::learned_answers::get_learned_answers();
    try {
        state.undone = docketry::undone_spans(docketry::load(date));
    } catch (const docketry::StoreError&) {
        state.undone.clear();
    }
    state.level = ask_level_row(quillbrook_core::user_settings::get_ask_level());

    detail::draft_suggestions(state);
    detail::handle_meetings(state);
    detail::ask_about_uncovered(state);
    return std::move(state.plan);
}

}  // namespace tallywright
