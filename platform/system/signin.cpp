// The pieces every browser sign-in shares: PKCE, the redirect's fields and identity claims.
#include "platform/signin.hpp"

#include <stdexcept>

#include "foundation/crypto.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace platform::signin {
namespace {

constexpr std::size_t VERIFIER_BYTES = 48;

}  // namespace

Pkce pkce_pair() {
    Pkce pair;
    pair.verifier = foundation::encoding::base64url_encode(
        foundation::crypto::random_bytes(VERIFIER_BYTES), false);
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

std::string pkce_challenge(std::string_view verifier) {
    return foundation::encoding::base64url_encode(foundation::crypto::sha256_bytes(verifier),
                                                  false);
}

std::string target_path(std::string_view target) {
    return std::string(target.substr(0, target.find_first_of("?#")));
}

Fields query_fields(std::string_view target) {
    Fields fields;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return fields;
    }
    std::string_view query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    for (const std::string& field : foundation::text::split(query, "&")) {
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = foundation::encoding::url_decode_form(field.substr(equals + 1));
        if (!value.empty()) {
            fields.emplace_back(foundation::encoding::url_decode_form(field.substr(0, equals)),
                                std::move(value));
        }
    }
    return fields;
}

std::optional<std::string> first_field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

foundation::Json id_token_claims(std::string_view id_token) {
    const std::vector<std::string> segments = foundation::text::split(id_token, ".");
    if (segments.size() < 2) {
        throw std::invalid_argument("the identity token has no claims segment");
    }
    std::string segment = segments[1];
    while (segment.size() % 4 != 0) {
        segment += '=';
    }
    const std::optional<std::string> bytes = foundation::encoding::base64url_decode(segment);
    if (!bytes || !foundation::text::is_valid_utf8(*bytes)) {
        throw std::invalid_argument("the identity token's claims are not base64url UTF-8");
    }
    foundation::Json claims = foundation::parse_json(*bytes);
    if (!claims.is_object()) {
        throw std::invalid_argument("the identity token's claims are not an object");
    }
    return claims;
}

std::string claim_text(const foundation::Json& claims, std::string_view name) {
    return foundation::truthy_member_text(claims, name);
}

}  // namespace platform::signin
