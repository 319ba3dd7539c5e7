#include "qb_test/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "qb_test/support.hpp"

namespace qb_test {
namespace {

void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (wait_child(spawn(argv)) != 0) {
        std::string line;
        for (const auto& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error("making the test certificates failed: " + line);
    }
}

TestCertificates make_certificates() {
    const std::filesystem::path dir = make_temp_dir("tls");
    TestCertificates made{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const std::string ca_key = (dir / "ca.key").string();
    const std::string csr = (dir / "server.csr").string();
    const std::string extensions = (dir / "server.ext").string();
    std::string names;
    for (const std::string& host : service_host_names()) {
        names += (names.empty() ? "DNS:" : ",DNS:") + host;
    }
    write_file(extensions,
               "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=" +
                   names + "\n");
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", ca_key, "-out", made.ca_file.string(), "-days", "2", "-subj",
             "/CN=Quillbrook Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", made.key_file.string(), "-out", csr, "-subj",
             "/CN=Quillbrook Test Service"});
    openssl({"x509", "-req", "-in", csr, "-CA", made.ca_file.string(), "-CAkey", ca_key,
             "-CAcreateserial", "-out", made.certificate_file.string(), "-days", "2", "-extfile",
             extensions});
    return made;
}

std::vector<std::string> entries_for(int port) {
    std::vector<std::string> entries;
    for (const std::string& host : service_host_names()) {
        if (!host.starts_with("*.")) {
            entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
        }
    }
    return entries;
}

}  // namespace

const std::vector<std::string>& service_host_names() {
    static const std::vector<std::string> names = {
        // the calendars
        "login.microsoftonline.com",
        "graph.microsoft.com",
        "accounts.google.com",
        "oauth2.googleapis.com",
        "www.googleapis.com",
        // the connectors' services; a wildcard where the host carries the account or region
        "api.harvestapp.com",
        "id.getharvest.com",
        "api.synergycloud.com",
        "*.synergycloud.com",
        "login.xero.com",
        "identity.xero.com",
        "api.xero.com",
        "appcenter.intuit.com",
        "developer.api.intuit.com",
        "oauth.platform.intuit.com",
        "quickbooks.api.intuit.com",
        "sandbox-quickbooks.api.intuit.com",
        "accounts.platform.intuit.com",
        "sandbox-accounts.platform.intuit.com",
        "api-identity.bqecore.com",
        "api.bqecore.com",
        "*.bqecore.com",
        "api.clickup.com",
        "app.clickup.com",
        "*.teamwork.com",
        "app.paymoapp.com",
        "login.wrike.com",
        "www.wrike.com",
        "*.wrike.com",
        "api.avaza.com",
        "*.avaza.com",
        "api.productive.io",
        "app.productive.io",
        "iq.bigtime.net",
        "api.track.toggl.com",
        "track.toggl.com",
        "api.clockify.me",
        "app.clockify.me",
        "*.clockify.me",
        "*.api.clockify.me",
        "api.everhour.com",
        "app.everhour.com",
        // a webhook receiver, and the sign-in broker of the build
        "hooks.example.com",
        "signin.quillbrook.example",
    };
    return names;
}

const TestCertificates& test_certificates() {
    static std::once_flag once;
    static TestCertificates made;
    std::call_once(once, [] { made = make_certificates(); });
    return made;
}

namespace {

// The server's own pool of threads, counting the connections it accepted and is serving.
class CountingPool : public httplib::TaskQueue {
  public:
    CountingPool(std::size_t threads, std::atomic<int>& busy, std::atomic<int>& accepted)
        : pool_(threads), busy_(busy), accepted_(accepted) {}
    void enqueue(std::function<void()> fn) override {
        ++accepted_;
        ++busy_;
        pool_.enqueue([this, fn = std::move(fn)] {
            fn();
            --busy_;
        });
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    httplib::ThreadPool pool_;
    std::atomic<int>& busy_;
    std::atomic<int>& accepted_;
};

}  // namespace

// The TLS connections the server has open, so that stopping it ends those a client keeps
// alive: the server's thread waits out the whole keep-alive time on an idle connection before
// it looks whether the server was stopped. A socket is known from its handshake until its TLS
// state is freed, which the server does before it closes the socket, so no descriptor is
// touched once its number could have been given to something else.
class HttpsServer::OpenConnections {
  public:
    explicit OpenConnections(SSL_CTX* context) {
        SSL_CTX_set_app_data(context, this);
        SSL_CTX_set_info_callback(context, &on_state);
    }

