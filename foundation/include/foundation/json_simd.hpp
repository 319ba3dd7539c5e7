// Documents read by simdjson's parser into the values parse_json(bytes, {.refuse_bom = true})
// gives, for readers that walk the parsed elements themselves (a day's block cache);
// parse_json_fast (json.hpp) reads a whole document so. simdjson is strict where our reader is
// lenient (it refuses NaN, a byte-order mark, a lone surrogate escape, a whole number past 64 bits)
// and reads numbers as ours does ("-0" the integer 0, "-0.0" a float); what it accepts and could
// read differently (a repeated key, a deep nesting, a wide object) is left to our reader, which
// then reads the text from the start and gives its own result or error.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "foundation/json.hpp"

namespace foundation::json_simd {

namespace dom = simdjson::dom;

// Raised where the direct read leaves the decision to our reader.
struct NotSure {};

// Parses the text into root; false where our reader must decide (a byte-order mark, anything
// simdjson refuses). With padded, the text's memory goes on for simdjson::SIMDJSON_PADDING bytes
// past its end and is read where it is.
bool parse(dom::parser& parser, std::string_view text, bool padded, dom::element& root);
// The same for a text whose capacity may hold that room (files::read_with_retries leaves it).
bool parse(dom::parser& parser, const std::string& bytes, dom::element& root);

// The value at depth (the document's root is 0) as parse_json reads it. Throws NotSure.
Json value_of(dom::element element, int depth);

}  // namespace foundation::json_simd
