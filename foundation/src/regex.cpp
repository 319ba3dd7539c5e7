// Compiling and matching through PCRE2, with Python's iteration rules for finditer, split and sub.
#include "foundation/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace foundation {

namespace detail {

// The compiled pattern shared by a Regex, its copies and the Matches it produced. The anchored
// variants are compiled on first use: PCRE2 runs match-time anchoring without JIT, compile-time
// anchoring with it.
struct RegexCode {
    std::string pattern;
    RegexOptions options;
    std::uint32_t flags = 0;
    pcre2_code* base = nullptr;
    std::size_t capture_count = 0;
    std::vector<std::pair<std::string, std::size_t>> names;

    mutable std::array<std::once_flag, 2> variant_once;
    mutable std::array<pcre2_code*, 2> variants{nullptr, nullptr};

    RegexCode() = default;
    RegexCode(const RegexCode&) = delete;
    RegexCode& operator=(const RegexCode&) = delete;
    ~RegexCode() {
        for (pcre2_code* code : variants) {
            if (code != base) {
                pcre2_code_free(code);
            }
        }
        pcre2_code_free(base);
    }
};

struct MatchBuilder {
    static Match make(const std::shared_ptr<const RegexCode>& code, std::string_view text,
                      const PCRE2_SIZE* ovector) {
        Match match;
        match.code_ = code;
        const std::size_t pairs = code->capture_count + 1;
        match.spans_.reserve(pairs);
        std::size_t low = text.size();
        std::size_t high = 0;
        for (std::size_t i = 0; i < pairs; ++i) {
            const PCRE2_SIZE start = ovector[2 * i];
            const PCRE2_SIZE end = ovector[2 * i + 1];
            if (start == PCRE2_UNSET || end == PCRE2_UNSET) {
                match.spans_.emplace_back(Match::npos, Match::npos);
                continue;
            }
            match.spans_.emplace_back(start, end);
            low = std::min({low, start, end});
            high = std::max({high, start, end});
        }
        if (low > high) {
            low = high;
        }
        match.base_ = low;
        match.text_.assign(text.substr(low, high - low));
        return match;
    }
};

}  // namespace detail

namespace {

using detail::RegexCode;

enum class Anchor { none, start, both };

// A pointer PCRE2 accepts for empty text (a null pointer is refused even with length 0).
PCRE2_SPTR subject_pointer(std::string_view text) {
    static const char empty = '\0';
    return reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : &empty);
}

std::string pcre2_message(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer.data());
}

std::uint32_t compile_flags(const RegexOptions& options) {
    // ALT_CIRCUMFLEX: a multiline ^ also matches after a final newline, as in Python.
    // NEVER_BACKSLASH_C: \C could split a character.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (options.caseless) {
        flags |= PCRE2_CASELESS;
    }
    if (options.multiline) {
        flags |= PCRE2_MULTILINE;
    }
    if (options.dotall) {
        flags |= PCRE2_DOTALL;
    }
    if (options.verbose) {
        flags |= PCRE2_EXTENDED;
    }
    if (options.dollar_end_only) {
        flags |= PCRE2_DOLLAR_ENDONLY;
    }
    if (options.full_match) {
        flags |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    }
    return flags;
}

pcre2_code* compile(std::string_view pattern, std::uint32_t flags) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) {
        throw std::bad_alloc();
    }
    // Python's ., $ and multiline ^ know only "\n" as a line end.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(subject_pointer(pattern), pattern.size(), flags, &error,
                                     &offset, context.get());
    if (!code) {
        throw RegexError("invalid regular expression at offset " + std::to_string(offset) + ": " +
                         pcre2_message(error) + " (pattern \"" + std::string(pattern) + "\")");
    }
    // Without JIT support the interpreter runs the same pattern: nothing to report.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

std::vector<std::pair<std::string, std::size_t>> read_names(const pcre2_code* code) {
    std::uint32_t count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    std::vector<std::pair<std::string, std::size_t>> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
    // The table is sorted by name; Python lists groups in the order they appear.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return names;
}

const pcre2_code* code_for(const RegexCode& code, Anchor anchor) {
    if (anchor == Anchor::none) {
        return code.base;
    }
    const std::size_t slot = anchor == Anchor::start ? 0 : 1;
    std::call_once(code.variant_once[slot], [&code, slot] {
        const std::uint32_t extra = slot == 0 ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED;
        code.variants[slot] =
            (code.flags & extra) == extra ? code.base : compile(code.pattern, code.flags | extra);
    });
    return code.variants[slot];
}

