// Python's views of loaded values (bool, str, repr, int, float) against tables printed by
// Python itself (tests/tools/gen_json_golden.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace qb_json_test {
// Defined in test_json.cpp.
const nlohmann::json& golden();
double from_bits(const nlohmann::json& hex);
std::string bytes_of(const nlohmann::json& c);
foundation::Json rebuild(const nlohmann::json& tagged);
}  // namespace qb_json_test

namespace {

using foundation::Json;
using qb_json_test::bytes_of;
using qb_json_test::from_bits;
using qb_json_test::golden;
using qb_json_test::rebuild;

TEST(Truthy, EmptyValuesAreFalse) {
    struct Case {
        Json value;
        bool expected;
    };
    const Case cases[] = {
        {Json(nullptr), false},
        {Json(false), false},
        {Json(true), true},
        {Json(0), false},
        {Json(-1), true},
        {Json(std::uint64_t{0}), false},
        {Json(std::numeric_limits<std::uint64_t>::max()), true},
        {Json(0.0), false},
        {Json(-0.0), false},
        {Json(0.5), true},
        {Json(std::nan("")), true},
        {Json(""), false},
        {Json("0"), true},
        {Json(" "), true},
        {Json::array(), false},
        {Json::array({0}), true},
        {Json::object(), false},
        {Json::object({{"a", nullptr}}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, foundation::truthy(c.value)) << c.value.dump();
    }
}

TEST(ToText, MatchesPythonStr) {
    for (const auto& c : golden()["str"]) {
        EXPECT_EQ(c["str"].get<std::string>(), foundation::to_text(rebuild(c["value"])))
            << c["value"].dump();
    }
}

TEST(ToText, StringNotUtf8IsRepaired) {
    EXPECT_EQ("a\uFFFD!", foundation::to_text(Json("a\xFF!")));
    EXPECT_EQ("['a\uFFFD']", foundation::to_text(Json::array({"a\xC3"})));
}

TEST(PyRepr, MatchesPythonRepr) {
    for (const auto& c : golden()["repr"]) {
        const std::string text = bytes_of(c);
        EXPECT_EQ(c["repr"].get<std::string>(), foundation::py_repr(text)) << c.dump();
    }
}

// What sentences show of a value: never Python's True, None or ['a'].
TEST(Shown, TextsAreQuotedAndOtherValuesWrittenAsJson) {
    const std::pair<Json, std::string> cases[] = {
        {"noon", "'noon'"},
        {"it's", "\"it's\""},
        {std::string("08:30\0", 6), "'08:30\\x00'"},
        {"caf\u00e9", "'caf\u00e9'"},
        {std::string(150, 'z'), "'" + std::string(100, 'z') + "...'"},
        {true, "true"},
        {false, "false"},
        {nullptr, "null"},
        {930, "930"},
        {2.5, "2.5"},
        {Json::array({"a", 1}), "[\"a\",1]"},
        {Json{{"a", nullptr}}, "{\"a\":null}"},
        {Json::array({std::string(150, 'z')}), "[\"" + std::string(98, 'z') + "..."},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(foundation::shown(value), expected) << value.dump();
    }
    // Names go unquoted unless a character cannot be printed.
    const std::pair<std::string, std::string> names[] = {
        {"echo", "echo"},
        {"caf\u00e9 it's", "caf\u00e9 it's"},
        {std::string("d-1\0", 4), "'d-1\\x00'"},
        {"two\nlines", "'two\\nlines'"},
        {std::string(150, 'n'), std::string(100, 'n') + "..."},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(foundation::shown_name(name), expected);
    }
}

TEST(ParseInt, MatchesPythonInt) {
    for (const auto& c : golden()["int"]) {
        const std::string text = c["text"].get<std::string>();
        for (const bool underscores : {false, true}) {
            const auto& expected = c[underscores ? "underscores" : "plain"];
            const auto actual = foundation::parse_int(text, underscores);
            SCOPED_TRACE(c["text"].dump() + (underscores ? " with underscores" : ""));
            if (expected.is_null()) {
                EXPECT_FALSE(actual.has_value()) << *actual;
            } else {
                ASSERT_TRUE(actual.has_value());
                EXPECT_EQ(std::stoll(expected.get<std::string>()), *actual);
            }
        }
    }
}

TEST(IntValue, ReadsLoadedValuesAsPythonsInt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Json value;
        std::optional<std::int64_t> n;
    } cases[] = {
        {7, 7},
        {-7, -7},
        {2.9, 2},
        {-2.9, -2},
        {true, 1},
        {false, 0},
        {" 12 ", 12},
        {"1_000", 1000},
        {"12abc", std::nullopt},
        {"2.5", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
        {std::nan(""), std::nullopt},
        {inf, std::nullopt},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::uint64_t{18446744073709551615u}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::int_value(c.value), c.n) << c.value.dump();
    }
}

TEST(ParseInt, BytesThatAreNotUtf8AreRefused) {
    EXPECT_FALSE(foundation::parse_int("1\xFF"));
    EXPECT_FALSE(foundation::parse_int("\xC2"));
    EXPECT_FALSE(foundation::parse_float("1.5\xFF"));
}

// Python 3.11 knows Unicode 14.0; what Unicode 15 added is unassigned there and here, however
// much newer ICU's tables are.
TEST(UnicodeVersion, CharactersAddedAfterPythonsUnicodeAreUnassigned) {
    const std::string kawi_one_two = "\U00011F51\U00011F52";  // Kawi digits, Unicode 15
    EXPECT_EQ(foundation::parse_int(kawi_one_two), std::nullopt);
    EXPECT_EQ(foundation::parse_int("\u0661\u0662"), 12);           // Arabic-Indic digits are old
    EXPECT_EQ(foundation::py_repr("\U0001FAE8"), "'\\U0001fae8'");  // shaking face, Unicode 15
    EXPECT_EQ(foundation::py_repr("\U0001F600"), "'\U0001F600'");
    const std::string kawi_a = "\U00011F04";
    EXPECT_FALSE(foundation::text::isalpha(kawi_a));
    EXPECT_TRUE(foundation::text::isalpha("\u0905"));
}

TEST(ParseFloat, MatchesPythonFloat) {
    for (const auto& c : golden()["float"]) {
        const std::string text = c["text"].get<std::string>();
        for (const bool underscores : {false, true}) {
            const auto& expected = c[underscores ? "underscores" : "plain"];
            const auto actual = foundation::parse_float(text, underscores);
            SCOPED_TRACE(c["text"].dump() + (underscores ? " with underscores" : ""));
            if (expected.is_null()) {
                EXPECT_FALSE(actual.has_value()) << *actual;
                continue;
            }
            ASSERT_TRUE(actual.has_value());
            const double e = from_bits(expected);
            if (std::isnan(e)) {
                EXPECT_TRUE(std::isnan(*actual));
            } else {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(e), std::bit_cast<std::uint64_t>(*actual));
            }
        }
    }
}

