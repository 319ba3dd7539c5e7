// Credential values a service repeats back, in every form an echo of the request shows them in.
#include <algorithm>

#include "connectors/http.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace connectors::http {
namespace {

namespace encoding = foundation::encoding;

// The words of credential names, lower-case: any name holding one of them carries a secret.
constexpr std::string_view CREDENTIAL_WORDS[] = {
    "auth", "token", "key", "secret", "password", "session", "cookie", "signature", "verifier",
};

}  // namespace

bool names_a_credential(std::string_view name) {
    const std::string lowered = foundation::text::ascii_lower(name);
    if (lowered == "code") {
        return true;  // an authorization code on its way to a token
    }
    return std::any_of(
        std::begin(CREDENTIAL_WORDS), std::end(CREDENTIAL_WORDS),
        [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

Redactor::Redactor(const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        add(secret);
    }
}

void Redactor::add_form(std::string form) {
    if (form.size() < SECRET_MIN || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) {
        return;
    }
    // Longest first, so that a value inside a longer one (a token inside its Basic pair's
    // text) never leaves the rest of the longer one standing.
    const auto at = std::find_if(forms_.begin(), forms_.end(), [&](const std::string& kept) {
        return kept.size() < form.size();
    });
    forms_.insert(at, std::move(form));
}

void Redactor::add(std::string_view secret) {
    const std::string value = foundation::text::strip(secret);
    if (value.size() < SECRET_MIN) {
        return;
    }
    add_form(value);
    add_form(encoding::url_quote(value, ""));
    add_form(encoding::url_encode_form(value));
    for (const std::string& coded :
         {encoding::base64_encode(value), encoding::base64url_encode(value)}) {
        add_form(coded);
        std::string bare = coded;
        while (!bare.empty() && bare.back() == '=') {
            bare.pop_back();
        }
        add_form(std::move(bare));
        add_form(encoding::url_quote(coded, ""));
    }
}

void Redactor::add_basic(std::string_view user, std::string_view password) {
    add(std::string(user) + ":" + std::string(password));
    add(user);
    add(password);
}

void Redactor::add_headers(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (!names_a_credential(name)) {
            continue;
        }
        add(value);
        // "Bearer <token>", "Basic <pair in base64>", "Token token=<key>": the credential itself.
        const std::size_t blank = value.find(' ');
        if (blank == std::string::npos) {
            continue;
        }
        const std::string scheme = foundation::text::ascii_lower(value.substr(0, blank));
        std::string rest = foundation::text::strip(std::string_view(value).substr(blank + 1));
        if (rest.starts_with("token=")) {
            rest.erase(0, 6);
        }
        add(rest);
        if (scheme == "basic") {
            std::string url_alphabet = rest;
            std::replace(url_alphabet.begin(), url_alphabet.end(), '+', '-');
            std::replace(url_alphabet.begin(), url_alphabet.end(), '/', '_');
            if (const std::optional<std::string> pair = encoding::base64url_decode(url_alphabet)) {
                const std::size_t colon = pair->find(':');
                add_basic(pair->substr(0, colon),
                          colon == std::string::npos ? std::string() : pair->substr(colon + 1));
            }
        }
    }
}

void Redactor::add_fields(const Form& fields) {
    for (const auto& [name, value] : fields) {
        if (names_a_credential(name)) {
            add(value);
        }
    }
}

void Redactor::add_body(const Json& body) {
    if (body.is_object()) {
        for (const auto& [key, value] : body.items()) {
            if (value.is_string() && names_a_credential(key)) {
                add(value.get_ref<const std::string&>());
            } else {
                add_body(value);
            }
        }
    } else if (body.is_array()) {
        for (const Json& element : body) {
            add_body(element);
        }
    }
}

std::string Redactor::operator()(std::string_view text) const {
    std::string out(text);
    for (const std::string& form : forms_) {
        out = foundation::text::replace_all(out, form, REDACTED);
    }
    return out;
}

}  // namespace connectors::http