// Per-thread match context: the limits, and a JIT stack larger than the default 32 KiB so that
// ordinary patterns on long text do not run out of it.
class ThreadMatchContext {
  public:
    ThreadMatchContext() : context_(pcre2_match_context_create(nullptr)) {
        if (!context_) {
            throw std::bad_alloc();
        }
        pcre2_set_match_limit(context_, REGEX_MATCH_LIMIT);
        pcre2_set_heap_limit(context_, REGEX_HEAP_LIMIT_KIB);
        stack_ = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        if (stack_) {
            pcre2_jit_stack_assign(context_, nullptr, stack_);
        }
    }
    ~ThreadMatchContext() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;

    pcre2_match_context* get() { return context_; }

  private:
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_ = nullptr;
};

pcre2_match_context* thread_match_context() {
    thread_local ThreadMatchContext context;
    return context.get();
}

class MatchData {
  public:
    explicit MatchData(const RegexCode& code)
        : data_(pcre2_match_data_create_from_pattern(code.base, nullptr)) {
        if (!data_) {
            throw std::bad_alloc();
        }
    }
    ~MatchData() { pcre2_match_data_free(data_); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;

    pcre2_match_data* get() { return data_; }
    const PCRE2_SIZE* ovector() { return pcre2_get_ovector_pointer(data_); }

  private:
    pcre2_match_data* data_;
};

// One pcre2_match call; false when nothing matches, RegexError for every failure.
bool run(const pcre2_code* code, std::string_view text, std::size_t pos, std::uint32_t flags,
         MatchData& data) {
    const int rc = pcre2_match(code, subject_pointer(text), text.size(), pos, flags, data.get(),
                               thread_match_context());
    if (rc >= 0) {
        return true;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
        return false;
    }
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        throw RegexError("text is not valid UTF-8 at byte " +
                         std::to_string(pcre2_get_startchar(data.get())) + ": " +
                         pcre2_message(rc));
    }
    if (rc == PCRE2_ERROR_BADUTFOFFSET) {
        throw RegexError("search position " + std::to_string(pos) + " is inside a character");
    }
    throw RegexError("regular expression match failed: " + pcre2_message(rc));
}

// Python's finditer loop: the next search starts where the last match ended, and after an empty
// match an empty match at that same place is refused (so the search moves on by one character).
template <typename Visit>
void each_match(const RegexCode& code, std::string_view text, std::size_t pos, std::size_t limit,
                Visit&& visit) {
    MatchData data(code);
    pos = std::min(pos, text.size());
    std::uint32_t flags = 0;
    for (std::size_t found = 0; limit == 0 || found < limit; ++found) {
        if (!run(code.base, text, pos, flags, data)) {
            return;
        }
        const PCRE2_SIZE* ovector = data.ovector();
        visit(ovector);
        const bool empty = ovector[0] == ovector[1];
        if (ovector[1] < pos) {
            return;  // cannot happen without \K tricks; never loop on it
        }
        pos = ovector[1];
        // The whole text was checked on the first call.
        flags = PCRE2_NO_UTF_CHECK | (empty ? PCRE2_NOTEMPTY_ATSTART : 0);
    }
}

std::optional<Match> first(const std::shared_ptr<const RegexCode>& code, Anchor anchor,
                           std::string_view text, std::size_t pos) {
    MatchData data(*code);
    if (!run(code_for(*code, anchor), text, std::min(pos, text.size()), 0, data)) {
        return std::nullopt;
    }
    return detail::MatchBuilder::make(code, text, data.ovector());
}

std::string_view piece(std::string_view text, const PCRE2_SIZE* ovector, std::size_t group) {
    const PCRE2_SIZE start = ovector[2 * group];
    const PCRE2_SIZE end = ovector[2 * group + 1];
    if (start == PCRE2_UNSET || end < start) {
        return {};
    }
    return text.substr(start, end - start);
}

}  // namespace

// ---- Match ----

void Match::check_index(std::size_t i) const {
    if (i >= spans_.size()) {
        throw std::out_of_range("no such group: " + std::to_string(i));
    }
}

std::optional<std::size_t> Match::find_group(std::string_view name) const {
    for (const auto& [group_name, number] : code_->names) {
        if (group_name == name) {
            return number;
        }
    }
    return std::nullopt;
}

std::size_t Match::index_of(std::string_view name) const {
    if (auto number = find_group(name)) {
        return *number;
    }
    throw std::out_of_range("no such group: " + std::string(name));
}

std::optional<std::string_view> Match::group(std::size_t i) const {
    check_index(i);
    const auto [start, end] = spans_[i];
    if (start == npos) {
        return std::nullopt;
    }
    if (end < start) {
        return std::string_view{};
    }
    return std::string_view(text_).substr(start - base_, end - start);
}

std::optional<std::string_view> Match::group(std::string_view name) const {
    return group(index_of(name));
}

std::string Match::str(std::size_t i) const {
    return std::string(group(i).value_or(std::string_view{}));
}

std::string Match::str(std::string_view name) const {
    return str(index_of(name));
}

