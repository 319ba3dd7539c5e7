// strftime and strptime as Python on Linux has them, with English names and no locale.
//
// Python's strftime first replaces %f, %z and %Z itself and hands the rest to the C library;
// both stages are reproduced here: glibc's flags ("_", "-", "0", "^", "#"), field widths and
// E/O modifiers, its padding rules, and its habit of copying an unknown directive as written.
// strptime follows Python's _strptime: each directive is a list of alternatives tried in order
// with backtracking, as Python's regular expression does.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "time_internal.hpp"

namespace foundation {

namespace {

// ---- strftime -----------------------------------------------------------------------------------

// What the C library is given: Python's timetuple of the value.
struct Fields {
    LocalDateTime value;
    int weekday = 0;  // Monday is 0
    int yday = 1;     // 1..366
    IsoCalendarDate iso;
};

Fields fields_of(const LocalDateTime& t) {
    Fields f;
    f.value = t;
    f.weekday = t.weekday();
    f.yday = t.toordinal() - Date(t.year(), 1, 1).toordinal() + 1;
    f.iso = t.isocalendar();
    return f;
}

// Case changes as glibc applies them to what a directive writes.
enum class Case { keep, upper, lower };

std::string with_case(std::string s, Case c) {
    switch (c) {
        case Case::upper:
            return text::ascii_upper(s);
        case Case::lower:
            return text::ascii_lower(s);
        case Case::keep:
            break;
    }
    return s;
}

struct Flags {
    char pad = 0;  // '_', '-', '0' or none
    bool upcase = false;
    bool change_case = false;
    int width = -1;
};

// glibc's cpy(): text left-padded to the width, with zeros under the "0" flag, else blanks.
void put_text(std::string& out, const Flags& flags, const std::string& s) {
    if (flags.width > static_cast<int>(s.size())) {
        out.append(static_cast<std::size_t>(flags.width) - s.size(), flags.pad == '0' ? '0' : ' ');
    }
    out += s;
}

// glibc's numbers: padded to at least `digits` (zeros, or blanks for %e %k %l and the "_" flag)
// unless the "-" flag asks for none; a width widens the padding.
void put_number(std::string& out, const Flags& flags, std::int64_t value, int digits,
                bool blank_padded = false) {
    std::string s = std::to_string(value < 0 ? -value : value);
    if (flags.pad == '-') {
        put_text(out, flags, value < 0 ? "-" + s : s);
        return;
    }
    const char pad = flags.pad != 0 ? flags.pad : (blank_padded ? '_' : '0');
    const std::size_t target = static_cast<std::size_t>(std::max(flags.width, digits));
    const std::size_t length = s.size() + (value < 0 ? 1 : 0);
    if (length < target) {
        s.insert(0, target - length, pad == '_' ? ' ' : '0');
    }
    if (value < 0) {
        s.insert(0, 1, '-');
    }
    out += s;
}

// Years (%Y %G %C) get no padding of their own, only that of an explicit width.
void put_year(std::string& out, const Flags& flags, std::int64_t value) {
    put_number(out, flags, value, 0);
}

void glibc_format(std::string& out, std::string_view format, const Fields& f);

void put_composite(std::string& out, const Flags& flags, std::string_view sub, const Fields& f) {
    std::string s;
    glibc_format(s, sub, f);
    put_text(out, flags, with_case(std::move(s), flags.upcase ? Case::upper : Case::keep));
}

void put_name(std::string& out, const Flags& flags, std::string_view name) {
    put_text(
        out, flags,
        with_case(std::string(name), flags.upcase || flags.change_case ? Case::upper : Case::keep));
}

int hour12(int hour) {
    return hour % 12 == 0 ? 12 : hour % 12;
}

// The second stage: what glibc's strftime makes of the format in the C locale.
void glibc_format(std::string& out, std::string_view format, const Fields& f) {
    const LocalDateTime& t = f.value;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        const std::size_t start = i++;
        Flags flags;
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '_' || c == '-' || c == '0') {
                flags.pad = c;
            } else if (c == '^') {
                flags.upcase = true;
            } else if (c == '#') {
                flags.change_case = true;
            } else {
                break;
            }
        }
        if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            flags.width = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // Far wider than any use; keeps a typo from allocating gigabytes.
                flags.width = std::min(flags.width * 10 + (format[i] - '0'), 4096);
                ++i;
            }
        }
        char modifier = 0;
        if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) {
            modifier = format[i++];
        }
        const char conversion = i < format.size() ? format[i] : '\0';
        // Which conversions glibc takes the E and O modifiers on.
        static constexpr std::string_view E_OK = "cCxXyYnpPrRstTuzZ%";
        static constexpr std::string_view O_OK = "bBhCdeGgHIjklmMSUVWwuynpPrRstTzZ%";
        const bool modifier_ok =
            conversion != '\0' &&
            (modifier == 0 ||
             (modifier == 'E' ? E_OK : O_OK).find(conversion) != std::string_view::npos);
        bool known = modifier_ok;
        if (modifier_ok) {
            switch (conversion) {
                case 'a':
                    put_name(out, flags, DAY_ABBR[static_cast<std::size_t>(f.weekday)]);
                    break;
                case 'A':
                    put_name(out, flags, DAY_NAME[static_cast<std::size_t>(f.weekday)]);
                    break;
                case 'b':
                case 'h':
                    put_name(out, flags, MONTH_ABBR[static_cast<std::size_t>(t.month())]);
                    break;
                case 'B':
                    put_name(out, flags, MONTH_NAME[static_cast<std::size_t>(t.month())]);
                    break;
                case 'c':
                    put_composite(out, flags, "%a %b %e %H:%M:%S %Y", f);
                    break;
                case 'C':
                    put_year(out, flags, t.year() / 100);
                    break;
                case 'd':
                    put_number(out, flags, t.day(), 2);
                    break;
                case 'D':
                case 'x':
                    put_composite(out, flags, "%m/%d/%y", f);
                    break;
                case 'e':
                    put_number(out, flags, t.day(), 2, true);
                    break;
                case 'F':
                    put_composite(out, flags, "%Y-%m-%d", f);
                    break;
                case 'g':
                    put_number(out, flags, f.iso.year % 100, 2);
                    break;
                case 'G':
                    put_year(out, flags, f.iso.year);
                    break;
                case 'H':
                    put_number(out, flags, t.hour(), 2);
                    break;
                case 'I':
                    put_number(out, flags, hour12(t.hour()), 2);
                    break;
                case 'j':
                    put_number(out, flags, f.yday, 3);
                    break;
                case 'k':
                    put_number(out, flags, t.hour(), 2, true);
                    break;
                case 'l':
                    put_number(out, flags, hour12(t.hour()), 2, true);
                    break;
                case 'm':
                    put_number(out, flags, t.month(), 2);
                    break;
                case 'M':
                    put_number(out, flags, t.minute(), 2);
                    break;
                case 'n':
                    put_text(out, flags, "\n");
                    break;
                case 'p':
                case 'P': {
                    const Case c =
                        conversion == 'P' || flags.change_case ? Case::lower : Case::keep;
                    put_text(out, flags, with_case(t.hour() < 12 ? "AM" : "PM", c));
                    break;
                }
                case 'r':
                    put_composite(out, flags, "%I:%M:%S %p", f);
                    break;
                case 'R':
                    put_composite(out, flags, "%H:%M", f);
                    break;
                case 's':
                    put_number(out, flags,
                               static_cast<std::int64_t>(
                                   std::floor(to_timestamp(t.replace({.microsecond = 0})))),
                               1);
                    break;
                case 'S':
                    put_number(out, flags, t.second(), 2);
                    break;
                case 't':
                    put_text(out, flags, "\t");
                    break;
                case 'T':
                case 'X':
                    put_composite(out, flags, "%H:%M:%S", f);
                    break;
                case 'u':
                    put_number(out, flags, f.weekday + 1, 1);
                    break;
                case 'U':
                    put_number(out, flags, (f.yday - 1 - (f.weekday + 1) % 7 + 7) / 7, 2);
                    break;
                case 'V':
                    put_number(out, flags, f.iso.week, 2);
                    break;
                case 'w':
                    put_number(out, flags, (f.weekday + 1) % 7, 1);
                    break;
                case 'W':
                    put_number(out, flags, (f.yday - 1 - f.weekday + 7) / 7, 2);
                    break;
                case 'y':
                    put_number(out, flags, t.year() % 100, 2);
                    break;
                case 'Y':
                    put_year(out, flags, t.year());
                    break;
                case 'z':
                    break;  // a naive value has no offset: glibc writes nothing at all
                case 'Z':
                    put_text(out, flags, "");
                    break;
                case '%':
                    put_text(out, flags, "%");
                    break;
                default:
                    known = false;
                    break;
            }
        }
        if (!known) {
            // Copied as written, up to and including the character that did not fit.
            const std::size_t end = conversion == '\0' ? i : i + 1;
            put_text(out, flags, std::string(format.substr(start, end - start)));
            i = end;
            continue;
        }
        ++i;
    }
}

