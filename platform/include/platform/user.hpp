// The signed-in user as the operating system names them.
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

}  // namespace platform::user
