// Regex against Python's re (the golden table from tests/tools/gen_regex_golden.py), and the
// places where PCRE2 knowingly differs.
#include "foundation/regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using foundation::Match;
using foundation::Regex;
using foundation::RegexError;
using foundation::RegexOptions;
// Ordered: named groups are listed in the order Python gives them.
using json = nlohmann::ordered_json;

const json& golden() {
    static const json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/regex_golden.json");
        EXPECT_TRUE(in.good()) << "regex_golden.json is missing";
        return json::parse(in);
    }();
    return table;
}

RegexOptions options_of(const std::string& flags) {
    RegexOptions options;
    options.caseless = flags.find('i') != std::string::npos;
    options.multiline = flags.find('m') != std::string::npos;
    options.dotall = flags.find('s') != std::string::npos;
    options.verbose = flags.find('x') != std::string::npos;
    options.dollar_end_only = flags.find('$') != std::string::npos;
    options.full_match = flags.find('F') != std::string::npos;
    return options;
}

Regex regex_of(const json& c) {
    return Regex(c.at("pattern").get<std::string>(), options_of(c.at("flags")));
}

std::string label(const json& c) {
    return "pattern " + c.at("pattern").dump() + " flags \"" + c.at("flags").get<std::string>() +
           "\" text " + c.at("text").dump();
}

std::vector<std::string> strings_of(const json& array) {
    std::vector<std::string> out;
    for (const json& item : array) {
        out.push_back(item.is_null() ? "" : item.get<std::string>());
    }
    return out;
}

TEST(RegexGolden, SearchMatchAndFullmatchAgreeWithPython) {
    for (const json& c : golden().at("search")) {
        SCOPED_TRACE(label(c) + " op " + c.at("op").get<std::string>());
        const Regex re = regex_of(c);
        const std::string text = c.at("text");
        const std::size_t pos = c.at("pos");
        const std::string op = c.at("op");
        const std::optional<Match> m = op == "search"  ? re.search(text, pos)
                                       : op == "match" ? re.match(text, pos)
                                                       : re.fullmatch(text, pos);
        const json& expected = c.at("result");
        if (op == "search") {
            EXPECT_EQ(re.found_in(text, pos), !expected.is_null());
        }
        if (expected.is_null()) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        ASSERT_EQ(m->group_count() + 1, expected.at("spans").size());
        for (std::size_t g = 0; g <= m->group_count(); ++g) {
            const json& span = expected.at("spans").at(g);
            const json& text_of_group = expected.at("groups").at(g);
            if (span.is_null()) {
                EXPECT_EQ(m->start(g), Match::npos) << "group " << g;
                EXPECT_EQ(m->end(g), Match::npos) << "group " << g;
                EXPECT_FALSE(m->group(g).has_value()) << "group " << g;
                EXPECT_EQ(m->str(g), "");
            } else {
                EXPECT_EQ(m->start(g), span.at(0).get<std::size_t>()) << "group " << g;
                EXPECT_EQ(m->end(g), span.at(1).get<std::size_t>()) << "group " << g;
                ASSERT_TRUE(m->group(g).has_value()) << "group " << g;
                EXPECT_EQ(*m->group(g), text_of_group.get<std::string>()) << "group " << g;
            }
        }
        for (const auto& [name, value] : expected.at("named").items()) {
            std::optional<std::string> wanted;
            if (!value.is_null()) {
                wanted = value.get<std::string>();
            }
            EXPECT_EQ(m->group(name), wanted) << name;
        }
    }
}

TEST(RegexGolden, FindAllSpansAgreeWithPythonFinditer) {
    for (const json& c : golden().at("finditer")) {
        SCOPED_TRACE(label(c));
        const std::vector<Match> found = regex_of(c).find_all(c.at("text").get<std::string>());
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        for (const Match& m : found) {
            spans.emplace_back(m.start(), m.end());
        }
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        for (const json& span : c.at("spans")) {
            expected.emplace_back(span.at(0), span.at(1));
        }
        EXPECT_EQ(spans, expected);
    }
}

TEST(RegexGolden, FindallAgreesWithPython) {
    for (const json& c : golden().at("findall")) {
        SCOPED_TRACE(label(c));
        const Regex re = regex_of(c);
        const std::string text = c.at("text");
        const json& expected = c.at("result");
        if (re.group_count() > 1) {
            EXPECT_THROW(re.findall_strings(text), RegexError);
        } else {
            EXPECT_EQ(re.findall_strings(text), strings_of(expected));
        }
    }
}

TEST(RegexGolden, SplitAgreesWithPythonWithUnsetGroupsAsEmpty) {
    for (const json& c : golden().at("split")) {
        SCOPED_TRACE(label(c) + " maxsplit " + c.at("maxsplit").dump());
        EXPECT_EQ(regex_of(c).split(c.at("text").get<std::string>(), c.at("maxsplit")),
                  strings_of(c.at("result")));
    }
}