std::string python_strftime(const LocalDateTime& t, std::string_view format) {
    // Python's own stage: %f, %z and %Z; the text ends at a NUL as CPython reads it.
    const std::size_t nul = format.find('\0');
    if (nul != std::string_view::npos) {
        format = format.substr(0, nul);
    }
    std::string for_glibc;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            for_glibc += format[i];
        } else if (i + 1 == format.size()) {
            for_glibc += '%';
        } else {
            const char next = format[++i];
            if (next == 'f') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%06d", t.microsecond());
                for_glibc += buf;
            } else if (next != 'z' && next != 'Z') {
                for_glibc += '%';
                for_glibc += next;
            }
        }
    }
    std::string out;
    glibc_format(out, for_glibc, fields_of(t));
    return out;
}

// ---- strptime -----------------------------------------------------------------------------------

// One alternative of a directive's pattern: a run of character ranges.
struct Range {
    char32_t lo;
    char32_t hi;
};
using Alternative = std::vector<Range>;

// Reads a pattern written as Python's _strptime writes it: literal characters, \d, [a-b].
Alternative alternative(std::string_view pattern) {
    Alternative out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out.push_back({U'0', U'9'});
            ++i;
        } else if (pattern[i] == '[') {
            out.push_back(
                {static_cast<char32_t>(pattern[i + 1]), static_cast<char32_t>(pattern[i + 3])});
            i += 4;
        } else {
            out.push_back({static_cast<char32_t>(pattern[i]), static_cast<char32_t>(pattern[i])});
        }
    }
    return out;
}

