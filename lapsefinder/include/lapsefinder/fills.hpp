// Ready answers that fill a whole gap with one entry: the projects its recent files point to,
// most often named first, then the projects and categories of the day's entries nearest it.
#pragma once

#include <string>
#include <vector>

#include "lapsefinder/clues.hpp"

namespace lapsefinder {

// "Budget.v2.xlsx" to "Budget.v2": the part from the last dot on removed, unless only dots
// stand before it.
std::string _without_extension(const std::string& name);

// At most MAX_CHOICES - 1 fill records for the gap (s, e) of date, never two with the same key:
//   {"project_number", "note"}   a project of the clues (the note: its first clue's name without
//                                extension, at most 80 characters);
//   {"project_number", "phase"}  an active project of an entry within 60 minutes;
//   {"non_project_category"}     a configured category of such an entry.
std::vector<Json> _fills(const Date& date, int s, int e, const std::vector<RecentClue>& clues,
                         const std::vector<TimeEntry>& entries,
                         const ProjectList& projects);

}  // namespace lapsefinder
