// The browser sign-in: the loopback listener, the authorization request and the code exchange.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "connectors/oauth.hpp"
#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/browser.hpp"

namespace connectors::oauth {
namespace {

using base::ConnectorError;
namespace lb = platform::loopback;

constexpr std::size_t STATE_BYTES = 24;
constexpr double WAIT_SLICE = 0.25;
// The serve loop ends by stop(), never by its own time.
constexpr double SERVE_FOREVER = 1e12;

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

lb::Reply page_reply(std::string_view title, std::string_view body) {
    lb::Reply reply;
    reply.body = _page(title, body);
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"},
                     {"Content-Length", std::to_string(reply.body.size())},
                     {"Cache-Control", "no-store"},
                     {"Referrer-Policy", "no-referrer"}};
    return reply;
}

lb::Reply not_found() {
    lb::Reply reply;
    reply.status = 404;
    reply.reason = "Not Found";
    return reply;
}

// The first non-empty of the values, escaped for the page when asked.
std::string first_of(const platform::signin::Fields& q, std::initializer_list<const char*> names,
                     const char* otherwise) {
    for (const char* name : names) {
        if (auto value = platform::signin::first_field(q, name); value && !value->empty()) {
            return *value;
        }
    }
    return otherwise;
}

}  // namespace

std::string _page(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillbrook</title><style>"
           "body{font-family:\"Segoe UI\",system-ui,sans-serif;background:#0c1e32;color:#e8eef6;"
           "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
           "div{max-width:28em;text-align:center}h1{font-size:22px}p{color:#a9b7c8}"
           "</style></head><body><div><h1>" +
           std::string(title) + "</h1><p>" + std::string(body) + "</p></div></body></html>\n";
}

// ---- Event --------------------------------------------------------------------------------

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::wait(double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                             [this] { return set_; });
}

// ---- The listener ---------------------------------------------------------------------------

_Listener::_Listener(std::uint16_t port, std::unique_ptr<lb::Listener> socket)
    : port_(port), socket_(std::move(socket)) {}

_Listener::~_Listener() {
    stop();
}

void _Listener::start() {
    thread_ = std::thread([this] {
        // serve() ends after a reply that ends the wait has been written: only then do the
        // events say so. Serving goes on until stop(), for "/done" and a reload of it.
        while (true) {
            pending_ = nullptr;
            if (!socket_->serve([this](const lb::Request& request) { return handle(request); },
                                SERVE_FOREVER)) {
                break;
            }
            if (pending_ != nullptr) {
                pending_->set();
            }
        }
        socket_->close();
    });
}

void _Listener::stop() {
    if (thread_.joinable()) {
        socket_->stop();
        thread_.join();
    }
}

std::optional<platform::signin::Fields> _Listener::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

lb::Answer _Listener::handle(const lb::Request& request) {
    if (request.method == "GET") {
        return do_GET(request);
    }
    lb::Reply reply;
    reply.status = 501;
    reply.reason = "Not Implemented";
    return {reply, false};
}

lb::Answer _Listener::do_GET(const lb::Request& request) {
    const std::string path = platform::signin::target_path(request.target);
    std::lock_guard lock(mutex_);
    if (path == "/callback" && !result_) {
        const platform::signin::Fields fields = platform::signin::query_fields(request.target);
        const std::optional<std::string> state = platform::signin::first_field(fields, "state");
        if (!state || !foundation::crypto::constant_time_equals(*state, expected_state)) {
            // Not this sign-in's redirect (another program, an old tab, a guess): it gets the
            // page and changes nothing; the sign-in waits on.
            return {page_reply("Sign-in didn't finish", "Go back to Quillbrook and try again."),
                    false};
        }
        platform::signin::Fields first_values;
        for (const auto& [name, value] : fields) {
            if (!platform::signin::first_field(first_values, name)) {
                first_values.emplace_back(name, value);
            }
        }
        result_ = std::move(first_values);
        lb::Reply reply;
        reply.status = 302;
        reply.reason = "Found";
        reply.headers = {{"Location", "/done"},
                         {"Cache-Control", "no-store"},
                         {"Referrer-Policy", "no-referrer"},
                         {"Content-Length", "0"}};
        pending_ = &done;
        return {reply, true};
    }
    if (path != "/done" || !result_) {
        return {not_found(), false};
    }
    const platform::signin::Fields& q = *result_;
    const bool through =
        platform::signin::first_field(q, "code") && !platform::signin::first_field(q, "error");
    pending_ = &shown;
    if (through) {
        return {page_reply("You're signed in", "You can close this tab and go back to Quillbrook."),
                true};
    }
    return {page_reply("Sign-in didn't finish",
                       html_escape(first_of(q, {"error_description", "error"},
                                            "Go back to Quillbrook and try again."))),
            true};
}

