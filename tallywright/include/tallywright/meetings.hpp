// The day's calendar meetings, and what the learned answers are taught about them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbrook_core/calendar_integration.hpp"
#include "tallywright/constants.hpp"

namespace tallywright {

using quillbrook_core::calendar_integration::CalendarEvent;

// A day's events as the calendar provider gives them; none for no calendar information.
using DayEvents = std::optional<std::vector<CalendarEvent>>;

// The busy events that start on date and last at most MEETING_MAX_HOURS, in the given order;
// nothing is clipped, sorted or merged.
std::vector<CalendarEvent> _meetings(const DayEvents& events, const Date& date);

// A subject as the planner uses it in every text, note and learned answer: white space
// collapsed to single blanks, trimmed, cut to its first 80 characters.
std::string _clean_subject(std::string_view subject);

// Teaches the learned answers how the day's saved entries and settled blocks accounted for each
// meeting: the project or category of the entries covering at least half of it, else not work
// when settled blocks and no uncovered ones lie inside it, else nothing (which removes an
// answer an earlier run stored for that subject and day). Failures pass through.
void _learn_meetings(const Date& date, const ProjectList& projects,
                     const DayEvents& events);

}  // namespace tallywright
