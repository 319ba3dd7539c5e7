// The user as the people reading the system's reports know them.
#pragma once

#include <string>

namespace outside::user_profile {

// The user's name: the account's display name, else its login name, else empty text. Never
// throws.
std::string get_user_name();

}  // namespace outside::user_profile
