// Reading a document with one top-level member's array handed over element by element: the
// same texts accepted and refused as parse_json, and the same values once put back together.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "json_golden.hpp"

namespace {

using foundation::Json;
using foundation::JsonError;
using foundation::parse_json;
using foundation::parse_json_streamed;
using foundation::ParseOptions;
using qb_json_test::same_json;

// What a streamed read gave: the result and the elements of each array begun, in order.
struct Streamed {
    Json result;
    std::vector<Json> arrays;  // one JSON array per begin
};

Streamed read_streamed(const std::string& text, const std::string& key,
                       const ParseOptions& options = {}) {
    Streamed out;
    const foundation::MemberStream stream{
        key, [&out] { out.arrays.push_back(Json::array()); },
        [&out](Json&& element) { out.arrays.back().push_back(std::move(element)); }};
    out.result = parse_json_streamed(text, stream, options);
    return out;
}

// The streamed result with the member's array put back: what parse_json reads.
Json put_back(const Streamed& read, const std::string& key) {
    Json whole = read.result;
    if (whole.is_object() && whole.contains(key) && whole[key].is_array()) {
        EXPECT_TRUE(whole[key].empty()) << "a streamed array is left empty";
        EXPECT_FALSE(read.arrays.empty()) << "an array under the key was never begun";
        if (!read.arrays.empty()) {
            whole[key] = read.arrays.back();
        }
    }
    return whole;
}

// The same JsonError message from both readers, or no error from either.
void expect_same_outcome(const std::string& text, const std::string& key,
                         const ParseOptions& options = {}) {
    SCOPED_TRACE("key " + key + " of " + text.substr(0, 200));
    qb_json_test::expect_same_as_parse_json(
        text, options, [&] { return put_back(read_streamed(text, key, options), key); });
}

TEST(ParseJsonStreamed, AgreesWithParseJsonOnEveryGoldenText) {
    for (const auto& c : qb_json_test::golden()["loads"]) {
        const std::string text = qb_json_test::bytes_of(c);
        std::vector<std::string> keys = {"projects"};
        try {
            const Json value = parse_json(text);
            if (value.is_object()) {
                for (const auto& [key, member] : value.items()) {
                    keys.push_back(key);
                }
            }
        } catch (const JsonError&) {
        }
        for (const std::string& key : keys) {
            expect_same_outcome(text, key);
        }
    }
}

TEST(ParseJsonStreamed, OnlyTheTopLevelMembersArrayIsStreamed) {
    struct Case {
        const char* text;
        std::size_t begun;  // arrays under the key that were handed over
    };
    const Case cases[] = {
        {R"({"projects": [1, {"a": [2, {"projects": [3]}]}, "x"], "n": 1})", 1},
        {" {\n \"projects\" :\r\n\t[ ] } ", 1},
        // A repeated key keeps its first place and takes the last value.
        {R"({"projects": [1, 2], "n": 0, "projects": []})", 2},
        {R"({"projects": [1], "projects": {"a": [1]}})", 1},
        {R"({"projects": {"a": 1}, "projects": [3, 4]})", 1},
        {R"({"projects": null, "other": [1]})", 0},
        {R"({"inner": {"projects": [1]}})", 0},
        {R"([{"projects": [1]}])", 0},
        {R"("projects")", 0},
        {R"({"Projects": [1], "projects ": [2]})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Streamed read = read_streamed(c.text, "projects");
        EXPECT_EQ(read.arrays.size(), c.begun);
        EXPECT_TRUE(same_json(parse_json(c.text), put_back(read, "projects")));
    }
}

TEST(ParseJsonStreamed, RefusesWhatParseJsonRefusesWithTheSameError) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string deep_ok = std::string(998, '[') + std::string(998, ']');
    const std::string too_deep = std::string(999, '[') + std::string(999, ']');
    // The limit falls between the two inside a streamed element as anywhere else.
    EXPECT_NO_THROW(parse_json("{\"projects\": [" + deep_ok + "]}"));
    EXPECT_THROW(parse_json("{\"projects\": [" + too_deep + "]}"), JsonError);
    const std::string texts[] = {
        R"({"projects": [1, 2, tru]})",
        R"({"projects": [1, 2], "n": nul})",
        R"({"projects": [1, 2,]})",
        R"({"projects": [1 2]})",
        R"({"projects": [{"a": 1}, {"a" 1}]})",
        "{\"projects\": [\"\xff\"]}",
        R"({"projects": [1, 2])",
        R"({"projects": [1, 2]} [])",
        R"({"projects": [)",
        R"({"projects": )",
        R"({"projects": [1], "projects": [2, {]})",
        "{\"projects\": [" + deep_ok + "]}",
        "{\"projects\": [" + too_deep + "]}",
        bom + R"({"projects": [1]})",
    };
    for (const std::string& text : texts) {
        expect_same_outcome(text, "projects");
        expect_same_outcome(text, "projects", {.refuse_bom = true});
    }
}

TEST(ParseJsonStreamed, ElementsArriveBeforeALaterErrorAndAStreamErrorEndsTheRead) {
    std::vector<Json> seen;
    const foundation::MemberStream keep{"projects", [] {},
                                        [&seen](Json&& element) { seen.push_back(element); }};
    EXPECT_THROW(parse_json_streamed(R"({"projects": [1, {"b": 2}, ?]})", keep), JsonError);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(same_json(Json{{"b", 2}}, seen[1]));

    int calls = 0;
    const foundation::MemberStream refuse{"projects", [] {},
                                          [&calls](Json&&) {
                                              if (++calls == 2) {
                                                  throw std::runtime_error("enough");
                                              }
                                          }};
    EXPECT_THROW(parse_json_streamed(R"({"projects": [1, 2, 3]})", refuse), std::runtime_error);
    EXPECT_EQ(calls, 2);
}

}  // namespace
