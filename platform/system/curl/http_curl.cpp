// The HTTPS client over libcurl, built into the library CurlTransport opens on its first
// request. Easy handles are kept between requests, and with them libcurl's kept-alive
// connections and the certificate store it read.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../http_curl.hpp"
#include "platform/http.hpp"

namespace platform::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("The HTTPS client could not be started.");
        }
    });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

void append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    list.release();
    list.reset(grown);
}

// The host of an http or https URL; anything else cannot be sent.
std::string host_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw std::invalid_argument("The address to send to is not a URL.");
    }
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        curl_free(text);
        return value;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        throw std::invalid_argument("Only http and https addresses can be sent to.");
    }
    return part(CURLUPART_HOST);
}

// What one exchange collects while libcurl runs.
struct Exchange {
    Response response;
    std::optional<std::size_t> error_body_limit;
    bool cut_short = false;  // the write callback stopped the transfer on purpose
    int sends = 0;           // the times libcurl was about to send the request (a second refused)
};

bool is_expect(std::string_view name) {
    constexpr std::string_view expect = "expect";
    return name.size() == expect.size() &&
           std::equal(name.begin(), name.end(), expect.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (after a 100 Continue, say): what came before was not the reply.
        exchange.response.headers.clear();
        exchange.response.reason.clear();
        exchange.response.status = 0;
        const std::size_t first = line.find(' ');
        if (first != std::string_view::npos) {
            std::string_view rest = line.substr(first + 1);
            const std::size_t second = rest.find(' ');
            const std::string_view code = rest.substr(0, second);
            int status = 0;
            for (char c : code) {
                if (c < '0' || c > '9') {
                    status = 0;
                    break;
                }
                status = status * 10 + (c - '0');
            }
            exchange.response.status = status;
            if (second != std::string_view::npos) {
                exchange.response.reason = std::string(rest.substr(second + 1));
            }
        }
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        exchange.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                               std::string(value));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    Response& response = exchange.response;
    if (exchange.error_body_limit && !is_success(response.status)) {
        const std::size_t limit = *exchange.error_body_limit;
        const std::size_t room = limit - std::min(limit, response.body.size());
        if (n > room) {
            response.body.append(data, room);
            response.body_truncated = true;
            exchange.cut_short = true;
            return 0;  // ends the transfer; the rest is never read
        }
    }
    response.body.append(data, n);
    return n;
}

// Called by libcurl before each sending of a request that goes out once. It sends the request
// again by itself, on a new connection, when the kept-alive one it went out on closes before any
// byte of the reply: the server may have taken the first all the same.
int before_send(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    return ++exchange.sends == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

TransportError::Kind kind_of(CURLcode code) {
    using Kind = TransportError::Kind;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Kind::resolve;
        case CURLE_COULDNT_CONNECT:
            return Kind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
            return Kind::tls;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_WEIRD_SERVER_REPLY:
            return Kind::dropped;
        default:
            return Kind::other;
    }
}

long whole_seconds(double seconds) {
    return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

long milliseconds(double seconds) {
    return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0)));
}

// libcurl's measure of a connection's idle time, in whole seconds: more than this is too long.
constexpr long MAX_IDLE_FOR_ONCE = 2;

template <class T>
void set(CURL* handle, CURLoption option, T value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        throw std::runtime_error("The HTTPS client refused one of its settings.");
    }
}

// Idle easy handles, each with the connections libcurl keeps alive in it and the certificate
// store it built. A handle serves only requests under the options it was made for, so that a
// connection verified or routed under one set of rules never carries a request made under
// another. The process keeps it to its end: destroyed at exit, it would close TLS connections
// after OpenSSL has been cleaned up.
class HandlePool {
  public:
    struct Handle {
        CurlOptions options;
        Easy easy;
    };

