// The firm's activities (the kind of work an entry records beside its project and phase): the
// list in force, whether every entry needs one, and the activity that goes with a project,
// phase and category. A unit of its own beside the deliverables; its answers can be replaced
// as a whole, for tests or by a host program that keeps activities elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillbrook_core/time_blocks/entries.hpp"

namespace outside::activities {

// The firm's activity names in order; possibly empty.
std::vector<std::string> available();

// Whether every time entry must carry an activity.
bool required();

// The activity that goes with a project number, phase and overhead category (each text or
// none), or none when nothing goes with them.
std::optional<std::string> remembered(const std::optional<std::string>& project_number,
                                      const std::optional<std::string>& phase,
                                      const std::optional<std::string>& category);

// The activity of an entry, as set_on put it there (and the saved row kept it); none when it
// has none.
std::optional<std::string> of(const quillbrook_core::time_blocks::TimeEntry& entry);

// Puts the activity on an entry that is not saved yet. It travels in the entry's extra under
// "activity", so the saved row keeps it; none or empty text leaves the entry without one.
void set_on(quillbrook_core::time_blocks::TimeEntry& entry,
            const std::optional<std::string>& activity);

// Replacements for the operations above; an empty member keeps the built-in answer.
struct Backend {
    std::function<std::vector<std::string>()> available{};
    std::function<bool()> required{};
    std::function<std::optional<std::string>(const std::optional<std::string>&,
                                             const std::optional<std::string>&,
                                             const std::optional<std::string>&)>
        remembered{};
};

// Installs a backend for the whole process and returns the one it replaces; Backend{} returns
// to the built-in answers.
Backend set_backend(Backend backend);

// How many days of saved entries the built-in remembered() looks back over, today included.
inline constexpr int REMEMBERED_DAYS = 30;

}  // namespace outside::activities
