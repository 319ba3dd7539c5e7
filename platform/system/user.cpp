// The login and display names from the password database, the login name falling back on the
// session's login record.
#include "platform/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::user {
namespace {

std::mutex g_mutex;
LoginNameSource g_login_source;      // empty: the system's
DisplayNameSource g_display_source;  // empty: the system's

// Calls fn with the password database entry of the effective user, if there is one.
template <class Fn>
bool with_own_entry(Fn&& fn) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    return fn(*found);
}

std::optional<std::string> system_login_name() {
    std::optional<std::string> name;
    with_own_entry([&](const passwd& entry) {
        if (entry.pw_name && *entry.pw_name) {
            name = entry.pw_name;
        }
        return name.has_value();
    });
    if (name) {
        return name;
    }
    // No entry for the uid (a container without one, say): the session's login record.
    if (const char* login = ::getlogin(); login && *login) {
        return std::string(login);
    }
    return std::nullopt;
}

std::optional<std::string> system_display_name() {
    std::optional<std::string> name;
    with_own_entry([&](const passwd& entry) {
        if (entry.pw_gecos) {
            // "Full Name,Room,Work phone,Home phone,Other": the first field is the name.
            std::string gecos(entry.pw_gecos);
            gecos.resize(std::min(gecos.find(','), gecos.size()));
            if (!gecos.empty()) {
                name = std::move(gecos);
            }
        }
        return name.has_value();
    });
    return name;
}

template <class Source>
std::optional<std::string> ask(const Source& installed, std::optional<std::string> (*system)()) {
    Source source;
    {
        std::lock_guard lock(g_mutex);
        source = installed;
    }
    try {
        return source ? source() : system();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> login_name() {
    return ask(g_login_source, &system_login_name);
}

LoginNameSource set_login_name_source(LoginNameSource source) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_login_source, std::move(source));
}

std::optional<std::string> display_name() {
    return ask(g_display_source, &system_display_name);
}

DisplayNameSource set_display_name_source(DisplayNameSource source) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_display_source, std::move(source));
}

}  // namespace platform::user
