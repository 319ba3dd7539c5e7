// The posting rules: one snapshot of the user's settings, project list and activities per
// operation; the check that turns a proposed time entry into an entry row or refuses it; the
// day's entered time in minutes; and the clean-up of a question's context lines.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "docketry/times.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace docketry {

using quillbrook_core::project_data::Project;

struct Rules {
    // Reads everything afresh: the active projects, the overhead categories, the slot length,
    // the note policy, the firm's activities and whether one is required, the ask level.
    // Failures of those calls pass through.
    Rules();

    // Active projects by their number exactly as stored; of two with one number, the later.
    std::map<std::string, Project> projects;
    // The overhead (non-project) categories; iterated in code-point order.
    std::set<std::string> categories;
    int increment = 6;  // the slot length of the time grid, in minutes
    bool notes_required = false;
    std::vector<std::string> activities;
    bool activity_required = false;
    std::string ask_level;
    int ask_minutes = 12;  // the shortest question asked about at ask_level
};

// The entry row of a proposed time entry: a copy keeping every key in its order, with "start",
// "end", "project_number", "non_project_category", "phase", "note" and "activity" set
// (appended in that order where missing). need_note false drops the note and activity
// requirements (a given activity is still checked). StoreError with a sentence for the poster.
Json check_row(const Json& row, const Rules& rules, bool need_note = true);

// One (start, end) pair of minutes per saved entry of the day, by start; an entry ending on a
// later day ends at 1440. StoreError when the day's entries file cannot be read.
std::vector<Span> entry_spans(const Date& date);

// At most MAX_CONTEXT_LINES non-empty lines of at most MAX_CONTEXT_LINE characters, white
// space collapsed: from a text of lines or a list of lines; anything else gives none.
std::vector<std::string> clean_context(const Json& value);

}  // namespace docketry
