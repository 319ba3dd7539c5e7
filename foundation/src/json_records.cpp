// The records reader: a document whose top-level object holds a long array of records (the
// project list, a day's log), read by simdjson's parser where that gives exactly what our own
// reader gives, and by our own reader otherwise.
//
// simdjson's DOM parser is used, not its on-demand one: it picks the fastest code this processor
// runs when the program starts, where the on-demand parser is only as fast as the instructions
// the program was built for (the baseline x86-64 ones, several times slower). It checks the
// UTF-8 of the whole text, the structure, and every string, key and number; what it leaves (its
// tape) is read word by word. What it would read differently from us is never taken from it: a
// number that is no exact integer, a document it refuses, one with a byte-order mark, a repeated
// key or a nesting deeper than ours, is read again by our reader from the start (the records
// reader then sees begin() again), which gives our errors too.
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/json_simd.hpp"

namespace foundation {

namespace {

namespace dom = simdjson::dom;

// Raised inside the fast read where its outcome might differ from our reader's.
using json_simd::NotSure;

// a == b, without a call for the short texts keys are.
inline bool same_text(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    const auto load = [](const char* at, auto word) {
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (size >= 8 && size <= 16) {
        return load(a.data(), std::uint64_t{}) == load(b.data(), std::uint64_t{}) &&
               load(a.data() + size - 8, std::uint64_t{}) ==
                   load(b.data() + size - 8, std::uint64_t{});
    }
    if (size >= 4 && size < 8) {
        return load(a.data(), std::uint32_t{}) == load(b.data(), std::uint32_t{}) &&
               load(a.data() + size - 4, std::uint32_t{}) ==
                   load(b.data() + size - 4, std::uint32_t{});
    }
    return a == b;
}

// Keys of one object, few or many, all different.
bool keys_distinct(std::span<const RecordField> fields) {
    constexpr std::size_t SCAN_LIMIT = 16;
    if (fields.size() <= SCAN_LIMIT) {
        for (std::size_t i = 1; i < fields.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (same_text(fields[i].key, fields[j].key)) {
                    return false;
                }
            }
        }
        return true;
    }
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const RecordField& field : fields) {
        keys.push_back(field.key);
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// The document simdjson's DOM parser leaves, read word by word: its tape holds a word for each
// value in document order (two for a number), an object's or array's first word holding the
// place past its last, and a string's the place of its length and bytes in the string buffer.
// Walking it directly costs a fraction of walking it through elements.
class Tape {
  public:
    explicit Tape(const dom::document& doc)
        : words_(doc.tape.get()), strings_(doc.string_buf.get()) {}

    char type(std::size_t at) const { return static_cast<char>(words_[at] >> 56); }
    // For an object or an array: the place of its closing word.
    std::size_t close(std::size_t at) const { return static_cast<std::uint32_t>(words_[at]) - 1; }
    // The place of the value after the one at at.
    std::size_t after(std::size_t at) const {
        switch (type(at)) {
            case '{':
            case '[':
                return close(at) + 1;
            case 'l':
            case 'u':
            case 'd':
                return at + 2;
            default:
                return at + 1;
        }
    }
    std::string_view text(std::size_t at) const {
        const std::uint8_t* place = strings_ + (words_[at] & simdjson::internal::JSON_VALUE_MASK);
        std::uint32_t size = 0;
        std::memcpy(&size, place, sizeof size);
        return {reinterpret_cast<const char*>(place + sizeof size), size};
    }
    template <class T>
    T number(std::size_t at) const {
        T value;
        std::memcpy(&value, &words_[at + 1], sizeof value);
        return value;
    }

  private:
    const std::uint64_t* words_;
    const std::uint8_t* strings_;
};

// A list of these texts, as our reader reads it.
Json list_of(const std::vector<std::string_view>& texts) {
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(texts.size());
    for (const std::string_view text : texts) {
        items.emplace_back(std::string(text));
    }
    return list;
}

class FastRead {
  public:
    FastRead(std::string_view key, RecordReader& reader, const ParseOptions& options)
        : key_(key), reader_(reader), options_(options) {}

    // The result, or nullopt when our own reader must decide. With padded, the text's memory
    // goes on for simdjson::SIMDJSON_PADDING bytes past its end.
    std::optional<Json> document(std::string_view text, bool padded) {
        // Depths of the top-level object, the records array and a record.
        constexpr int RECORD_DEPTH = 3;
        if (options_.max_depth < RECORD_DEPTH) {
            return std::nullopt;
        }
        try {
            // A parser of its own for each read: what it holds is about ten times the text.
            dom::parser parser;
            dom::element root;
            if (!json_simd::parse(parser, text, padded, root) ||
                root.type() != dom::element_type::OBJECT) {
                return std::nullopt;
            }
            const Tape tape(parser.doc);
            // The root's value is the tape's second word.
            constexpr std::size_t ROOT = 1;
            if (tape.type(ROOT) != '{') {
                return std::nullopt;
            }
            tape_ = &tape;
            Json result = Json::object();
            auto& members = result.get_ref<Json::object_t&>();
            // Past a handful of top-level members the repeated-key check is left to our reader.
            constexpr std::size_t MAX_MEMBERS = 64;
            const std::size_t end = tape.close(ROOT);
            for (std::size_t at = ROOT + 1; at < end; at = tape.after(at + 1)) {
                const std::string_view key = tape.text(at);
                for (const auto& member : members) {
                    if (member.first == key) {
                        return std::nullopt;
                    }
                }
                if (members.size() >= MAX_MEMBERS) {
                    return std::nullopt;
                }
                if (key == key_ && tape.type(at + 1) == '[') {
                    members.emplace_back(std::string(key), Json::array());
                    records(at + 1);
                } else {
                    members.emplace_back(std::string(key), nullptr);
                    read_value(at + 1, 1, members.back().second);
                }
            }
            return result;
        } catch (const NotSure&) {
            return std::nullopt;
        }
    }

  private:
    // The records array at that place.
    void records(std::size_t array) {
        const Tape& tape = *tape_;
        reader_.begin();
        const std::size_t end = tape.close(array);
        for (std::size_t element = array + 1; element < end; element = tape.after(element)) {
            if (tape.type(element) != '{') {
                Json value;
                read_value(element, 2, value);
                reader_.element(std::move(value));
                continue;
            }
            fields_.clear();
            place_of_.clear();
            std::size_t used_values = 0;
            std::size_t used_lists = 0;
            // Records of a list mostly have the keys of the one before, in its order.
            bool keys_as_before = true;
            const std::size_t fields_end = tape.close(element);
            for (std::size_t at = element + 1; at < fields_end; at = tape.after(at + 1)) {
                RecordField out;
                out.key = tape.text(at);
                keys_as_before = keys_as_before && fields_.size() < keys_before_.size() &&
                                 same_text(keys_before_[fields_.size()], out.key);
                const std::size_t value = at + 1;
                const char type = tape.type(value);
                if (type == '"') {
                    out.text = tape.text(value);
                    place_of_.push_back(NO_PLACE);
                    fields_.push_back(out);
                    continue;
                }
                if (used_values == values_.size()) {
                    values_.emplace_back();
                }
                if (type == '[') {
                    if (used_lists == lists_.size()) {
                        lists_.emplace_back();
                    }
                    if (read_texts(value, lists_[used_lists], values_[used_values])) {
                        place_of_.push_back(LIST | used_lists++);
                        fields_.push_back(out);
                        continue;
                    }
                } else {
                    read_value(value, 3, values_[used_values]);
                }
                place_of_.push_back(used_values++);
                fields_.push_back(out);
            }
            // The pools are complete now, so their places are handed out.
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                const std::size_t place = place_of_[i];
                if (place == NO_PLACE) {
                    continue;
                }
                if (place & LIST) {
                    fields_[i].texts = &lists_[place & ~LIST];
                } else {
                    fields_[i].value = &values_[place];
                }
            }
            if (!keys_as_before || fields_.size() != keys_before_.size()) {
                if (!keys_distinct(fields_)) {
                    throw NotSure{};
                }
                keys_before_.clear();
                for (const RecordField& field : fields_) {
                    keys_before_.push_back(field.key);
                }
            }
            reader_.record(fields_);
        }
    }

    // A record member's list at that place: true with the texts when it holds strings only,
    // else false with the list as our reader reads it.
    bool read_texts(std::size_t list, std::vector<std::string_view>& texts, Json& out) {
        const Tape& tape = *tape_;
        constexpr int PARENTS = 3;
        enter(PARENTS + 1);
        texts.clear();
        const std::size_t end = tape.close(list);
        std::size_t item = list + 1;
        for (; item < end && tape.type(item) == '"'; ++item) {
            texts.push_back(tape.text(item));
        }
        if (item == end) {
            return true;
        }
        out = list_of(texts);
        auto& items = out.get_ref<Json::array_t&>();
        for (; item < end; item = tape.after(item)) {
            items.emplace_back();
            read_value(item, PARENTS + 1, items.back());
        }
        return false;
    }

    // The value at that place, nested in parents levels, as our reader reads it.
    void read_value(std::size_t at, int parents, Json& out) {
        const Tape& tape = *tape_;
        switch (tape.type(at)) {
            case '"':
                out = std::string(tape.text(at));
                return;
            case '[': {
                enter(parents + 1);
                out = Json::array();
                auto& items = out.get_ref<Json::array_t&>();
                const std::size_t end = tape.close(at);
                for (std::size_t item = at + 1; item < end; item = tape.after(item)) {
                    items.emplace_back();
                    read_value(item, parents + 1, items.back());
                }
                return;
            }
            case '{': {
                enter(parents + 1);
                out = Json::object();
                auto& members = out.get_ref<Json::object_t&>();
                const std::size_t end = tape.close(at);
                for (std::size_t field = at + 1; field < end; field = tape.after(field + 1)) {
                    // A repeated key, and the cost of finding one among many, are our reader's.
                    constexpr std::size_t SCAN_LIMIT = 16;
                    if (members.size() >= SCAN_LIMIT) {
                        throw NotSure{};
                    }
                    const std::string_view key = tape.text(field);
                    for (const auto& member : members) {
                        if (member.first == key) {
                            throw NotSure{};
                        }
                    }
                    members.emplace_back(std::string(key), nullptr);
                    read_value(field + 1, parents + 1, members.back().second);
                }
                return;
            }
            case 'l':
                out = tape.number<std::int64_t>(at);
                return;
            case 'u':
                out = tape.number<std::uint64_t>(at);
                return;
            case 't':
                out = true;
                return;
            case 'f':
                out = false;
                return;
            case 'n':
                out = nullptr;
                return;
            default:
                // A double's token is not kept to read it from as our reader does: our reader
                // decides.
                throw NotSure{};
        }
    }

    // A nesting our reader refuses is left to it, with its error.
    void enter(int depth) const {
        if (depth > options_.max_depth) {
            throw NotSure{};
        }
    }

    std::string_view key_;
    RecordReader& reader_;
    const ParseOptions& options_;
    const Tape* tape_ = nullptr;  // the document being read
    std::vector<RecordField> fields_;
    // The keys of the last record whose keys were found all different; the text lasts as
    // long as the read.
    std::vector<std::string_view> keys_before_;
    std::vector<Json> values_;  // the values of a record's members that are neither
    std::vector<std::vector<std::string_view>> lists_;  // its lists of strings only
    // For each member of the record, its place in values_, or with LIST in lists_, or NO_PLACE
    // for a string.
    static constexpr std::size_t NO_PLACE = static_cast<std::size_t>(-1);
    static constexpr std::size_t LIST = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
    std::vector<std::size_t> place_of_;
};

// Hands an element read by our reader to the records reader.
void hand_over(RecordReader& reader, Json&& element, std::vector<RecordField>& fields) {
    if (!element.is_object()) {
        reader.element(std::move(element));
        return;
    }
    fields.clear();
    for (auto& [key, value] : element.get_ref<Json::object_t&>()) {
        RecordField field;
        field.key = key;
        if (value.is_string()) {
            field.text = value.get_ref<const std::string&>();
        } else {
            field.value = &value;
        }
        fields.push_back(field);
    }
    reader.record(fields);
}

}  // namespace

Json value_of(RecordField& field) {
    if (field.value) {
        return std::move(*field.value);
    }
    if (field.texts) {
        return list_of(*field.texts);
    }
    return std::string(field.text);
}

Json object_of(std::span<RecordField> fields) {
    Json row = Json::object();
    auto& members = row.get_ref<Json::object_t&>();
    members.reserve(fields.size());
    for (RecordField& field : fields) {
        members.emplace_back(std::string(field.key), value_of(field));
    }
    return row;
}

namespace {

Json read_records(std::string_view text, bool padded, std::string_view key, RecordReader& reader,
                  const ParseOptions& options) {
    if (std::optional<Json> fast = FastRead(key, reader, options).document(text, padded)) {
        return std::move(*fast);
    }
    std::vector<RecordField> fields;
    const MemberStream stream{
        key, [&reader] { reader.begin(); },
        [&reader, &fields](Json&& element) { hand_over(reader, std::move(element), fields); }};
    return parse_json_streamed(text, stream, options);
}

}  // namespace

Json parse_json_records(std::string_view text, std::string_view key, RecordReader& reader,
                        const ParseOptions& options) {
    return read_records(text, false, key, reader, options);
}

Json parse_json_records(const std::string& text, std::string_view key, RecordReader& reader,
                        const ParseOptions& options) {
    static_assert(files::READ_SPARE_BYTES >= simdjson::SIMDJSON_PADDING);
    const bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
    return read_records(text, padded, key, reader, options);
}

}  // namespace foundation