    void end_all() {
        const std::lock_guard lock(mutex_);
        for (const auto& [fd, requests] : fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    // The requests the connection from the client's port carried before this one, which it
    // counts; 0 for a connection not known.
    int note_request(int client_port) {
        const std::lock_guard lock(mutex_);
        const auto found = find(client_port);
        return found == fds_.end() ? 0 : found->second++;
    }

    void end(int client_port) {
        const std::lock_guard lock(mutex_);
        if (const auto found = find(client_port); found != fds_.end()) {
            ::shutdown(found->first, SHUT_RDWR);
        }
    }

  private:
    struct Tracked {
        OpenConnections* owner;
        int fd;
    };

    // The connection from the client's port (every client is on 127.0.0.1); the caller holds
    // the mutex, under which no known socket is closed.
    std::map<int, int>::iterator find(int client_port) {
        for (auto it = fds_.begin(); it != fds_.end(); ++it) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(it->first, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                peer.sin_family == AF_INET && ntohs(peer.sin_port) == client_port) {
                return it;
            }
        }
        return fds_.end();
    }

    // Each TLS state freed in the process passes here; only the server's carry a Tracked.
    static int index() {
        static const int made = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &on_free);
        return made;
    }

    static void on_state(const SSL* ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_get_ex_data(ssl, index()) != nullptr) {
            return;
        }
        auto* owner = static_cast<OpenConnections*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        auto* tracked = new Tracked{owner, SSL_get_fd(ssl)};
        if (SSL_set_ex_data(const_cast<SSL*>(ssl), index(), tracked) != 1) {
            delete tracked;  // not known, so never ended early: it waits out its time
            return;
        }
        const std::lock_guard lock(owner->mutex_);
        owner->fds_[tracked->fd] = 0;
    }

    static void on_free(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
        const auto* tracked = static_cast<Tracked*>(data);
        if (tracked == nullptr) {
            return;
        }
        {
            const std::lock_guard lock(tracked->owner->mutex_);
            tracked->owner->fds_.erase(tracked->fd);
        }
        delete tracked;
    }

    std::mutex mutex_;
    std::map<int, int> fds_;  // socket -> the requests it carried
};

HttpsServer::HttpsServer() {
    const TestCertificates& certificates = test_certificates();
    server_ = std::make_unique<httplib::SSLServer>(certificates.certificate_file.c_str(),
                                                   certificates.key_file.c_str());
    if (!server_->is_valid()) {
        throw std::runtime_error("the test HTTPS server could not load its certificate");
    }
    open_ = std::make_unique<OpenConnections>(server_->ssl_context());
    // Replies leave at once, as a real service's do, rather than waiting on Nagle's algorithm
    // for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // A service keeps a connection for many requests (nginx closes one after 1,000), not
    // httplib's 5, so a client that keeps its connection is seen doing so.
    server_->set_keep_alive_max_count(1000);
    server_->new_task_queue = [this] {
        return new CountingPool(CPPHTTPLIB_THREAD_POOL_COUNT, busy_, accepted_);
    };
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the test HTTPS server could not listen");
    }
    // Bound and listening already: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the loop has begun is lost and the loop would never end: wait for it.
    if (!eventually([this] { return server_->is_running(); })) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("the test HTTPS server did not start serving");
    }
}

HttpsServer::~HttpsServer() {
    server_->stop();
    open_->end_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

int HttpsServer::note_request(const httplib::Request& request) {
    return open_->note_request(request.remote_port);
}

void HttpsServer::drop_connection(const httplib::Request& request) {
    open_->end(request.remote_port);
    // The server writes its reply into the ended connection when the handler returns: the write
    // fails, and the SIGPIPE it raises is held back on this thread of the server's instead of
    // ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::vector<std::string> HttpsServer::connect_to() const {
    return entries_for(port_);
}

std::shared_ptr<platform::http::Transport> HttpsServer::transport() const {
    platform::http::CurlOptions options;
    options.connect_to = connect_to();
    options.ca_file = test_certificates().ca_file;
    return std::make_shared<platform::http::CurlTransport>(std::move(options));
}

platform::http::Response ShortTimeout::send(const platform::http::Request& request) {
    platform::http::Request shorter = request;
    shorter.timeout_seconds = seconds_;
    return inner_->send(shorter);
}

RawListener::RawListener(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_) != 0) {
        throw std::runtime_error("the raw test listener could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        std::vector<int> held;
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                break;
            }
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            if (mode_ == Mode::drop) {
                ::close(client);
            } else {
                held.push_back(client);
            }
        }
        for (int client : held) {
            ::close(client);
        }
    });
}

RawListener::~RawListener() {
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> RawListener::connect_to() const {
    return entries_for(port_);
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

std::string loopback_exchange(std::uint16_t port, const std::string& bytes) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
        return "(refused)";
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[2048];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace qb_test
