// The JSON reader. Our own, rather than nlohmann's: Python's writer emits NaN and Infinity,
// which nlohmann refuses, and nlohmann's error messages quote the document.
#include "foundation/json.hpp"
#include "foundation/text.hpp"

#include <locale.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace foundation {

namespace {

std::string error_sentence(std::string_view reason, std::size_t offset, std::size_t line,
                           std::size_t column) {
    std::string text = "The JSON text does not parse: ";
    text += reason;
    text += " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
            std::to_string(offset) + ").";
    return text;
}

}  // namespace

JsonError::JsonError(std::string_view reason, std::size_t offset, std::size_t line,
                     std::size_t column)
    : std::runtime_error(error_sentence(reason, offset, line, column)),
      reason_(reason),
      offset_(offset),
      line_(line),
      column_(column) {}

namespace {

// Reads the double of a number that from_chars found out of range: the C library gives the
// infinity or zero that Python gives. Rare enough that a copy and a locale object do not matter.
double read_out_of_range(std::string_view number) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(number);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Length of the well-formed UTF-8 sequence at p (whose first byte is >= 0x80), or 0.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char b0 = p[0];
    const auto avail = end - p;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return avail >= 2 && cont(p[1]) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return avail >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return avail >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Bytes that end the plain run of a string: the quote, the backslash, control characters and
// every non-ASCII byte (checked as UTF-8).
struct StringStops {
    bool stop[256] = {};
    constexpr StringStops() {
        for (int c = 0; c < 0x20; ++c) {
            stop[c] = true;
        }
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
        for (int c = 0x80; c < 0x100; ++c) {
            stop[c] = true;
        }
    }
};
constexpr StringStops STRING_STOPS;

// Finds an object's members by key while the object is read. The ordered map's own lookup is a
// scan, which made an object of n keys cost n squared (100,000 keys took seconds); past a few
// members an index of their positions ordered by key takes over. An ordered index rather than a
// hash: its worst case is n log n comparisons whatever keys a hostile file chooses.
class KeyIndex {
  public:
    using Members = Json::object_t;

    // The value of the member under key, appended (null) when the object lacks it.
    Json& slot(Members& members, std::string&& key) {
        auto& list = static_cast<List&>(members);
        if (!positions_ && list.size() < SCAN_LIMIT) {
            for (auto& member : list) {
                if (member.first == key) {
                    return member.second;
                }
            }
        } else {
            if (!positions_) {
                positions_.emplace(ByKey{&list});
                for (std::size_t i = 0; i < list.size(); ++i) {
                    positions_->insert(i);
                }
            }
            if (const auto found = positions_->find(std::string_view(key));
                found != positions_->end()) {
                return list[*found].second;
            }
        }
        list.emplace_back(std::move(key), nullptr);
        if (positions_) {
            positions_->insert(list.size() - 1);
        }
        return list.back().second;
    }

  private:
    static constexpr std::size_t SCAN_LIMIT = 16;
    using List = Members::Container;

    // Positions compare as the keys they point at; a key looks them up directly.
    struct ByKey {
        using is_transparent = void;
        const List* list;
        std::string_view key(std::size_t position) const { return (*list)[position].first; }
        std::string_view key(std::string_view text) const { return text; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return key(a) < key(b);
        }
    };
    std::optional<std::set<std::size_t, ByKey>> positions_;
};

class Parser {
  public:
    Parser(std::string_view text, const ParseOptions& options, const MemberStream* stream = nullptr)
        : begin_(reinterpret_cast<const unsigned char*>(text.data())),
          p_(begin_),
          end_(begin_ + text.size()),
          options_(options),
          stream_(stream) {}

    Json document() {
        if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) {
            if (options_.refuse_bom) {
                fail("unexpected UTF-8 byte-order mark", p_);
            }
            p_ += 3;
        }
        Json result;
        skip_space();
        value(result, 0);
        skip_space();
        if (p_ != end_) {
            fail("extra data", p_);
        }
        return result;
    }

