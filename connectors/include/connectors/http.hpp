// The one way connectors reach a service: JSON over HTTPS through the platform's client, with
// one bounded retry when the service asks to slow down, a typed error carrying the service's own
// message for every failed call, and a line in the connection failure log for each. Also the
// address and encoding helpers every connector builds its requests with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "foundation/json.hpp"

namespace connectors::http {

using foundation::Json;

// Header fields in order, names as written; a name occurs once.
using Headers = std::vector<std::pair<std::string, std::string>>;
// Form or query fields in the order they are sent.
using Form = std::vector<std::pair<std::string, std::string>>;

// What a transport gives back for every reply the server sent, whatever its status.
struct Reply {
    int status = 0;
    Headers headers;  // each name as the server wrote it, the first value of a repeated name
    std::string body;
};

// Sends one request: method, URL, headers, body (none: no body), a time-out in seconds, and
// whether the request makes a record (then it goes out at most once: nothing beneath sends it
// again, platform::http::Request::send_once). Throws platform::http::TransportError when no
// reply came back, std::invalid_argument for an address it cannot send to.
using Transport =
    std::function<Reply(const std::string& method, const std::string& url, const Headers& headers,
                        const std::optional<std::string>& body, double timeout, bool makes_record)>;
using Sleep = std::function<void(double seconds)>;

inline constexpr double DEFAULT_TIMEOUT = 30.0;
// The longest wait accepted before the one retry.
inline constexpr double MAX_WAIT = 30.0;
// The most bytes read of the body of a reply whose status is not 2xx: enough for any service's
// error text, and a misbehaving server cannot make us hold more.
inline constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

// "Quillbrook/<version> (<support address>)", fixed on first use.
const std::string& USER_AGENT();

// The platform's HTTPS client (the process's installed transport, certificates verified,
// redirects never followed). An error reply comes back like any other, its body cut at
// ERROR_BODY_LIMIT.
Reply default_transport(const std::string& method, const std::string& url, const Headers& headers,
                        const std::optional<std::string>& body, double timeout = DEFAULT_TIMEOUT,
                        bool makes_record = false);

// The optional parts of a request, used in this order of precedence: form, raw, body.
struct Parts {
    std::optional<Headers> headers = std::nullopt;  // laid over "Accept" and "User-Agent"
    std::optional<Json> body = std::nullopt;        // sent as JSON
    std::optional<std::string> raw = std::nullopt;  // sent as it is
    std::optional<Form> form = std::nullopt;        // sent form-encoded
    // The connection's credential values, beside those the request itself carries, that a
    // reply repeating the request must never bring into a log or a sentence.
    std::vector<std::string> secrets = {};
};

// ---- Credentials a reply repeats -------------------------------------------------------------

// What stands in a service's text for a credential value it repeated back.
inline constexpr const char* REDACTED = "[redacted]";
// Shorter values are not looked for: they would mark ordinary words and numbers.
inline constexpr std::size_t SECRET_MIN = 4;

// Replaces the credential values of one request in the texts a service sends back. Each value
// is looked for in every form an echo of the request can show it in: as it is, percent- and
// form-encoded, in base64 (with and without padding, standard and url alphabet) and as the
// Basic pair it was sent in.
class Redactor {
  public:
    Redactor() = default;
    explicit Redactor(const std::vector<std::string>& secrets);

    // A credential value.
    void add(std::string_view secret);
    // The credential values a request carries: the values of its headers whose names speak of
    // credentials (Authorization, keys, tokens, sessions), and the part after the scheme
    // ("Bearer", "Basic") of each; the values under such names in a form or a query; the texts
    // under such keys anywhere in a JSON body.
    void add_headers(const Headers& headers);
    void add_fields(const Form& fields);
    void add_body(const Json& body);
    // The Basic pair "user:password" as sent, and each of its two sides.
    void add_basic(std::string_view user, std::string_view password);

    // The text with every form of every value replaced by REDACTED, longest forms first.
    std::string operator()(std::string_view text) const;
    bool empty() const { return forms_.empty(); }

  private:
    void add_form(std::string form);
    std::vector<std::string> forms_;
};

// Whether a header, form field or body key names a credential ("Authorization", "X-Api-Key",
// "access-token", "refresh_token", "client_secret", "password", ...), without regard to case.
bool names_a_credential(std::string_view name);

// The client every request of one connector goes through. One sequence of calls at a time:
// last_headers is the client's own state.
class JsonHttp {
  public:
    explicit JsonHttp(Transport transport = {}, Sleep sleep = {});

