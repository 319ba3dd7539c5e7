// Views over many days: which recent days have a document, how many items wait for the user,
// what the user answered lately, and which days still have open items. Read-only: no lock is
// taken, and a day document that cannot be read is skipped.
#pragma once

#include <vector>

#include "docketry/times.hpp"

namespace docketry {

// The open items (proposed drafts, open questions) of the recent days; waiting ones not counted.
int open_count();

// The answer-log entries of the recent days, newest first, at most limit: each with "date",
// the entry's own keys, and "item_start", "item_end" and "what" of the item it names.
std::vector<Json> recent_answers(int days_back = 30, int limit = 40);

// Every day, however old, with an open item (or with a waiting one, when include_waiting).
std::vector<Date> days_with_open_items(bool include_waiting = false);

}  // namespace docketry