std::size_t Match::start(std::size_t i) const {
    check_index(i);
    return spans_[i].first;
}

std::size_t Match::end(std::size_t i) const {
    check_index(i);
    return spans_[i].second;
}

std::size_t Match::start(std::string_view name) const {
    return start(index_of(name));
}

std::size_t Match::end(std::string_view name) const {
    return end(index_of(name));
}

// ---- Regex ----

Regex::Regex(std::string_view pattern, RegexOptions options) {
    auto code = std::make_shared<RegexCode>();
    code->pattern = std::string(pattern);
    code->options = options;
    code->flags = compile_flags(options);
    code->base = compile(pattern, code->flags);
    std::uint32_t captures = 0;
    pcre2_pattern_info(code->base, PCRE2_INFO_CAPTURECOUNT, &captures);
    code->capture_count = captures;
    code->names = read_names(code->base);
    code_ = std::move(code);
}

Regex Regex::literal(std::string_view text, RegexOptions options) {
    return Regex(escape(text), options);
}

const std::string& Regex::pattern() const {
    return code_->pattern;
}

RegexOptions Regex::options() const {
    return code_->options;
}

std::size_t Regex::group_count() const {
    return code_->capture_count;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
    for (const auto& [group_name, number] : code_->names) {
        if (group_name == name) {
            return number;
        }
    }
    return std::nullopt;
}

std::optional<Match> Regex::search(std::string_view text, std::size_t pos) const {
    return first(code_, Anchor::none, text, pos);
}

std::optional<Match> Regex::match(std::string_view text, std::size_t pos) const {
    return first(code_, Anchor::start, text, pos);
}

std::optional<Match> Regex::fullmatch(std::string_view text, std::size_t pos) const {
    return first(code_, Anchor::both, text, pos);
}

bool Regex::found_in(std::string_view text, std::size_t pos) const {
    MatchData data(*code_);
    return run(code_->base, text, std::min(pos, text.size()), 0, data);
}

std::vector<Match> Regex::find_all(std::string_view text, std::size_t pos) const {
    std::vector<Match> matches;
    each_match(*code_, text, pos, 0, [&](const PCRE2_SIZE* ovector) {
        matches.push_back(detail::MatchBuilder::make(code_, text, ovector));
    });
    return matches;
}

std::vector<std::string> Regex::findall_strings(std::string_view text) const {
    if (code_->capture_count > 1) {
        throw RegexError("findall_strings needs a pattern with at most one group (pattern \"" +
                         code_->pattern + "\"); use find_all");
    }
    const std::size_t group = code_->capture_count;
    std::vector<std::string> result;
    each_match(*code_, text, 0, 0, [&](const PCRE2_SIZE* ovector) {
        result.emplace_back(piece(text, ovector, group));
    });
    return result;
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t maxsplit) const {
    const std::size_t groups = code_->capture_count;
    std::vector<std::string> result;
    std::size_t last = 0;
    each_match(*code_, text, 0, maxsplit, [&](const PCRE2_SIZE* ovector) {
        result.emplace_back(text.substr(last, ovector[0] - last));
        for (std::size_t i = 1; i <= groups; ++i) {
            result.emplace_back(piece(text, ovector, i));
        }
        last = ovector[1];
    });
    result.emplace_back(text.substr(last));
    return result;
}

std::string Regex::sub(std::string_view text,
                       const std::function<std::string(const Match&)>& callback,
                       std::size_t count) const {
    std::string result;
    std::size_t last = 0;
    each_match(*code_, text, 0, count, [&](const PCRE2_SIZE* ovector) {
        result.append(text.substr(last, ovector[0] - last));
        result += callback(detail::MatchBuilder::make(code_, text, ovector));
        last = ovector[1];
    });
    result.append(text.substr(last));
    return result;
}

std::string Regex::sub(std::string_view text, std::string_view literal_replacement,
                       std::size_t count) const {
    std::string result;
    std::size_t last = 0;
    each_match(*code_, text, 0, count, [&](const PCRE2_SIZE* ovector) {
        result.append(text.substr(last, ovector[0] - last));
        result.append(literal_replacement);
        last = ovector[1];
    });
    result.append(text.substr(last));
    return result;
}

// ---- free functions ----

std::string escape(std::string_view literal) {
    // Python's re.escape set, and the non-ASCII characters PCRE2_EXTENDED skips as white space.
    static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    static constexpr std::array<std::string_view, 5> extended_space = {
        "\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::string out;
    out.reserve(literal.size() * 2);
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (special.find(c) != std::string_view::npos) {
            out += '\\';
        } else if (static_cast<unsigned char>(c) >= 0xC2) {
            for (std::string_view space : extended_space) {
                if (literal.substr(i, space.size()) == space) {
                    out += '\\';
                    break;
                }
            }
        }
        out += c;
    }
    return out;
}

}  // namespace foundation