TEST(RegexGolden, SubTemplateAgreesWithPython) {
    for (const json& c : golden().at("sub")) {
        const std::string tmpl = c.at("template");
        SCOPED_TRACE(label(c) + " template " + c.at("template").dump());
        const Regex re = regex_of(c);
        const std::string text = c.at("text");
        const std::size_t count = c.at("count");
        const json& expected = c.at("result");
        if (expected.is_null()) {
            // Python refuses the template before matching: so do we, even with no match.
            EXPECT_THROW(re.sub_template(text, tmpl, count), RegexError);
            EXPECT_THROW(re.sub_template("", tmpl, count), RegexError);
            continue;
        }
        EXPECT_EQ(re.sub_template(text, tmpl, count), expected.get<std::string>());
        if (tmpl.find('\\') == std::string::npos) {
            EXPECT_EQ(re.sub(text, tmpl, count), expected.get<std::string>());
        }
    }
}

TEST(RegexGolden, EscapeAgreesWithPythonAndMatchesItsTextLiterally) {
    // Escaped on top of Python's set: PCRE2's verbose mode would skip them as white space.
    const std::vector<std::string> extended_space = {"\u0085", "\u200e", "\u200f", "\u2028",
                                                     "\u2029"};
    for (const json& c : golden().at("escape")) {
        const std::string text = c.at("text");
        SCOPED_TRACE("text " + c.at("text").dump());
        const bool extra =
            std::find(extended_space.begin(), extended_space.end(), text) != extended_space.end();
        EXPECT_EQ(foundation::escape(text),
                  extra ? "\\" + text : c.at("escaped").get<std::string>());
        for (const RegexOptions options :
             {RegexOptions{}, RegexOptions{.verbose = true}, RegexOptions{.caseless = true},
              RegexOptions{.multiline = true, .dotall = true}}) {
            const Regex re = Regex::literal(text, options);
            EXPECT_EQ(re.group_count(), 0U);
            EXPECT_TRUE(re.fullmatch(text).has_value());
            // Framed by a character that is in no escape case.
            const std::string framed = "\u2603" + text + "\u2603";
            EXPECT_FALSE(re.fullmatch(framed, 3).has_value());
            const auto m = re.search(framed);
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(m->start(), text.empty() ? 0U : 3U);
            EXPECT_EQ(m->end(), m->start() + text.size());
        }
    }
}

TEST(RegexLiteral, OutsideTextWithEverySpecialCharacterMatchesOnlyItself) {
    const std::string alias = "C++ (beta) [v2.0] $5 ^_^ a|b \\d+ #tag\t\n{1,2}?*.&~-";
    const Regex re = Regex::literal(alias, {.caseless = true, .verbose = true});
    EXPECT_TRUE(re.fullmatch(alias).has_value());
    EXPECT_FALSE(re.search("C (beta) [v2.0] $5 ^_^ a|b 12 #tag\t\n{1,2}?*.&~-").has_value());
    const auto m = re.search("see " + alias + " here");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->start(), 4U);
    EXPECT_EQ(m->str(), alias);
    // A literal NUL is part of the pattern, not its end.
    const std::string with_nul("a\0b", 3);
    EXPECT_TRUE(Regex::literal(with_nul).fullmatch(with_nul).has_value());
    EXPECT_FALSE(Regex::literal(with_nul).fullmatch("a").has_value());
}

// Where PCRE2 and Python part ways; the header lists these for callers. Python's answer is in
// the comment of each row.
TEST(RegexDifferences, WherePcre2DiffersFromPythonWeDoWhatPcre2Does) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"\\s", {}, "\x1c", false},                  // Python: True (str.isspace)
        {"\\s", {}, "\x1f", false},                  // Python: True
        {"\\s", {}, "\u180e", true},                 // Python: False
        {"\\s", {}, "\u0085", true},                 // Python: True as well
        {"i", {.caseless = true}, "\u0130", false},  // Python: True (İ)
        {"I", {.caseless = true}, "\u0131", false},  // Python: True (ı)
        {"\u0130", {.caseless = true}, "\u0130", true},
        {"ß", {.caseless = true}, "SS", false},  // Python: False as well
        {"a\\Z", {}, "a\n", true},               // Python \Z: False (use \z)
        {"a\\z", {}, "a\n", false},
        {"\\v", {}, "\n", true},       // Python \v is U+000B only: False
        {"x{,3}", {}, "x{,3}", true},  // Python: x{0,3}, matches "x" at 0 too
        {"x{,3}", {}, "xx", false},    // Python: True
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
        EXPECT_EQ(Regex(c.pattern, c.options).found_in(c.text), c.found);
    }
}