std::unique_ptr<_Listener> _listen(const std::vector<int>& ports) {
    for (int port : ports) {
        if (port < 1 || port > 65535) {
            continue;
        }
        try {
            auto socket = std::make_unique<lb::Listener>(static_cast<std::uint16_t>(port));
            return std::make_unique<_Listener>(static_cast<std::uint16_t>(port), std::move(socket));
        } catch (const std::system_error&) {
            // held by another listener: the next port
        }
    }
    throw ConnectorError(base::NETWORK,
                         "Couldn't open a local port for signing in. Close other sign-in windows "
                         "and try again.");
}

// ---- The sign-in ----------------------------------------------------------------------------

Json sign_in(const OAuthConfig& config, http::JsonHttp& http, const SignInOptions& options) {
    const Json extras = options.extras ? *options.extras : Json::object();
    if (!extras.is_object()) {
        throw std::invalid_argument("The sign-in's extras must be a map.");
    }
    const Pkce pkce = pkce_pair();
    const bool brokered = !config.broker.empty();
    // The broker's callback receives the code: it must be an address fit for one, before the
    // browser is sent anywhere.
    const std::string server = brokered ? _signin_server() : std::string();

    std::unique_ptr<_Listener> listener = _listen(config.ports);
    const std::string port = std::to_string(listener->port());
    const std::string random = foundation::crypto::token_urlsafe(STATE_BYTES);
    const std::string state = brokered ? port + "." + random : random;
    const std::string redirect =
        brokered ? server + "/callback" : "http://localhost:" + port + "/callback";

    Pairs params = {{"response_type", "code"},
                    {"client_id", config.client_id},
                    {"redirect_uri", redirect},
                    {"scope", foundation::text::join(config.scopes, " ")},
                    {"state", state}};
    for (const auto& [name, value] : config.extra_params) {
        http::set_in_place(params, name, value);
    }
    if (config.pkce) {
        http::set_in_place(params, "code_challenge", pkce.challenge);
        http::set_in_place(params, "code_challenge_method", "S256");
    }

    listener->expected_state = state;
    listener->start();
    auto stop_listener = [&] {
        if (listener->done.is_set()) {
            listener->shown.wait(PAGE_WAIT);
        }
        listener->stop();
    };
    try {
        const std::string authorize =
            discovered(config, http, "authorization_endpoint", config.authorize_url);
        const std::string address = authorize + "?" + http::form_encode(params);
        if (options.open_browser) {
            options.open_browser(address);
        } else {
            platform::browser::open(address);
        }
        const double deadline = foundation::clock::monotonic() + options.timeout;
        while (!listener->done.wait(WAIT_SLICE)) {
            if ((options.cancel != nullptr && options.cancel->is_set()) ||
                foundation::clock::monotonic() > deadline) {
                throw ConnectorError(base::AUTH, "Sign-in was cancelled or took too long.");
            }
        }
    } catch (...) {
        stop_listener();
        throw;
    }
    stop_listener();

    const platform::signin::Fields q = listener->result().value_or(platform::signin::Fields{});
    const std::optional<std::string> returned = platform::signin::first_field(q, "state");
    if (!returned || *returned != state) {
        throw ConnectorError(base::AUTH, "The sign-in reply didn't match this request. Try again.");
    }
    if (platform::signin::first_field(q, "error") || !platform::signin::first_field(q, "code")) {
        throw ConnectorError(base::AUTH,
                             first_of(q, {"error_description", "error"}, "Sign-in was declined."));
    }
    const std::string code = *platform::signin::first_field(q, "code");

    Json kept = Json::object();
    for (const auto& [reply_name, credential_key] : config.callback_keys) {
        if (auto value = platform::signin::first_field(q, reply_name); value && !value->empty()) {
            kept[credential_key] = *value;
        }
    }
    Json sent = extras;
    sent.update(kept);

    Json tokens;
    if (brokered) {
        Json forwarded = Json::object();
        for (const std::string& key : config.extras_keys) {
            if (const Json* value = foundation::find(sent, key)) {
                forwarded[key] = *value;
            }
        }
        Json body = {{"code", code}, {"extras", std::move(forwarded)}};
        if (config.pkce) {
            body["code_verifier"] = pkce.verifier;
        }
        tokens = _brokered(config, "token", body, http);
    } else {
        tokens = http.request("POST", config.token_url,
                              {.form = http::Form{{"grant_type", "authorization_code"},
                                                  {"client_id", config.client_id},
                                                  {"code", code},
                                                  {"redirect_uri", redirect},
                                                  {"code_verifier", pkce.verifier}}});
        if (tokens.is_null()) {
            tokens = Json::object();
        }
    }
    Json credentials = sent;
    credentials.update(_with_expiry(tokens, config.token_keys));
    return credentials;
}

}  // namespace connectors::oauth
