// Whether the X display can be reached, asked before Qt, which ends the process when it cannot.
#include <X11/Xlib.h>

#include <cstdlib>

#include "perchbar/qt.hpp"

namespace perchbar::qt {

std::optional<std::string> missing_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return "DISPLAY is not set";
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return std::string("the display ") + name + " cannot be reached";
    }
    XCloseDisplay(display);
    return std::nullopt;
}

}  // namespace perchbar::qt
