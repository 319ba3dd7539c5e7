// Updates of the program. On Linux the program comes from the system's packages and is updated
// with them, by the package manager: this unit never downloads or installs anything, so no
// update is ever ready here.
#pragma once

#include <optional>
#include <string>

namespace outside::auto_update {

// What the package manager's update is called in the tray's update item.
inline constexpr const char* PACKAGED_MESSAGE =
    "Quillbrook is updated with your system's packages: use your package manager to update it.";

struct Update {
    std::string version;
};

// A downloaded update ready to install; none here. Answers at once.
std::optional<Update> ready();
// Starts installing the update: none when the installation has started (the program must end),
// else a sentence for the user saying why it cannot be installed now.
std::optional<std::string> apply(const Update& update);
// Installs a ready update when the user counts as away (idle seconds); whether it did.
bool install_if_away(double idle_seconds);
// The hourly check for updates; nothing to check here.
void tick();

}  // namespace outside::auto_update