  private:
    [[noreturn]] void fail(std::string_view reason, const unsigned char* at) const {
        std::size_t line = 1;
        const unsigned char* line_start = begin_;
        for (const unsigned char* q = begin_; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                line_start = q + 1;
            }
        }
        // Columns count characters, as an editor shows them: skip UTF-8 continuation bytes.
        std::size_t column = 1;
        for (const unsigned char* q = line_start; q < at; ++q) {
            if ((*q & 0xC0) != 0x80) {
                ++column;
            }
        }
        throw JsonError(reason, static_cast<std::size_t>(at - begin_), line, column);
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
            std::string_view(reinterpret_cast<const char*>(p_), word.size()) == word) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    void value(Json& out, int depth) {
        if (p_ == end_) {
            fail("expecting value", p_);
        }
        switch (*p_) {
            case '{':
                object(out, depth + 1);
                return;
            case '[':
                array(out, depth + 1);
                return;
            case '"':
                out = std::string();
                string(out.get_ref<Json::string_t&>());
                return;
            case 'n':
                if (literal("null")) {
                    out = nullptr;
                    return;
                }
                break;
            case 't':
                if (literal("true")) {
                    out = true;
                    return;
                }
                break;
            case 'f':
                if (literal("false")) {
                    out = false;
                    return;
                }
                break;
            case 'N':
                if (literal("NaN")) {
                    out = std::numeric_limits<double>::quiet_NaN();
                    return;
                }
                break;
            case 'I':
                if (literal("Infinity")) {
                    out = std::numeric_limits<double>::infinity();
                    return;
                }
                break;
            case '-':
                if (end_ - p_ > 1 && p_[1] == 'I') {
                    ++p_;
                    if (literal("Infinity")) {
                        out = -std::numeric_limits<double>::infinity();
                        return;
                    }
                    --p_;
                    break;
                }
                number(out);
                return;
            default:
                if (is_digit(*p_)) {
                    number(out);
                    return;
                }
                break;
        }
        fail("expecting value", p_);
    }

    // The sizes of the last object and array read at each shallow depth. Records in a list are
    // mostly alike, so each is given its predecessor's room at once rather than growing into
    // it; the cap bounds what an odd one out can cost the next.
    static constexpr int HINTED_DEPTHS = 32;
    static constexpr std::size_t MAX_HINT = 256;
    using SizeHints = std::array<std::uint32_t, HINTED_DEPTHS>;

    static std::size_t size_hint(const SizeHints& hints, int depth) {
        return depth < HINTED_DEPTHS ? hints[static_cast<std::size_t>(depth)] : 0;
    }

    static void note_size(SizeHints& hints, int depth, std::size_t size) {
        if (depth < HINTED_DEPTHS) {
            hints[static_cast<std::size_t>(depth)] =
                static_cast<std::uint32_t>(std::min(size, MAX_HINT));
        }
    }

    void enter(int depth) const {
        if (depth > options_.max_depth) {
            fail("nesting too deep", p_);
        }
    }

    // With streamed, each element goes to the stream as soon as it is read, and out stays empty.
    void array(Json& out, int depth, bool streamed = false) {
        enter(depth);
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        ++p_;
        if (streamed) {
            stream_->begin();
        }
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return;
        }
        if (!streamed) {
            items.reserve(size_hint(array_sizes_, depth));
        }
        for (;;) {
            skip_space();
            if (streamed) {
                Json item;
                value(item, depth);
                stream_->element(std::move(item));
            } else {
                items.emplace_back();
                value(items.back(), depth);
            }
            skip_space();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                note_size(array_sizes_, depth, items.size());
                return;
            }
            fail("expecting ',' delimiter", p_);
        }
    }

    void object(Json& out, int depth) {
        enter(depth);
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return;
        }
        members.reserve(size_hint(object_sizes_, depth));
        KeyIndex keys;
        std::string key;
        for (;;) {
            skip_space();
            if (p_ == end_ || *p_ != '"') {
                fail("expecting property name enclosed in double quotes", p_);
            }
            key.clear();
            string(key);
            skip_space();
            if (p_ == end_ || *p_ != ':') {
                fail("expecting ':' delimiter", p_);
            }
            ++p_;
            skip_space();
            // The streamed member is one of the top-level object (at depth 1) holding an array.
            const bool streamed =
                depth == 1 && stream_ && p_ != end_ && *p_ == '[' && key == stream_->key;
            // A repeated key keeps its first place and takes the last value, as a Python dict.
            Json& slot = keys.slot(members, std::move(key));
            if (streamed) {
                array(slot, depth + 1, true);
            } else {
                value(slot, depth);
            }
            skip_space();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                note_size(object_sizes_, depth, members.size());
                return;
            }
            fail("expecting ',' delimiter", p_);
        }
    }

    // Four hex digits after "\u" at p_; p_ moves past them. Errors point at the "u".
    char32_t hex4() {
        if (end_ - p_ < 4) {
            fail("invalid \\uXXXX escape", p_ - 1);
        }
        char32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = text::hex_digit_value(static_cast<unsigned char>(p_[i]));
            if (h < 0) {
                fail("invalid \\uXXXX escape", p_ - 1);
            }
            cp = (cp << 4) | static_cast<char32_t>(h);
        }
        p_ += 4;
        return cp;
    }

    void string(std::string& out) {
        const unsigned char* start = p_;
        ++p_;
        for (;;) {
            const unsigned char* run = p_;
            while (p_ != end_ && !STRING_STOPS.stop[*p_]) {
                ++p_;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_) {
                fail("unterminated string", start);
            }
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return;
            }
            if (c == '\\') {
                escape(out, start);
            } else if (c < 0x20) {
                fail("invalid control character", p_);
            } else {
                const int n = utf8_sequence_length(p_, end_);
                if (n == 0) {
                    fail("invalid UTF-8", p_);
                }
                out.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
                p_ += n;
            }
        }
    }

    // The escape at p_ inside the string that starts at start.
    void escape(std::string& out, const unsigned char* start) {
        const unsigned char* at = p_;
        if (end_ - p_ < 2) {
            fail("unterminated string", start);
        }
        const unsigned char c = p_[1];
        p_ += 2;
        switch (c) {
            case '"':
                out += '"';
                return;
            case '\\':
                out += '\\';
                return;
            case '/':
                out += '/';
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                break;
            default:
                fail("invalid \\escape", at);
        }
        char32_t cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const unsigned char* second = p_;
            p_ += 2;
            const char32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                p_ = second;  // read the second escape on its own
            }
        }
        // Python keeps a lone surrogate; UTF-8 text cannot hold one.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        text::append_utf8(out, cp);
    }

    void number(Json& out) {
        const unsigned char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_ || !is_digit(*p_)) {
            fail("expecting value", start);
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && is_digit(*p_)) {
                ++p_;
            }
        }
        const unsigned char* int_end = p_;
        bool is_float = false;
        if (end_ - p_ >= 2 && *p_ == '.' && is_digit(p_[1])) {
            p_ += 2;
            while (p_ != end_ && is_digit(*p_)) {
                ++p_;
            }
            is_float = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            const unsigned char* e = p_ + 1;
            if (e != end_ && (*e == '+' || *e == '-')) {
                ++e;
            }
            if (e != end_ && is_digit(*e)) {
                p_ = e;
                while (p_ != end_ && is_digit(*p_)) {
                    ++p_;
                }
                is_float = true;
            }
        }
        const std::string_view token(reinterpret_cast<const char*>(start),
                                     static_cast<std::size_t>(p_ - start));
        if (!is_float) {
            // Magnitude as uint64; beyond it the number falls back to a double, as nlohmann's.
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const unsigned char* q = negative ? start + 1 : start; q < int_end; ++q) {
                const auto digit = static_cast<std::uint64_t>(*q - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            if (fits) {
                constexpr auto int64_max =
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                if (!negative && magnitude <= int64_max) {
                    out = static_cast<std::int64_t>(magnitude);
                    return;
                }
                if (!negative) {
                    out = magnitude;
                    return;
                }
                if (magnitude <= int64_max + 1) {
                    out = static_cast<std::int64_t>(0 - magnitude);
                    return;
                }
            }
        }
        double number = 0.0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
        if (ec == std::errc::result_out_of_range) {
            number = read_out_of_range(token);
        } else if (ec != std::errc() || end != token.data() + token.size()) {
            fail("invalid number", start);
        }
        out = number;
    }

    const unsigned char* begin_;
    const unsigned char* p_;
    const unsigned char* end_;
    const ParseOptions& options_;
    const MemberStream* stream_;
    SizeHints object_sizes_{};
    SizeHints array_sizes_{};
};

}  // namespace

Json parse_json(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).document();
}

Json parse_json_streamed(std::string_view text, const MemberStream& stream,
                         const ParseOptions& options) {
    return Parser(text, options, &stream).document();
}

}  // namespace foundation
