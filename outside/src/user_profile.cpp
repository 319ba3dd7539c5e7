// The user's name from the operating system's account.
#include "outside/user_profile.hpp"

#include "foundation/text.hpp"
#include "platform/user.hpp"

namespace outside::user_profile {

std::string get_user_name() {
    for (const auto& name : {platform::user::display_name(), platform::user::login_name()}) {
        if (name && !foundation::text::strip(*name).empty()) {
            return *name;
        }
    }
    return "";
}

}  // namespace outside::user_profile
