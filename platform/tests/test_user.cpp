// The signed-in user's names as the password database gives them, checked against getent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/user.hpp"

namespace {

// One field (0-based) of the account's entry as `getent passwd <uid>` prints it.
std::string getent_field(int field) {
    const std::string command = "getent passwd " + std::to_string(::geteuid());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return {};
    }
    std::string line;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        line += buffer;
    }
    std::size_t start = 0;
    for (int i = 0; i < field; ++i) {
        start = line.find(':', start) + 1;
    }
    return line.substr(start, line.find_first_of(":\n", start) - start);
}

TEST(User, NamesAreTheAccountsOwnEntry) {
    EXPECT_EQ(platform::user::login_name(), getent_field(0));
    std::string gecos = getent_field(4);
    gecos = gecos.substr(0, gecos.find(','));  // the full name is the first comma field
    const std::optional<std::string> expected =
        gecos.empty() ? std::nullopt : std::optional<std::string>(gecos);
    EXPECT_EQ(platform::user::display_name(), expected);
}

TEST(User, AnInstalledSourceAnswersAndAFailingOneGivesNone) {
    auto previous = platform::user::set_display_name_source(
        [] { return std::optional<std::string>("Smith, John"); });
    EXPECT_EQ(platform::user::display_name(), "Smith, John");
    platform::user::set_display_name_source(
        []() -> std::optional<std::string> { throw std::runtime_error("no directory"); });
    EXPECT_EQ(platform::user::display_name(), std::nullopt);
    platform::user::set_display_name_source(std::move(previous));
    EXPECT_EQ(platform::user::login_name(), getent_field(0));
}

}  // namespace
