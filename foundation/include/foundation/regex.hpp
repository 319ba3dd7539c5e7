// Regular expressions with Python's `re` semantics on UTF-8 text, carried by PCRE2.
//
// Every pattern is compiled with PCRE2_UTF | PCRE2_UCP, so \w, \d and \b are Unicode-aware as in
// Python (\w is letters, digits and underscore of any script; \d is any decimal digit). Offsets
// in a Match are byte offsets into the searched text.
//
// Differences from Python's syntax that callers must care about:
//   - Python's \Z is PCRE2's \z. PCRE2's \Z also matches before a final newline, like $.
//   - $ matches at the end and before a final "\n" (as Python); dollar_end_only makes it match
//     only at the very end of the text.
//   - \v is any vertical white space in PCRE2 (Python: only U+000B).
//   - \s does not match U+001C..U+001F (Python does) and does match U+180E (Python does not).
//   - With caseless, "İ" (U+0130) and "ı" (U+0131) match only themselves; Python also matches
//     them to "i" and "I". Neither engine folds "ß" to "ss"; the Kelvin sign matches "k" in both.
//   - \u, \U and \N{...} are refused; write \x{e9} or the character itself.
//   - x{,3} is literal text (Python reads it as x{0,3}); group names are ASCII, 32 at most.
//   - (?a), (?L), (?u) are refused.
// Text from outside (aliases, user words) is matched through escape() or Regex::literal(), never
// spliced into a pattern as it is.
//
// A Regex is immutable and may be used from several threads at once.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

// A pattern that does not compile, a replacement template that does not parse, or a match that
// fails (text not valid UTF-8, match or memory limit exceeded).
class RegexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RegexOptions {
    bool caseless = false;         // re.IGNORECASE
    bool multiline = false;        // re.MULTILINE
    bool dotall = false;           // re.DOTALL
    bool verbose = false;          // re.VERBOSE (PCRE2_EXTENDED)
    bool dollar_end_only = false;  // $ matches only at the very end of the text
    // Every match must start where the search starts and end at the end of the text, so that
    // search() behaves as Python's re.fullmatch.
    bool full_match = false;

    auto operator<=>(const RegexOptions&) const = default;
};

// Backtracking budget of one match attempt; beyond it the match throws RegexError. A repeated
// group over very long text (such as (a|b)* over a megabyte) runs out of the 4 MiB JIT stack and
// throws too, where Python would succeed.
inline constexpr std::uint32_t REGEX_MATCH_LIMIT = 5'000'000;
// Heap the interpreter may use for backtracking in one match, in KiB.
inline constexpr std::uint32_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;
// Number of patterns cached_regex() keeps; the least recently used one goes first.
inline constexpr std::size_t REGEX_CACHE_SIZE = 512;

namespace detail {
struct RegexCode;
struct MatchBuilder;
}  // namespace detail

// One successful match. It owns a copy of the text it covers, so it outlives the searched text.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class Match {
  public:
    // Offset reported by start() and end() for a group that did not take part in the match.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Text of group i (0 is the whole match); nullopt when the group did not take part.
    // Throws std::out_of_range for a group the pattern does not have.
    std::optional<std::string_view> group(std::size_t i = 0) const;
    std::optional<std::string_view> group(std::string_view name) const;
    // Text of group i, or "" when it did not take part (Python's `m.group(i) or ""`).
    std::string str(std::size_t i = 0) const;
    std::string str(std::string_view name) const;

    // Byte offsets of group i in the searched text; npos for a group that did not take part.
    std::size_t start(std::size_t i = 0) const;
    std::size_t end(std::size_t i = 0) const;
    std::size_t start(std::string_view name) const;
    std::size_t end(std::string_view name) const;

    // Number of capture groups in the pattern (group 0 not counted).
    std::size_t group_count() const { return spans_.size() - 1; }

  private:
    friend struct detail::MatchBuilder;
    Match() = default;
    std::optional<std::size_t> find_group(std::string_view name) const;
    std::size_t index_of(std::string_view name) const;
    void check_index(std::size_t i) const;

    std::shared_ptr<const detail::RegexCode> code_;
    std::size_t base_ = 0;  // offset of text_ in the searched text
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// A compiled pattern: its const operations may run on several threads at once, each match with
// match data of its own.
class Regex {
  public:
    // Compiles the pattern; throws RegexError naming the byte offset and PCRE2's message.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    // A pattern that matches the text literally (through escape()).
    static Regex literal(std::string_view text, RegexOptions options = {});

    const std::string& pattern() const;
    RegexOptions options() const;
    // Number of capture groups (group 0 not counted).
    std::size_t group_count() const;
    // Group number of a named group, or nullopt.
    std::optional<std::size_t> group_index(std::string_view name) const;

    // All operations take UTF-8 text (anything else throws RegexError) and a byte offset `pos`
    // where the search starts; a pos past the end is the end, one inside a character throws.
    // As in Python, ^ and \A match only at the start of the text, not at pos, while lookbehind
    // and \b see the text before pos.

    // First match at or after pos (re.search).
    std::optional<Match> search(std::string_view text, std::size_t pos = 0) const;
    // Match that starts exactly at pos (re.match).
    std::optional<Match> match(std::string_view text, std::size_t pos = 0) const;
    // Match that starts at pos and ends at the end of the text (re.fullmatch).
    std::optional<Match> fullmatch(std::string_view text, std::size_t pos = 0) const;
    // Whether search() would find a match, without building one.
    bool found_in(std::string_view text, std::size_t pos = 0) const;

    // Successive non-overlapping matches as Python's re.finditer: an empty match may follow a
    // non-empty one directly, and after an empty match the next one may not be empty at the same
    // place, so the search moves on by one whole character.
    std::vector<Match> find_all(std::string_view text, std::size_t pos = 0) const;
    // Python's re.findall for patterns with no group (whole matches) or one group (that group;
    // "" where unset). Throws RegexError for two or more groups: use find_all().
    std::vector<std::string> findall_strings(std::string_view text) const;

    // Python's re.split: the pieces between matches (empty matches split too), with the texts of
    // all groups of each match between them; an unset group gives "" where Python gives None.
    // maxsplit 0 splits at every match.
    std::vector<std::string> split(std::string_view text, std::size_t maxsplit = 0) const;

    // Python's re.sub with a function: each match (at most `count`, 0 for all) is replaced by
    // what the callback returns.
    std::string sub(std::string_view text, const std::function<std::string(const Match&)>& callback,
                    std::size_t count = 0) const;
    // Replaces matches with the replacement text as it is: backslashes are not expanded (unlike
    // Python's re.sub with a string; use sub_template for that).
    std::string sub(std::string_view text, std::string_view literal_replacement,
                    std::size_t count = 0) const;
    // Python's re.sub with a template string: \1, \g<1>, \g<name>, \n and the other escapes.
    // The template is checked before matching; a bad one throws RegexError.
    std::string sub_template(std::string_view text, std::string_view replacement_template,
                             std::size_t count = 0) const;

  private:
    std::shared_ptr<const detail::RegexCode> code_;
};

// A compiled pattern from a process-wide cache (at most REGEX_CACHE_SIZE patterns), for callers
// that would otherwise compile the same pattern on every call. Compile errors are not cached.
Regex cached_regex(std::string_view pattern, RegexOptions options = {});

// Python's re.escape: a backslash before every character that is special in a pattern (ASCII
// punctuation of regex syntax and white space). It also escapes U+0085, U+200E, U+200F, U+2028
// and U+2029, which PCRE2's verbose mode would otherwise skip as white space.
std::string escape(std::string_view literal);

}  // namespace foundation
