// The user's name from the operating system's account.
#include "platform/units/user_profile.hpp"

#include "foundation/text.hpp"
#include "platform/user.hpp"

namespace platform::units::user_profile {

std::string get_user_name() {
    for (const auto& name : {platform::user::display_name(), platform::user::login_name()}) {
        if (name && !foundation::text::strip(*name).empty()) {
            return *name;
        }
    }
    return "";
}

}  // namespace platform::units::user_profile
