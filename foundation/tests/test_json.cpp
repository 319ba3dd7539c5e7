// Reading and writing JSON against tables printed by Python's json module
// (tests/tools/gen_json_golden.py). Inputs are rebuilt from a tagged form with nlohmann
// directly, so no input goes through the code under test.
#include "foundation/json.hpp"
#include "json_golden.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb_json_test {

const nlohmann::json& golden() {
    static const nlohmann::json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/json_golden.json");
        return nlohmann::json::parse(in);
    }();
    return table;
}

double from_bits(const nlohmann::json& hex) {
    return std::bit_cast<double>(
        static_cast<std::uint64_t>(std::stoull(hex.get<std::string>(), nullptr, 16)));
}

// The bytes of a case: its "text", or its "hex" when the text is not UTF-8.
std::string bytes_of(const nlohmann::json& c) {
    if (c.contains("text")) {
        return c["text"].get<std::string>();
    }
    const auto hex = c["hex"].get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

foundation::Json rebuild(const nlohmann::json& tagged) {
    using foundation::Json;
    const auto tag = tagged[0].get<std::string>();
    if (tag == "null") {
        return Json(nullptr);
    }
    if (tag == "bool") {
        return Json(tagged[1].get<bool>());
    }
    if (tag == "int") {
        const auto text = tagged[1].get<std::string>();
        if (text[0] == '-') {
            return Json(static_cast<std::int64_t>(std::stoll(text)));
        }
        const auto u = static_cast<std::uint64_t>(std::stoull(text));
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Json(static_cast<std::int64_t>(u));
        }
        return Json(u);
    }
    if (tag == "float") {
        return Json(from_bits(tagged[1]));
    }
    if (tag == "str") {
        return Json(tagged[1].get<std::string>());
    }
    if (tag == "list") {
        Json list = Json::array();
        for (const auto& item : tagged[1]) {
            list.push_back(rebuild(item));
        }
        return list;
    }
    Json dict = Json::object();
    for (const auto& member : tagged[1]) {
        dict[member[0].get<std::string>()] = rebuild(member[1]);
    }
    return dict;
}

// Same type (int64, uint64 and double kept apart), same float bits (NaN matching NaN), same
// keys in the same order.
::testing::AssertionResult same_json(const foundation::Json& expected,
                                     const foundation::Json& actual, const std::string& path) {
    using foundation::Json;
    if (expected.type() != actual.type()) {
        return ::testing::AssertionFailure() << path << ": type " << expected.type_name()
                                             << " expected, got " << actual.type_name();
    }
    switch (expected.type()) {
        case Json::value_t::number_float: {
            const double e = expected.get<double>();
            const double a = actual.get<double>();
            if (std::isnan(e)
                    ? !std::isnan(a)
                    : std::bit_cast<std::uint64_t>(e) != std::bit_cast<std::uint64_t>(a)) {
                return ::testing::AssertionFailure() << path << ": float bits differ";
            }
            return ::testing::AssertionSuccess();
        }
        case Json::value_t::array:
            if (expected.size() != actual.size()) {
                return ::testing::AssertionFailure() << path << ": array sizes differ";
            }
            for (std::size_t i = 0; i < expected.size(); ++i) {
                auto r = same_json(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
                if (!r) {
                    return r;
                }
            }
            return ::testing::AssertionSuccess();
        case Json::value_t::object: {
            if (expected.size() != actual.size()) {
                return ::testing::AssertionFailure() << path << ": object sizes differ";
            }
            auto a = actual.items().begin();
            for (const auto& e : expected.items()) {
                if (e.key() != a.key()) {
                    return ::testing::AssertionFailure() << path << ": key order differs";
                }
                auto r = same_json(e.value(), a.value(), path + "." + e.key());
                if (!r) {
                    return r;
                }
                ++a;
            }
            return ::testing::AssertionSuccess();
        }
        default:
            if (expected != actual) {
                return ::testing::AssertionFailure() << path << ": values differ";
            }
            return ::testing::AssertionSuccess();
    }
}

void expect_same_as_parse_json(const std::string& text, const foundation::ParseOptions& options,
                               const std::function<foundation::Json()>& read) {
    std::string expected_error;
    foundation::Json expected;
    try {
        expected = foundation::parse_json(text, options);
    } catch (const foundation::JsonError& e) {
        expected_error = e.what();
    }
    try {
        const foundation::Json value = read();
        EXPECT_EQ(expected_error, "") << "accepted what parse_json refuses";
        EXPECT_TRUE(same_json(expected, value));
    } catch (const foundation::JsonError& e) {
        EXPECT_EQ(expected_error, e.what());
    }
}

}  // namespace qb_json_test

