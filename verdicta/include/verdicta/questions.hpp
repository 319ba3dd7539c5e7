// Answering a question of the review inbox: by one of its options, or by entries of the user's
// own for its span; what the answer leaves of the span is settled as not work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "verdicta/frame.hpp"

namespace verdicta {

inline constexpr const char* NOT_A_QUESTION_MESSAGE = "That's a draft, not a question.";
inline constexpr const char* QUESTION_ANSWERED_MESSAGE = "This question was already answered.";
inline constexpr const char* FILL_FIRST_MESSAGE = "Choose the times for that entry first.";

// Answers an open or waiting question. With entries (a JSON list, an empty one included) the
// user's own rows, each inside the question's span, are saved and the option is not looked at;
// else the option with option_id is applied: "skip" saves and settles nothing, "not_work"
// settles the span (taught), an entries outcome saves its rows and settles the rest of the span
// (not taught). The question becomes "answered" with its answer {"option" or "entries",
// "entry_ids", "settled_blocks"}, and the saved entries ("inbox_item" = the question's id) are
// taught afterwards. ApplyError or StoreError with a sentence; the document is then unwritten.
std::vector<TimeEntry> answer_question(const Date& date, const std::string& question_id,
                                       const std::optional<std::string>& option_id = std::nullopt,
                                       const std::optional<Json>& entries = std::nullopt);

}  // namespace verdicta
