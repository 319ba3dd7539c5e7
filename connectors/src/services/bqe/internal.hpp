// What the BQE CORE unit's sources and tests share beyond the connector's own operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace connectors::bqe {

// The OAuth client identifier of the build.
extern const char* const CLIENT_ID;
// BQE CORE's identity service; the sign-in and the user's description are below it.
inline constexpr const char* IDENTITY = "https://api-identity.bqecore.com/idp";
// The domain every company's API address must be under before a token goes to it.
inline constexpr const char* API_DOMAIN = "bqecore.com";

// The local zone's offset from UTC now, in whole minutes rounded down.
std::int64_t _offset_minutes();
// A text value of a where expression: in apostrophes, each apostrophe inside doubled.
std::string _q(std::string_view value);
// A name for comparison: lower case, "&" as "and", white space collapsed and trimmed.
std::string _norm(std::string_view text);

}  // namespace connectors::bqe
