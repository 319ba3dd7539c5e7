// The desktop's clipboard.
#pragma once

#include <functional>
#include <string>

namespace platform::clipboard {

// Puts the text on the clipboard (on Linux X11's CLIPBOARD selection, through xclip), giving up
// after timeout_seconds. False when it could not be done in time. Never throws.
bool set_text(const std::string& text, double timeout_seconds = 5.0);

// What set_text() calls. Tests install one; an empty writer restores the system's. Returns the
// writer it replaces. Process-wide.
using Writer = std::function<bool(const std::string& text, double timeout_seconds)>;
Writer set_writer(Writer writer);

}  // namespace platform::clipboard
