// Text as Python 3.11's str sees it, over UTF-8 std::string: lengths, cuts and indexes count code
// points, white space is str.isspace's set, case mapping and character classes follow Python with
// ICU's full mappings (root locale). No function here depends on the process locale.
//
// Bytes that are not valid UTF-8 are read as bytes.decode("utf-8", "replace") reads them: each
// maximal ill-formed subpart is one U+FFFD. Every function returning text returns valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::text {

// ---- UTF-8 ----------------------------------------------------------------------------------

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

bool is_valid_utf8(std::string_view s);
// s with every invalid sequence replaced by U+FFFD; s itself when it is valid.
std::string to_valid_utf8(std::string_view s);
std::u32string decode_utf8(std::string_view s);
// UTF-8 of the code points; surrogates and values above U+10FFFF become U+FFFD.
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Decodes the code point starting at byte pos and moves pos past it (past the maximal ill-formed
// subpart, as one U+FFFD, when the bytes there are invalid). Requires pos < s.size().
char32_t next_code_point(std::string_view s, std::size_t& pos);

// The code points of UTF-8 text: `for (char32_t c : CodePoints(s))`. The view must outlive it.
// It only reads its view: several threads may walk one at once.
class CodePoints {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = char32_t;

        iterator() = default;
        iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { load(); }
        char32_t operator*() const { return current_; }
        iterator& operator++() {
            pos_ = next_;
            load();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return pos_ == other.pos_; }
        // Byte offset of the current code point in the text.
        std::size_t offset() const { return pos_; }
        // Byte offset just past the current code point.
        std::size_t end_offset() const { return next_; }

      private:
        void load() {
            next_ = pos_;
            current_ = pos_ < s_.size() ? next_code_point(s_, next_) : 0;
        }
        std::string_view s_;
        std::size_t pos_ = 0;
        std::size_t next_ = 0;
        char32_t current_ = 0;
    };

    explicit CodePoints(std::string_view s) : s_(s) {}
    iterator begin() const { return iterator(s_, 0); }
    iterator end() const { return iterator(s_, s_.size()); }

  private:
    std::string_view s_;
};

// Number of code points (Python's len).
std::size_t length(std::string_view s);
// The first n code points (all of s when it is shorter); never splits a character.
std::string cut(std::string_view s, std::size_t n);
// The characters a message shows of a value of any length.
inline constexpr std::size_t SHOWN_CHARS = 100;
// s itself when it has at most n code points, else its first n followed by "...": a value as a
// message shows it, so that a huge one is never repeated whole.
std::string shortened(std::string_view s, std::size_t n = SHOWN_CHARS);
// count code points from code point start on (Python's s[start:start + count]).
std::string slice(std::string_view s, std::size_t start, std::size_t count = std::string::npos);
// Byte offset of code point index i in valid UTF-8 s; s.size() when i is at or past the end.
std::size_t byte_offset(std::string_view s, std::size_t i);

// ---- UTF-16 ---------------------------------------------------------------------------------

std::u16string to_utf16(std::string_view s);
// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view s);
// s as UTF-16LE bytes (what Windows stores as wide text).
std::string to_utf16le_bytes(std::string_view s);
// UTF-8 of UTF-16LE bytes as Python's bytes.decode("utf-16-le", "replace"): unpaired surrogates
// and a truncated final unit become U+FFFD.
std::string from_utf16le_bytes(std::string_view bytes);

// ---- Single code points ----------------------------------------------------------------------

