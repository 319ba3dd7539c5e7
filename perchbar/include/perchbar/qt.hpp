// The desktop's forms of the tray's services, on Qt 6 Widgets: the notification-area icon, the
// away popup's window and the information box. Widgets live on the main thread, which runs the
// Qt loop; calls from other threads are handed to it (the popup's wait for the answer).
// A QApplication must exist before any of these is used.
#pragma once

#include <optional>
#include <string>

#include "perchbar/services.hpp"

namespace perchbar::qt {

// Why no X display can be reached ("DISPLAY is not set", ...), or none when one can.
std::optional<std::string> missing_display();

IconFactory icon_factory();
PopupViewFactory popup_views();
// The modal information box; called on the main thread.
void information_box(const std::string& title, const std::string& text);

}  // namespace perchbar::qt
