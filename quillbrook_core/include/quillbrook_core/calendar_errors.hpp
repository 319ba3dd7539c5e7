// The calendar's failures in one short sentence for the user, whichever provider answered:
// the error type that carries such a sentence and the wording of a failed calendar request.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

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
inline constexpr const char* _NETWORK =
    "No connection to the calendar service. Check your network and try again.";

// The support contact named when Google's calendar service is switched off for the application
// (a setting of the build).
extern const char* const SUPPORT_CONTACT;

// The most bytes of an error reply's body that are read.
inline constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

// What an error reply's body says: its code, its message and its reason words (lower case).
struct ErrorBody {
    std::string code;
    std::string message;
    std::set<std::string> reasons;
};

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