TEST(Find, MembersOfObjectsOnly) {
    const Json object = Json::parse(R"({"a": null, "b": {"c": 1}})");
    ASSERT_NE(nullptr, foundation::find(object, "a"));
    EXPECT_TRUE(foundation::find(object, "a")->is_null());  // present, though null
    EXPECT_EQ(&object["b"], foundation::find(object, "b"));
    EXPECT_EQ(nullptr, foundation::find(object, "c"));
    EXPECT_EQ(nullptr, foundation::find(object, ""));
    EXPECT_EQ(nullptr, foundation::find(Json::array({"a"}), "a"));
    EXPECT_EQ(nullptr, foundation::find(Json("a"), "a"));
}

// The rules for the text of a member side by side: where absent, null, false-like and values of
// another kind part ways.
TEST(MemberText, EachRuleOnTheValuesWhereTheyDiffer) {
    const Json object = Json::parse(
        R"({"null": null, "empty": "", "text": "Design review", "zero": 0, "false": false,
            "number": 1042, "float": 2.0, "true": true, "list": ["a", 1], "none": {}})");
    struct Case {
        const char* key;
        const char* member;
        const char* truthy;
        const char* string;
        const char* str;       // text_or_str of the value, and member_str
        const char* optional;  // optional_member_text; nullptr for nullopt
        const char* json;      // truthy_member_json_text: JSON's words, not Python's
    };
    const Case cases[] = {
        {"absent", "", "", "-", "", nullptr, ""},
        {"null", "", "", "-", "None", nullptr, ""},
        {"empty", "", "", "", "", "", ""},
        {"text", "Design review", "Design review", "Design review", "Design review",
         "Design review", "Design review"},
        {"zero", "0", "", "-", "0", "0", ""},
        {"false", "False", "", "-", "False", "False", ""},
        {"number", "1042", "1042", "-", "1042", "1042", "1042"},
        {"float", "2.0", "2.0", "-", "2.0", "2.0", "2.0"},
        {"true", "True", "True", "-", "True", "True", "true"},
        {"list", "['a', 1]", "['a', 1]", "-", "['a', 1]", "['a', 1]", R"(["a",1])"},
        {"none", "{}", "", "-", "{}", "{}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(foundation::member_text(object, c.key), c.member);
        EXPECT_EQ(foundation::truthy_member_text(object, c.key), c.truthy);
        EXPECT_EQ(foundation::string_member(object, c.key, "-"), c.string);
        EXPECT_EQ(foundation::member_str(object, c.key), c.str);
        EXPECT_EQ(foundation::truthy_member_json_text(object, c.key), c.json);
        const std::optional<std::string> optional = foundation::optional_member_text(object, c.key);
        EXPECT_EQ(optional.has_value(), c.optional != nullptr);
        if (optional && c.optional) {
            EXPECT_EQ(*optional, c.optional);
        }
        if (const Json* value = foundation::find(object, c.key)) {
            EXPECT_EQ(foundation::text_or_empty(*value), c.member);
            EXPECT_EQ(foundation::truthy_text(*value), c.truthy);
            EXPECT_EQ(foundation::text_or_str(*value), c.str);
            EXPECT_EQ(foundation::truthy_json_text(*value), c.json);
            EXPECT_EQ(foundation::optional_text(*value),
                      foundation::optional_member_text(object, c.key));
        }
    }
    // A text that is not UTF-8 (only a value made in memory holds one): every rule keeps its
    // bytes but member_str, which repairs it as to_text does.
    const std::string bytes = "caf\xe9";
    const Json raw = {{"text", bytes}};
    EXPECT_EQ(foundation::member_text(raw, "text"), bytes);
    EXPECT_EQ(foundation::truthy_member_text(raw, "text"), bytes);
    EXPECT_EQ(foundation::string_member(raw, "text"), bytes);
    EXPECT_EQ(foundation::text_or_str(raw.at("text")), bytes);
    EXPECT_EQ(foundation::optional_member_text(raw, "text"), bytes);
    EXPECT_EQ(foundation::member_str(raw, "text"), "caf\xef\xbf\xbd");
    EXPECT_EQ(foundation::truthy_member_json_text(raw, "text"), bytes);
    EXPECT_EQ(foundation::json_text(Json::parse(R"({"a": [null, "é"]})")), R"({"a":[null,"é"]})");
    // No object: nothing to read.
    EXPECT_EQ(foundation::member_text(Json("text"), "text"), "");
    EXPECT_EQ(foundation::truthy_member_text(Json::array({1}), "0"), "");
    EXPECT_EQ(foundation::string_member(Json(nullptr), "text", "x"), "x");
    EXPECT_EQ(foundation::member_str(Json("text"), "text"), "");
    EXPECT_EQ(foundation::optional_member_text(Json::array({1}), "0"), std::nullopt);
}

// A yes-or-no member is true or false; absent or null is the fallback; anything else is refused
// by its name and value, never read as its truth.
TEST(FlagMember, TrueOrFalseOnly) {
    const Json object = Json::parse(
        R"({"yes": true, "no": false, "null": null, "text": "false", "one": 1, "list": []})");
    EXPECT_TRUE(foundation::flag_member<std::runtime_error>(object, "yes", false));
    EXPECT_FALSE(foundation::flag_member<std::runtime_error>(object, "no", true));
    EXPECT_TRUE(foundation::flag_member<std::runtime_error>(object, "null", true));
    EXPECT_FALSE(foundation::flag_member<std::runtime_error>(object, "absent", false));
    const std::pair<const char*, const char*> refused[] = {
        {"text", "text must be true or false, not 'false'."},
        {"one", "one must be true or false, not 1."},
        {"list", "list must be true or false, not []."}};
    for (const auto& [key, sentence] : refused) {
        try {
            foundation::flag_member<std::runtime_error>(object, key, false);
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), sentence);
        }
    }
}

}  // namespace
