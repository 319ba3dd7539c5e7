// The running instance's control socket: a Unix stream socket in the state folder. A caller
// writes "stop\n"; the instance answers "stopping\n" and keeps the connection open until it
// ends, so the caller's end of file says the instance is gone. A caller that writes
// "showing\n" is answered "icon\n" or "no icon\n".
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/files.hpp"
#include "outside/tray_status.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace outside::tray_status {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

constexpr std::string_view STOP_REQUEST = "stop\n";
constexpr std::string_view STOP_REPLY = "stopping\n";
constexpr std::string_view SHOWING_REQUEST = "showing\n";
constexpr std::string_view ICON_REPLY = "icon\n";
constexpr std::string_view NO_ICON_REPLY = "no icon\n";
// How long the instance waits for a caller's request once it connected.
constexpr int REQUEST_WAIT_MS = 2000;

std::mutex listen_mutex;
int listening_fd = -1;
bool serving = false;

fs::path socket_path() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / CONTROL_SOCKET_FILE;
}

files::FileError socket_error(const std::string& what, int error_number) {
    return files::FileError("Could not " + what + " " + socket_path().string() + ": " +
                                std::generic_category().message(error_number) + ".",
                            error_number, socket_path());
}

// The socket's address through the folder's descriptor: a folder may lie deeper than the few
// bytes an address holds. The descriptor must stay open while the address is used.
sockaddr_un address_in(int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder_fd,
                  CONTROL_SOCKET_FILE);
    return address;
}

// The state folder, opened to name paths in it; -1 with errno set when it cannot be.
int open_folder() {
    return ::open(quillbrook_core::screenshot_memory::STATE_ROOT.c_str(),
                  O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// What the other end wrote, until `enough` holds for it, the other end closed (`ended`) or the
// deadline passed.
struct Received {
    std::string text;
    bool ended = false;
};
Received receive(int fd, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool(const std::string&)>& enough) {
    Received got;
    char buffer[64];
    while (!enough(got.text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            got.ended = true;
            break;
        }
        if (n < 0) {
            break;
        }
        got.text.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void reply(int fd, std::string_view text) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    (void)sent;
}

void serve(int listener, const std::function<void()>& on_stop,
           const std::function<bool()>& icon_shown) {
    bool stopping = false;
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or the like: try again in a while rather than spin.
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            continue;
        }
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        const Received request = receive(
            fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(REQUEST_WAIT_MS),
            [](const std::string& text) {
                return text.size() >= SHOWING_REQUEST.size() ||
                       text.find('\n') != std::string::npos;
            });
        if (request.text == SHOWING_REQUEST) {
            bool shown = true;
            try {
                shown = !icon_shown || icon_shown();
            } catch (...) {
            }
            reply(fd, shown ? ICON_REPLY : NO_ICON_REPLY);
            ::close(fd);
            continue;
        }
        if (request.text != STOP_REQUEST) {
            ::close(fd);
            continue;
        }
        reply(fd, STOP_REPLY);
        // The connection stays open: the system closes it when this process ends, which is
        // what the caller waits for.
        if (!std::exchange(stopping, true)) {
            try {
                on_stop();
            } catch (...) {
                // The stop's own steps guard what may fail; nothing more to do here.
            }
        }
    }
}

}  // namespace

void listen_for_requests() {
    std::lock_guard lock(listen_mutex);
    if (listening_fd >= 0) {
        return;
    }
    files::ensure_dir(quillbrook_core::screenshot_memory::STATE_ROOT);
    const int folder = open_folder();
    if (folder < 0) {
        throw socket_error("open the folder of", errno);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error_number = errno;
        ::close(folder);
        throw socket_error("make", error_number);
    }
    // This process holds the instance: a socket there is one that an ended instance left.
    ::unlinkat(folder, CONTROL_SOCKET_FILE, 0);
    const sockaddr_un address = address_in(folder);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(folder, CONTROL_SOCKET_FILE, S_IRUSR | S_IWUSR, 0) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error_number = errno;
        ::close(fd);
        ::close(folder);
        throw socket_error("listen on", error_number);
    }
    ::close(folder);
    listening_fd = fd;
}

void serve_stop_requests(std::function<void()> on_stop, std::function<bool()> icon_shown) {
    int listener = -1;
    {
        std::lock_guard lock(listen_mutex);
        if (serving) {
            return;
        }
        serving = listening_fd >= 0;
        listener = listening_fd;
    }
    if (listener < 0) {
        return;
    }
    try {
        std::thread([listener, on_stop = std::move(on_stop), icon_shown = std::move(icon_shown)] {
            serve(listener, on_stop, icon_shown);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs on, stopped from its menu only.
        std::lock_guard lock(listen_mutex);
        serving = false;
    }
}

namespace {

std::chrono::steady_clock::time_point deadline_in(double seconds) {
    using steady = std::chrono::steady_clock;
    return steady::now() + std::chrono::duration_cast<steady::duration>(
                               std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

// A connection to the running instance with the request sent, or -1 with why not.
struct Asked {
    int fd = -1;
    bool listening = false;  // with fd -1: an instance listens but was not asked
};
Asked ask(std::string_view request) {
    const int folder = open_folder();
    if (folder < 0) {
        return {};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::close(folder);
        return {.listening = true};
    }
    const sockaddr_un address = address_in(folder);
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error_number = errno;
    ::close(folder);
    if (connected != 0) {
        ::close(fd);
        return {.listening = error_number != ENOENT && error_number != ECONNREFUSED};
    }
    // Only an instance of this same user is asked anything.
    if (!same_user(fd) || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return {.listening = true};
    }
    return {.fd = fd, .listening = true};
}

}  // namespace

StopAnswer request_stop(double wait_seconds) {
    const auto deadline = deadline_in(wait_seconds);
    const Asked asked = ask(STOP_REQUEST);
    if (asked.fd < 0) {
        return asked.listening ? StopAnswer::no_answer : StopAnswer::not_running;
    }
    // The answer, then the end of the connection when the instance has ended.
    const Received reply = receive(asked.fd, deadline, [](const std::string&) { return false; });
    ::close(asked.fd);
    return reply.ended && reply.text == STOP_REPLY ? StopAnswer::stopped : StopAnswer::no_answer;
}

Showing ask_showing(double wait_seconds) {
    const auto deadline = deadline_in(wait_seconds);
    const Asked asked = ask(SHOWING_REQUEST);
    if (asked.fd < 0) {
        return Showing::unknown;
    }
    const Received reply = receive(asked.fd, deadline, [](const std::string& text) {
        return text.find('\n') != std::string::npos;
    });
    ::close(asked.fd);
    if (reply.text == ICON_REPLY) {
        return Showing::icon;
    }
    return reply.text == NO_ICON_REPLY ? Showing::no_icon : Showing::unknown;
}

}  // namespace outside::tray_status
