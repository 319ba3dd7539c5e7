// One day's gap questions: the day's unrecorded stretches less the time already entered or
// asked, each piece a heads-up question with its meetings, recent files and ready answers.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "lapsefinder/constants.hpp"
#include "quillbrook_core/calendar_integration.hpp"

namespace lapsefinder {

using quillbrook_core::calendar_integration::CalendarEvent;
using quillbrook_core::calendar_integration::CalendarProvider;

// The most calendar lines of one question.
inline constexpr std::size_t MAX_CALENDAR_LINES = 2;
// The most characters of a meeting subject in a calendar line.
inline constexpr std::size_t SUBJECT_LENGTH = 80;

// What plan_day works from besides the day and the project list.
struct DayInputs {
    std::vector<TimeSpan> awake;                         // when the computer was awake
    std::optional<Hours> hours;                          // the usual hours of the day
    std::vector<LocalDateTime> stops;                    // every stop of recording
    LocalDateTime now;                                   // the current time
    std::optional<std::vector<CalendarEvent>> events{};  // none: no meetings
    std::optional<std::filesystem::path> recent_dir{};   // none: the user's recent items
    std::optional<Hours> work{};                         // the day's working hours
};

// The day's heads-up questions, in the order of their gaps and pieces: {"id" (PREFIX and the
// start "HHMM"), "start", "end", "heads_up": true, "prompt", "context", "clues", "options",
// "allow_text": true}. Nothing when the day's review document cannot be read. A stored item
// whose times cannot be read throws docketry::StoreError; other failures pass through too.
std::vector<Json> plan_day(const Date& date, const ProjectList& projects, const DayInputs& inputs);

}  // namespace lapsefinder
