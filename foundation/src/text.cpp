// UTF-8 and UTF-16 coding, lengths and cuts by code point, and the strip/split family.
#include "foundation/text.hpp"

#include <algorithm>
#include <limits>

#include "foundation/errors.hpp"

namespace foundation::text {

namespace {

constexpr bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

constexpr bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The text as valid UTF-8: s itself, or its repaired copy kept in storage.
std::string_view valid_view(std::string_view s, std::string& storage) {
    if (is_valid_utf8(s)) {
        return s;
    }
    storage = to_valid_utf8(s);
    return storage;
}

// Python counts maxsplit < 0 as "no limit".
std::size_t split_limit(std::ptrdiff_t maxsplit) {
    return maxsplit < 0 ? std::numeric_limits<std::size_t>::max()
                        : static_cast<std::size_t>(maxsplit);
}

// Code-point set for strip(chars).
bool contains(const std::u32string& set, char32_t c) {
    return set.find(c) != std::u32string::npos;
}

template <class Pred>
std::string strip_where(std::string_view raw, bool left, bool right, Pred pred) {
    std::string storage;
    const std::string_view s = valid_view(raw, storage);
    // The usual text has nothing to strip at its ends, which tells without decoding the rest.
    if (!s.empty()) {
        const auto front = static_cast<unsigned char>(s.front());
        const auto back = static_cast<unsigned char>(s.back());
        if ((!left || (front < 0x80 && !pred(char32_t{front}))) &&
            (!right || (back < 0x80 && !pred(char32_t{back})))) {
            return std::string(s);
        }
    }
    std::size_t begin = s.size();
    std::size_t end = 0;
    const CodePoints points(s);
    for (auto it = points.begin(); it != points.end(); ++it) {
        if (!pred(*it)) {
            begin = std::min(begin, it.offset());
            end = it.end_offset();
        }
    }
    if (begin >= end) {
        return {};  // nothing but stripped characters, from either side
    }
    if (!left) {
        begin = 0;
    }
    if (!right) {
        end = s.size();
    }
    return std::string(s.substr(begin, end - begin));
}

// The whole-string predicates: true for non-empty text whose every code point passes.
template <class Pred>
bool all_of(std::string_view s, Pred pred) {
    if (s.empty()) {
        return false;
    }
    for (char32_t c : CodePoints(s)) {
        if (!pred(c)) {
            return false;
        }
    }
    return true;
}

std::string padded(std::string_view raw, std::size_t left, std::size_t right, char32_t fill) {
    std::string storage;
    const std::string_view s = valid_view(raw, storage);
    std::string unit;
    append_utf8(unit, fill);
    std::string out;
    out.reserve(s.size() + (left + right) * unit.size());
    for (std::size_t i = 0; i < left; ++i) {
        out += unit;
    }
    out += s;
    for (std::size_t i = 0; i < right; ++i) {
        out += unit;
    }
    return out;
}

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------------------------

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char b0 = p[pos];
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // Expected length and the allowed range of the second byte, which rules out overlongs,
    // surrogates and values above U+10FFFF in one check.
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= n) {
            pos = n;
            return REPLACEMENT_CHARACTER;
        }
        const unsigned char b = p[i];
        const bool ok = k == 0 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            // The maximal subpart ends before the offending byte, which starts afresh.
            pos = i;
            return REPLACEMENT_CHARACTER;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos = i;
    return c;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    const std::size_t n = s.size();
    while (pos < n) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        // A well-formed sequence decodes to something other than U+FFFD, or is U+FFFD itself.
        if (next_code_point(s, pos) == REPLACEMENT_CHARACTER &&
            s.substr(start, pos - start) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (pos < s.size()) {
        append_utf8(out, next_code_point(s, pos));
    }
    return out;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        out += next_code_point(s, pos);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || is_surrogate(c)) {
        c = REPLACEMENT_CHARACTER;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        append_utf8(out, c);
    }
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
        } else {
            next_code_point(s, pos);
        }
        ++count;
    }
    return count;
}

std::size_t byte_offset(std::string_view s, std::size_t i) {
    std::size_t pos = 0;
    for (std::size_t k = 0; k < i && pos < s.size(); ++k) {
        next_code_point(s, pos);
    }
    return pos;
}

std::string cut(std::string_view s, std::size_t n) {
    // A prefix that ends on a code-point boundary decodes exactly as it did inside s.
    return to_valid_utf8(s.substr(0, byte_offset(s, n)));
}

std::string shortened(std::string_view s, std::size_t n) {
    const std::size_t end = byte_offset(s, n);
    return end == s.size() ? to_valid_utf8(s) : to_valid_utf8(s.substr(0, end)) + "...";
}

std::string slice(std::string_view s, std::size_t start, std::size_t count) {
    return cut(s.substr(byte_offset(s, start)), count);
}

// ---- UTF-16 ---------------------------------------------------------------------------------

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = next_code_point(s, pos);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(out, is_surrogate(u) ? REPLACEMENT_CHARACTER : u);
        }
    }
    return out;
}

std::string to_utf16le_bytes(std::string_view s) {
    const std::u16string units = to_utf16(s);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string from_utf16le_bytes(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const auto unit_at = [p](std::size_t i) -> char32_t { return p[i] | (p[i + 1] << 8); };
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        if (i + 1 >= n) {
            out += "\xEF\xBF\xBD";  // a lone final byte
            break;
        }
        const char32_t u = unit_at(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= n) {
                // A high surrogate with no whole unit after it: one replacement for the rest.
                out += "\xEF\xBF\xBD";
                break;
            }
            const char32_t v = unit_at(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 4;
            } else {
                out += "\xEF\xBF\xBD";
                i += 2;
            }
            continue;
        }
        append_utf8(out, is_surrogate(u) ? REPLACEMENT_CHARACTER : u);
        i += 2;
    }
    return out;
}

