// Clock texts and minute spans of a review day, and the items of a day document by status or id.
// Nothing here reads a file or takes a lock.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docketry/store.hpp"

namespace docketry {

using foundation::LocalDateTime;

// Whole minutes after midnight of a review day, start < end for every span span() makes; read
// as the half-open stretch [start, end).
using Span = std::pair<int, int>;

// A clock text to its minute of the day, 0 to 1440: "HH:MM", "HHMM", "HH", each optionally
// after a "T", with seconds and a fraction that are zero, and an ignored zone; "24:00" is 1440.
// A value that is not text is read through its text form; null and a text holding a NUL are
// refused. StoreError.
int minutes(const Json& value);

// "HH:MM" with hours floored towards minus infinity and at least two places (1440 is "24:00",
// -61 is "-2:59"); no wrap at the end of the day.
std::string hm(long long m);

// Midnight of date plus minutes(text); "24:00" is midnight of the next day.
LocalDateTime at(const Date& date, const Json& text);

// The item's (start, end); StoreError when either is no clock text (the start is read first)
// or the end is not after the start.
Span span(const Json& item);

// Whether the half-open spans share a minute (touching spans do not).
bool overlaps(const Span& a, const Span& b);

// The span of an entry made from the ticked clues (0-based positions in picked) of a question,
// rounded to grid minutes and kept inside the question's span; none for a bad question, clue
// list or picked, or when nothing is ticked.
std::optional<Span> clue_span(const Json& item, const Json& picked, int grid);

// Proposed drafts, then open questions, in document order.
std::vector<Json*> open_items(Json& doc);
std::vector<const Json*> open_items(const Json& doc);
// Waiting drafts, then waiting questions.
std::vector<Json*> waiting_items(Json& doc);
std::vector<const Json*> waiting_items(const Json& doc);
// open_items, then waiting_items.
std::vector<Json*> active_items(Json& doc);
std::vector<const Json*> active_items(const Json& doc);

// The first item with that id, drafts searched before questions, whatever its status, with the
// name of its list ("drafts" or "questions"). StoreError when there is none.
std::pair<std::string, Json*> find(Json& doc, const std::string& item_id);
std::pair<std::string, const Json*> find(const Json& doc, const std::string& item_id);

}  // namespace docketry