std::vector<Alternative> alternatives(std::initializer_list<std::string_view> patterns) {
    std::vector<Alternative> out;
    for (std::string_view p : patterns) {
        out.push_back(alternative(p));
    }
    return out;
}

// ASCII case folding: Python's re.IGNORECASE as far as these patterns need it.
char32_t fold(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// Names, longest first as Python sorts them (a stable sort, so ties keep calendar order).
template <std::size_t N>
std::vector<Alternative> names(const std::array<std::string_view, N>& table, std::size_t first) {
    std::vector<std::string_view> sorted(table.begin() + static_cast<std::ptrdiff_t>(first),
                                         table.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::vector<Alternative> out;
    for (std::string_view name : sorted) {
        Alternative a;
        for (char c : name) {
            const char32_t lower = fold(static_cast<char32_t>(c));
            a.push_back({lower, lower});
        }
        out.push_back(std::move(a));
    }
    return out;
}

const std::vector<Alternative>* directive_patterns(char32_t d) {
    static const std::vector<Alternative> DAY =
        alternatives({"3[0-1]", "[1-2]\\d", "0[1-9]", "[1-9]", " [1-9]"});
    static const std::vector<Alternative> FRACTION = alternatives(
        {"\\d\\d\\d\\d\\d\\d", "\\d\\d\\d\\d\\d", "\\d\\d\\d\\d", "\\d\\d\\d", "\\d\\d", "\\d"});
    static const std::vector<Alternative> HOUR24 = alternatives({"2[0-3]", "[0-1]\\d", "\\d"});
    static const std::vector<Alternative> HOUR12 = alternatives({"1[0-2]", "0[1-9]", "[1-9]"});
    static const std::vector<Alternative> YDAY =
        alternatives({"36[0-6]", "3[0-5]\\d", "[1-2]\\d\\d", "0[1-9]\\d", "00[1-9]", "[1-9]\\d",
                      "0[1-9]", "[1-9]"});
    static const std::vector<Alternative> MONTH = alternatives({"1[0-2]", "0[1-9]", "[1-9]"});
    static const std::vector<Alternative> MINUTE = alternatives({"[0-5]\\d", "\\d"});
    static const std::vector<Alternative> SECOND = alternatives({"6[0-1]", "[0-5]\\d", "\\d"});
    static const std::vector<Alternative> YEAR2 = alternatives({"\\d\\d"});
    static const std::vector<Alternative> YEAR4 = alternatives({"\\d\\d\\d\\d"});
    static const std::vector<Alternative> AMPM = alternatives({"am", "pm"});
    static const std::vector<Alternative> DAY_FULL = names(DAY_NAME, 0);
    static const std::vector<Alternative> DAY_SHORT = names(DAY_ABBR, 0);
    static const std::vector<Alternative> MONTH_FULL = names(MONTH_NAME, 1);
    static const std::vector<Alternative> MONTH_SHORT = names(MONTH_ABBR, 1);
    switch (d) {
        case U'd':
            return &DAY;
        case U'f':
            return &FRACTION;
        case U'H':
            return &HOUR24;
        case U'I':
            return &HOUR12;
        case U'j':
            return &YDAY;
        case U'm':
            return &MONTH;
        case U'M':
            return &MINUTE;
        case U'S':
            return &SECOND;
        case U'y':
            return &YEAR2;
        case U'Y':
            return &YEAR4;
        case U'p':
            return &AMPM;
        case U'A':
            return &DAY_FULL;
        case U'a':
            return &DAY_SHORT;
        case U'B':
            return &MONTH_FULL;
        case U'b':
            return &MONTH_SHORT;
        default:
            return nullptr;
    }
}

struct Token {
    enum Kind { literal, blanks, directive } kind = literal;
    char32_t ch = 0;  // the literal, or the directive letter
    const std::vector<Alternative>* patterns = nullptr;
};

// The backtracking matcher over the code points of the text (case-insensitive, as Python's
// re.IGNORECASE for ASCII).
class Matcher {
  public:
    Matcher(const std::vector<Token>& tokens, const std::u32string& text)
        : tokens_(tokens), text_(text), captures_(tokens.size()) {}

    // Whether the tokens from k match at pos; end_ is where the whole match ended.
    bool match(std::size_t k, std::size_t pos) {
        if (k == tokens_.size()) {
            end_ = pos;
            return true;
        }
        const Token& token = tokens_[k];
        switch (token.kind) {
            case Token::literal:
                return pos < text_.size() && fold(text_[pos]) == fold(token.ch) &&
                       match(k + 1, pos + 1);
            case Token::blanks: {
                std::size_t run = pos;
                while (run < text_.size() && text::is_space(text_[run])) {
                    ++run;
                }
                for (; run > pos; --run) {  // greedy, then give back
                    if (match(k + 1, run)) {
                        return true;
                    }
                }
                return false;
            }
            case Token::directive:
                for (const Alternative& a : *token.patterns) {
                    if (fits(a, pos)) {
                        captures_[k] = text_.substr(pos, a.size());
                        if (match(k + 1, pos + a.size())) {
                            return true;
                        }
                    }
                }
                return false;
        }
        return false;
    }

    std::size_t end() const { return end_; }
    const std::u32string& capture(std::size_t k) const { return captures_[k]; }

  private:
    bool fits(const Alternative& a, std::size_t pos) const {
        if (pos + a.size() > text_.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const char32_t c = fold(text_[pos + i]);
            if (c < a[i].lo || c > a[i].hi) {
                return false;
            }
        }
        return true;
    }

    const std::vector<Token>& tokens_;
    const std::u32string& text_;
    std::vector<std::u32string> captures_;
    std::size_t end_ = 0;
};

bool is_regex_special(char32_t c) {
    return std::u32string_view(U"\\.^$*+?(){}[]|").find(c) != std::u32string_view::npos;
}

std::vector<Token> compile(std::string_view format) {
    const std::u32string f = text::decode_utf8(format);
    std::vector<Token> tokens;
    std::u32string seen;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char32_t c = f[i];
        if (text::is_space(c)) {
            while (i + 1 < f.size() && text::is_space(f[i + 1])) {
                ++i;
            }
            tokens.push_back({Token::blanks, 0, nullptr});
        } else if (c != U'%') {
            tokens.push_back({Token::literal, c, nullptr});
        } else if (i + 1 == f.size()) {
            throw ValueError("stray % in format '" + std::string(format) + "'");
        } else {
            const char32_t d = f[++i];
            if (d == U'%') {
                tokens.push_back({Token::literal, U'%', nullptr});
                continue;
            }
            const std::vector<Alternative>* patterns = directive_patterns(d);
            if (patterns == nullptr) {
                // Python escapes blanks and regex characters before it looks at directives, so
                // "% " and "%." name the directive "%".
                std::string name;
                if (text::is_space(d) || is_regex_special(d)) {
                    name = "%";
                } else {
                    text::append_utf8(name, d);
                }
                if (d < 0x80 && std::string_view("cxXUWwuGVzZ").find(static_cast<char>(d)) !=
                                    std::string_view::npos) {
                    throw ValueError("'%" + name + "' is not supported by this strptime (format '" +
                                     std::string(format) + "')");
                }
                throw ValueError("'" + name + "' is a bad directive in format '" +
                                 std::string(format) + "'");
            }
            if (seen.find(d) != std::u32string::npos) {
                std::string name;
                text::append_utf8(name, d);
                throw ValueError("redefinition of group name " + py_repr(name));
            }
            seen += d;
            tokens.push_back({Token::directive, d, patterns});
        }
    }
    return tokens;
}

int to_int(const std::u32string& digits) {
    int v = 0;
    for (char32_t c : digits) {
        if (c >= U'0' && c <= U'9') {
            v = v * 10 + static_cast<int>(c - U'0');
        }
    }
    return v;
}

template <std::size_t N>
int index_of(const std::array<std::string_view, N>& table, const std::u32string& name) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view entry = table[i];
        if (entry.size() != name.size() || entry.empty()) {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < entry.size() && same; ++k) {
            same = fold(static_cast<char32_t>(entry[k])) == fold(name[k]);
        }
        if (same) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace

std::string strftime(const LocalDateTime& t, std::string_view format) {
    return python_strftime(t, format);
}

std::string strftime(const Date& d, std::string_view format) {
    return python_strftime(LocalDateTime::combine(d, Time()), format);
}

std::string strftime(const Time& t, std::string_view format) {
    return python_strftime(LocalDateTime::combine(Date(1900, 1, 1), t), format);
}

std::string end_clock(const LocalDateTime& start, const LocalDateTime& end) {
    if (end.date() > start.date() &&
        LocalDateTime::combine(start.date(), Time()) + Duration(1) == end) {
        return "24:00";
    }
    return python_strftime(end, "%H:%M");
}

LocalDateTime strptime(std::string_view text_value, std::string_view format) {
    const std::vector<Token> tokens = compile(format);
    const std::u32string text = text::decode_utf8(text_value);
    Matcher matcher(tokens, text);
    if (!matcher.match(0, 0)) {
        throw ValueError("time data " + py_repr(text_value) + " does not match format " +
                         py_repr(format));
    }
    if (matcher.end() != text.size()) {
        throw ValueError("unconverted data remains: " +
                         text::encode_utf8(std::u32string_view(text).substr(matcher.end())));
    }

    std::optional<int> year;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;
    std::optional<int> julian;
    std::u32string ampm;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == Token::directive && tokens[k].ch == U'p') {
            ampm = matcher.capture(k);
        }
    }
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != Token::directive) {
            continue;
        }
        const std::u32string& found = matcher.capture(k);
        switch (tokens[k].ch) {
            case U'y': {
                const int y = to_int(found);
                year = y <= 68 ? y + 2000 : y + 1900;  // the POSIX pivot
                break;
            }
            case U'Y':
                year = to_int(found);
                break;
            case U'm':
                month = to_int(found);
                break;
            case U'B':
                month = index_of(MONTH_NAME, found);
                break;
            case U'b':
                month = index_of(MONTH_ABBR, found);
                break;
            case U'd':
                day = to_int(found);
                break;
            case U'H':
                hour = to_int(found);
                break;
            case U'I': {
                hour = to_int(found);
                const bool pm = !ampm.empty() && fold(ampm[0]) == U'p';
                if (!pm && hour == 12) {
                    hour = 0;
                } else if (pm && hour != 12) {
                    hour += 12;
                }
                break;
            }
            case U'M':
                minute = to_int(found);
                break;
            case U'S':
                second = to_int(found);
                break;
            case U'f':
                fraction = to_int(found + std::u32string(6 - found.size(), U'0'));
                break;
            case U'j':
                julian = to_int(found);
                break;
            default:
                break;  // weekday names and am/pm carry nothing more
        }
    }
    // Without a year, 29 February is checked against a leap year and then refused in 1900,
    // as Python does.
    const bool leap_year_fix = !year && month == 2 && day == 29;
    int y = year.value_or(leap_year_fix ? 1904 : 1900);
    if (!julian) {
        (void)Date(y, month, day);  // validates
    } else {
        const Date d = Date::fromordinal(*julian - 1 + Date(y, 1, 1).toordinal());
        y = d.year();
        month = d.month();
        day = d.day();
    }
    if (leap_year_fix) {
        y = 1900;
    }
    return LocalDateTime(y, month, day, hour, minute, second, fraction);
}

}  // namespace foundation
