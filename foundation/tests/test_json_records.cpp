// Reading a document's records array member by member: the same texts accepted and refused,
// the same errors, and the same values once put back together, as parse_json_streamed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "json_golden.hpp"

namespace {

using foundation::Json;
using foundation::JsonError;
using foundation::parse_json;
using foundation::parse_json_records;
using foundation::ParseOptions;
using foundation::RecordField;
using qb_json_test::same_json;

// Puts the records handed over back into arrays, one per begin.
class Collect final : public foundation::RecordReader {
  public:
    std::vector<Json> arrays;
    void begin() override { arrays.push_back(Json::array()); }
    void record(std::span<RecordField> fields) override {
        Json object = Json::object();
        for (RecordField& field : fields) {
            EXPECT_FALSE(object.contains(field.key)) << "a key handed over twice";
            // Keys are added in order: ordered_json appends a new key at the end.
            Json value = std::string(field.text);
            if (field.value) {
                value = std::move(*field.value);
            } else if (field.texts) {
                value = Json::array();
                for (const std::string_view text : *field.texts) {
                    value.push_back(std::string(text));
                }
            }
            object[std::string(field.key)] = std::move(value);
        }
        arrays.back().push_back(std::move(object));
    }
    void element(Json&& element) override {
        EXPECT_FALSE(element.is_object()) << "an object handed over whole";
        arrays.back().push_back(std::move(element));
    }
};

// How the text is handed over: as a view, which the reader copies, or as a string with room to
// spare after it, read where it is; the spare room holds text that must not be read as part of
// the document.
enum class Form { view, spare_room };

// What parse_json_records gave, with the last array begun put back under the key.
Json read_records(const std::string& text, const std::string& key, const ParseOptions& options = {},
                  Form form = Form::view) {
    Collect collect;
    Json whole;
    if (form == Form::view) {
        whole = parse_json_records(std::string_view(text), key, collect, options);
    } else {
        std::string roomy(text.size() + 2 * foundation::files::READ_SPARE_BYTES, '1');
        roomy.replace(roomy.size() - 8, 8, "\"\\\"}]:,[");
        roomy.assign(text);
        EXPECT_GE(roomy.capacity() - roomy.size(), foundation::files::READ_SPARE_BYTES);
        whole = parse_json_records(roomy, key, collect, options);
    }
    if (whole.is_object() && whole.contains(key) && whole[key].is_array()) {
        EXPECT_TRUE(whole[key].empty()) << "the records array is left empty";
        EXPECT_FALSE(collect.arrays.empty()) << "an array under the key was never begun";
        if (!collect.arrays.empty()) {
            whole[key] = std::move(collect.arrays.back());
        }
    }
    return whole;
}

// The same JsonError message from parse_json and parse_json_records, or no error from either
// and the same value.
void expect_same_outcome(const std::string& text, const std::string& key,
                         const ParseOptions& options = {}) {
    SCOPED_TRACE("key " + key + " of " + text.substr(0, 200));
    for (const Form form : {Form::view, Form::spare_room}) {
        qb_json_test::expect_same_as_parse_json(
            text, options, [&] { return read_records(text, key, options, form); });
    }
}

// Every golden text as the document, as a record, as an element, inside a record and beside
// the records: numbers, escapes, surrogates, white space and refusals alike.
TEST(ParseJsonRecords, AgreesWithParseJsonOnEveryGoldenText) {
    for (const auto& c : qb_json_test::golden()["loads"]) {
        const std::string text = qb_json_test::bytes_of(c);
        const std::string documents[] = {
            text,
            R"({"rows": [)" + text + "]}",
            R"({"rows": [{"a": "b", "c": )" + text + R"(, "d": null}, )" + text + "]}",
            R"({"x": )" + text + R"(, "rows": [{"k": "v"}], "y": [)" + text + "]}",
            R"({"rows": [{"k": [)" + text + R"(, {"m": )" + text + "}]}]}",
        };
        for (const std::string& document : documents) {
            expect_same_outcome(document, "rows");
        }
    }
}

TEST(ParseJsonRecords, RepeatedKeysBomsDepthsAndTrailingTextAsParseJson) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string texts[] = {
        R"({"rows": [{"a": "1", "b": 2, "a": "3"}, {"a": 1, "a": "x"}]})",
        R"({"rows": [{"a": "1", "b": "2"}, {"a": "3", "b": "4"}, {"a": "5", "a": "6"}]})",
        R"({"rows": [{"a": "1", "b": "2"}, {"a": "3", "b": "4", "a": "5"}]})",
        R"({"rows": [{"k": {"a": 1, "a": 2}}]})",
        R"({"rows": [1, 2], "n": 0, "rows": [{"a": "x"}]})",
        R"({"rows": [1], "rows": {"a": [1]}})",
        R"({"n": 1, "n": 2, "rows": []})",
        R"({"rows": null, "other": [{"a": "b"}]})",
        R"({"rows": [{"a": "\u00e9\ud83d\ude00\ud800", "\u0062": "\n\"\\"}]})",
        R"({"rows": [{"a": "1"} {"a": "2"}]})",
        R"({"rows": [{"a": "1",}]})",
        R"({"rows": [{"a" "1"}]})",
        R"({"rows": [{"a": "1"}]}})",
        R"({"rows": [{"a": "1"}]} [])",
        R"({"rows": [{"a": "1"}])",
        R"({"rows": [{"a": tru}]})",
        R"({"rows": [{"a": 01}]})",
        R"({"rows": [{"a": 1.5e}]})",
        R"({"rows": [{"a": NaN, "b": -Infinity, "c": 1e400, "d": 123456789012345678901234}]})",
        "{\"rows\": [{\"a\": \"x\x01y\"}]}",
        "{\"rows\": [{\"a\": \"\xff\"}]}",
        "{\"rows\": [{\"a\": \"1\"}]}\f",
        " \r\n\t{\"rows\" : [ { \"a\" : \"1\" } ] } \n",
        bom + R"({"rows": [{"a": "1"}]})",
        R"([{"rows": [{"a": "1"}]}])",
        R"("rows")",
        "",
    };
    for (const std::string& text : texts) {
        expect_same_outcome(text, "rows");
        expect_same_outcome(text, "rows", {.refuse_bom = true});
    }
    // The nesting bound falls where parse_json puts it, inside a record and beside the records.
    for (int depth = 1; depth <= 8; ++depth) {
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        for (const std::string& text :
             {R"({"rows": [{"a": )" + nested + "}]}", R"({"rows": [)" + nested + "]}",
              R"({"x": )" + nested + R"(, "rows": []})"}) {
            for (int bound = 1; bound <= 8; ++bound) {
                expect_same_outcome(text, "rows", {.max_depth = bound});
            }
        }
    }
    const std::string deep = std::string(1010, '[') + std::string(1010, ']');
    expect_same_outcome(R"({"rows": [{"a": )" + deep + "}]}", "rows");
}

// Many keys in one record: a repeated one far apart is still found.
TEST(ParseJsonRecords, ALargeRecordKeepsFirstPlaceAndLastValueOfARepeatedKey) {
    std::string record;
    for (int i = 0; i < 300; ++i) {
        record += "\"k" + std::to_string(i) + "\": \"" + std::to_string(i) + "\", ";
    }
    expect_same_outcome(R"({"rows": [{)" + record + R"("last": 1}]})", "rows");
    expect_same_outcome(R"({"rows": [{)" + record + R"("k7": "again"}]})", "rows");
}

TEST(ParseJsonRecords, AReaderErrorEndsTheRead) {
    class Refuse final : public foundation::RecordReader {
      public:
        int calls = 0;
        void begin() override {}
        void record(std::span<RecordField>) override {
            if (++calls == 2) {
                throw std::runtime_error("enough");
            }
        }
        void element(Json&&) override {}
    };
    Refuse refuse;
    EXPECT_THROW(parse_json_records(R"({"rows": [{"a": "1"}, {"a": "2"}, {}]})", "rows", refuse),
                 std::runtime_error);
    EXPECT_EQ(refuse.calls, 2);
}

}  // namespace
