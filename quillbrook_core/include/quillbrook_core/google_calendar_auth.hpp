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

bool is_configured();
// Why the client file cannot be used; nullopt when it can.
std::optional<std::string> configuration_error();

// ---- Token records ----------------------------------------------------------------------------
std::optional<Json> saved_token();
bool is_signed_in();
void sign_out();
std::optional<Json> saved_account_token();
void account_sign_out();

// ---- The sign-in ------------------------------------------------------------------------------

std::optional<Json> account_sign_in(const StatusCallback& status_callback = {});

// ---- Refresh ----------------------------------------------------------------------------------

bool refresh_unreachable();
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

}  // namespace quillbrook_core::google_calendar_auth
