// UTF-8 and UTF-16 coding at the edges, code-point iteration and cuts, join.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text.hpp"

namespace {

namespace text = foundation::text;

TEST(TextUtf8, EncodesEachLengthBoundaryAndReplacesWhatHasNoUtf8) {
    const struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, "\xEF\xBF\xBD"},  // surrogates have no UTF-8 form
        {0xDFFF, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(static_cast<unsigned>(tc.c));
        std::string out = "x";
        text::append_utf8(out, tc.c);
        EXPECT_EQ(out, "x" + tc.bytes);
        EXPECT_EQ(text::encode_utf8(std::u32string(1, tc.c)), tc.bytes);
        EXPECT_TRUE(text::is_valid_utf8(tc.bytes));
    }
}

TEST(TextUtf8, IterationGivesOffsetsAndOneReplacementPerBadSubpart) {
    // "a", "é", a truncated three-byte sequence, "?", a stray continuation byte, then "😀".
    const std::string s = "a\xC3\xA9\xE2\x82?\x80\xF0\x9F\x98\x80";
    const std::vector<std::pair<char32_t, std::size_t>> expected = {
        {U'a', 0}, {U'\u00E9', 1}, {U'\uFFFD', 3}, {U'?', 5}, {U'\uFFFD', 6}, {U'\U0001F600', 7}};
    std::vector<std::pair<char32_t, std::size_t>> got;
    const text::CodePoints points(s);
    for (auto it = points.begin(); it != points.end(); ++it) {
        got.emplace_back(*it, it.offset());
    }
    EXPECT_EQ(got, expected);

    const std::string bad =
        "a\xE2\x82"
        "b\x80";
    std::u32string seen;
    for (char32_t c : text::CodePoints(bad)) {
        seen += c;
    }
    EXPECT_EQ(seen, U"a\uFFFDb\uFFFD");
}

TEST(TextUtf8, CutsAndOffsetsCountCodePointsAndNeverSplitOne) {
    const std::string s = "h\xC3\xA9\xF0\x9F\x98\x80z";  // h é 😀 z
    const struct {
        std::size_t n;
        std::string cut;
        std::size_t offset;
    } cases[] = {
        {0, "", 0}, {1, "h", 1}, {2, "h\xC3\xA9", 3}, {3, "h\xC3\xA9\xF0\x9F\x98\x80", 7},
        {4, s, 8},  {99, s, 8},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.n);
        EXPECT_EQ(text::cut(s, tc.n), tc.cut);
        EXPECT_EQ(text::byte_offset(s, tc.n), tc.offset);
        // As a message shows it: the cut marked only when something was left out.
        EXPECT_EQ(text::shortened(s, tc.n), tc.cut + (tc.cut.size() < s.size() ? "..." : ""));
    }
    EXPECT_EQ(text::shortened(std::string(101, 'x')), std::string(100, 'x') + "...");
    EXPECT_EQ(text::shortened(std::string(100, 'x')), std::string(100, 'x'));
    EXPECT_EQ(text::length(s), 4u);
    EXPECT_EQ(text::slice(s, 2), "\xF0\x9F\x98\x80z");
    // Invalid bytes count as the replacement characters they decode to, and come back repaired.
    EXPECT_EQ(text::cut("\xFF"
                        "ab",
                        2),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(text::cut("ab\xE2\x82", 3), "ab\xEF\xBF\xBD");
    EXPECT_EQ(text::length("\xE2\x82\xE2\x82"), 2u);
}

TEST(TextUtf16, UnpairedSurrogatesBecomeReplacementCharacters) {
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD83D, u'a'},
         "\xEF\xBF\xBD"
         "a"},
        {{u'a', 0xDE00}, "a\xEF\xBF\xBD"},
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD83D}, "\xEF\xBF\xBD"},
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.utf8);
        EXPECT_EQ(text::from_utf16(tc.units), tc.utf8);
        std::string le;
        for (char16_t u : tc.units) {
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
        }
        EXPECT_EQ(text::from_utf16le_bytes(le), tc.utf8);
        // What comes out is valid and encodes back to the same units, less the bad ones.
        EXPECT_EQ(text::from_utf16(text::to_utf16(tc.utf8)), tc.utf8);
    }
}

TEST(TextUtf16, NonBmpTextGoesOutAsSurrogatePairs) {
    EXPECT_EQ(text::to_utf16("a\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(text::to_utf16le_bytes("a\xF0\x9F\x98\x80"), std::string("a\x00\x3D\xD8\x00\xDE", 6));
    // Invalid UTF-8 goes out as U+FFFD, as everywhere else.
    EXPECT_EQ(text::to_utf16("\xC3"), std::u16string(1, 0xFFFD));
}

TEST(TextChars, DecimalValueReadsDigitsOfAnyScriptOnly) {
    const std::pair<char32_t, int> cases[] = {
        {U'0', 0},          {U'7', 7},  {U'\u0663', 3},  {U'\u096F', 9},  {U'\uFF19', 9},
        {U'\U0001D7D8', 0}, {U'a', -1}, {U'\u00B2', -1}, {U'\u2167', -1}, {U'\u4E09', -1},
        {U'/', -1},         {U':', -1}, {0x110000, -1},
    };
    for (const auto& [c, value] : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(text::decimal_value(c), value);
    }
}

TEST(TextJoin, JoinsAnyRangeOfStrings) {
    EXPECT_EQ(text::join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(text::join(std::vector<std::string_view>{"x"}, "-"), "x");
    EXPECT_EQ(text::join(std::vector<std::string>{}, "-"), "");
    EXPECT_EQ(text::join({"", "", ""}, "/"), "//");
    EXPECT_EQ(text::join(text::split(" a  b "), "+"), "a+b");
}

}  // namespace
