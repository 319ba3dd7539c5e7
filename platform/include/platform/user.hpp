// The signed-in user as the operating system names them: login and display name.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::user {

// The login name of the account this process runs as: the password database entry of the
// effective user, else the name the terminal session was opened with; nullopt when neither is
// known. Never throws.
std::optional<std::string> login_name();

// Where login_name() gets its answer. Tests install one; an empty source restores the system's.
// Returns the source it replaces. Process-wide.
using LoginNameSource = std::function<std::optional<std::string>()>;
LoginNameSource set_login_name_source(LoginNameSource source);

// The account's display name: the full-name field of the password database entry (the text
// before the first comma of its GECOS field); nullopt when the entry has none. Never throws.
std::optional<std::string> display_name();

// Where display_name() gets its answer. Tests install one; an empty source restores the
// system's. Returns the source it replaces. Process-wide.
using DisplayNameSource = std::function<std::optional<std::string>()>;
DisplayNameSource set_display_name_source(DisplayNameSource source);

}  // namespace platform::user
