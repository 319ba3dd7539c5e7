// The sign-in's steps that only the unit's own sources and tests use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "platform/loopback.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace quillbrook_core::google_calendar_auth {

// The S256 code challenge of a PKCE code verifier.
std::string _code_challenge(const std::string& verifier);

// The first candidate that exists (file or folder); nullopt when none does.
std::optional<std::filesystem::path> _client_config_path();
// The "installed" (else "web") section of the client file, read anew; throws
// ClientConfigError.
Json _load_client_config();

// The token records' own reads and writes.
std::optional<Json> _load_token();
// Stores the calendar record, then learns the user's identity from it. Throws
// calendar_errors::SignInNotSaved when it could be stored nowhere.
void _save_token(const Json& token);
bool _is_expired(const Json& token);
void _save_account(const Json& token);

// Learns the user's name words and firm label from the record's identity token; never fails.
void _capture_account_identity(const Json& token);

// base64url without the trailing "=".
std::string _base64url(std::string_view data);

// A form POST and a bearer GET with a 30-second time-out; the parsed JSON reply. An error
// status raises platform::http::HttpError; transport and parse failures pass through.
Json _post(const std::string& url, const Form& data);
Json _get(const std::string& url, const std::string& access_token);

// The request state of one sign-in, filled by its redirect handler.
struct AuthRequestState {
    std::string expected_state;  // the random value the redirect must carry back
    std::optional<std::string> auth_code;
    std::optional<std::string> auth_error;
    bool auth_event = false;  // the redirect that carries the state has arrived
};

// Handles the requests of one sign-in's listener: every GET gets the page; only the one that
// carries the sign-in's state counts. Runs on the listener's one serving thread, which alone
// writes the state it is given.
class _LoopbackHandler {
  public:
    static constexpr const char* server_version = "QuillbrookGoogleAuth/1.0";
    static constexpr const char* PAGE =
        "<html><body style='font-family:Segoe UI,Arial,sans-serif;padding:24px;'>"
        "<h2>Quillbrook</h2><p>You can return to the app now.</p></body></html>";

    explicit _LoopbackHandler(AuthRequestState& state) : state_(state) {}
    platform::loopback::Answer do_GET(const platform::loopback::Request& request);
    // Requests are not logged.
    void log_message(const std::string&) {}
    platform::loopback::Answer operator()(const platform::loopback::Request& request);

  private:
    AuthRequestState& state_;
};

// The sign-in in the web browser: the saved token record, or nullopt when it ended without one
// (each such end reported through status_callback). Raises for the client file, the listener,
// the code exchange and the save.
std::optional<Json> _device_flow(const StatusCallback& status_callback = {},
                                 const std::optional<std::vector<std::string>>& scopes = {},
                                 const SaveOperation& save = {},
                                 const std::string& ask = DEFAULT_ASK);

// One refresh; the new record (stored through save, by default _save_token, whose failure is
// ignored) or nullopt. Never throws.
std::optional<Json> _refresh_token(const Json& token, const SaveOperation& save = {});

// The moment an event's start or end names (a date is its local midnight, nothing is now), and
// its local wall time.
foundation::LocalInstant _parse_moment(const Json& value);
foundation::LocalDateTime _parse_dt(const Json& value);

}  // namespace quillbrook_core::google_calendar_auth