    // The parsed JSON of a 2xx reply; null for an empty body (or JSON null). Throws
    // base::ConnectorError for every other outcome, after a line in the failure log: an error
    // status (kind by status), a server that could not be reached ("network"), and a 2xx reply
    // whose body is not JSON ("network": whatever answered was not the service).
    // Everything of a reply that is logged or thrown (the service's message, the address, a
    // transport's description) has the request's credentials redacted first (Redactor: those
    // its headers, form, query and body carry, and parts.secrets).
    // A request that makes a record (any but a GET or HEAD while `creating`) goes out once: a
    // 503 is not tried again (a 429 still is, after its wait), and a failure that may leave the
    // record made at the service (no reply, a reply cut short or not JSON, a 5xx) carries
    // maybe_made.
    Json request(const std::string& method, const std::string& url, const Parts& parts = {});

    Transport transport;
    Sleep sleep;
    // The headers of the latest reply received (also the first reply of a retried call).
    Headers last_headers;
    // False for an address whose path is a secret (a webhook's): its failure lines name the
    // host only.
    bool path_in_log = true;
    // False for a caller that reads nothing of a reply (a webhook's receiver answers as it
    // likes): a 2xx reply that is not JSON is then delivered as an empty one.
    bool json_expected = true;
    // Set while a connector's create runs (Creating): what it sends but reads makes a record.
    bool creating = false;
};

// Marks the client's requests as creates while it lives: Connector::create_entry and
// create_entries hold one around the calls the service's create makes, so that its new record
// is never made twice by a second sending the connector did not ask for. With creating false,
// what runs inside it makes no record even within a create (a token renewed on its way).
class Creating {
  public:
    explicit Creating(JsonHttp& http, bool creating = true) : http_(http), before_(http.creating) {
        http.creating = creating;
    }
    ~Creating() { http_.creating = before_; }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;

  private:
    JsonHttp& http_;
    bool before_;
};

// ---- What request is made of (tested on their own) -----------------------------------------

// ---- The connection failure log -------------------------------------------------------------

inline constexpr const char* ERROR_LOG = "connections.log";
// Above this many bytes the log is set aside as ERROR_LOG + ".old" before the next line.
inline constexpr std::uintmax_t ERROR_LOG_MAX = 262144;

// Appends one line for a failed call to DATA_ROOT/ERROR_LOG: time, method, the address's host
// and redacted path (without its path when with_path is false), the status (a code or a word
// such as "offline"), the message collapsed and cut to 300 characters, and the service's
// request reference from the headers. Never throws; a line that cannot be written is dropped.
void log_failure(const std::string& method, const std::string& url, const std::string& status,
                 const std::optional<std::string>& message,
                 const std::optional<Headers>& headers = std::nullopt,
                 bool with_path = true) noexcept;
void log_failure(const std::string& method, const std::string& url, int status,
                 const std::optional<std::string>& message,
                 const std::optional<Headers>& headers = std::nullopt,
                 bool with_path = true) noexcept;

// ---- Addresses and encodings ----------------------------------------------------------------

// An address split as Python's urllib.parse.urlsplit splits it.
struct SplitUrl {
    std::string scheme;  // lower-cased
    std::string netloc;  // as written: user information, host and port
    std::string path;
    std::string query;
    std::string fragment;

    // The host: netloc without user information and port, lower-cased; empty when none.
    std::string hostname() const;
    // netloc without the user information: host and port as written.
    std::string host_and_port() const;
};
SplitUrl split_url(std::string_view url);

// Whether the host is the domain itself or a name under it (compared without regard to case).
bool host_within(std::string_view host, std::string_view domain);

// Whether a bearer token or key may go to the address: https, and a host equal to or under one
// of the service's own domains.
bool on_service_hosts(std::string_view url, const std::vector<std::string>& domains);

// The form encoding of fields ("a=1&b=x+y"): letters, digits and "-._~" as they are, a blank
// as "+", every other byte as %XX.
std::string form_encode(const Form& fields);

// The address with the query fields appended after "?" (or "&" when it has a query already);
// the address unchanged when there are none.
std::string with_query(const std::string& url, const Form& fields);

// A remote id made safe for one path segment: every byte but letters, digits and "-._~"
// percent-encoded ("/" included).
std::string path_segment(std::string_view text);

// Gives the field of that exact name the value, in its place; a new name goes at the end.
void set_in_place(Form& fields, const std::string& name, const std::string& value);

// The value of a header, its name compared without regard to case; of names that differ only
// in case the later wins, as in a lower-cased copy of the map.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

}  // namespace connectors::http
