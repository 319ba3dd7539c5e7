// The error wording's sentences and code lists that only the calendar's own sources and tests
// use.
#pragma once

#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "quillbrook_core/calendar_errors.hpp"

namespace quillbrook_core::calendar_errors {

inline constexpr const char* _MAILBOX =
    "Your mailbox is not available to the calendar service yet. New accounts can take a few "
    "hours to finish setting up; try again later.";

inline constexpr const char* _BUSY =
    "The calendar service is busy or unavailable right now. Try again in a minute.";
inline constexpr const char* _NO_SCOPE =
    "Quillbrook wasn't given access to your Google calendar. Sign out of Google and sign in "
    "again, and on Google's screen tick the box that lets Quillbrook see your calendar's events.";
inline constexpr const char* _ADMIN =
    "Your Google Workspace administrator hasn't allowed Quillbrook to read your calendar, or "
    "Google Calendar isn't turned on for your account. Ask them to allow Quillbrook in the Admin "
    "console (Security, API controls, App access control).";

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

// The summary of the error reply's body (at most ERROR_BODY_LIMIT bytes of it); the empty
// summary for a body that is empty, not JSON or of another shape. Never fails.
ErrorBody _error_body(const platform::http::HttpError& exc);

}  // namespace quillbrook_core::calendar_errors
