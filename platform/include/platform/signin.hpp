// What every sign-in in the web browser shares, whichever service it is for: the PKCE pair
// (RFC 7636, method S256), the fields of the redirect that comes back to the loopback listener,
// and the claims an identity token carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"

namespace platform::signin {

// A PKCE code verifier and its S256 challenge.
struct Pkce {
    std::string verifier;
    std::string challenge;
};

// A fresh verifier (48 random bytes in unpadded base64url: 64 characters) and its challenge.
Pkce pkce_pair();

// The S256 challenge of a verifier: the SHA-256 of its ASCII bytes in unpadded base64url (43
// characters).
std::string pkce_challenge(std::string_view verifier);

// Query fields in the order they came.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The path of a request target: what stands before its "?" (and "#").
std::string target_path(std::string_view target);

// The fields of a request target's query, form-decoded (percent escapes and "+"); fields with
// an empty value are left out, repeated names kept in their order.
Fields query_fields(std::string_view target);

// The first value under the name, or nullopt.
std::optional<std::string> first_field(const Fields& fields, std::string_view name);

// The claims of an identity token: the JSON object in its second "."-separated segment,
// base64url with the padding restored. Only the payload is read, the signature never checked:
// the claims tell who signed in, nothing is granted on them. Throws std::invalid_argument when
// there is no segment, or it is not base64url UTF-8 or no object, and foundation::JsonError when
// it is not JSON.
foundation::Json id_token_claims(std::string_view id_token);

// The claim's text: a string as it is, nothing for a missing, null or empty claim, other values
// as Python's str().
std::string claim_text(const foundation::Json& claims, std::string_view name);

}  // namespace platform::signin
