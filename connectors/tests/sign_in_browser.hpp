// The user's web browser in a sign-in test: it opens what the sign-in shows it, sends the
// stray requests and then the provider's redirect to the real loopback listener, and fetches the
// result page. Shared by the framework's sign-in tests and the services' own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encoding.hpp"
#include "platform/loopback.hpp"
#include "platform/signin.hpp"
#include "qb_test/https_server.hpp"

namespace connectors_test {

namespace signin = platform::signin;

// Ports nothing listens on now, for a sign-in of this test alone (never the real defaults,
// which another test program may hold at the same time).
inline std::vector<int> free_ports(int count) {
    std::vector<std::unique_ptr<platform::loopback::Listener>> held;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<platform::loopback::Listener>());
        ports.push_back(held.back()->port());
    }
    return ports;
}

inline std::string get(int port, const std::string& target) {
    return qb_test::loopback_exchange(static_cast<std::uint16_t>(port),
                                      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

inline std::string status_line(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// The user's browser: once the sign-in opens it, the stray requests, then the redirect back
// with the query (and the state that was sent, unless told otherwise), then the result page.
class Browser {
  public:
    std::vector<std::string> strays;
    std::string query;                 // without state
    std::optional<std::string> state;  // the state to send instead of the sign-in's own
    bool redirect = true;

    ~Browser() { join(); }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::function<void(const std::string&)> opener() {
        return [this](const std::string& address) {
            opened = address;
            params = signin::query_fields(address);
            const std::string sent_state = *signin::first_field(params, "state");
            const std::size_t dot = sent_state.find('.');
            const std::string redirect_uri = *signin::first_field(params, "redirect_uri");
            port = dot != std::string::npos
                       ? std::stoi(sent_state.substr(0, dot))
                       : std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1));
            thread_ = std::thread([this, sent_state] {
                for (const std::string& stray : strays) {
                    stray_replies.push_back(get(port, stray));
                }
                if (!redirect) {
                    return;
                }
                std::string target = "/callback?" + query;
                target += (query.empty() ? "" : "&") + std::string("state=") +
                          foundation::encoding::url_encode_form(state.value_or(sent_state));
                callback_reply = get(port, target);
                done_reply = get(port, "/done");
            });
        };
    }

    std::string opened;
    signin::Fields params;
    int port = 0;
    std::vector<std::string> stray_replies;
    std::string callback_reply;
    std::string done_reply;

  private:
    std::thread thread_;
};

}  // namespace connectors_test
