// The web browser through xdg-open, which asks the desktop for the user's default browser.
#include "platform/browser.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "platform/launch.hpp"

namespace platform::browser {
namespace {

std::mutex g_mutex;
Opener g_opener;

bool xdg_open(const std::string& url) {
    return launch::open_with_desktop(url);
}

}  // namespace

bool open(const std::string& url) {
    Opener opener;
    {
        std::lock_guard lock(g_mutex);
        opener = g_opener;
    }
    try {
        return opener ? opener(url) : xdg_open(url);
    } catch (const std::exception&) {
        return false;
    }
}

Opener set_opener(Opener opener) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_opener, std::move(opener));
}

}  // namespace platform::browser
