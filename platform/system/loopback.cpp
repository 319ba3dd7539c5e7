// The loopback listener over plain sockets and poll(): one thread serves every connection.
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/clock.hpp"

namespace platform::loopback {
namespace {

constexpr std::size_t MAX_HEAD = 16 * 1024;
// More connections than a browser opens for one page; the oldest idle one goes first.
constexpr std::size_t MAX_CONNECTIONS = 32;
// Slices of the wait, so that a clock moved by a test is seen soon.
constexpr double POLL_SLICE_SECONDS = 0.2;
constexpr int SEND_TIMEOUT_SECONDS = 5;

std::system_error os_error(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

struct Connection {
    int fd = -1;
    std::string head;
};

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// The request in a complete head ("...\r\n\r\n"); false when it is not an HTTP request.
bool parse_head(std::string_view head, Request& request) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    if (lines.empty()) {
        return false;
    }
    const std::string_view line = lines.front();
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos || a == 0 || b == a + 1) {
        return false;
    }
    request.method = std::string(line.substr(0, a));
    request.target = std::string(line.substr(a + 1, b - a - 1));
    request.version = std::string(line.substr(b + 1));
    if (request.version.rfind("HTTP/", 0) != 0) {
        return false;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            continue;
        }
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        request.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                     trim(lines[i].substr(colon + 1)));
    }
    return true;
}

std::string format(const Reply& reply) {
    std::string out = "HTTP/1.0 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    out += reply.body;
    return out;
}

// Writes the reply and closes the connection. A client that went away loses its reply; that
// is no failure of the wait.
void answer(Connection& connection, const Reply& reply) {
    const int flags = 0;
    timeval limit{SEND_TIMEOUT_SECONDS, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string bytes = format(reply);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{connection.fd, POLLOUT, 0};
        if (::poll(&p, 1, SEND_TIMEOUT_SECONDS * 1000) <= 0) {
            break;
        }
        const ssize_t n =
            ::send(connection.fd, bytes.data() + sent, bytes.size() - sent, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection.fd, SHUT_WR);
    close_fd(connection.fd);
}

Reply bad_request() {
    Reply reply;
    reply.status = 400;
    reply.reason = "Bad Request";
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = "Bad request\n";
    return reply;
}

}  // namespace

Listener::Listener(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw os_error("The sign-in listener could not open a socket");
    }
    if (port != 0) {
        // A port of the caller's is used again and again; connections of the last listener
        // there that linger after closing must not keep the next one from it.
        const int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        const std::system_error error = os_error("The sign-in listener could not listen");
        close_fd(listen_fd_);
        throw error;
    }
    socklen_t length = sizeof address;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::system_error error = os_error("The sign-in listener has no port");
        close_fd(listen_fd_);
        throw error;
    }
    port_ = ntohs(address.sin_port);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        const std::system_error error = os_error("The sign-in listener could not be set up");
        close_fd(listen_fd_);
        throw error;
    }
}

Listener::~Listener() {
    close();
    close_fd(wake_fd_);
}

void Listener::stop() noexcept {
    stopped_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Listener::close() noexcept {
    close_fd(listen_fd_);
}

bool Listener::serve(const std::function<Answer(const Request&)>& handler, double timeout_seconds) {
    std::vector<Connection> open;
    struct Closer {
        std::vector<Connection>& open;
        ~Closer() {
            for (Connection& c : open) {
                close_fd(c.fd);
            }
        }
    } closer{open};

    const double deadline = foundation::clock::monotonic() + timeout_seconds;
    while (!stopped_ && listen_fd_ >= 0) {
        const double remaining = deadline - foundation::clock::monotonic();
        if (remaining <= 0) {
            return false;
        }
        std::vector<pollfd> fds;
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (const Connection& c : open) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        const int wait_ms =
            static_cast<int>(std::ceil(std::min(remaining, POLL_SLICE_SECONDS) * 1000.0));
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw os_error("The sign-in listener stopped waiting");
        }
        if (ready == 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Requests first, in the order their connections were opened.
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (fds[i + 2].revents == 0) {
                continue;
            }
            Connection& c = open[i];
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (n <= 0) {
                close_fd(c.fd);
                continue;
            }
            c.head.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = c.head.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.head.size() > MAX_HEAD) {
                    answer(c, bad_request());
                }
                continue;
            }
            Request request;
            if (end > MAX_HEAD || !parse_head(std::string_view(c.head).substr(0, end), request)) {
                answer(c, bad_request());
                continue;
            }
            const Answer result = handler(request);
            answer(c, result.reply);
            if (result.done) {
                return true;
            }
        }
        std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
        if (fds[1].revents != 0) {
            while (true) {
                const int fd =
                    ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    break;
                }
                if (open.size() >= MAX_CONNECTIONS) {
                    close_fd(open.front().fd);
                    open.erase(open.begin());
                }
                open.push_back({fd, {}});
            }
        }
    }
    return false;
}

}  // namespace platform::loopback
