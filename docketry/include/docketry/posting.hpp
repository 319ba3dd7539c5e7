// Posting: the one way new drafts and questions enter a day's review document.
#pragma once

#include <string>

#include "docketry/questions.hpp"

namespace docketry {

// Checks every draft and question (null or an empty list stands for none), refuses the bad
// ones one by one, places the others under the day's lock and returns the report:
// {"added": [ids], "replaced": [ids], "refused": [{"id", "reason"}]}. Items of another source
// than RULES_SOURCE must meet the note and activity rules and the ask level, push aside the
// open items of RULES_SOURCE they overlap, and may not preset the keys that only later writers
// set (heads_up, follows, typed, decided_at, entry_ids, answer, ...): those are dropped. Their
// report also gets "short_gaps" (see short_gaps) when the day has short uncovered stretches next
// to what was placed; a failure of that search only leaves the key out.
// Failures other than refusals (a busy or unreadable day, unreadable entries) raise.
Json post(const Date& date, const Json& drafts, const Json& questions, const std::string& source);

}  // namespace docketry
