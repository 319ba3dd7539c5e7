// JSON as Python's json module reads and writes it, over nlohmann's ordered values, and the
// Python views of a loaded value (truth, str(), repr(), int(), float()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_object.hpp"

namespace foundation {

// Objects keep their keys in insertion order everywhere, and their members in place: a
// reference to a member's value, or to anything inside it, stays valid while members are added
// to the object (by operator[], emplace, insert, push_back, update or Container::emplace_back)
// and while other members are erased. Erasing a member invalidates references to it only;
// iterators are invalidated by any change of the object's members, as a vector's are.
using Json = nlohmann::basic_json<StableOrderedMap>;

// A text that is not JSON. what() gives the reason and the position, never the text itself.
class JsonError : public std::runtime_error {
  public:
    // line and column count from 1; column counts characters; offset counts bytes from 0.
    JsonError(std::string_view reason, std::size_t offset, std::size_t line, std::size_t column);

    // The reason alone, without the position ("expecting value").
    const std::string& reason() const noexcept { return reason_; }
    std::size_t offset() const noexcept { return offset_; }
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

  private:
    std::string reason_;
    std::size_t offset_;
    std::size_t line_;
    std::size_t column_;
};

struct ParseOptions {
    // Refuse a leading UTF-8 byte-order mark instead of skipping it.
    bool refuse_bom = false;
    // Deepest nesting of arrays and objects accepted; Python refuses about 1000 levels. A reader
    // of untrusted messages sets a smaller bound.
    int max_depth = 1000;
};

// Reads a JSON text as Python's json.loads does. Beyond the standard it accepts NaN, Infinity
// and -Infinity; a string must be valid UTF-8; duplicate keys keep the first place and the last
// value. Integers are exact: int64 when they fit, else uint64, else the nearest double (where
// Python would keep an exact big int). Numbers beyond a double's range read as +-inf or 0, as
// in Python. A lone surrogate escape ("\ud800") reads as U+FFFD. Nesting deeper than
// options.max_depth arrays and objects is refused. Throws JsonError.
Json parse_json(std::string_view text, const ParseOptions& options = {});
// The same value or error, read by simdjson's parser where that gives exactly what our reader
// gives (json_simd.hpp) and by our reader otherwise: several times faster on a large document
// of small objects. A document holding an object of more than 64 members is read twice, so it
// is read faster by parse_json.
// The text is read where it is when its capacity leaves simdjson's room past its end (as
// files::read_with_retries does), else copied first.
Json parse_json_fast(const std::string& text, const ParseOptions& options = {});

// One member of a document's top-level object whose array elements are handed over one at a
// time as they are read, so that a long list need never be held whole.
struct MemberStream {
    std::string_view key;
    // Called where an array under key begins; a repeated key begins again (its last value wins).
    std::function<void()> begin;
    // Called with each element of that array, in order, as soon as it is read.
    std::function<void(Json&&)> element;
};

// parse_json, except that every array that is the value of the top-level object's member
// stream.key goes element by element to the stream and stays empty in the result. The texts
// accepted and refused, and the errors, are parse_json's. The elements since the last begin are
// those of the member's value exactly when the result holds an array under that key; an error
// thrown by the stream ends the read.
Json parse_json_streamed(std::string_view text, const MemberStream& stream,
                         const ParseOptions& options = {});

// One member of a record (an object element of a records array): its key, and its value as a
// view of the text when it is a string, else as the value itself, which the reader may take.
// Both last only as long as the call that hands them over.
struct RecordField {
    std::string_view key;
    std::string_view text;  // the value, when it is a string
    // The value, when it is neither a string nor (with texts) a list of strings.
    Json* value = nullptr;
    // The value, when the fast reader found a list of strings only: their texts.
    const std::vector<std::string_view>* texts = nullptr;
};

// The member's value as parse_json reads it, taken out of the field where it may be.
Json value_of(RecordField& field);
// The record as parse_json reads it: an object of its members in their order, each value
// taken out of its field as value_of does.
Json object_of(std::span<RecordField> fields);

// What receives the elements of a records array, one at a time as they are read.
class RecordReader {
  public:
    virtual ~RecordReader() = default;
    // The array begins. A repeated key, or a read that starts over, begins again: only the
    // elements since the last begin count.
    virtual void begin() = 0;
    // An element that is an object: its members in order, each key once, as parse_json reads
    // the object (a repeated key keeps its first place and its last value).
    virtual void record(std::span<RecordField> fields) = 0;
    // An element that is no object.
    virtual void element(Json&& element) = 0;
};

// parse_json_streamed with the elements of the array under key handed to reader, objects
// member by member: the texts accepted and refused, the errors and the result are
// parse_json_streamed's. A large document of records reads several times faster, as no string
// of a record is made a value of its own. An error thrown by the reader ends the read.
Json parse_json_records(std::string_view text, std::string_view key, RecordReader& reader,
                        const ParseOptions& options = {});
// The same for a text with files::READ_SPARE_BYTES of capacity past its end (as files read by
// files::read_with_retries have), which is read where it is rather than copied first.
Json parse_json_records(const std::string& text, std::string_view key, RecordReader& reader,
                        const ParseOptions& options = {});
inline Json parse_json_records(const char* text, std::string_view key, RecordReader& reader,
                               const ParseOptions& options = {}) {
    return parse_json_records(std::string_view(text), key, reader, options);
}

// Python's json.dumps keyword arguments. The defaults are json.dumps's own.
struct WriteOptions {
    // None: one line. A number: one element a line, indented by that many blanks a level.
    std::optional<int> indent;
    // Non-ASCII as \uXXXX (surrogate pairs beyond the BMP) rather than raw UTF-8.
    bool ensure_ascii = true;
    // Between elements: ", " without indent, "," with it, unless set.
    std::optional<std::string> item_separator;
    // Between a key and its value: ": " unless set.
    std::optional<std::string> key_separator;
    // Object keys in code-point order rather than insertion order.
    bool sort_keys = false;