    // The most recently used idle handle made for the same options, or a new one.
    Handle take(const CurlOptions& options) {
        {
            const std::lock_guard lock(mutex_);
            forget_a_parents_handles();
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->options.ca_file == options.ca_file &&
                    it->options.connect_to == options.connect_to) {
                    Handle handle = std::move(*it);
                    idle_.erase(std::next(it).base());
                    return handle;
                }
            }
        }
        Handle handle{options, Easy(curl_easy_init())};
        if (!handle.easy) {
            throw std::runtime_error("The HTTPS client could not start a request.");
        }
        return handle;
    }

    // Takes a handle back for later requests; the oldest idle one goes when too many are kept.
    void give(Handle handle) {
        // Clears every option the request set (method, body, headers and the buffers they
        // point into) and keeps the connections and caches.
        curl_easy_reset(handle.easy.get());
        Handle dropped;
        {
            const std::lock_guard lock(mutex_);
            forget_a_parents_handles();
            idle_.push_back(std::move(handle));
            if (idle_.size() > MAX_IDLE) {
                dropped = std::move(idle_.front());
                idle_.erase(idle_.begin());
            }
        }
        // dropped closes its connections here, outside the lock.
    }

  private:
    // libcurl keeps up to five connections in each handle: the idle ones stay few.
    static constexpr std::size_t MAX_IDLE = 8;

    // In a process forked from the one that made them, the idle handles' connections are the
    // parent's too: a request on one would break the parent's TLS stream. They are left as they
    // are, neither used nor closed.
    void forget_a_parents_handles() {
        const pid_t pid = ::getpid();
        if (pid != owner_) {
            for (Handle& handle : idle_) {
                inherited_.push_back(std::move(handle));
            }
            idle_.clear();
            owner_ = pid;
        }
    }

    std::mutex mutex_;
    pid_t owner_ = ::getpid();
    std::vector<Handle> idle_;  // the most recently given last
    std::vector<Handle> inherited_;
};

HandlePool& pool() {
    static HandlePool* const pool = new HandlePool;
    return *pool;
}

// One request's handle, given back to the pool when the request is done with it.
class Lease {
  public:
    explicit Lease(const CurlOptions& options) : handle_(pool().take(options)) {}
    ~Lease() { pool().give(std::move(handle_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_.easy.get(); }

  private:
    HandlePool::Handle handle_;
};

class Library final : public CurlLibrary {
  public:
    CurlOutcome send(const CurlOptions& options, const Request& request) const override;
};

CurlOutcome Library::send(const CurlOptions& options, const Request& request) const {
    global_init();
    const std::string host = host_of(request.url);
    const Lease lease(options);
    CURL* h = lease.get();
    Exchange exchange;
    exchange.error_body_limit = request.error_body_limit;
    char error_text[CURL_ERROR_SIZE] = {};

    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeout_seconds));
    // A wait for data longer than the time-out ends the exchange, however long it has run.
    set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(h, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.timeout_seconds));
    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (request.send_once) {
        set(h, CURLOPT_PREREQFUNCTION, &before_send);
        set(h, CURLOPT_PREREQDATA, static_cast<void*>(&exchange));
        // Nor is it trusted to a connection idle for 3 seconds or more, which the server may be
        // closing just then (some close one after 2 to 5 idle seconds): it would fail there.
        set(h, CURLOPT_MAXAGE_CONN, MAX_IDLE_FOR_ONCE);
    }
    if (options.ca_file) {
        set(h, CURLOPT_CAINFO, options.ca_file->c_str());
    }
    // The authorities come from one file only, the given one or the system's bundle (which
    // holds those of the system's folder): libcurl keeps a store built from a file alone for
    // the handle's later connections, and builds it anew for each one when a folder is named.
    set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    List connect_to;
    for (const std::string& entry : options.connect_to) {
        append(connect_to, entry);
    }
    if (connect_to) {
        set(h, CURLOPT_CONNECT_TO, connect_to.get());
    }

    if (request.method == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") {
            set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // A method whose body has a meaning says how long it is, also when it is empty: servers
        // read on, or refuse with 411, a PUT without Content-Length.
        const bool takes_body =
            request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        if (takes_body || !request.body.empty()) {
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            set(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    List headers;
    bool expect_given = false;
    for (const auto& [name, value] : request.headers) {
        // libcurl sends a header with an empty value only in its "Name;" form.
        append(headers, value.empty() ? name + ";" : name + ": " + value);
        expect_given = expect_given || is_expect(name);
    }
    if (!expect_given) {
        append(headers, "Expect:");  // no 100-continue round trip before a body
    }
    set(h, CURLOPT_HTTPHEADER, headers.get());

    CurlOutcome outcome;
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_WRITE_ERROR && exchange.cut_short) {
        outcome.response = std::move(exchange.response);
        return outcome;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && exchange.sends > 1) {
        outcome.failure = TransportError::Kind::dropped;
        outcome.failure_text = "Could not reach " + host +
                               ": the connection closed before any reply; the request was not "
                               "sent again, as the server may have taken it";
        return outcome;
    }
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        outcome.failure = kind_of(code);
        outcome.failure_text = "Could not reach " + host + ": " + detail;
        return outcome;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    outcome.response = std::move(exchange.response);
    return outcome;
}

}  // namespace
}  // namespace platform::http

extern "C" const platform::http::CurlLibrary* platform_http_curl_library() {
    static const platform::http::Library library;
    return &library;
}
