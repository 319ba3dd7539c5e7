// OAuth 2 for the services that sign in through the web browser: their settings, the sign-in
// itself (authorization code with PKCE, the redirect taken by a loopback listener on 127.0.0.1),
// endpoint discovery, the token reply made credentials, refresh and revocation, and the wire
// form of the sign-in broker that exchanges codes for some services.
//
// Nothing here logs or shows a code, a verifier or a token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/http.hpp"
#include "foundation/json.hpp"
#include "platform/loopback.hpp"
#include "platform/signin.hpp"

namespace connectors::oauth {

using foundation::Json;

// Name-to-name tables kept in their order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The OAuth 2 settings of one service; plain data, never changed once made. The first four
// fields have no default and must be given.
struct OAuthConfig {
    std::string authorize_url;  // also the anchor of the discovery trust check
    std::string token_url;      // the direct code exchange and refresh
    std::string client_id;      // empty: the service cannot be offered
    std::vector<std::string> scopes;
    std::vector<int> ports = {53682, 53683, 53684};  // loopback ports, tried in order
    Pairs extra_params{};                            // added to the authorization request
    std::string broker{};  // the sign-in broker's route; empty: exchange directly at token_url
    bool pkce = true;
    Pairs callback_keys{};                   // redirect parameter -> credential key
    std::vector<std::string> extras_keys{};  // credential keys forwarded to the broker
    Pairs token_keys{};                      // token reply key -> credential key
    std::string discovery_url{};             // empty: no discovery
    bool revocable = false;
};

inline constexpr double SIGN_IN_TIMEOUT = 300.0;
// After the redirect, how long the result page may take before the listener stops.
inline constexpr double PAGE_WAIT = 3.0;
// How long a fetched (or failed) discovery document is used.
inline constexpr double DISCOVERY_FOR = 86400.0;
// An access token counts as expired this long before its stated expiry.
inline constexpr double REFRESH_MARGIN = 120.0;

// The sign-in broker's base address: QUILLBROOK_SIGNIN_SERVER, else the build's own, without
// trailing "/"; fixed on first use.
std::string SIGNIN_SERVER();

// A flag one thread sets and others wait for.
class Event {
  public:
    void set();
    bool is_set() const;
    // True once set; false when the seconds of real time passed first.
    bool wait(double seconds) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// ---- Discovery --------------------------------------------------------------------------------

// The address under name in the configuration's discovery document when it is https on the
// fallback's domain (its host's last two labels), else fallback. The document is fetched
// through http at most once a DISCOVERY_FOR per address, a failed fetch included; a failure is
// never reported.
std::string discovered(const OAuthConfig& config, http::JsonHttp& http, const std::string& name,
                       const std::string& fallback);

// ---- The browser sign-in -------------------------------------------------------------------

using platform::signin::Pkce;
using platform::signin::pkce_pair;

struct SignInOptions {
    // Shows the address in the user's browser; by default the system's opener. Its result is
    // not used.
    std::function<void(const std::string& url)> open_browser = nullptr;
    double timeout = SIGN_IN_TIMEOUT;
    const Event* cancel = nullptr;              // once set, the sign-in gives up
    std::optional<Json> extras = std::nullopt;  // values wanted in the credentials (a map)
};

// Signs the user in through the browser and gives the credentials map: the extras, the kept
// callback values and the credentials made of the token reply, each layer over the one before.
// Blocks the calling thread; throws ConnectorError.
Json sign_in(const OAuthConfig& config, http::JsonHttp& http, const SignInOptions& options = {});

// ---- Tokens -----------------------------------------------------------------------------------

// New credential values from the refresh token: directly at token_url, or through the broker.
// Throws ConnectorError.
Json refresh(const OAuthConfig& config, const std::string& refresh_token, http::JsonHttp& http,
             const Json& creds = Json::object());

// Whether the credentials' access token must be renewed now (now 0: the wall clock). Throws
// foundation::ValueError for an "expires_at" that is text but no number.
bool needs_refresh(const Json& creds, double now = 0.0);

// Withdraws a sign-in through the broker; true when the broker took it. Never throws.
bool revoke(const OAuthConfig& config, const std::string& token, http::JsonHttp& http);

// The claims of an OpenID Connect id token; an empty object when it has none that read.
Json id_token_claims(std::string_view token);

}  // namespace connectors::oauth
