// Python's views of a loaded JSON value: bool(), str(), repr(), and the int() and float() of
// text.
#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"

namespace foundation {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t cp, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += HEX[(cp >> shift) & 0xF];
    }
}

void append_py_repr(std::string& out, std::string_view text) {
    const std::u32string chars = text::decode_utf8(text);
    bool has_single = false;
    bool has_double = false;
    for (const char32_t c : chars) {
        has_single = has_single || c == U'\'';
        has_double = has_double || c == U'"';
    }
    const char32_t quote = has_single && !has_double ? U'"' : U'\'';
    out += static_cast<char>(quote);
    for (const char32_t c : chars) {
        if (c == quote || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (text::isprintable(c)) {
            text::append_utf8(out, c);
        } else if (c <= 0xFF) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c <= 0xFFFF) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += static_cast<char>(quote);
}

// Python's repr() of a loaded value (str() differs only for a string at the top).
void append_repr(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "None";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_float_repr(out, value.get<double>());
            return;
        case Json::value_t::string:
            append_py_repr(out, value.get_ref<const Json::string_t&>());
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                append_repr(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                append_py_repr(out, key);
                out += ": ";
                append_repr(out, item);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    throw std::invalid_argument("Binary data has no Python text.");
}

// White space around a number for Python's int() and float(): the C library's ASCII set
// (so not U+001C..U+001F) and every non-ASCII character that str.isspace() counts.
bool number_space(char32_t c) {
    if (c < 0x80) {
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    }
    return text::is_space(c);
}

// The text without number white space at both ends, as code points.
std::u32string stripped(std::string_view text) {
    std::u32string chars = text::decode_utf8(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && number_space(chars[first])) {
        ++first;
    }
    while (last > first && number_space(chars[last - 1])) {
        --last;
    }
    return chars.substr(first, last - first);
}

// The ASCII digit of a decimal digit of any script, or 0 when c is none.
char ascii_digit(char32_t c) {
    const int value = text::decimal_value(c);
    return value < 0 ? '\0' : static_cast<char>('0' + value);
}

// Digits from chars[i] on, with single underscores between them when allowed, appended to out
// as ASCII. Returns false when there is no digit at i.
bool digit_part(const std::u32string& chars, std::size_t& i, bool allow_underscores,
                std::string& out) {
    const std::size_t start = out.size();
    while (i < chars.size()) {
        if (const char d = ascii_digit(chars[i])) {
            out += d;
            ++i;
        } else if (allow_underscores && chars[i] == U'_' && out.size() > start &&
                   i + 1 < chars.size() && ascii_digit(chars[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return out.size() > start;
}

bool ascii_equal_folded(const std::u32string& chars, std::size_t from, std::string_view word) {
    if (chars.size() - from != word.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        char32_t c = chars[from + k];
        if (c >= U'A' && c <= U'Z') {
            c += U'a' - U'A';
        }
        if (c != static_cast<unsigned char>(word[k])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN is true, as in Python
        case Json::value_t::string:
            return !value.get_ref<const Json::string_t&>().empty();
        case Json::value_t::binary:
            return !value.get_binary().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
    }
    return false;
}

std::string to_text(const Json& value) {
    if (value.is_string()) {
        return text::to_valid_utf8(value.get_ref<const Json::string_t&>());
    }
    std::string out;
    append_repr(out, value);
    return out;
}

std::string py_repr(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_py_repr(out, text);
    return out;
}

std::string shown(const Json& value) {
    if (value.is_string()) {
        return py_repr(text::shortened(value.get_ref<const Json::string_t&>()));
    }
    return text::shortened(write_json(value, WriteOptions::compact(false)));
}

std::string shown_name(std::string_view text) {
    std::string shortened = text::shortened(text);
    return text::isprintable(shortened) ? shortened : py_repr(shortened);
}

std::optional<std::int64_t> parse_int(std::string_view text, bool allow_underscores) {
    const std::u32string chars = stripped(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < chars.size() && (chars[i] == U'+' || chars[i] == U'-')) {
        negative = chars[i] == U'-';
        ++i;
    }
    std::string digits;
    if (!digit_part(chars, i, allow_underscores, digits) || i != chars.size()) {
        return std::nullopt;
    }
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (const char d : digits) {
        const auto digit = static_cast<std::uint64_t>(d - '0');
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float(std::string_view text, bool allow_underscores) {
    const std::u32string chars = stripped(text);
    std::size_t i = 0;
    std::string ascii;  // the number rebuilt in ASCII, without underscores or a plus sign
    if (i < chars.size() && (chars[i] == U'+' || chars[i] == U'-')) {
        if (chars[i] == U'-') {
            ascii += '-';
        }
        ++i;
    }
    const bool negative = !ascii.empty();
    if (ascii_equal_folded(chars, i, "inf") || ascii_equal_folded(chars, i, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ascii_equal_folded(chars, i, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }
    const bool whole = digit_part(chars, i, allow_underscores, ascii);
    bool fraction = false;
    if (i < chars.size() && chars[i] == U'.') {
        ascii += '.';
        ++i;
        fraction = digit_part(chars, i, allow_underscores, ascii);
    }
    if (!whole && !fraction) {
        return std::nullopt;
    }
    if (i < chars.size() && (chars[i] == U'e' || chars[i] == U'E')) {
        ascii += 'e';
        ++i;
        if (i < chars.size() && (chars[i] == U'+' || chars[i] == U'-')) {
            ascii += static_cast<char>(chars[i]);
            ++i;
        }
        if (!digit_part(chars, i, allow_underscores, ascii)) {
            return std::nullopt;
        }
    }
    if (i != chars.size()) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Python gives the infinity or zero beyond a double's range.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        return strtod_l(ascii.c_str(), nullptr, c_locale);
    }
    if (ec != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> int_value(const Json& value) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        if (d >= 9.2233720368547758e18) {  // 2**63, the first double beyond int64
            return max;
        }
        return d < -9.2233720368547758e18 ? min : static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        return parse_int(value.get_ref<const std::string&>(), /*allow_underscores=*/true);
    }
    return std::nullopt;
}

std::string text_or_str(const Json& value) {
    return value.is_string() ? value.get<std::string>() : to_text(value);
}

std::string text_or_empty(const Json& value) {
    return value.is_null() ? std::string() : text_or_str(value);
}

std::string member_text(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? text_or_empty(*value) : std::string();
}

std::string truthy_text(const Json& value) {
    return truthy(value) ? text_or_empty(value) : std::string();
}

std::string truthy_member_text(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? truthy_text(*value) : std::string();
}

std::string string_member(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* value = find(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

std::string json_text(const Json& value) {
    return value.is_string() ? value.get<std::string>()
                             : write_json(value, WriteOptions::compact(/*ensure_ascii=*/false));
}

std::string truthy_json_text(const Json& value) {
    return truthy(value) ? json_text(value) : std::string();
}

std::string truthy_member_json_text(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? truthy_json_text(*value) : std::string();
}

std::optional<std::string> optional_text(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return text_or_str(value);
}

std::optional<std::string> optional_member_text(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? optional_text(*value) : std::nullopt;
}

std::string member_str(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value ? to_text(*value) : std::string();
}

const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace foundation