namespace {

using foundation::Json;
using foundation::JsonError;
using foundation::parse_json;
using foundation::parse_json_fast;
using foundation::ParseOptions;
using foundation::write_json;
using foundation::WriteOptions;
using qb_json_test::bytes_of;
using qb_json_test::golden;
using qb_json_test::rebuild;
using qb_json_test::same_json;

WriteOptions options_of(const nlohmann::json& form) {
    WriteOptions options;
    if (!form["indent"].is_null()) {
        options.indent = form["indent"].get<int>();
    }
    options.ensure_ascii = form["ensure_ascii"].get<bool>();
    if (!form["separators"].is_null()) {
        options.item_separator = form["separators"][0].get<std::string>();
        options.key_separator = form["separators"][1].get<std::string>();
    }
    options.sort_keys = form["sort_keys"].get<bool>();
    return options;
}

std::string form_name(const nlohmann::json& form) {
    nlohmann::json copy = form;
    copy.erase("out");
    return copy.dump();
}

// ---- writing ------------------------------------------------------------------------------

TEST(WriteJson, MatchesPythonDumps) {
    for (const auto& c : golden()["dumps"]) {
        const Json value = rebuild(c["value"]);
        for (const auto& form : c["forms"]) {
            SCOPED_TRACE(c["value"].dump() + " " + form_name(form));
            EXPECT_EQ(form["out"].get<std::string>(), write_json(value, options_of(form)));
        }
    }
}

TEST(WriteJson, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    for (const auto& c : golden()["dumps_bad_utf8"]) {
        const std::string bad = bytes_of(c);
        Json value = Json::array({bad, Json::object()});
        value[1][bad] = 1;
        SCOPED_TRACE(c["hex"].get<std::string>());
        EXPECT_EQ(c["ascii"].get<std::string>(), write_json(value));
        WriteOptions raw;
        raw.ensure_ascii = false;
        EXPECT_EQ(c["raw"].get<std::string>(), write_json(value, raw));
    }
}

TEST(WriteJson, Presets) {
    const Json value = Json::parse(R"({"a": [1, "é"], "b": {}})");
    EXPECT_EQ(R"({"a":[1,"\u00e9"],"b":{}})", write_json(value, WriteOptions::compact()));
    EXPECT_EQ("{\"a\":[1,\"é\"],\"b\":{}}", write_json(value, WriteOptions::compact(false)));
    EXPECT_EQ("{\n  \"a\": [\n    1,\n    \"\\u00e9\"\n  ],\n  \"b\": {}\n}",
              write_json(value, WriteOptions::indented()));
    EXPECT_EQ("{\n  \"a\": [\n    1,\n    \"é\"\n  ],\n  \"b\": {}\n}",
              write_json(value, WriteOptions::indented(false)));
}

// A value written where it stands in an enclosing document is the same bytes as that
// document's writer gives it there.
TEST(WriteJson, AValueWrittenAtItsLevelIsItsTextInTheEnclosingDocument) {
    const std::vector<Json> values = {
        Json::object(),
        Json::array(),
        Json(7),
        Json("caf\u00e9 \"x\"\n"),
        Json::parse(R"({"a": {"b": [1, 2.5, {"c": null}], "d": {}}, "e": []})"),
        Json::parse(R"([[], [{}], {"k": [true, false]}])")};
    for (const WriteOptions& options :
         {WriteOptions::indented(true), WriteOptions::indented(false), WriteOptions()}) {
        for (const Json& value : values) {
            SCOPED_TRACE(write_json(value));
            const std::string whole = write_json(Json{{"x", 1}, {"v", {{"w", value}}}}, options);
            std::string out;
            write_json_into(out, value, options, 2);
            EXPECT_NE(whole.find(out), std::string::npos) << whole << "\n" << out;
            const std::string shell =
                write_json(Json{{"x", 1}, {"v", {{"w", Json::object()}}}}, options);
            const std::size_t at = shell.rfind("{}");
            EXPECT_EQ(shell.substr(0, at) + out + shell.substr(at + 2), whole);
        }
    }
}

TEST(WriteJson, BinaryHasNoJsonForm) {
    const Json value = Json::array({1, Json::binary({1, 2, 3})});
    EXPECT_THROW(write_json(value), std::invalid_argument);
}

// ---- reading ------------------------------------------------------------------------------

TEST(ParseJson, MatchesPythonLoads) {
    for (const auto& c : golden()["loads"]) {
        const std::string text = bytes_of(c);
        SCOPED_TRACE(c.contains("text") ? c["text"].dump() : c["hex"].dump());
        if (!c["ok"].is_null()) {
            try {
                EXPECT_TRUE(same_json(rebuild(c["ok"]), parse_json(text)));
            } catch (const JsonError& e) {
                ADD_FAILURE() << e.what();
            }
            continue;
        }
        try {
            parse_json(text);
            ADD_FAILURE() << "accepted";
        } catch (const JsonError& e) {
            // Where Python names a position (in characters of ASCII text, so also bytes), ours
            // is the same.
            if (!c["pos"].is_null()) {
                EXPECT_EQ(c["pos"].get<std::size_t>(), e.offset()) << e.what();
            }
        }
    }
}

TEST(ParseJson, ReadsBackEveryFormPythonWrites) {
    for (const auto& c : golden()["dumps"]) {
        const Json value = rebuild(c["value"]);
        for (const auto& form : c["forms"]) {
            // Sorted keys change the order; ";" and "=" separators are not JSON.
            if (form["sort_keys"].get<bool>() ||
                (!form["separators"].is_null() && form["separators"][0] == ";")) {
                continue;
            }
            const auto text = form["out"].get<std::string>();
            SCOPED_TRACE(text);
            EXPECT_TRUE(same_json(value, parse_json(text)));
        }
    }
}

TEST(ParseJson, ErrorGivesPositionButNoContent) {
    const std::string text = "{\"password\": \"hunter2\",\n  \"name\": \"Zoë\", \"n\": tru}";
    try {
        parse_json(text);
        FAIL() << "accepted";
    } catch (const JsonError& e) {
        const std::string message = e.what();
        EXPECT_EQ(std::string::npos, message.find("hunter2")) << message;
        EXPECT_EQ(std::string::npos, message.find("tru")) << message;
        EXPECT_EQ(std::string::npos, message.find("Zo")) << message;
        EXPECT_EQ(2u, e.line());
        EXPECT_EQ(23u, e.column());  // characters, though "ë" takes two bytes
        EXPECT_EQ(text.find("tru}"), e.offset());
        EXPECT_NE(std::string::npos, message.find("line 2, column 23")) << message;
    }
}

TEST(ParseJson, ByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_TRUE(same_json(Json::array({1}), parse_json(bom + "[1]")));
    ParseOptions strict;
    strict.refuse_bom = true;
    try {
        parse_json(bom + "[1]", strict);
        FAIL() << "accepted";
    } catch (const JsonError& e) {
        EXPECT_EQ(0u, e.offset());
    }
    EXPECT_TRUE(same_json(Json::array({1}), parse_json("[1]", strict)));
    // Only a leading mark is skipped; one inside a string is text.
    EXPECT_TRUE(same_json(Json(bom), parse_json(bom + "\"" + bom + "\"", ParseOptions{})));
    EXPECT_THROW(parse_json(bom + bom + "[1]"), JsonError);
}

TEST(ParseJson, NumbersBeyondInt64) {
    struct Case {
        const char* text;
        Json expected;
    };
    const Case cases[] = {
        {"9223372036854775807", Json(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", Json(std::uint64_t{9223372036854775808u})},
        {"18446744073709551615", Json(std::numeric_limits<std::uint64_t>::max())},
        // Python keeps these exact; here they become the nearest double.
        {"18446744073709551616", Json(18446744073709551616.0)},
        {"-9223372036854775809", Json(-9223372036854775809.0)},
        {"100000000000000000000000", Json(1e23)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_json(c.expected, parse_json(c.text))) << c.text;
    }
}

TEST(ParseJson, SurrogateEscapes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Python keeps a lone surrogate; UTF-8 cannot hold one, so it reads as U+FFFD.
    const Case cases[] = {
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\ud800x")", "\uFFFDx"},
        {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
        {R"("\ud800\u0041")", "\uFFFDA"},
        {R"("\ud800\ud83d\ude00")", "\uFFFD\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_json(Json(c.expected), parse_json(c.text))) << c.text;
    }
    // An encoded surrogate is not UTF-8 (json.loads of bytes lets it through; decoding a file
    // as UTF-8 does not).
    EXPECT_THROW(parse_json("\"\xED\xA0\x80\""), JsonError);
}

TEST(ParseJson, NestingLimit) {
    const auto nested = [](int depth, char open, const std::string& inner, char close) {
        return std::string(static_cast<std::size_t>(depth), open) + inner +
               std::string(static_cast<std::size_t>(depth), close);
    };
    EXPECT_NO_THROW(parse_json(nested(1000, '[', "", ']')));
    EXPECT_THROW(parse_json(nested(1001, '[', "", ']')), JsonError);
    std::string objects;
    for (int i = 0; i < 1001; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(1001, '}');
    EXPECT_THROW(parse_json(objects), JsonError);
    EXPECT_NO_THROW(parse_json(objects.substr(5, objects.size() - 6)));

    // A smaller bound counts arrays and objects alike.
    const ParseOptions shallow{.max_depth = 3};
    EXPECT_NO_THROW(parse_json(R"([{"a": [1]}])", shallow));
    EXPECT_THROW(parse_json(R"([{"a": [[1]]}])", shallow), JsonError);
    EXPECT_THROW(parse_json(nested(4, '[', "", ']'), shallow), JsonError);
}

}  // namespace

TEST(ParseJson, LargeObjectsKeepFirstPlaceAndLastValueOfRepeatedKeys) {
    // Past a handful of members the reader looks keys up through its index, and past 64 the fast
    // reader hands the document to it; repeats must land where a Python dict puts them on both
    // sides of those switches, and in nested objects too.
    struct Reader {
        std::function<Json(const std::string&)> read;
        std::vector<int> widths;
    };
    const Reader readers[] = {
        {[](const std::string& text) { return parse_json(text); }, {3, 15, 16, 17, 40, 100'000}},
        {[](const std::string& text) { return parse_json_fast(text); }, {3, 64, 65, 5'000}}};
    for (const auto& [read, widths] : readers) {
        for (const int keys : widths) {
            SCOPED_TRACE(keys);
            std::string text = "{";
            for (int i = 0; i < keys; ++i) {
                text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
            }
            // Repeats of the first, a middle and the last key, then a new key and a nested
            // object.
            text += "\"k0\": \"first again\", \"k" + std::to_string(keys / 2) + "\": null, \"k" +
                    std::to_string(keys - 1) + "\": [1], \"new\": {\"a\": 1, \"a\": 2}}";
            const Json value = read(text);
            const auto& members = static_cast<const Json::object_t::Container&>(
                value.get_ref<const Json::object_t&>());
            ASSERT_EQ(members.size(), static_cast<std::size_t>(keys) + 1);
            EXPECT_EQ(members.front().first, "k0");
            EXPECT_EQ(members.front().second, "first again");
            EXPECT_EQ(members[static_cast<std::size_t>(keys / 2)].first,
                      "k" + std::to_string(keys / 2));
            EXPECT_TRUE(members[static_cast<std::size_t>(keys / 2)].second.is_null());
            EXPECT_EQ(members[static_cast<std::size_t>(keys - 1)].second, Json::array({1}));
            if (keys > 3) {
                EXPECT_EQ(value["k1"], 1);
            }
            EXPECT_EQ(members.back().first, "new");
            EXPECT_EQ(members.back().second, Json({{"a", 2}}));
        }
    }
}

TEST(ParseJson, TheFastReaderReadsWideObjectsAsOursDoes) {
    // Objects as wide as a ledger, nested in a document, with values of every kind.
    for (const int keys : {64, 65, 5'000}) {
        SCOPED_TRACE(keys);
        std::string members;
        for (int i = keys - 1; i >= 0; --i) {
            members += "\"e" + std::to_string(i) + "\": {\"id\": " + std::to_string(i) +
                       ", \"at\": \"2026-01-0" + std::to_string(i % 9 + 1) +
                       "\", \"h\": 1.5, \"ok\": true, \"n\": null, \"l\": [\"\\u00e9\"]}";
            members += i > 0 ? ", " : "";
        }
        const std::string text = "{\"format\": 1, \"ledger\": {" + members + "}}";
        // The written forms tell every value, its type and the members' order.
        EXPECT_EQ(write_json(parse_json(text)), write_json(parse_json_fast(text)));
    }
}
