// Taking items out of the way once their time is dealt with elsewhere, and the day's record of
// spans the planner settled as not work by itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "docketry/rules.hpp"

namespace docketry {

// The minutes of s that no span of taken covers (taken in any order, possibly overlapping).
int uncovered_minutes(const Span& s, std::vector<Span> taken);

// Marks the open and waiting items that the day's saved entries cover as superseded by "entry"
// (a heads-up question once fewer than HEADS_UP_LEFT of its minutes are uncovered) and drops
// their typed notes from the queue; the ids marked. Without a document or without entries,
// nothing is locked or written.
std::vector<std::string> supersede_entered(const Date& date);

// Appends an auto-settled record to the day; its id ("a-" and eight hex digits).
std::string record_auto(const Date& date, const std::string& start, const std::string& end,
                        const std::string& reason, const Json& blocks, const Json& memory);

// The spans of the document's undone auto-settled records (unreadable spans left out).
std::vector<Span> undone_spans(const Json& doc);

// The auto-settled records not undone of the recent days, newest day and latest start first.
std::vector<std::pair<Date, Json>> auto_settled(int days_back = 14);

// Marks the record undone and logs "undo_settled"; a copy of the record as it now stands.
// StoreError "That was already undone." when no record with that id is still in force.
Json mark_undone(const Date& date, const std::string& auto_id);

// Removes the listed drafts and questions that are still proposed or open; their ids, drafts
// first.
std::vector<std::string> withdraw(const Date& date, const std::vector<std::string>& item_ids);

}  // namespace docketry
