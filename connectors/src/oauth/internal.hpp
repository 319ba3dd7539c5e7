// What the OAuth unit's sources and its tests share beyond the public header: the broker's
// address, the discovery cache, the loopback listener and result page of a sign-in, and the
// token replies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connectors/oauth.hpp"

namespace connectors::oauth {

// Reads QUILLBROOK_SIGNIN_SERVER again (tests, while no other thread signs in).
void _fix_signin_server();

// The broker's base address when it may be sent a code or a token: an https address with a
// host. Throws ConnectorError "auth" otherwise, before anything is sent.
std::string _signin_server();

// Empties the process-wide discovery cache (tests).
void _forget_discovered();

// The loopback listener of one sign-in: it serves "/callback" and "/done" on a thread of its
// own until it is stopped. Only a callback that carries expected_state is taken; any other
// request gets a page or a 404 and changes nothing.
class _Listener {
  public:
    _Listener(std::uint16_t port, std::unique_ptr<platform::loopback::Listener> socket);
    ~_Listener();
    _Listener(const _Listener&) = delete;
    _Listener& operator=(const _Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // Starts the serve loop; expected_state must be set before.
    void start();
    // Ends the serve loop and closes the socket; returns once both are done.
    void stop();

    // Answers one request (on the serve thread).
    platform::loopback::Answer handle(const platform::loopback::Request& request);
    platform::loopback::Answer do_GET(const platform::loopback::Request& request);

    // The callback's parameters, each with its first value; set once. Read it after stop().
    std::optional<platform::signin::Fields> result() const;

    std::string expected_state;
    Event done;   // the redirect to "/done" has been written
    Event shown;  // the result page has been written

  private:
    std::uint16_t port_;
    std::unique_ptr<platform::loopback::Listener> socket_;
    std::thread thread_;
    Event* pending_ = nullptr;  // what the reply being written will have done (serve thread)
    mutable std::mutex mutex_;
    std::optional<platform::signin::Fields> result_;
};

// A listener open on 127.0.0.1 at the first of the ports that can be bound (not yet serving).
// Throws ConnectorError "network" when none can.
std::unique_ptr<_Listener> _listen(const std::vector<int>& ports);

// The result page with its two slots filled as they are (escape outside text first).
std::string _page(std::string_view title, std::string_view body);

// The credentials a token reply gives: "access_token", "refresh_token", the token_keys values,
// "expires_at" and the id token's "email" and "name". Throws ConnectorError "auth" without an
// access token, foundation::ValueError for an "expires_in" that is text but no number.
Json _with_expiry(const Json& tokens, const Pairs& keep = {});

// One call of the broker: POST SIGNIN_SERVER/v1/<broker>/<kind> with the body as JSON; the
// reply, an empty object when it is empty.
Json _brokered(const OAuthConfig& config, const std::string& kind, const Json& body,
               http::JsonHttp& http);

}  // namespace connectors::oauth
