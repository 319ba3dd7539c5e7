// The rule-based draft planner: turns a day's blocks, calendar meetings and learned answers into
// drafts and questions of its review inbox, and settles what the user has already called not
// work, without any AI.
#pragma once

#include "tallywright/constants.hpp"
#include "tallywright/entry_rows.hpp"
#include "tallywright/meetings.hpp"
#include "tallywright/neighbors.hpp"
#include "tallywright/notes.hpp"
#include "tallywright/plan.hpp"
#include "tallywright/run.hpp"
#include "tallywright/suggestions.hpp"
