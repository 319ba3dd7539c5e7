// The posting rules and the entry-row check.
#include "docketry/rules.hpp"

#include "foundation/files.hpp"
#include "outside/activities.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "text.hpp"

namespace docketry {

namespace {

namespace us = quillbrook_core::user_settings;
namespace activity_unit = outside::activities;

std::optional<std::string> or_none(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

Json or_null(const std::string& s) {
    return s.empty() ? Json() : Json(s);
}

std::string joined(const std::vector<std::string>& items) {
    return foundation::text::join(items, ", ");
}

}  // namespace

Rules::Rules() {
    for (const Project& project : quillbrook_core::project_data::load_projects()) {
        if (project.is_active()) {
            projects.insert_or_assign(project.number, project);
        }
    }
    for (std::string& category : quillbrook_core::project_data::get_overhead_categories()) {
        categories.insert(std::move(category));
    }
    increment = us::get_slot_minutes();
    notes_required = us::get_note_policy() == us::NOTE_REQUIRED;
    activities = activity_unit::available();
    activity_required = activity_unit::required();
    ask_level = us::get_ask_level();
    ask_minutes = 12;
    for (const auto& [level, minutes] : ASK_MINUTES) {
        if (level == ask_level) {
            ask_minutes = minutes;
        }
    }
}

Json check_row(const Json& row, const Rules& rules, bool need_note) {
    if (!row.is_object()) {
        throw StoreError("An entry must be an object with start, end, and a project or category.");
    }
    const auto [start, end] = span(row);
    const std::string label = foundation::text_or_str(text::member(row, "start")) + "-" +
                              foundation::text_or_str(text::member(row, "end"));
    if (rules.increment > 0 && (start % rules.increment != 0 || end % rules.increment != 0)) {
        throw StoreError(label + " isn't on the user's " + std::to_string(rules.increment) +
                         "-minute time grid.");
    }
    const std::string number =
        foundation::text::strip(foundation::truthy_member_json_text(row, "project_number"));
    const std::string category =
        foundation::text::strip(foundation::truthy_member_json_text(row, "non_project_category"));
    if (!number.empty() && !category.empty()) {
        throw StoreError(label + " has both a project and a non-project category.");
    }
    if (!number.empty() && !rules.projects.count(number)) {
        throw StoreError(text::repr(text::member(row, "project_number"), number) +
                         " isn't one of the user's active projects.");
    }
    if (!category.empty() && !rules.categories.count(category)) {
        throw StoreError(text::repr(text::member(row, "non_project_category"), category) +
                         " isn't one of the user's non-project categories (" +
                         foundation::text::join(rules.categories, ", ") + ").");
    }
    if (number.empty() && category.empty()) {
        throw StoreError(label + " needs a project or a non-project category.");
    }
    const std::string note = text::collapse(foundation::truthy_member_json_text(row, "note"));
    if (need_note && rules.notes_required && note.empty()) {
        throw StoreError(label + " needs a note (the user's notes are required).");
    }
    text::check_length(note, MAX_NOTE_CHARS, "The note of " + label, "a note");
    const std::string phase =
        foundation::text::strip(foundation::truthy_member_json_text(row, "phase"));
    text::check_length(phase, MAX_LABEL_CHARS, "The phase of " + label, "a phase");
    std::string activity = text::collapse(foundation::truthy_member_json_text(row, "activity"));
    if (!activity.empty()) {
        const std::string folded = foundation::text::casefold(activity);
        bool matched = false;
        for (const std::string& listed : rules.activities) {
            if (foundation::text::casefold(listed) == folded) {
                activity = listed;
                matched = true;
                break;
            }
        }
        if (!matched) {
            throw StoreError(text::repr(text::member(row, "activity"), activity) +
                             " isn't one of the user's activities" +
                             (rules.activities.empty() ? std::string(" (they have none).")
                                                       : " (" + joined(rules.activities) + ")."));
        }
    }
    if (activity.empty() && need_note && rules.activity_required) {
        activity = activity_unit::remembered(or_none(number), or_none(phase), or_none(category))
                       .value_or("");
        if (activity.empty()) {
            throw StoreError(label + " needs an activity (the user's activities are required: " +
                             joined(rules.activities) + ").");
        }
    }
    Json out = row;
    out["start"] = hm(start);
    out["end"] = hm(end);
    out["project_number"] = or_null(number);
    out["non_project_category"] = or_null(category);
    out["phase"] = or_null(phase);
    out["note"] = note;
    out["activity"] = or_null(activity);
    return out;
}

std::vector<Span> entry_spans(const Date& date) {
    std::vector<quillbrook_core::time_blocks::TimeEntry> entries;
    try {
        entries = quillbrook_core::time_blocks::read_entries_for_date(date);
    } catch (const foundation::files::FileError& error) {
        // Read as no time entered, drafts would be posted over time already entered.
        throw StoreError("The time entries for " + date.isoformat() +
                         " can't be read: " + error.what());
    }
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (const auto& entry : entries) {
        const int start = entry.start.hour() * 60 + entry.start.minute();
        const int end =
            entry.end.date() == date ? entry.end.hour() * 60 + entry.end.minute() : 1440;
        spans.emplace_back(start, end);
    }
    return spans;
}

std::vector<std::string> clean_context(const Json& value) {
    Json lines = value;
    if (value.is_string()) {
        lines = Json::array();
        for (std::string& line :
             foundation::text::splitlines(value.get_ref<const std::string&>())) {
            lines.push_back(std::move(line));
        }
    }
    std::vector<std::string> out;
    if (!lines.is_array()) {
        return out;
    }
    for (const Json& line : lines) {
        if (out.size() == MAX_CONTEXT_LINES) {
            break;
        }
        const std::string cleaned = foundation::text::cut(
            text::collapse(line.is_null() ? std::string() : foundation::json_text(line)),
            MAX_CONTEXT_LINE);
        if (!cleaned.empty()) {
            out.push_back(cleaned);
        }
    }
    return out;
}

}  // namespace docketry
