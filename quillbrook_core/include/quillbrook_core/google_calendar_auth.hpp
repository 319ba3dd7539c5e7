// The Google side of the calendar: the OAuth client file, the calendar and account sign-ins
// through a loopback page in the web browser (with PKCE), their token records in the
// credential store, refresh, what the identity token says about the user, and one local day's
// events from the Google Calendar API.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "platform/loopback.hpp"

namespace quillbrook_core::google_calendar_auth {

using foundation::Json;

using StatusCallback = std::function<void(const std::string& text)>;
using SaveOperation = std::function<void(const Json& token)>;
using Form = std::vector<std::pair<std::string, std::string>>;

// ---- Settings and constants ---------------------------------------------------------------

// Google's published base addresses.
extern const char* const ACCOUNTS_BASE;  // the authorization page
extern const char* const OAUTH_BASE;     // the token endpoint
extern const char* const API_BASE;       // the Calendar API and the scope namespace

extern const char* const AUTH_URL;
extern const char* const TOKEN_URL;
extern const char* const EVENTS_URL;
extern const std::vector<std::string>& SCOPES;
extern const std::string& CALENDAR_SCOPE;
extern const std::vector<std::string>& ACCOUNT_SCOPES;

inline constexpr const char* NO_CALENDAR_ACCESS =
    "Calendar access was declined on Google's screen. Sign in again and tick the box that lets "
    "Quillbrook see your calendar's events.";
inline constexpr const char* DEFAULT_ASK = "approve calendar access";
inline constexpr const char* ACCOUNT_ASK = "let Quillbrook see your name and email";
inline constexpr int REFRESH_TRIES = 2;
inline constexpr double REFRESH_WAIT = 1.5;
// The longest wait for the browser's redirect, in seconds.
inline constexpr double SIGN_IN_WAIT = 300.0;

// Fixed the first time they are asked for, after init().
const std::filesystem::path& TOKEN_PATH();
const std::string& TOKEN_TARGET();
const std::string& ACCOUNT_TARGET();
// The folder of the packaged program, when it runs as one.
const std::optional<std::filesystem::path>& EXE_DIR();
// Where the client file is looked for, in order.
const std::vector<std::filesystem::path>& CLIENT_CONFIG_CANDIDATES();

// ---- The client file ------------------------------------------------------------------------

// The client file is missing, cannot be read, is not JSON of the expected shape, or lacks its
// client_id or client_secret. os_level() tells the first two (where the file should be) from
// the others (what it holds).
class ClientConfigError : public std::runtime_error {
  public:
    ClientConfigError(const std::string& message, bool os_level)
        : std::runtime_error(message), os_level_(os_level) {}
    bool os_level() const noexcept { return os_level_; }

  private:
    bool os_level_;
};

// The first candidate that exists (file or folder); nullopt when none does.
std::optional<std::filesystem::path> _client_config_path();
// The "installed" (else "web") section of the client file, read anew; throws
// ClientConfigError.
Json _load_client_config();
bool is_configured();
// Why the client file cannot be used; nullopt when it can.
std::optional<std::string> configuration_error();

// ---- Token records ----------------------------------------------------------------------------

// Stores the calendar record, then learns the user's identity from it. Throws
// calendar_errors::SignInNotSaved when it could be stored nowhere.
void _save_token(const Json& token);
std::optional<Json> _load_token();
std::optional<Json> saved_token();
bool _is_expired(const Json& token);
bool is_signed_in();
void sign_out();
void _save_account(const Json& token);
std::optional<Json> saved_account_token();
void account_sign_out();
// Learns the user's name words and firm label from the record's identity token; never fails.
void _capture_account_identity(const Json& token);

// ---- Requests and the sign-in -----------------------------------------------------------------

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
std::optional<Json> account_sign_in(const StatusCallback& status_callback = {});

// ---- Refresh ----------------------------------------------------------------------------------

bool refresh_unreachable();
// One refresh; the new record (stored through save, by default _save_token, whose failure is
// ignored) or nullopt. Never throws.
std::optional<Json> _refresh_token(const Json& token, const SaveOperation& save = {});
std::optional<std::string> get_cached_token();
// Stored, refreshed once, or from the browser sign-in; a failure of the sign-in goes to
// status_callback as its text and gives nullopt.
std::optional<std::string> get_valid_token(const StatusCallback& status_callback = {});
std::optional<Json> account_token();

// ---- A day's events ---------------------------------------------------------------------------

// The primary calendar's events for the local day as Google sent them (one page of at most
// 50). On any failure: with strict a calendar_errors::CalendarError, else an empty list.
std::vector<Json> fetch_calendar_events(const foundation::Date& date,
                                        const std::string& access_token, bool strict = false);

struct GoogleEvent {
    std::string subject;
    foundation::LocalDateTime start;
    foundation::LocalDateTime end;
    std::string location;
    std::string body;  // at most 200 characters
};

// Throws foundation::ValueError for a start or end that cannot be read.
GoogleEvent parse_google_event(const Json& ev);
foundation::LocalDateTime _parse_dt(const Json& value);

}  // namespace quillbrook_core::google_calendar_auth
