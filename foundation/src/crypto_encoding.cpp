// base64 (OpenSSL does the conversion; the strict checks are ours, since OpenSSL's decoder
// skips white space and does not report padding), hex and URL percent-encoding.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace foundation::encoding {

namespace {

// EVP_EncodeBlock and EVP_DecodeBlock count in int: convert in whole groups of this size.
constexpr std::size_t RAW_CHUNK = 3 * 1024 * 1024;
constexpr std::size_t TEXT_CHUNK = RAW_CHUNK / 3 * 4;

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Value of a hex digit of either case, or -1.
int hex_value(char c) {
    return text::hex_digit_value(static_cast<unsigned char>(c));
}

bool is_alnum_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Number of trailing "=" of text, counting at most three (more is refused either way).
std::size_t padding_of(std::string_view text) {
    std::size_t pad = 0;
    while (pad < 3 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
        ++pad;
    }
    return pad;
}

// Decodes base64 already checked to be standard, padded and whole groups of four.
std::string decode_checked(std::string_view text, std::size_t pad) {
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); at += TEXT_CHUNK) {
        const std::size_t len = std::min(TEXT_CHUNK, text.size() - at);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                      reinterpret_cast<const unsigned char*>(text.data() + at),
                                      static_cast<int>(len));
        written += static_cast<std::size_t>(n);
    }
    // EVP_DecodeBlock turns each "=" into a zero byte.
    out.resize(written - pad);
    return out;
}

std::string quote(std::string_view text, std::string_view safe, bool plus) {
    std::array<bool, 256> keep{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        keep[c] = is_alnum_ascii(ch) || ch == '_' || ch == '.' || ch == '-' || ch == '~';
    }
    for (const char ch : safe) {
        // Python drops non-ASCII characters from safe, so their bytes are always quoted.
        if (static_cast<unsigned char>(ch) < 0x80) {
            keep[static_cast<unsigned char>(ch)] = true;
        }
    }
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (plus && ch == ' ') {
            out += '+';
        } else if (keep[byte]) {
            out += ch;
        } else {
            out += '%';
            out += HEX_UPPER[byte >> 4];
            out += HEX_UPPER[byte & 0x0F];
        }
    }
    return out;
}

std::string unquote(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += ch == '+' ? ' ' : ch;
    }
    return text::to_valid_utf8(bytes);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    const std::size_t total = (bytes.size() + 2) / 3 * 4;
    // One byte more for the NUL that EVP_EncodeBlock writes after each piece.
    std::string out(total + 1, '\0');
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += RAW_CHUNK) {
        const std::size_t len = std::min(RAW_CHUNK, bytes.size() - at);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                      reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                      static_cast<int>(len));
        written += static_cast<std::size_t>(n);
    }
    out.resize(total);
    return out;
}

std::string base64url_encode(std::string_view bytes, bool pad) {
    std::string out = base64_encode(bytes);
    for (char& ch : out) {
        if (ch == '+') {
            ch = '-';
        } else if (ch == '/') {
            ch = '_';
        }
    }
    if (!pad) {
        out.resize(out.size() - padding_of(out));
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    const std::size_t pad = padding_of(text);
    const std::size_t body = text.size() - pad;
    // Padding, when present, must complete the last group exactly.
    if (pad > 2 || body % 4 == 1 || (pad > 0 && (body + pad) % 4 != 0)) {
        return std::nullopt;
    }
    std::string standard;
    standard.reserve(body + 3);
    for (std::size_t i = 0; i < body; ++i) {
        const char ch = text[i];
        if (ch == '-') {
            standard += '+';
        } else if (ch == '_') {
            standard += '/';
        } else if (is_alnum_ascii(ch)) {
            standard += ch;
        } else {
            return std::nullopt;
        }
    }
    const std::size_t missing = (4 - body % 4) % 4;
    standard.append(missing, '=');
    return decode_checked(standard, missing);
}

std::string hex_encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 0x0F];
    }
    return out;
}

std::string url_quote(std::string_view text, std::string_view safe) {
    return quote(text, safe, false);
}

std::string url_encode_form(std::string_view text) {
    return quote(text, "", true);
}

std::string url_encode_form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) {
            out += '&';
        }
        first = false;
        out += url_encode_form(key);
        out += '=';
        out += url_encode_form(value);
    }
    return out;
}

std::string url_decode_form(std::string_view text) {
    return unquote(text);
}

}  // namespace foundation::encoding
