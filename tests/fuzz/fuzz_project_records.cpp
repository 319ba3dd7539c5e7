// The project list's records reader (the fast parse of the "projects" array, which hands each
// row over member by member): whatever the bytes, it must accept and refuse the texts
// parse_json does, with the same error, and hand over exactly the elements parse_json reads,
// through either of its entries (a plain view, and a text with spare capacity read in place).
// The member stream it is built on is held to the same.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "support.hpp"

namespace {

using foundation::Json;

constexpr std::string_view KEY = "projects";
constexpr foundation::ParseOptions OPTIONS{.refuse_bom = true};

// The elements of the array as they were handed over, as parse_json would have made them.
class Collect final : public foundation::RecordReader {
  public:
    Json elements = Json::array();
    void begin() override { elements = Json::array(); }
    void record(std::span<foundation::RecordField> fields) override {
        elements.push_back(foundation::object_of(fields));
    }
    void element(Json&& element) override { elements.push_back(std::move(element)); }
};

// A parse's outcome: the document with the handed-over elements put back, or the error.
struct Outcome {
    std::optional<std::string> document;  // written out, so that NaN equals NaN and 1 is not 1.0
    std::string error;
};

Outcome with_elements(Json value, Json elements) {
    if (value.is_object()) {
        const auto list = value.find(KEY);
        if (list != value.end() && list->is_array()) {
            if (!list->empty()) {
                std::fprintf(stderr, "the streamed array was not left empty\n");
                std::abort();
            }
            *list = std::move(elements);
        }
    }
    return {foundation::write_json(value), {}};
}

template <class Parse>
Outcome outcome_of(Parse&& parse) {
    try {
        return parse();
    } catch (const foundation::JsonError& error) {
        return {std::nullopt, error.what()};
    }
}

void same(const Outcome& expected, const Outcome& got, const char* reader) {
    if (expected.document != got.document || expected.error != got.error) {
        std::fprintf(stderr, "%s differs from parse_json:\n  parse_json: %s\n  %s: %s\n", reader,
                     expected.document ? expected.document->c_str() : expected.error.c_str(),
                     reader, got.document ? got.document->c_str() : got.error.c_str());
        std::abort();
    }
}

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = qb_fuzz::text_of(data, size);
    const Outcome plain = outcome_of([&] {
        return Outcome{foundation::write_json(foundation::parse_json(text, OPTIONS)), {}};
    });
    same(plain, outcome_of([&] {
             Json elements = Json::array();
             const foundation::MemberStream stream{
                 .key = KEY,
                 .begin = [&] { elements = Json::array(); },
                 .element = [&](Json&& element) { elements.push_back(std::move(element)); }};
             Json value = foundation::parse_json_streamed(text, stream, OPTIONS);
             return with_elements(std::move(value), std::move(elements));
         }),
         "parse_json_streamed");
    same(plain, outcome_of([&] {
             Collect rows;
             Json value = foundation::parse_json_records(text, KEY, rows, OPTIONS);
             return with_elements(std::move(value), std::move(rows.elements));
         }),
         "parse_json_records");
    same(plain, outcome_of([&] {
             // As files::read_with_retries leaves a file's bytes: spare capacity past the end.
             std::string spare;
             spare.reserve(text.size() + foundation::files::READ_SPARE_BYTES);
             spare.assign(text);
             Collect rows;
             Json value = foundation::parse_json_records(spare, KEY, rows, OPTIONS);
             return with_elements(std::move(value), std::move(rows.elements));
         }),
         "parse_json_records in place");
    return 0;
}
