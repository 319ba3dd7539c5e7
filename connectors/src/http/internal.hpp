// What the HTTP client's sources and its tests share beyond the public header: the reading of
// replies and their headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connectors/http.hpp"

namespace connectors::http {

// The wait a reply asks for, in seconds: "retry-after", else "x-toggl-quota-resets-in", else
// "x-ratelimit-reset" or "x-rate-limit-reset" (epoch milliseconds or seconds made relative to
// now); names compared without regard to case. Nullopt when none is there or it is no number.
std::optional<double> _retry_after(const Headers& headers);

// The JSON value of a body; null for an empty body, invalid UTF-8, a byte-order mark or text
// that is not JSON.
Json _parse(std::string_view body);

// The body as a short plain-text message: white space collapsed, at most 300 characters, never
// markup or JSON; otherwise empty.
std::string _text(std::string_view body);

// The service's own error text in a parsed reply, or empty.
std::string _message(const Json& payload);

// The service's reference for a request: "intuit_tid", else "x-request-id" (names without
// regard to case, empty values passed over); empty when there is none.
std::string _reference(const std::optional<Headers>& headers);

}  // namespace connectors::http
