// Case mapping and character classes as Python's str, from ICU's character data (root locale).
//
// Mappings go one code point at a time through ICU's full mappings, so that Python's per-character
// rules (final sigma, title's "after a cased character") decide the context, never ICU's word
// breaks or locale tailoring.
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdint>

#include "foundation/text.hpp"

namespace foundation::text {

namespace {

enum class Mapping { lower, upper, fold, title };

constexpr bool ascii_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool ascii_lower(char32_t c) {
    return c >= 'a' && c <= 'z';
}

char32_t ascii_mapped(char32_t c, Mapping m) {
    if (m == Mapping::upper || m == Mapping::title) {
        return ascii_lower(c) ? c - 0x20 : c;
    }
    return ascii_upper(c) ? c + 0x20 : c;
}

// Python 3.11 knows Unicode 14.0: what ICU's later Unicode assigned is unassigned there, with
// no class and no case mapping.
bool unknown_to_python(char32_t c) {
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    return age[0] > 14;
}

// Appends the full mapping of one code point.
void append_mapped(std::string& out, char32_t c, Mapping m) {
    if (c < 0x80) {
        out += static_cast<char>(ascii_mapped(c, m));
        return;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || unknown_to_python(c)) {
        append_utf8(out, c);  // unchanged; a surrogate or beyond U+10FFFF as U+FFFD
        return;
    }
    char16_t src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
    // No full mapping is longer than three code points.
    char16_t dest[16];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    switch (m) {
        case Mapping::lower:
            n = icu::CaseMap::toLower("", 0, src, src_len, dest, 16, nullptr, err);
            break;
        case Mapping::upper:
            n = icu::CaseMap::toUpper("", 0, src, src_len, dest, 16, nullptr, err);
            break;
        case Mapping::fold:
            n = icu::CaseMap::fold(U_FOLD_CASE_DEFAULT, src, src_len, dest, 16, nullptr, err);
            break;
        case Mapping::title:
            // Exactly this character, titlecased: no word breaks, no skipping to a letter.
            n = icu::CaseMap::toTitle("",
                                      U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE |
                                          U_TITLECASE_NO_BREAK_ADJUSTMENT,
                                      nullptr, src, src_len, dest, 16, nullptr, err);
            break;
    }
    if (U_FAILURE(err)) {
        append_utf8(out, c);
        return;
    }
    out += from_utf16(std::u16string_view(dest, static_cast<std::size_t>(n)));
}

// Python's choice for U+03A3: final sigma when a cased character precedes it (across case-
// ignorable ones) and none follows it.
char32_t lower_sigma(const std::u32string& chars, std::size_t i) {
    std::size_t j = i;
    while (j > 0 && is_case_ignorable(chars[j - 1])) {
        --j;
    }
    if (j == 0 || !is_cased(chars[j - 1])) {
        return U'\u03C3';
    }
    std::size_t k = i + 1;
    while (k < chars.size() && is_case_ignorable(chars[k])) {
        ++k;
    }
    return k < chars.size() && is_cased(chars[k]) ? U'\u03C3' : U'\u03C2';
}

void append_lower(std::string& out, const std::u32string& chars, std::size_t i) {
    if (chars[i] == U'\u03A3') {
        append_utf8(out, lower_sigma(chars, i));
    } else {
        append_mapped(out, chars[i], Mapping::lower);
    }
}

std::string map_ascii(std::string_view s, Mapping m) {
    std::string out(s);
    for (char& b : out) {
        b = static_cast<char>(ascii_mapped(static_cast<unsigned char>(b), m));
    }
    return out;
}

std::string map_each(std::string_view s, Mapping m) {
    if (isascii(s)) {
        return map_ascii(s, m);
    }
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char32_t c : CodePoints(s)) {
        append_mapped(out, c, m);
    }
    return out;
}

// The age is asked only once a property holds, so that the common answer costs nothing more.
std::int32_t numeric_type(char32_t c) {
    const std::int32_t type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type != U_NT_NONE && unknown_to_python(c) ? U_NT_NONE : type;
}

// The general category's mask; none for what Python's Unicode does not have.
std::uint32_t category_mask(char32_t c) {
    const std::uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & U_GC_CN_MASK) == 0 && unknown_to_python(c) ? U_GC_CN_MASK : mask;
}

bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0 && !unknown_to_python(c);
}

}  // namespace

// ---- Character classes -----------------------------------------------------------------------

bool isalpha(char32_t c) {
    if (c < 0x80) {
        return ascii_upper(c) || ascii_lower(c);
    }
    return (category_mask(c) & U_GC_L_MASK) != 0;
}

bool isdecimal(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return numeric_type(c) == U_NT_DECIMAL;
}

bool isdigit(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    const std::int32_t type = numeric_type(c);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool isnumeric(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return numeric_type(c) != U_NT_NONE;
}

// Decimal and digit characters are numeric too, so two tests cover Python's four.
bool isalnum(char32_t c) {
    return isalpha(c) || isnumeric(c);
}

bool isprintable(char32_t c) {
    if (c < 0x80) {
        return c >= 0x20 && c < 0x7F;
    }
    return (category_mask(c) & (U_GC_C_MASK | U_GC_Z_MASK)) == 0;
}

bool isupper(char32_t c) {
    return c < 0x80 ? ascii_upper(c) : has(c, UCHAR_UPPERCASE);
}
bool islower(char32_t c) {
    return c < 0x80 ? ascii_lower(c) : has(c, UCHAR_LOWERCASE);
}
bool istitle(char32_t c) {
    return c >= 0x80 && (category_mask(c) & U_GC_LT_MASK) != 0;
}
bool is_cased(char32_t c) {
    return c < 0x80 ? ascii_upper(c) || ascii_lower(c) : has(c, UCHAR_CASED);
}
bool is_case_ignorable(char32_t c) {
    return has(c, UCHAR_CASE_IGNORABLE);
}

int decimal_value(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
    }
    if (c > 0x10FFFF) {
        return -1;
    }
    const int value = u_charDigitValue(static_cast<UChar32>(c));
    return value >= 0 && unknown_to_python(c) ? -1 : value;
}

// ---- Case mapping ----------------------------------------------------------------------------

std::string ascii_lower(std::string_view s) {
    return map_ascii(s, Mapping::lower);
}
std::string ascii_upper(std::string_view s) {
    return map_ascii(s, Mapping::upper);
}

std::string upper(std::string_view s) {
    return map_each(s, Mapping::upper);
}
std::string casefold(std::string_view s) {
    return map_each(s, Mapping::fold);
}

std::string lower(std::string_view s) {
    if (isascii(s)) {
        return map_ascii(s, Mapping::lower);
    }
    const std::u32string chars = decode_utf8(s);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        append_lower(out, chars, i);
    }
    return out;
}

std::string title(std::string_view s) {
    const std::u32string chars = decode_utf8(s);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    bool previous_cased = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (previous_cased) {
            append_lower(out, chars, i);
        } else {
            append_mapped(out, chars[i], Mapping::title);
        }
        previous_cased = is_cased(chars[i]);
    }
    return out;
}

}  // namespace foundation::text