// Python's str.isspace set: the one definition of white space. \t-\r and U+001C-U+001F count;
// U+200B and U+FEFF do not.
constexpr bool is_space(char32_t c) {
    if (c < 0x80) {
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    }
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Python's line boundaries (str.splitlines): \n \v \f \r U+001C-U+001E U+0085 U+2028 U+2029;
// splitlines takes "\r\n" as one.
constexpr bool is_line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// The per-character tests behind Python's str methods of the same names, from Python 3.11's
// Unicode 14.0: a code point that ICU's newer Unicode assigned counts as unassigned (no class,
// no case mapping, no digit value), as in Python. Five characters whose data Unicode 15
// changed follow ICU: U+10FC, U+A7F2-U+A7F4 and U+AB69 are lower case here, not in Python.
inline bool isspace(char32_t c) {
    return is_space(c);
}
bool isalpha(char32_t c);      // general category L*
bool isdecimal(char32_t c);    // Nd
bool isdigit(char32_t c);      // numeric type Digit or Decimal
bool isnumeric(char32_t c);    // any numeric type
bool isalnum(char32_t c);      // isalpha, isdecimal, isdigit or isnumeric
bool isprintable(char32_t c);  // not C*, Z* except the ASCII space
bool isupper(char32_t c);      // Uppercase property
bool islower(char32_t c);      // Lowercase property
bool istitle(char32_t c);      // general category Lt
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);
// Value 0-9 of a decimal digit of any script (what int() reads), or -1.
int decimal_value(char32_t c);
// Value 0-15 of an ASCII hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A') + 10;
    }
    return -1;
}

// ASCII letters only, for the rules that name them (encoding names, host names, "[A-Z]").
constexpr bool is_ascii_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}

// ---- Whole strings, as Python's str methods (empty is false, except isprintable) -------------

bool isspace(std::string_view s);
bool isalpha(std::string_view s);
bool isdecimal(std::string_view s);
bool isdigit(std::string_view s);
bool isnumeric(std::string_view s);
bool isalnum(std::string_view s);
bool isprintable(std::string_view s);
// At least one cased character and no lowercase (or titlecase) one.
bool isupper(std::string_view s);
// At least one cased character and no uppercase (or titlecase) one.
bool islower(std::string_view s);
bool isascii(std::string_view s);

// ---- Strip, split, join ----------------------------------------------------------------------

// Without chars: white space off both ends. With chars: any of its code points (Python's
// strip(chars); an empty set strips nothing).
std::string strip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s);
std::string rstrip(std::string_view s, std::string_view chars);

// Python's split: without sep, runs of white space separate and no part is empty; with sep, every
// occurrence separates. At most maxsplit splits when maxsplit >= 0. An empty sep throws
// foundation::ValueError.
std::vector<std::string> split(std::string_view s, std::optional<std::string_view> sep = {},
                               std::ptrdiff_t maxsplit = -1);
// Lines at Python's line boundaries; no final empty line for a trailing break.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// Runs of white space become one blank; then white space off both ends.
std::string collapse_whitespace(std::string_view s);

// Python's str.replace(old, new) for every occurrence; an empty old inserts new around every
// code point. count >= 0 limits the number of replacements.
std::string replace_all(std::string_view s, std::string_view old, std::string_view replacement,
                        std::ptrdiff_t count = -1);

// sep between the parts (Python's sep.join(parts)); parts are any range of string-like values.
template <class Range>
std::string join(const Range& parts, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) {
            out += sep;
        }
        first = false;
        out += std::string_view(part);
    }
    return out;
}
inline std::string join(std::initializer_list<std::string_view> parts, std::string_view sep) {
    return join<std::initializer_list<std::string_view>>(parts, sep);
}

// Padded with fill to width code points, as Python's center.
std::string center(std::string_view s, std::size_t width, char32_t fill = U' ');

// ---- Case --------------------------------------------------------------------------------------

// Full Unicode mappings as Python's str methods ("İ" lower is "i̇", "ß" upper is "SS", capital
// sigma at the end of a word lowers to "ς").
std::string lower(std::string_view s);
// A-Z lowered to a-z (a-z raised to A-Z) and every other byte kept: for the rules that change
// the case of ASCII letters only.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
// Python's title: a cased character after an uncased one is titlecased, every other one lowered.
std::string title(std::string_view s);

}  // namespace foundation::text