// ---- Whole-string predicates -----------------------------------------------------------------

bool isspace(std::string_view s) {
    return all_of(s, is_space);
}
bool isalpha(std::string_view s) {
    return all_of(s, [](char32_t c) { return isalpha(c); });
}
bool isdecimal(std::string_view s) {
    return all_of(s, [](char32_t c) { return isdecimal(c); });
}
bool isdigit(std::string_view s) {
    return all_of(s, [](char32_t c) { return isdigit(c); });
}
bool isnumeric(std::string_view s) {
    return all_of(s, [](char32_t c) { return isnumeric(c); });
}
bool isalnum(std::string_view s) {
    return all_of(s, [](char32_t c) { return isalnum(c); });
}
bool isascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

bool isprintable(std::string_view s) {
    for (char32_t c : CodePoints(s)) {
        if (!isprintable(c)) {
            return false;
        }
    }
    return true;
}

bool isupper(std::string_view s) {
    bool cased = false;
    for (char32_t c : CodePoints(s)) {
        if (islower(c) || istitle(c)) {
            return false;
        }
        cased = cased || isupper(c);
    }
    return cased;
}

bool islower(std::string_view s) {
    bool cased = false;
    for (char32_t c : CodePoints(s)) {
        if (isupper(c) || istitle(c)) {
            return false;
        }
        cased = cased || islower(c);
    }
    return cased;
}

// ---- Strip, split, join ----------------------------------------------------------------------

std::string strip(std::string_view s) {
    return strip_where(s, true, true, is_space);
}
std::string rstrip(std::string_view s) {
    return strip_where(s, false, true, is_space);
}

std::string strip(std::string_view s, std::string_view chars) {
    const std::u32string set = decode_utf8(chars);
    return strip_where(s, true, true, [&set](char32_t c) { return contains(set, c); });
}
std::string rstrip(std::string_view s, std::string_view chars) {
    const std::u32string set = decode_utf8(chars);
    return strip_where(s, false, true, [&set](char32_t c) { return contains(set, c); });
}

std::vector<std::string> split(std::string_view raw, std::optional<std::string_view> sep,
                               std::ptrdiff_t maxsplit) {
    std::string storage;
    const std::string_view s = valid_view(raw, storage);
    std::size_t budget = split_limit(maxsplit);
    std::vector<std::string> parts;
    if (sep) {
        if (sep->empty()) {
            throw ValueError("empty separator");
        }
        // Matching bytes of valid UTF-8 always start on a code-point boundary.
        std::size_t start = 0;
        std::size_t hit = 0;
        while (budget > 0 && (hit = s.find(*sep, start)) != std::string_view::npos) {
            parts.emplace_back(s.substr(start, hit - start));
            start = hit + sep->size();
            --budget;
        }
        parts.emplace_back(s.substr(start));
        return parts;
    }
    // Runs of white space; after maxsplit splits the rest, less its leading white space, is one
    // part.
    const std::u32string chars = decode_utf8(s);
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (budget > 0) {
        while (i < n && is_space(chars[i])) {
            ++i;
        }
        if (i == n) {
            break;
        }
        const std::size_t j = i;
        while (i < n && !is_space(chars[i])) {
            ++i;
        }
        parts.push_back(encode_utf8(std::u32string_view(chars).substr(j, i - j)));
        --budget;
    }
    while (i < n && is_space(chars[i])) {
        ++i;
    }
    if (i < n) {
        parts.push_back(encode_utf8(std::u32string_view(chars).substr(i)));
    }
    return parts;
}

std::vector<std::string> splitlines(std::string_view raw, bool keepends) {
    std::string storage;
    const std::string_view s = valid_view(raw, storage);
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t here = pos;
        const char32_t c = next_code_point(s, pos);
        if (!is_line_break(c)) {
            continue;
        }
        if (c == U'\r' && pos < s.size() && s[pos] == '\n') {
            ++pos;
        }
        lines.emplace_back(s.substr(start, (keepends ? pos : here) - start));
        start = pos;
    }
    if (start < s.size()) {
        lines.emplace_back(s.substr(start));
    }
    return lines;
}

std::string collapse_whitespace(std::string_view s) {
    return join(split(s), " ");
}

std::string replace_all(std::string_view raw, std::string_view old, std::string_view replacement,
                        std::ptrdiff_t count) {
    std::string storage;
    const std::string_view s = valid_view(raw, storage);
    std::string fixed_replacement;
    const std::string_view rep = valid_view(replacement, fixed_replacement);
    std::size_t budget = split_limit(count);
    std::string out;
    out.reserve(s.size());
    if (old.empty()) {
        // Python puts the replacement before every code point and once at the end.
        std::size_t pos = 0;
        while (budget > 0) {
            out += rep;
            --budget;
            if (pos == s.size()) {
                break;
            }
            const std::size_t start = pos;
            next_code_point(s, pos);
            out += s.substr(start, pos - start);
        }
        out += s.substr(pos);
        return out;
    }
    std::size_t start = 0;
    std::size_t hit = 0;
    while (budget > 0 && (hit = s.find(old, start)) != std::string_view::npos) {
        out += s.substr(start, hit - start);
        out += rep;
        start = hit + old.size();
        --budget;
    }
    out += s.substr(start);
    return out;
}

std::string center(std::string_view s, std::size_t width, char32_t fill) {
    const std::size_t n = length(s);
    if (n >= width) {
        return padded(s, 0, 0, fill);
    }
    // Python's rule: the odd cell goes left only when the width is odd.
    const std::size_t margin = width - n;
    const std::size_t left = margin / 2 + (margin & width & 1);
    return padded(s, left, margin - left, fill);
}

}  // namespace foundation::text
