// Giving back time the rule-based planner settled as not work on its own.
#pragma once

#include <string>

#include "verdicta/frame.hpp"

namespace verdicta {

// Marks the auto-settled record undone (docketry::mark_undone: StoreError "That was already
// undone." for an unknown or undone id), removes the settled marks the settlement made on its
// blocks, and gives the learned answers the contrary answer "W" for the meeting subject or
// window title the settlement rested on (failures there are ignored). Returns the record as it
// now stands.
//
// A mark stays when it is not the settlement's: changed after the settlement was recorded, or
// covered by a not-work answer the user gave on the day (a question answered by a not-work
// option, a typed note resolved as not work).
Json undo_auto(const Date& date, const std::string& auto_id);

}  // namespace verdicta
