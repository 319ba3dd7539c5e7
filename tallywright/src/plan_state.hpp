// The working state of one day plan, shared by its steps.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "docketry/times.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "tallywright/plan.hpp"

namespace tallywright::detail {

struct PlanState {
    const Date& date;
    const ProjectList& projects;
    const DayEvents& events;
    quillbrook_core::day_status::BlockClasses classes{};
    std::vector<TimeBlock> uncovered{};  // by start
    std::vector<TimeEntry> entries{};
    std::vector<docketry::Span> taken{};
    // The firm's categories in their configured order, and the same names for lookups.
    std::vector<std::string> category_list{};
    std::set<std::string> categories{};
    quillbrook_core::learned_answers::LearnedAnswers* answers = nullptr;
    std::vector<docketry::Span> undone{};
    AskLevel level{};
    DayPlan plan{};
};

// The steps, in the order plan_day runs them.
void draft_suggestions(PlanState& state);
void handle_meetings(PlanState& state);
void ask_about_uncovered(PlanState& state);

// An answer option that books the row.
Json answer_option(const std::string& id, const std::string& label, Json row);
// The option that settles the question's span as not work.
Json not_work_option();
// The text between typographic double quotes.
std::string quoted(const std::string& text);

// The entry row of a project answer: the number, its remembered phase and the note.
Json project_row(int s, int e, const std::string& number, const std::string& note);

}  // namespace tallywright::detail
