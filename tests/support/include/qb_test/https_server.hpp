// Outside services played over real TLS on loopback: a cpp-httplib server presenting a
// certificate for the services' real host names, signed by a certificate authority made for
// this test process, and the real libcurl transport aimed at it through libcurl's connect-to
// mapping. Only the test process knows the mapping and the authority.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"

namespace qb_test {

// The host names every test certificate is valid for: the real addresses of the outside
// services the system talks to ("*." names cover one label under a domain). A connector that
// calls a host of its own adds it here.
const std::vector<std::string>& service_host_names();

// A certificate authority and a server certificate (with key) for service_host_names(), made
// with the openssl program once per test process below the temporary root.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
};
const TestCertificates& test_certificates();

// A TLS server on 127.0.0.1 at a free port, answering with the routes the test adds to
// server() (handlers run on the server's own threads). Stops when destroyed.
class HttpsServer {
  public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    // No connection is being served: no server thread is inside TLS or a handler, so a test
    // may fork without copying a lock one of them holds. A connection the client keeps alive
    // is served until the server closes it (after its keep-alive time, 5 s unless set).
    bool idle() const { return busy_ == 0; }
    // The connections accepted so far (each one TLS handshake).
    int connections() const { return accepted_; }

    // For a handler: counts the request on the connection it came on, and gives how many that
    // connection carried before it (0 on a new connection, more on one the client kept alive).
    int note_request(const httplib::Request& request);
    // For a handler whose reply must never arrive: ends the connection the request came on at
    // once, so the client reads no byte more, as a server or a gateway does that drops the
    // connection after it took the request.
    void drop_connection(const httplib::Request& request);

    // The connect-to entries that send every service host's port 443 here.
    std::vector<std::string> connect_to() const;
    // The real libcurl transport, aimed here and trusting only the test authority.
    std::shared_ptr<platform::http::Transport> transport() const;

  private:
    class OpenConnections;
    // These three outlive the server's threads.
    std::atomic<int> busy_{0};  // connections being served
    std::atomic<int> accepted_{0};
    std::unique_ptr<OpenConnections> open_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// A transport that hands every request on with a shorter time-out, so that a silent server is
// given up on in a second instead of thirty.
class ShortTimeout : public platform::http::Transport {
  public:
    ShortTimeout(std::shared_ptr<platform::http::Transport> inner, double seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    platform::http::Response send(const platform::http::Request& request) override;

  private:
    std::shared_ptr<platform::http::Transport> inner_;
    double seconds_;
};

// A TCP listener on 127.0.0.1 that accepts connections and then closes each at once (drop) or
// holds it open without a word until it is destroyed (silent).
class RawListener {
  public:
    enum class Mode { drop, silent };
    explicit RawListener(Mode mode);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    // The connect-to entries that send every service host's port 443 here.
    std::vector<std::string> connect_to() const;

  private:
    Mode mode_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

// A new TCP connection to 127.0.0.1 at the port; -1 when it is refused.
int connect_loopback(std::uint16_t port);

// Sends the bytes on a new connection to 127.0.0.1 at the port and reads until the other side
// closes it: the whole reply, or "(refused)".
std::string loopback_exchange(std::uint16_t port, const std::string& bytes);

}  // namespace qb_test
