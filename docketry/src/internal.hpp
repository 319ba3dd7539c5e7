// What the review inbox's sources and its own tests share beyond the public headers: the note
// check, the one-line label of a stored item and the dates of the recent day documents.
#pragma once

#include <string>
#include <vector>

#include "docketry/times.hpp"

namespace docketry {

// The note with white space collapsed, cut to MAX_TEXT characters; StoreError "Type a note
// first." when nothing is left.
std::string _text(const std::string& text);

// "<id>: <start>-<end> <project, category or prompt>", trimmed.
std::string _label(const Json& item);

// The dates of the day documents from days_back days before today on (later days included),
// oldest first. A file whose name is not a YYYY-MM-DD date is ignored.
std::vector<Date> _recent_dates(int days_back = RECENT_DAYS);

}  // namespace docketry
