// Heads-up items: questions (heads_up true) about a stretch the computer was on but nothing
// was recorded, filled piece by piece with the user's own entries, each tied to the clues it
// stands for; an entry can be taken out again and put back.
#pragma once

#include <string>
#include <vector>

#include "verdicta/frame.hpp"

namespace verdicta {

inline constexpr const char* NOT_HEADS_UP_MESSAGE = "That item isn't a heads-up.";
inline constexpr const char* HEADS_UP_CLOSED_MESSAGE = "This one was already closed.";
inline constexpr const char* NOT_PART_MESSAGE = "That entry isn't part of this one.";

// Saves the row as an entry of an open or waiting heads-up item ("inbox_item" = its id), ticks
// the valid clue positions of clues (a list, or null) for it, and closes the item once fewer
// than docketry::HEADS_UP_LEFT minutes of its span stay uncovered by the day's entries. Teaches
// afterwards. Returns the saved entries (one).
std::vector<TimeEntry> add_to_heads_up(const Date& date, const std::string& item_id,
                                       const Json& row, const Json& clues = nullptr);

// Takes the entry out of the heads-up item (reopening it when it was answered), then deletes it
// from the day's entries when it is still there.
void remove_from_heads_up(const Date& date, const std::string& item_id,
                          const std::string& entry_id);

// Undoes a removal: checks the heads-up item, puts the entry back into the day's entries when
// it is not there, lists it on the item again with its clues (a list, or null) and closes an
// open item that is now filled. Nothing changes for an unknown id or an item that is no
// heads-up.
void restore_to_heads_up(const Date& date, const std::string& item_id, const TimeEntry& entry,
                         const Json& clues);

}  // namespace verdicta
