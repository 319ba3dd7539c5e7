// The package manager updates the program: nothing is ever ready or installed by the tray.
#include "outside/auto_update.hpp"

namespace outside::auto_update {

std::optional<Update> ready() {
    return std::nullopt;
}

std::optional<std::string> apply(const Update&) {
    return std::string(PACKAGED_MESSAGE);
}

bool install_if_away(double) {
    return false;
}

void tick() {}

}  // namespace outside::auto_update
