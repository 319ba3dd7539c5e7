// Byte-to-text encodings: base64 (RFC 4648, both alphabets), hex, and the percent-encoding of
// URLs and HTML forms as Python's urllib.parse does it.
//
// Decoders are strict and return std::nullopt for input that is not exactly of their form;
// they never throw for bad input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::encoding {

// Standard base64 with "+/" and "=" padding, no line breaks (base64.b64encode).
std::string base64_encode(std::string_view bytes);

// base64 with the url alphabet "-_"; with pad false the trailing "=" are left off (as JWT and
// PKCE want).
std::string base64url_encode(std::string_view bytes, bool pad = true);

// Decodes base64url, padded or not. Refused: characters outside "A-Za-z0-9-_" (so "+/" too),
// misplaced or excess padding, and a length that leaves a single character in the last group.
std::optional<std::string> base64url_decode(std::string_view text);

// Lower-case hex of bytes (bytes.hex()).
std::string hex_encode(std::string_view bytes);

// urllib.parse.quote(text, safe): every byte except ASCII letters, digits, "_.-~" and the
// ASCII characters in safe becomes %XX (upper-case hex). Text is quoted as the UTF-8 bytes it
// holds; non-ASCII characters in safe are ignored, as Python does.
std::string url_quote(std::string_view text, std::string_view safe = "/");

// urllib.parse.quote_plus(text, safe=""): as url_quote with nothing extra safe, but a blank
// becomes "+". The form encoding of a single key or value.
std::string url_encode_form(std::string_view text);

// urllib.parse.urlencode(pairs): "key=value" pairs, each side form-encoded, joined by "&" in
// the given order ("a=1&b=x+y"). Repeated keys stay repeated.
std::string url_encode_form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// urllib.parse.unquote_plus(text): "+" is a blank, %XX (either case) becomes the byte, a "%" not
// followed by two hex digits stays as it is; the bytes are read as UTF-8 with invalid sequences
// replaced by U+FFFD.
std::string url_decode_form(std::string_view text);

}  // namespace foundation::encoding
