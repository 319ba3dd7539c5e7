// What the away-time choices' sources and their tests share beyond the public header: a
// project suggestion's label, the snapped span and remembering an answer.
#pragma once

#include <string>
#include <utility>

#include "yonderpick/yonderpick.hpp"

namespace yonderpick {

// The label of a project suggestion: its display text.
std::string _label(const Project& project);

// The span on the user's time grid (each end to its nearest boundary), the end held back to the
// start of the recorded work block the user came back to when the snap passes it; possibly
// empty.
std::pair<LocalDateTime, LocalDateTime> _span(const LocalDateTime& span_start,
                                              const LocalDateTime& span_end);

// Stores the answer for the meeting's subject on the date in the learned answers; nothing
// without a subject, and every failure swallowed.
void _remember(const Meeting& meeting, const Date& date, const std::string& answer);

}  // namespace yonderpick
