// The text of a day's log: write_json's bytes for indent 2 with non-ASCII kept, written by a
// writer of that one form. A full day is rewritten at every sample; the general writer spends
// most of that time appending a few bytes at a time, where this one sizes its room once for
// each value and then writes into it, and skips over clean text eight bytes at a time.
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace quillbrook_core::tracker::detail {

namespace {

constexpr std::uint64_t ONES = 0x0101'0101'0101'0101u;
constexpr std::uint64_t HIGHS = 0x8080'8080'8080'8080u;
constexpr int INDENT = 2;

// The high bit of each byte of w that is zero, exactly (no borrow crosses bytes).
constexpr std::uint64_t zero_bytes(std::uint64_t w) {
    return ~(((w & ~HIGHS) + ~HIGHS) | w) & HIGHS;
}

// The high bit of each byte of w that needs an escape when non-ASCII stays raw: a control
// character, '"' or '\\'.
constexpr std::uint64_t escape_bytes(std::uint64_t w) {
    const std::uint64_t controls = ~(((w & ~HIGHS) + 0x6060'6060'6060'6060u) | w) & HIGHS;
    return controls | zero_bytes(w ^ (ONES * '"')) | zero_bytes(w ^ (ONES * '\\'));
}

class LogWriter {
  public:
    explicit LogWriter(std::string& out) : out_(out) {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null:
                put("null", 4);
                return;
            case Json::value_t::boolean:
                if (*v.get_ptr<const Json::boolean_t*>()) {
                    put("true", 4);
                } else {
                    put("false", 5);
                }
                return;
            case Json::value_t::number_integer:
                integer(*v.get_ptr<const Json::number_integer_t*>());
                return;
            case Json::value_t::number_unsigned:
                integer(*v.get_ptr<const Json::number_unsigned_t*>());
                return;
            case Json::value_t::number_float:
                floating(*v.get_ptr<const Json::number_float_t*>());
                return;
            case Json::value_t::string:
                string(*v.get_ptr<const Json::string_t*>());
                return;
            case Json::value_t::array:
                array(*v.get_ptr<const Json::array_t*>(), level);
                return;
            case Json::value_t::object:
                object(*v.get_ptr<const Json::object_t*>(), level);
                return;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                break;
        }
        throw std::invalid_argument("Binary data has no JSON form.");
    }

    void finish() { out_.resize(used_); }

  private:
    // Room for n more bytes past what is written; the text is kept at its full size and cut
    // to what was written at the end.
    char* room(std::size_t n) {
        if (out_.size() - used_ < n) {
            out_.resize(std::max(out_.size() * 2, used_ + n));
        }
        return out_.data() + used_;
    }

    void put(const char* text, std::size_t n) {
        std::memcpy(room(n), text, n);
        used_ += n;
    }

    void put(char c) {
        *room(1) = c;
        ++used_;
    }

    void newline(int level) {
        // A line break and the blanks of the usual levels, copied whole; deeper ones are set.
        static constexpr char PAD[] = "\n                ";
        constexpr std::size_t PAD_SIZE = sizeof PAD - 1;
        const std::size_t width = 1 + static_cast<std::size_t>(INDENT * level);
        char* at = room(std::max(width, PAD_SIZE));
        std::memcpy(at, PAD, PAD_SIZE);
        if (width > PAD_SIZE) {
            std::memset(at + PAD_SIZE, ' ', width - PAD_SIZE);
        }
        used_ += width;
    }

    template <typename Int>
    void integer(Int n) {
        constexpr std::size_t MOST = 24;  // every 64-bit integer
        char* at = room(MOST);
        used_ = static_cast<std::size_t>(std::to_chars(at, at + MOST, n).ptr - out_.data());
    }

    void floating(double x) {
        if (std::isnan(x)) {
            put("NaN", 3);
        } else if (std::isinf(x)) {
            x < 0 ? put("-Infinity", 9) : put("Infinity", 8);
        } else {
            number_.clear();
            foundation::append_float_repr(number_, x);
            put(number_.data(), number_.size());
        }
    }

    void array(const Json::array_t& items, int level) {
        if (items.empty()) {
            put("[]", 2);
            return;
        }
        put('[');
        const std::size_t start = used_;
        for (std::size_t i = 0; i < items.size(); ++i) {
            fetch_ahead(items, i);
            if (i != 0) {
                put(',');
            }
            newline(level + 1);
            value(items[i], level + 1);
            if (i == 0 && items.size() > 1) {
                // The rest are mostly alike (a day's samples): room for them, each about as long
                // as the first and an eighth to spare, instead of growing by doubling; capped,
                // so that one large first item cannot claim a great deal.
                constexpr std::size_t CAP = std::size_t{64} << 20;
                const std::size_t each = used_ - start + 1;
                const std::size_t rest = items.size() - 1;
                const std::size_t count = rest + rest / 8;
                room(each > CAP / count ? CAP : each * count);
            }
        }
        newline(level);
        put(']');
    }

    // A day's samples are chains of places in the heap (the object, its members' block, each
    // text's string and its bytes) that the writer, once they have left the cache (as after
    // the synced write of the last save), waited on one after the other: the next samples are
    // fetched ahead, a level further each step.
    static void fetch_ahead(const Json::array_t& items, std::size_t i) {
        const auto object_at = [&items](std::size_t at) -> const Json::object_t* {
            return at < items.size() ? items[at].get_ptr<const Json::object_t*>() : nullptr;
        };
        if (const Json::object_t* o = object_at(i + 3)) {
            __builtin_prefetch(o);
        }
        if (const Json::object_t* o = object_at(i + 2)) {
            for (const auto& member : *o) {
                __builtin_prefetch(&member);
                __builtin_prefetch(reinterpret_cast<const char*>(&member) + sizeof member - 1);
            }
        }
        if (const Json::object_t* o = object_at(i + 1)) {
            for (const auto& member : *o) {
                if (const Json::string_t* text = member.second.get_ptr<const Json::string_t*>()) {
                    __builtin_prefetch(text);
                    __builtin_prefetch(text->data());
                }
            }
        }
    }

    void object(const Json::object_t& members, int level) {
        if (members.empty()) {
            put("{}", 2);
            return;
        }
        put('{');
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) {
                put(',');
            }
            first = false;
            newline(level + 1);
            string(key);
            put(": ", 2);
            value(member, level + 1);
        }
        newline(level);
        put('}');
    }

    void string(std::string_view s) {
        const std::size_t mark = used_;
        if (!string_pass(s)) {
            // Not UTF-8: written again with the bad bytes replaced, as the general writer does.
            used_ = mark;
            string_pass(foundation::text::to_valid_utf8(s));
        }
    }

    // Writes the quoted text; false when it holds bytes that are not UTF-8.
    bool string_pass(std::string_view s) {
        constexpr std::size_t WORST = 6;  // a control character as \u00XX
        char* const base = room(WORST * s.size() + 2);
        char* at = base;
        *at++ = '"';
        const char* p = s.data();
        const char* const end = p + s.size();
        std::uint64_t high = 0;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            high |= w;
            const std::uint64_t special = escape_bytes(w);
            if (special == 0) {
                std::memcpy(at, p, sizeof w);
                at += sizeof w;
                p += sizeof w;
                continue;
            }
            // Little-endian: the lowest marked byte comes first in the text.
            const auto clean = static_cast<std::size_t>(std::endian::native == std::endian::little
                                                            ? std::countr_zero(special) / 8
                                                            : std::countl_zero(special) / 8);
            std::memcpy(at, p, clean);
            at += clean;
            p += clean;
            at = escape(at, static_cast<unsigned char>(*p++));
        }
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            high |= c;
            if (c < 0x20 || c == '"' || c == '\\') {
                at = escape(at, c);
            } else {
                *at++ = static_cast<char>(c);
            }
        }
        *at++ = '"';
        used_ += static_cast<std::size_t>(at - base);
        return (high & HIGHS) == 0 || simdjson::validate_utf8(s.data(), s.size());
    }

    static char* escape(char* at, unsigned char c) {
        static constexpr char HEX[] = "0123456789abcdef";
        *at++ = '\\';
        switch (c) {
            case '"':
                *at++ = '"';
                return at;
            case '\\':
                *at++ = '\\';
                return at;
            case '\n':
                *at++ = 'n';
                return at;
            case '\r':
                *at++ = 'r';
                return at;
            case '\t':
                *at++ = 't';
                return at;
            case '\b':
                *at++ = 'b';
                return at;
            case '\f':
                *at++ = 'f';
                return at;
            default:
                std::memcpy(at, "u00", 3);
                at[3] = HEX[c >> 4];
                at[4] = HEX[c & 0xF];
                return at + 5;
        }
    }

    std::string& out_;
    std::size_t used_ = 0;  // bytes of out_ written
    std::string number_;    // a float's text
};

}  // namespace

std::string log_text(const Json& entries) {
    std::string out;
    LogWriter writer(out);
    writer.value(entries, 0);
    writer.finish();
    return out;
}

}  // namespace quillbrook_core::tracker::detail
