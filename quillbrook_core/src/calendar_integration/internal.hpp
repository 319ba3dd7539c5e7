// The calendar's steps that only the unit's own sources and tests use.
#pragma once

#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/calendar_integration.hpp"

namespace quillbrook_core::calendar_integration {

// The list, or calendar_errors::CalendarError with the sentence.
std::vector<CalendarEvent> _load_events(const foundation::Date& date);

bool _is_graph_busy(const Json& ev);
bool _is_google_busy(const Json& ev);
bool _is_google_all_day_event(const Json& ev);

}  // namespace quillbrook_core::calendar_integration
