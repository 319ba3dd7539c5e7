// Replacement templates with the rules of Python's re.sub.
#include <functional>

#include "foundation/regex.hpp"

namespace foundation {

namespace {

// A template is literal text and group references, in order.
struct Piece {
    std::string literal;
    std::size_t group = Match::npos;  // npos: this piece is literal text
};

using FindGroup = std::function<std::optional<std::size_t>(std::string_view)>;

[[noreturn]] void template_error(std::size_t offset, const std::string& reason) {
    throw RegexError("bad replacement template at offset " + std::to_string(offset) + ": " +
                     reason);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void append_code_point(std::string& out, unsigned value) {
    // Octal escapes stop at 0o377, so two bytes at most.
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

class TemplateParser {
  public:
    TemplateParser(std::string_view text, std::size_t group_count, const FindGroup& find_group)
        : text_(text), group_count_(group_count), find_group_(find_group) {}

    std::vector<Piece> parse() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c != '\\') {
                literal_ += c;
                ++i_;
                continue;
            }
            const std::size_t escape_at = i_;
            if (i_ + 1 == text_.size()) {
                template_error(escape_at, "bad escape (end of template)");
            }
            const char next = text_[i_ + 1];
            i_ += 2;
            if (next == 'g') {
                named_reference();
            } else if (next == '0') {
                unsigned value = 0;
                for (int digits = 0; digits < 2 && i_ < text_.size() && is_octal(text_[i_]);
                     ++digits) {
                    value = value * 8 + static_cast<unsigned>(text_[i_++] - '0');
                }
                append_code_point(literal_, value);
            } else if (is_digit(next)) {
                numbered_reference(next, escape_at);
            } else if (auto special = simple_escape(next)) {
                literal_ += *special;
            } else if (is_ascii_letter(next)) {
                template_error(escape_at, std::string("bad escape \\") + next);
            } else {
                // Python keeps an unknown escape of punctuation as it is, backslash and all.
                literal_ += '\\';
                literal_ += next;
            }
        }
        flush();
        return std::move(pieces_);
    }

  private:
    static std::optional<char> simple_escape(char c) {
        switch (c) {
            case 'a':
                return '\a';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case 'v':
                return '\v';
            case '\\':
                return '\\';
            default:
                return std::nullopt;
        }
    }

    // \1 .. \99, or a three-digit octal escape such as \101.
    void numbered_reference(char first, std::size_t escape_at) {
        std::size_t number = static_cast<std::size_t>(first - '0');
        if (i_ < text_.size() && is_digit(text_[i_])) {
            const char second = text_[i_];
            if (is_octal(first) && is_octal(second) && i_ + 1 < text_.size() &&
                is_octal(text_[i_ + 1])) {
                const unsigned value = static_cast<unsigned>(first - '0') * 64 +
                                       static_cast<unsigned>(second - '0') * 8 +
                                       static_cast<unsigned>(text_[i_ + 1] - '0');
                if (value > 0377) {
                    template_error(escape_at, "octal escape value \\" +
                                                  std::string(text_.substr(escape_at + 1, 3)) +
                                                  " outside of range 0-0o377");
                }
                i_ += 2;
                append_code_point(literal_, value);
                return;
            }
            number = number * 10 + static_cast<std::size_t>(second - '0');
            ++i_;
        }
        add_group(number, escape_at);
    }

    // \g<number> or \g<name>.
    void named_reference() {
        const std::size_t escape_at = i_ - 2;
        if (i_ >= text_.size() || text_[i_] != '<') {
            template_error(escape_at, "missing <");
        }
        const std::size_t close = text_.find('>', i_ + 1);
        if (close == std::string_view::npos) {
            template_error(escape_at, "missing >, unterminated name");
        }
        const std::string_view name = text_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
        if (name.empty()) {
            template_error(escape_at, "missing group name");
        }
        bool all_digits = true;
        bool word = !is_digit(name.front());
        for (char c : name) {
            all_digits = all_digits && is_digit(c);
            word = word && (is_ascii_letter(c) || is_digit(c) || c == '_' ||
                            static_cast<unsigned char>(c) >= 0x80);
        }
        if (all_digits) {
            // Anything this long is past every pattern's group count.
            const std::size_t number =
                name.size() > 9 ? Match::npos : std::stoul(std::string(name));
            add_group(number, escape_at);
        } else if (!word) {
            template_error(escape_at, "bad character in group name '" + std::string(name) + "'");
        } else if (auto number = find_group_(name)) {
            add_group(*number, escape_at);
        } else {
            template_error(escape_at, "unknown group name '" + std::string(name) + "'");
        }
    }

    void add_group(std::size_t number, std::size_t escape_at) {
        if (number > group_count_) {
            template_error(escape_at, "invalid group reference " + (number == Match::npos
                                                                        ? std::string("(too large)")
                                                                        : std::to_string(number)));
        }
        flush();
        pieces_.push_back(Piece{{}, number});
    }

    void flush() {
        if (!literal_.empty()) {
            pieces_.push_back(Piece{std::move(literal_), Match::npos});
            literal_.clear();
        }
    }

    std::string_view text_;
    std::size_t group_count_;
    const FindGroup& find_group_;
    std::size_t i_ = 0;
    std::string literal_;
    std::vector<Piece> pieces_;
};

std::string fill(const std::vector<Piece>& pieces, const Match& match) {
    std::string out;
    for (const Piece& piece : pieces) {
        if (piece.group == Match::npos) {
            out += piece.literal;
        } else if (auto text = match.group(piece.group)) {
            out += *text;  // an unset group gives nothing, as in Python 3.5+
        }
    }
    return out;
}

}  // namespace

std::string Regex::sub_template(std::string_view text, std::string_view replacement_template,
                                std::size_t count) const {
    const FindGroup find = [this](std::string_view name) { return group_index(name); };
    const std::vector<Piece> pieces =
        TemplateParser(replacement_template, group_count(), find).parse();
    return sub(
        text, [&pieces](const Match& match) { return fill(pieces, match); }, count);
}

}  // namespace foundation
