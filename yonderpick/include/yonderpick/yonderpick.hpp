// The away-time choices the tray's away popup calls once the user is back: up to MAX_CHOICES
// suggested answers for the stretch away, the chosen one saved as an approved entry and
// remembered for the meeting, not work remembered, or the stretch asked in the review inbox.
// Nothing here starts a thread or keeps state between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"

namespace yonderpick {

using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::calendar_integration::CalendarEvent;
using quillbrook_core::project_data::Project;
using quillbrook_core::project_data::ProjectList;

// The source of the questions posted to the review inbox: the program's own, so the store
// applies the planners' rules to them.
inline constexpr const char* SOURCE = "Quillbrook";
// The most suggestions choices() gives.
inline constexpr std::size_t MAX_CHOICES = 3;
// Who saved an away answer, on its entry.
inline constexpr const char* SAVED_BY = "Quillbrook (away prompt)";
// The most characters of a meeting subject the suggestions use.
inline constexpr std::size_t SUBJECT_CHARACTERS = 80;

// The meeting that covered the stretch, if any; only its subject is read, and an empty one
// counts as none.
using Meeting = std::optional<CalendarEvent>;

// Up to MAX_CHOICES suggestions for the stretch away, best first, each a record of "label",
// then "project_number" and "phase" or "non_project_category", then "note" (the meeting's
// subject, white space collapsed, cut to SUBJECT_CHARACTERS) and "why". From, in this order:
// the answer learned for the meeting's subject, the project the subject names, what the user
// was on before leaving that day, the firm's category for internal meetings, and the category
// most logged in the week before. Only the span's start counts. projects: the project list
// (none: the user's). Writes nothing; failures pass through.
std::vector<Json> choices(const LocalDateTime& span_start, const LocalDateTime& span_end,
                          const Meeting& meeting = std::nullopt,
                          const std::optional<ProjectList>& projects = std::nullopt);

// The span save() writes for the stretch, and ask_in_inbox() asks about once it is clipped to
// the working hours: snapped to the time slots, an end past the start of the work block the
// user came back to held there, an end on a later date the day's end ("24:00", the rest being
// the next day's). Possibly empty.
std::pair<LocalDateTime, LocalDateTime> saved_span(const LocalDateTime& span_start,
                                                   const LocalDateTime& span_end);

// Saves the snapped span as one approved entry of the snapped start's day with the choice's
// project or category (a span past midnight is saved up to "24:00"; the rest is left to the
// next day; an end snapped past the start of the work block the user came back to stops
// there), remembers the answer for the meeting's subject, and returns the length saved: the
// time that passes over the saved span, as the entry counts it.
// The errors of saving (a refused row, an overlap, a failed save) pass through; remembering
// never fails.
Duration save(const LocalDateTime& span_start, const LocalDateTime& span_end, const Json& choice,
              const Meeting& meeting = std::nullopt);

// Remembers not work for the meeting's subject on the span start's day; nothing else.
void not_work(const LocalDateTime& span_start, const Meeting& meeting = std::nullopt);

// Posts the span, clipped to the working hours and snapped (ending at "24:00" at the latest),
// as a question "away-HHMM" of its day with one option per suggestion and "Not work" last.
// Returns the question's id when the inbox took it, else none (outside working hours, nothing
// left after snapping, or refused by the inbox). Other failures pass through.
std::optional<std::string> ask_in_inbox(const LocalDateTime& span_start,
                                        const LocalDateTime& span_end,
                                        const Meeting& meeting = std::nullopt,
                                        const std::optional<ProjectList>& projects = std::nullopt);

}  // namespace yonderpick
