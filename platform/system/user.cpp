// The login name from the password database, falling back on the session's login record.
#include "platform/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace platform::user {
namespace {

std::mutex g_mutex;
LoginNameSource g_source;  // empty: the system's

std::optional<std::string> system_login_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return std::string(found->pw_name);
    }
    // No entry for the uid (a container without one, say): the session's login record.
    if (const char* name = ::getlogin(); name && *name) {
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> login_name() {
    LoginNameSource source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    try {
        return source ? source() : system_login_name();
    } catch (...) {
        return std::nullopt;
    }
}

LoginNameSource set_login_name_source(LoginNameSource source) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_source, std::move(source));
}

}  // namespace platform::user
