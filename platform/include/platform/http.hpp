// The one HTTPS client of the system: a request goes out, a reply comes back with whatever
// status the server gave, and a server that could not be reached is a TransportError of its
// own, never mistaken for a received error status.
//
// Backends: libcurl (CurlTransport: certificates verified, redirects never followed,
// connections kept alive for the process's later requests) and an in-process fake for tests
// (FakeTransport). The process-wide one comes from transport(); tests install theirs with
// set_transport or ScopedTransport. Every backend may be called from several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// Header fields in the order they are sent or were received; names keep their spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Bounds the connection (TLS included) and every wait for data, not the whole exchange.
    double timeout_seconds = 30.0;
    // At most this many bytes of the body of a reply whose status is not 2xx are kept; the rest
    // is not read and the connection is dropped. Nullopt keeps the whole body.
    std::optional<std::size_t> error_body_limit;
    // The request makes something at the server that a second copy would make again (a new
    // record), so it goes out at most once. libcurl sends a request again on a new connection
    // when a kept-alive one closes before any byte of the reply, though the server may have
    // taken the first: for this request that is refused, and the exchange fails as dropped, for
    // the caller to find out whether the server took it. Nor does it go out on a connection idle
    // for 3 seconds or more, which the server may be closing just then.
    bool send_once = false;
};

struct Response {
    int status = 0;
    // The reason phrase of the status line; empty where the protocol has none (HTTP/2).
    std::string reason;
    Headers headers;
    std::string body;
    // True when error_body_limit cut the body short.
    bool body_truncated = false;

    // The first header of that name (compared without regard to case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// No reply came back: the server could not be reached, the connection broke off, or a wait ran
// out. what() is a sentence naming the host, never the request's headers or body.
class TransportError : public std::runtime_error {
  public:
    enum class Kind {
        resolve,  // the host name could not be resolved
        connect,  // the connection was refused or could not be opened
        tls,      // the secure connection failed (handshake, certificate)
        timeout,  // the connection or a wait for data took longer than the time-out
        dropped,  // the connection broke off before the reply was complete
        other,    // any other failure to exchange the request
    };

    TransportError(Kind kind, const std::string& message);
    Kind kind() const noexcept { return kind_; }

  private:
    Kind kind_;
};

// The server answered with a status outside 200-299 (raise_for_status). Carries the status,
// the reason phrase and the reply's body (as far as the request's error_body_limit kept it).
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(Response response);

    int status() const noexcept { return response_.status; }
    const std::string& reason() const noexcept { return response_.reason; }
    const std::string& body() const noexcept { return response_.body; }
    const Response& response() const noexcept { return response_; }

  private:
    Response response_;
};

// Throws HttpError when the status is outside 200-299; otherwise returns the response.
const Response& raise_for_status(const Response& response);

// Implementations are called from any number of threads at once: the process's one serves all.
class Transport {
  public:
    virtual ~Transport() = default;
    // Sends the request and returns the reply, whatever its status. Throws TransportError when
    // no reply came back, and std::invalid_argument for a request that cannot be sent at all
    // (an address that is not an http or https URL).
    virtual Response send(const Request& request) = 0;
};

// Settings of the libcurl backend beyond what each request says.
struct CurlOptions {
    // libcurl's connect-to entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": requests for
    // HOST:PORT are sent to the other address while the URL (and so the certificate check and
    // the Host header) keeps the name.
    std::vector<std::string> connect_to;
    // The certificate authorities to trust instead of the system's.
    std::optional<std::filesystem::path> ca_file;
};

// A send() has a connection to itself while it runs, so any number of threads may send at
// once. Connections stay open for the process's later requests to the same host under the same
// options (of any CurlTransport), and the certificate store is read once for them.
// libcurl is opened by the first send() of the process (platform/system/http_curl.hpp).
class CurlTransport : public Transport {
  public:
    explicit CurlTransport(CurlOptions options = {});
    Response send(const Request& request) override;

  private:
    CurlOptions options_;
};

// A transport that answers from a function of the test's and keeps every request it was given.
// Any thread may send or look: the requests and the handler are guarded, and the handler runs
// outside the lock, on the sending thread.
class FakeTransport : public Transport {
  public:
    using Handler = std::function<Response(const Request&)>;

    explicit FakeTransport(Handler handler = {});
    // Records the request, then answers with the handler (which may throw TransportError); with
    // no handler, a 404 with an empty body.
    Response send(const Request& request) override;

    std::vector<Request> requests() const;

  private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Request> requests_;
};

// The process's transport: a CurlTransport with default options unless one was installed.
std::shared_ptr<Transport> transport();

// Installs a transport for the whole process (nullptr: back to the default) and returns the
// one it replaces.
std::shared_ptr<Transport> set_transport(std::shared_ptr<Transport> replacement);

// Installs a transport for the life of the object and puts the previous one back after.
// The object belongs to the thread that made it; the transport it installs serves every thread.
class ScopedTransport {
  public:
    explicit ScopedTransport(std::shared_ptr<Transport> replacement)
        : previous_(set_transport(std::move(replacement))) {}
    ~ScopedTransport() { set_transport(std::move(previous_)); }
    ScopedTransport(const ScopedTransport&) = delete;
    ScopedTransport& operator=(const ScopedTransport&) = delete;

  private:
    std::shared_ptr<Transport> previous_;
};

}  // namespace platform::http
