// A small HTTP listener on 127.0.0.1 for the redirect that ends a sign-in in the web browser.
//
// It listens on a port of the caller's or one the system picks, serves each request on its own
// connection (one request per connection, the connection closed after the reply) and lets the
// caller's handler decide, request by request, what to answer and whether the wait is over. Several
// connections are served side by side, so a browser that opens a connection and sends nothing on it
// never holds up the request that matters. Waits are measured on foundation::clock's monotonic
// clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform::loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: the request line's three parts and the header fields.
struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    std::string version;
    Headers headers;
};

// One reply, written exactly as given: "HTTP/1.0 <status> <reason>", the headers in order, an
// empty line and the body. Nothing is added (no Content-Length: the closed connection ends the
// body).
struct Reply {
    int status = 200;
    std::string reason = "OK";
    Headers headers;
    std::string body;
};

struct Answer {
    Reply reply;
    bool done = false;  // the wait is over once this reply has been written
};

// One thread serves: serve() and close() belong to it, and the handler runs on it for every
// connection; stop() and port() may come from any thread.
class Listener {
  public:
    // Opens the listening socket on 127.0.0.1 at the port, or at a free port the system picks
    // when it is 0. Throws std::system_error (EADDRINUSE when another socket holds the port).
    explicit Listener(std::uint16_t port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    // Serves requests until the handler answers one with done (true), timeout_seconds pass, or
    // stop() is called (false). A request whose head is larger than 16 KiB, or that does not
    // look like HTTP, is answered 400 without reaching the handler. A handler that throws ends
    // the wait with that error. Connections still open when it returns are closed.
    bool serve(const std::function<Answer(const Request&)>& handler, double timeout_seconds);

    // Ends a serve() running on another thread soon after, and every later one at once; safe
    // from any thread.
    void stop() noexcept;

    // Closes the listening socket: later connections are refused and serve() returns false.
    // Call it from the thread that serves (stop() is the way in from another thread).
    void close() noexcept;

  private:
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
};

}  // namespace platform::loopback
