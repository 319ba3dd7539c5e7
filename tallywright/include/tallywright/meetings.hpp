// The day's calendar events, and a meeting's subject as the planner writes it.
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

// A subject as the planner uses it in every text, note and learned answer: white space
// collapsed to single blanks, trimmed, cut to its first 80 characters.
std::string _clean_subject(std::string_view subject);

}  // namespace tallywright
