// Calendar meetings and the meeting answers learned from a planned day.
#include "tallywright/meetings.hpp"

#include <algorithm>
#include <utility>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "tallywright/neighbors.hpp"

namespace tallywright {

namespace la = quillbrook_core::learned_answers;

std::vector<CalendarEvent> _meetings(const DayEvents& events, const Date& date) {
    std::vector<CalendarEvent> meetings;
    if (!events) {
        return meetings;
    }
    const foundation::Duration longest = foundation::Duration::from_hours(MEETING_MAX_HOURS);
    for (const CalendarEvent& event : *events) {
        if (event.busy && event.start.date() == date && event.end - event.start <= longest) {
            meetings.push_back(event);
        }
    }
    return meetings;
}

std::string _clean_subject(std::string_view subject) {
    return foundation::text::cut(foundation::text::collapse_whitespace(subject), 80);
}

void _learn_meetings(const Date& date, const ProjectList& projects, const DayEvents& events) {
    la::LearnedAnswers& answers = la::get_learned_answers();
    const std::vector<TimeEntry> entries =
        quillbrook_core::time_blocks::load_entries_for_date(date, projects);
    const quillbrook_core::day_status::BlockClasses classes =
        quillbrook_core::day_status::classify_blocks(date, projects);
    const auto inside = [&date](const std::vector<TimeBlock>& blocks, int s, int e) {
        return std::any_of(blocks.begin(), blocks.end(), [&](const TimeBlock& block) {
            return s <= _m(block.start, date) && _m(block.end, date) <= e;
        });
    };
    for (const CalendarEvent& meeting : _meetings(events, date)) {
        const int s = _m(meeting.start, date);
        const int e = _m(meeting.end, date);
        std::vector<std::pair<std::string, int>> cover;
        for (const TimeEntry& entry : entries) {
            const int o = std::min(e, _m(entry.end, date)) - std::max(s, _m(entry.start, date));
            // An entry booked to nothing says nothing about the meeting.
            if (o <= 0 || (!entry.project && !entry.overhead)) {
                continue;
            }
            const std::string answer = entry.project ? la::project_answer(entry.project->number)
                                                     : la::category_answer(*entry.overhead);
            detail::add_to(cover, answer, o);
        }
        std::optional<std::string> answer;
        const auto best =
            std::max_element(cover.begin(), cover.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (best != cover.end() && best->second * 2 >= e - s) {
            answer = best->first;
        } else if (inside(classes.settled, s, e) && !inside(classes.uncovered, s, e)) {
            answer = la::NOT_WORK;
        }
        // Stored under the subject exactly as the meeting step looks it up.
        answers.set_meeting(_clean_subject(meeting.subject), date, answer);
    }
}

}  // namespace tallywright
