// The firm's activities (the kind of work an entry records beside its project and phase): the
// list in force, whether every entry needs one, and the activity that goes with a project,
// phase and category. A unit of its own beside the deliverables; its answers can be replaced
// as a whole, for tests or by a host program that keeps activities elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::units::activities {

// The firm's activity names in order; possibly empty.
std::vector<std::string> available();

// Whether every time entry must carry an activity.
bool required();

// The activity that goes with a project number, phase and overhead category (each text or
// none), or none when nothing goes with them.
std::optional<std::string> remembered(const std::optional<std::string>& project_number,
                                      const std::optional<std::string>& phase,
                                      const std::optional<std::string>& category);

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

}  // namespace platform::units::activities