    // Separators "," and ":", on one line.
    static WriteOptions compact(bool ensure_ascii = true);
    // indent=2 with the default separators.
    static WriteOptions indented(bool ensure_ascii = true);
};

// Writes a value as Python's json.dumps does: floats as Python's repr, NaN and Infinity as
// Python writes them, integers exact, no final newline. Text that is not valid UTF-8 is written
// with U+FFFD, never thrown on. Throws std::invalid_argument only for binary values.
std::string write_json(const Json& value, const WriteOptions& options = {});
// Appends the value as write_json writes it where it stands at that nesting level of an
// enclosing document (with an indent, its lines indented for that level): the enclosing
// document's text with the value in that place is the same bytes.
void write_json_into(std::string& out, const Json& value, const WriteOptions& options, int level);

// Python's bool() of a loaded value: false for null, false, 0, 0.0, "", [] and {}.
bool truthy(const Json& value);

// Python's str() of a loaded value: "None", "True", "1042", "1042.0", "1e+16", a string as
// itself, lists and objects as Python's repr ("['a', 1]", "{'a': None}"). Text that is not
// UTF-8 comes out with U+FFFD. Throws std::invalid_argument only for binary values.
std::string to_text(const Json& value);

// Python's repr() of a string: quotes chosen as Python chooses them, escapes for what is not
// printable. Bytes that are not UTF-8 count as U+FFFD.
std::string py_repr(std::string_view text);

// A value as a sentence for the user or an AI assistant shows it: a text as py_repr quotes it,
// anything else as JSON writes it (true, null, ["a", 1]), never in Python's words; a long one
// cut as text::shortened cuts it.
std::string shown(const Json& value);
// A text a sentence names without quotes (a name, an id): itself when every character can be
// printed, else quoted as py_repr quotes it, so that a NUL or a line break neither cuts nor
// breaks the sentence; shortened as text::shortened does.
std::string shown_name(std::string_view text);

// Python's int(text) in base 10 if the result fits int64: surrounding white space, one sign,
// decimal digits of any script; underscores between digits only when allowed.
std::optional<std::int64_t> parse_int(std::string_view text, bool allow_underscores = false);

// Python's float(text): surrounding white space, one sign, decimal digits of any script, an
// optional point and exponent, or inf, infinity, nan in any case; underscores between digits
// only when allowed (Python always allows them).
std::optional<double> parse_float(std::string_view text, bool allow_underscores = false);

// Python's int() of a loaded value: an integer as itself, a float cut toward zero, true and
// false as 1 and 0, a text as int(text) reads it (underscores between digits allowed); values
// beyond int64 are held at its bounds. nullopt for null, lists, objects, NaN, infinities and a
// text that holds no whole number.
std::optional<std::int64_t> int_value(const Json& value);

// The member of an object under key, or nullptr when the value is no object or lacks the key.
const Json* find(const Json& object, std::string_view key);

// ---- The text of a value or of a member ----
// Each rule has its own name; a "member" form reads a value that is no object, or lacks the key,
// as the rule reads null (member_str alone tells an absent member from a null one).

// "" for null; a text as it is (its bytes, unchecked); anything else as to_text gives it.
std::string text_or_empty(const Json& value);
std::string member_text(const Json& object, std::string_view key);
// "" for a value that is not truthy (null, false, 0, 0.0, "", [], {}); else as text_or_empty.
std::string truthy_text(const Json& value);
std::string truthy_member_text(const Json& object, std::string_view key);
// The member when it is a text, as it is; fallback for anything else (absent, null, a number).
std::string string_member(const Json& object, std::string_view key, std::string_view fallback = {});
// A text as it is (its bytes, unchecked); anything else, null too ("None"), as to_text gives it.
std::string text_or_str(const Json& value);
// A text as it is; any other value as its JSON text on one line without blanks (true, 7.5,
// ["a"], {"a":1}), never in Python's words: what a stored text keeps of a value that was no
// text.
std::string json_text(const Json& value);
// "" for a value that is not truthy (null, false, 0, 0.0, "", [], {}); else as json_text.
std::string truthy_json_text(const Json& value);
std::string truthy_member_json_text(const Json& object, std::string_view key);
// nullopt for null; else as text_or_str.
std::optional<std::string> optional_text(const Json& value);
std::optional<std::string> optional_member_text(const Json& object, std::string_view key);
// "" when the object lacks the key; else to_text of the member (null as "None", a text that is
// not UTF-8 with U+FFFD).
std::string member_str(const Json& object, std::string_view key);

// ---- A yes-or-no member ----

// The member under key when it is true or false; fallback when the object lacks it or holds
// null there (as a client that sends every optional member writes "not given"). Anything else,
// the text "false" and 0 among them, is refused with Error "<key> must be true or false, not
// <the value as shown>.", so that no text or number is ever read as a yes or a no.
template <class Error>
bool flag_member(const Json& object, std::string_view key, bool fallback) {
    const Json* value = find(object, key);
    if (!value || value->is_null()) {
        return fallback;
    }
    if (!value->is_boolean()) {
        throw Error(std::string(key) + " must be true or false, not " + shown(*value) + ".");
    }
    return value->get<bool>();
}

}  // namespace foundation
