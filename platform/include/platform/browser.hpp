// The user's default web browser.
#pragma once

#include <functional>
#include <string>

namespace platform::browser {

// Asks the desktop to open the address in the default web browser (launch::open_with_desktop
// unless an opener is installed). False when the opener could not be started or reported that
// it could not open the address. Never throws.
bool open(const std::string& url);

// Where open() sends the address. Tests install one; an empty opener restores the system's.
// Returns the opener it replaces. Process-wide.
using Opener = std::function<bool(const std::string& url)>;
Opener set_opener(Opener opener);

}  // namespace platform::browser