TEST(RegexErrors, CompileErrorNamesOffsetAndReason) {
    struct Case {
        std::string pattern;
        std::string offset;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a(b", "offset 3:", "missing closing parenthesis"},
        {"[a", "offset 2:", "missing terminating ]"},
        {"*a", "offset 0:", "quantifier does not follow a repeatable item"},
        {"a{2,1}", "offset 5:", "numbers out of order"},
        {"(?P<n>a)(?P<n>b)", "offset 14:", "two named subpatterns have the same name"},
        {"\\u00e9", "offset 2:", "does not support"},
        {"(?a)x", "offset 2:", "unrecognized character"},
        {"a\\C", "offset 3:", "\\C is disabled"},
        {"\xff", "offset 0:", "UTF-8 error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pattern " + c.pattern);
        try {
            Regex re(c.pattern);
            ADD_FAILURE() << "compiled";
        } catch (const RegexError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.offset), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        EXPECT_THROW(foundation::cached_regex(c.pattern), RegexError);
    }
}

TEST(RegexErrors, MatchingFailuresThrowRatherThanHangOrMisread) {
    // Exponential backtracking stops at the match limit.
    const Regex nested("(a+)+$");
    const std::string long_text = std::string(40, 'a') + "!";
    try {
        (void)nested.search(long_text);
        ADD_FAILURE() << "no error";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
    }
    EXPECT_THROW(nested.find_all(long_text), RegexError);

    const Regex word("\\w+");
    try {
        (void)word.search("ok \xc3(");
        ADD_FAILURE() << "no error";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("not valid UTF-8 at byte 3"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(word.split("a\xff"), RegexError);
    EXPECT_THROW(word.sub("\xe2\x82", "x"), RegexError);
    // A start inside "é" would split a character.
    EXPECT_THROW(word.search("é", 1), RegexError);
    // Past the end is the end, as in Python.
    EXPECT_FALSE(word.search("abc", 99).has_value());
    EXPECT_TRUE(Regex("$").search("abc", 99).has_value());
}

TEST(RegexMatch, GroupsByNameNumberAndTheirAbsence) {
    const Regex re("(?P<key>\\w+)=(?P<value>\\d*)(?P<unit>ms)?");
    EXPECT_EQ(re.group_count(), 3U);
    EXPECT_EQ(re.group_index("value"), 2U);
    EXPECT_EQ(re.group_index("nope"), std::nullopt);

    const auto m = re.search("set délai= now");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->group("key"), "délai");
    // Empty and unset are different things.
    ASSERT_TRUE(m->group("value").has_value());
    EXPECT_EQ(*m->group("value"), "");
    EXPECT_FALSE(m->group("unit").has_value());
    EXPECT_EQ(m->str("unit"), "");
    EXPECT_EQ(m->start("unit"), Match::npos);
    EXPECT_EQ(m->start("key"), 4U);
    EXPECT_EQ(m->end("value"), 11U);

    EXPECT_THROW((void)m->group(4), std::out_of_range);
    EXPECT_THROW((void)m->group("nope"), std::out_of_range);
    EXPECT_THROW((void)m->start(4), std::out_of_range);
}

TEST(RegexMatch, OutlivesTheTextAndKeepsGroupsOutsideTheMatch) {
    std::optional<Match> m;
    {
        std::string text = "xx abcdef";
        // Group 1 lies in a lookahead, beyond the end of the whole match.
        m = Regex("ab(?=(cd)(ef))").search(text);
        text.assign(text.size(), '#');
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->group(), "ab");
    EXPECT_EQ(m->group(1), "cd");
    EXPECT_EQ(m->group(2), "ef");
    EXPECT_EQ(m->start(2), 7U);
    // A copy refers to its own text.
    const Match copy = *m;
    m.reset();
    EXPECT_EQ(copy.group(1), "cd");
}

TEST(RegexSub, CallbackAndLiteralReplacement) {
    const Regex number("\\d+");
    std::vector<std::size_t> starts;
    const std::string doubled = number.sub("a1 é22 b333", [&](const Match& m) {
        starts.push_back(m.start());
        return std::to_string(std::stoi(m.str()) * 2);
    });
    EXPECT_EQ(doubled, "a2 é44 b666");
    EXPECT_EQ(starts, (std::vector<std::size_t>{1, 5, 9}));
    EXPECT_EQ(number.sub(
                  "1 2 3", [](const Match&) { return std::string("n"); }, 2),
              "n n 3");
    // A literal replacement keeps backslashes and group syntax as they are.
    EXPECT_EQ(number.sub("a1b2", "\\1\\g<0>$1&"), "a\\1\\g<0>$1&b\\1\\g<0>$1&");
    EXPECT_EQ(number.sub("abc", "x"), "abc");
    EXPECT_EQ(number.sub("", "x"), "");
}

TEST(RegexOptionsTest, FullMatchOptionAnchorsEveryOperation) {
    const Regex re("\\d+|\\d+x", {.full_match = true});
    EXPECT_TRUE(re.search("12x").has_value());
    EXPECT_FALSE(re.search("a12").has_value());
    EXPECT_FALSE(re.found_in("12 "));
    EXPECT_TRUE(re.match("12").has_value());
    EXPECT_TRUE(re.search("a12", 1).has_value());
    EXPECT_EQ(re.split("12"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(re.options(), (RegexOptions{.full_match = true}));
}

}  // namespace
