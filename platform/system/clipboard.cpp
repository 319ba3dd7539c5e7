// The clipboard through xclip, which keeps serving X11's CLIPBOARD selection after we return.
#include "platform/clipboard.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "platform/launch.hpp"

namespace platform::clipboard {
namespace {

std::mutex g_mutex;
Writer g_writer;

bool xclip(const std::string& text, double timeout_seconds) {
    const auto code =
        launch::run_program({"xclip", "-selection", "clipboard"}, text, timeout_seconds);
    return code && *code == 0;
}

}  // namespace

bool set_text(const std::string& text, double timeout_seconds) {
    Writer writer;
    {
        std::lock_guard lock(g_mutex);
        writer = g_writer;
    }
    try {
        return writer ? writer(text, timeout_seconds) : xclip(text, timeout_seconds);
    } catch (const std::exception&) {
        return false;
    }
}

Writer set_writer(Writer writer) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_writer, std::move(writer));
}

}  // namespace platform::clipboard
