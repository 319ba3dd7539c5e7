// The JSON writer: Python's json.dumps output byte for byte. Our own, rather than nlohmann's
// dump: it has Python's separators and float text, and it never throws on bad UTF-8.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"

namespace foundation {

WriteOptions WriteOptions::compact(bool ensure_ascii) {
    WriteOptions options;
    options.ensure_ascii = ensure_ascii;
    options.item_separator = ",";
    options.key_separator = ":";
    return options;
}

WriteOptions WriteOptions::indented(bool ensure_ascii) {
    WriteOptions options;
    options.indent = 2;
    options.ensure_ascii = ensure_ascii;
    return options;
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

// For each byte: 0 copies as it is; 1 is ASCII that needs an escape; 2 starts a UTF-8 sequence.
struct EscapeTable {
    unsigned char kind[256] = {};
    constexpr explicit EscapeTable(bool ensure_ascii) {
        for (int c = 0; c < 0x20; ++c) {
            kind[c] = 1;
        }
        kind[static_cast<unsigned char>('"')] = 1;
        kind[static_cast<unsigned char>('\\')] = 1;
        if (ensure_ascii) {
            kind[0x7F] = 1;  // Python escapes everything outside ' '..'~'
        }
        for (int c = 0x80; c < 0x100; ++c) {
            kind[c] = 2;
        }
    }
};
constexpr EscapeTable ASCII_ESCAPES(true);
constexpr EscapeTable RAW_ESCAPES(false);

// Decodes the well-formed UTF-8 sequence at p (first byte >= 0x80); returns its length or 0.
int decode_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char b0 = p[0];
    const auto avail = end - p;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (avail < 2 || !cont(p[1])) {
            return 0;
        }
        cp = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (avail < 3 || p[1] < lo || p[1] > hi || !cont(p[2])) {
            return 0;
        }
        cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (avail < 4 || p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) {
            return 0;
        }
        cp = (char32_t{b0} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
             (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

class Writer {
  public:
    Writer(std::string& out, const WriteOptions& options)
        : out_(out),
          ensure_ascii_(options.ensure_ascii),
          indented_(options.indent.has_value()),
          indent_(std::max(options.indent.value_or(0), 0)),
          sort_keys_(options.sort_keys),
          item_separator_(options.item_separator.value_or(indented_ ? "," : ", ")),
          key_separator_(options.key_separator.value_or(": ")),
          pad_("\n") {}

    void value(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null:
                out_ += "null";
                return;
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                return;
            case Json::value_t::number_integer:
                integer(v.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                integer(v.get<std::uint64_t>());
                return;
            case Json::value_t::number_float:
                floating(v.get<double>());
                return;
            case Json::value_t::string:
                string(v.get_ref<const Json::string_t&>());
                return;
            case Json::value_t::array:
                array(v.get_ref<const Json::array_t&>(), level);
                return;
            case Json::value_t::object:
                object(v.get_ref<const Json::object_t&>(), level);
                return;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                break;
        }
        throw std::invalid_argument("Binary data has no JSON form.");
    }

  private:
    template <typename Int>
    void integer(Int n) {
        char buf[24];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
        (void)ec;  // 24 bytes hold every 64-bit integer
        out_.append(buf, static_cast<std::size_t>(end - buf));
    }

    void floating(double x) {
        if (std::isnan(x)) {
            out_ += "NaN";
        } else if (std::isinf(x)) {
            out_ += x < 0 ? "-Infinity" : "Infinity";
        } else {
            append_float_repr(out_, x);
        }
    }

    // A long array is mostly records alike (a day's samples, a project list): room for the rest,
    // each about as long as the first and an eighth to spare, saves growing the text by doubling,
    // each step a copy into memory never touched before. Capped, so that one large first item
    // cannot claim a great deal; never less than a doubling, so that growth stays geometric.
    static constexpr std::size_t LONG_ARRAY = 64;
    static constexpr std::size_t RESERVE_CAP = std::size_t{64} << 20;
    void reserve_like(std::size_t first_size, std::size_t rest) {
        const std::size_t each = first_size + item_separator_.size() + 1;
        const std::size_t count = rest + rest / 8;
        const std::size_t room = each > RESERVE_CAP / count ? RESERVE_CAP : each * count;
        if (out_.size() + room > out_.capacity()) {
            out_.reserve(std::max(out_.size() + room, out_.capacity() * 2));
        }
    }

    // A line break and the indent of the given level.
    void newline(int level) {
        const auto width = 1 + static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level);
        if (pad_.size() < width) {
            pad_.resize(width, ' ');
        }
        out_.append(pad_.data(), width);
    }

    void array(const Json::array_t& items, int level) {
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        const std::size_t start = out_.size();
        bool first = true;
        for (const auto& item : items) {
            if (!first) {
                out_ += item_separator_;
            }
            if (indented_) {
                newline(level + 1);
            }
            value(item, level + 1);
            if (first && items.size() >= LONG_ARRAY) {
                reserve_like(out_.size() - start, items.size() - 1);
            }
            first = false;
        }
        if (indented_) {
            newline(level);
        }
        out_ += ']';
    }

    void member(const std::string& key, const Json& v, bool first, int level) {
        if (!first) {
            out_ += item_separator_;
        }
        if (indented_) {
            newline(level + 1);
        }
        string(key);
        out_ += key_separator_;
        value(v, level + 1);
    }

    void object(const Json::object_t& members, int level) {
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        if (sort_keys_) {
            std::vector<const Json::object_t::value_type*> sorted;
            sorted.reserve(members.size());
            for (const auto& m : members) {
                sorted.push_back(&m);
            }
            // Byte order of UTF-8 is code-point order, which is how Python compares str.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto* a, const auto* b) { return a->first < b->first; });
            bool first = true;
            for (const auto* m : sorted) {
                member(m->first, m->second, first, level);
                first = false;
            }
        } else {
            bool first = true;
            for (const auto& m : members) {
                member(m.first, m.second, first, level);
                first = false;
            }
        }
        if (indented_) {
            newline(level);
        }
        out_ += '}';
    }

    void string(std::string_view s) {
        const std::size_t mark = out_.size();
        if (!string_pass(s)) {
            // Not UTF-8: write it again with the bad bytes replaced as Python's decoder does.
            out_.resize(mark);
            const std::string repaired = text::to_valid_utf8(s);
            string_pass(repaired);
        }
    }

    void escape_ascii(unsigned char c) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                return;
            case '\\':
                out_ += "\\\\";
                return;
            case '\n':
                out_ += "\\n";
                return;
            case '\r':
                out_ += "\\r";
                return;
            case '\t':
                out_ += "\\t";
                return;
            case '\b':
                out_ += "\\b";
                return;
            case '\f':
                out_ += "\\f";
                return;
            default:
                unit(c);
        }
    }

    // One UTF-16 code unit as \uxxxx.
    void unit(char32_t u) {
        const char buf[6] = {
            '\\',        'u', HEX[(u >> 12) & 0xF], HEX[(u >> 8) & 0xF], HEX[(u >> 4) & 0xF],
            HEX[u & 0xF]};
        out_.append(buf, sizeof buf);
    }

    // Writes the quoted string; false (with partial output) when it is not valid UTF-8.
    bool string_pass(std::string_view s) {
        const auto* kind = ensure_ascii_ ? ASCII_ESCAPES.kind : RAW_ESCAPES.kind;
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const auto* end = p + s.size();
        const auto* run = p;
        out_ += '"';
        while (p != end) {
            const unsigned char k = kind[*p];
            if (k == 0) {
                ++p;
                continue;
            }
            char32_t cp = 0;
            int n = 1;
            if (k == 2) {
                n = decode_sequence(p, end, cp);
                if (n == 0) {
                    return false;
                }
                if (!ensure_ascii_) {
                    p += n;  // raw UTF-8 stays in the run
                    continue;
                }
            }
            out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (k == 1) {
                escape_ascii(*p);
            } else if (cp < 0x10000) {
                unit(cp);
            } else {
                const char32_t v = cp - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            }
            p += n;
            run = p;
        }
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out_ += '"';
        return true;
    }

    std::string& out_;
    bool ensure_ascii_;
    bool indented_;
    int indent_;
    bool sort_keys_;
    std::string item_separator_;
    std::string key_separator_;
    std::string pad_;  // "\n" and enough blanks for the deepest level so far
};

}  // namespace

std::string write_json(const Json& value, const WriteOptions& options) {
    std::string out;
    Writer(out, options).value(value, 0);
    return out;
}

void write_json_into(std::string& out, const Json& value, const WriteOptions& options, int level) {
    Writer(out, options).value(value, level);
}

}  // namespace foundation
