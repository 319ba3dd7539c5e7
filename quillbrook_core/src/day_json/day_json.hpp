// A day's files (its activity log, its block cache) read by simdjson's parser into the values
// parse_json(bytes, {.refuse_bom = true}) gives. simdjson is strict where our reader is lenient
// (it refuses NaN, a byte-order mark, a lone surrogate escape, a whole number past 64 bits) and
// reads numbers as ours does ("-0" the integer 0, "-0.0" a float); what it accepts and could
// read differently (a repeated key, a deep nesting, a wide object) is left to our reader, which
// then reads the text from the start and gives its own result or error.
#pragma once

#include <simdjson.h>

#include <string>

#include "foundation/json.hpp"

namespace quillbrook_core::day_json {

using foundation::Json;
namespace dom = simdjson::dom;

// Raised where the direct read leaves the decision to our reader.
struct NotSure {};

// Parses the bytes (read by files::read_with_retries, so with room past their end) into root;
// false where our reader must decide.
bool parse(dom::parser& parser, const std::string& bytes, dom::element& root);

// The value at depth (the document's root is 0) as parse_json reads it. Throws NotSure.
Json value_of(dom::element element, int depth);

// parse_json(bytes, {.refuse_bom = true}): the same value, or the same JsonError.
Json parse_document(const std::string& bytes);

}  // namespace quillbrook_core::day_json
