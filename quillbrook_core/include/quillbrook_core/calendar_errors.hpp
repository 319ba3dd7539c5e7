// The calendar's failures in one short sentence for the user, whichever provider answered:
// the error type that carries such a sentence and the wording of a failed calendar request.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace quillbrook_core::calendar_errors {

// A calendar failure whose what() is exactly the sentence for the user; the failure that led
// to it, when there was one, is kept as its cause.
class CalendarError : public std::runtime_error {
  public:
    explicit CalendarError(const std::string& sentence, std::exception_ptr cause = nullptr);
    std::exception_ptr cause() const noexcept { return cause_; }

  private:
    std::exception_ptr cause_;
};

// A new sign-in that could be stored nowhere safe: the Credential Manager refused it, and a
// sign-in is never written to a file in the clear instead.
class SignInNotSaved : public std::runtime_error {
  public:
    SignInNotSaved();
};

inline constexpr const char* _EXPIRED =
    "Your calendar sign-in has expired. Sign out of the calendar and sign in again.";
inline constexpr const char* _MAILBOX =
    "Your mailbox is not available to the calendar service yet. New accounts can take a few "
    "hours to finish setting up; try again later.";
inline constexpr const char* _NETWORK =
    "No connection to the calendar service. Check your network and try again.";
inline constexpr const char* _BUSY =
    "The calendar service is busy or unavailable right now. Try again in a minute.";
inline constexpr const char* _NO_SCOPE =
    "Quillbrook wasn't given access to your Google calendar. Sign out of Google and sign in "
    "again, and on Google's screen tick the box that lets Quillbrook see your calendar's events.";
inline constexpr const char* _ADMIN =
    "Your Google Workspace administrator hasn't allowed Quillbrook to read your calendar, or "
    "Google Calendar isn't turned on for your account. Ask them to allow Quillbrook in the Admin "
    "console (Security, API controls, App access control).";

// The support contact named in _API_OFF (a setting of the build).
extern const char* const SUPPORT_CONTACT;
// "Google's calendar service isn't available to Quillbrook right now. Please let <contact>
// know so we can fix it."
const std::string& _API_OFF();

inline constexpr std::string_view _AUTH_CODES[] = {"unauthenticated", "invalidauthenticationtoken",
                                                   "unauthorized", "invalid_grant"};
inline constexpr std::string_view _MAILBOX_CODES[] = {
    "errorinvaliduser", "mailboxnotenabledforrestapi", "mailboxnotsupportedforrestapi",
    "notfound",         "erroraccessdenied",           "resourcenotfound"};
inline constexpr std::string_view _GOOGLE_NO_SCOPE[] = {"access_token_scope_insufficient",
                                                        "insufficientpermissions"};
inline constexpr std::string_view _GOOGLE_API_OFF[] = {"accessnotconfigured", "service_disabled"};
inline constexpr std::string_view _GOOGLE_ADMIN[] = {"notacalendaruser", "admin_policy_enforced",
                                                     "forbiddenfornonorganizer", "domainpolicy"};
inline constexpr std::string_view _GOOGLE_BUSY[] = {"rate_limit_exceeded", "userratelimitexceeded",
                                                    "ratelimitexceeded", "quotaexceeded"};

// The most bytes of an error reply's body that are read.
inline constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

// What an error reply's body says: its code, its message and its reason words (lower case).
struct ErrorBody {
    std::string code;
    std::string message;
    std::set<std::string> reasons;
};

// The summary of the error reply's body (at most ERROR_BODY_LIMIT bytes of it); the empty
// summary for a body that is empty, not JSON or of another shape. Never fails.
ErrorBody _error_body(const platform::http::HttpError& exc);

// One sentence for the user about a failed calendar request: a CalendarError's own, the
// wording of an error status, the no-connection sentence for a failure to reach the service
// (platform::http::TransportError, or an operating-system error), else "Calendar could not be
// loaded: " and the failure's text. Never fails.
std::string describe_fetch_error(const std::exception& exc);
// The same for a caught failure of any type; one that is no std::exception has no text.
std::string describe_fetch_error(const std::exception_ptr& exc);

// Whether the sentence, trimmed, is exactly the no-connection or the busy sentence: an outage
// that passes by itself.
bool is_passing(const std::optional<std::string>& message);

}  // namespace quillbrook_core::calendar_errors
