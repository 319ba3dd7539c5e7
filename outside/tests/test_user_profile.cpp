// The user's name: the display name, else the login name, else nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "outside/user_profile.hpp"
#include "platform/user.hpp"

namespace {

namespace user = platform::user;
using Name = std::optional<std::string>;

TEST(UserProfile, TheDisplayNameElseTheLoginNameElseNothing) {
    struct Case {
        Name display;
        Name login;
        std::string name;
    };
    const std::vector<Case> cases = {{"Jane Doe", "jdoe", "Jane Doe"},
                                     {std::nullopt, "jdoe", "jdoe"},
                                     {"  ", "jdoe", "jdoe"},
                                     {std::nullopt, std::nullopt, ""}};
    for (const Case& c : cases) {
        auto display = user::set_display_name_source([&c] { return c.display; });
        auto login = user::set_login_name_source([&c] { return c.login; });
        EXPECT_EQ(outside::user_profile::get_user_name(), c.name);
        user::set_display_name_source(std::move(display));
        user::set_login_name_source(std::move(login));
    }
}

}  // namespace
