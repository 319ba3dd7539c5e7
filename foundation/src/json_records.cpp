// The records reader: a document whose top-level object holds a long array of records (the
// project list, a day's log), read by simdjson's parser where that gives exactly what our own
// reader gives, and by our own reader otherwise.
//
// simdjson's DOM parser is used, not its on-demand one: it picks the fastest code this processor
// runs when the program starts, where the on-demand parser is only as fast as the instructions
// the program was built for (the baseline x86-64 ones, several times slower). It checks the
// UTF-8 of the whole text, the structure, and every string, key and number. What it would read
// differently from us is never taken from it: a number that is no exact integer, a document it
// refuses, one with a byte-order mark, a repeated key or a nesting deeper than ours, is read
// again by our reader from the start (the records reader then sees begin() again), which gives
// our errors too.
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"

namespace foundation {

namespace {

namespace dom = simdjson::dom;

// Raised inside the fast read where its outcome might differ from our reader's.
struct NotSure {};

// Keys of one object, few or many, all different.
bool keys_distinct(std::span<const RecordField> fields) {
    constexpr std::size_t SCAN_LIMIT = 16;
    if (fields.size() <= SCAN_LIMIT) {
        // Keys of a record mostly differ in length or at an end, which settles it without a call.
        const auto same = [](std::string_view a, std::string_view b) {
            return a.size() == b.size() &&
                   (a.empty() || (a.front() == b.front() && a.back() == b.back() && a == b));
        };
        for (std::size_t i = 1; i < fields.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (same(fields[i].key, fields[j].key)) {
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

class FastRead {
  public:
    FastRead(std::string_view key, RecordReader& reader, const ParseOptions& options)
        : key_(key), reader_(reader), options_(options) {}

    // The result, or nullopt when our own reader must decide.
    std::optional<Json> document(std::string_view text) {
        constexpr std::string_view BOM = "\xEF\xBB\xBF";
        // Depths of the top-level object, the records array and a record.
        constexpr int RECORD_DEPTH = 3;
        if (text.starts_with(BOM) || options_.max_depth < RECORD_DEPTH) {
            return std::nullopt;
        }
        try {
            // A parser of its own for each read: what it holds is about ten times the text.
            dom::parser parser;
            dom::element root;
            if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
                root.type() != dom::element_type::OBJECT) {
                return std::nullopt;
            }
            Json result = Json::object();
            auto& members = result.get_ref<Json::object_t&>();
            // Past a handful of top-level members the repeated-key check is left to our reader.
            constexpr std::size_t MAX_MEMBERS = 64;
            for (const dom::key_value_pair field : dom::object(root)) {
                for (const auto& member : members) {
                    if (member.first == field.key) {
                        return std::nullopt;
                    }
                }
                if (members.size() >= MAX_MEMBERS) {
                    return std::nullopt;
                }
                if (field.key == key_ && field.value.type() == dom::element_type::ARRAY) {
                    members.emplace_back(std::string(field.key), Json::array());
                    records(dom::array(field.value));
                } else {
                    members.emplace_back(std::string(field.key), nullptr);
                    read_value(field.value, 1, members.back().second);
                }
            }
            return result;
        } catch (const NotSure&) {
            return std::nullopt;
        }
    }

  private:
    void records(dom::array array) {
        reader_.begin();
        for (const dom::element element : array) {
            if (element.type() != dom::element_type::OBJECT) {
                Json value;
                read_value(element, 2, value);
                reader_.element(std::move(value));
                continue;
            }
            fields_.clear();
            place_of_.clear();
            std::size_t used_values = 0;
            std::size_t used_lists = 0;
            for (const dom::key_value_pair field : dom::object(element)) {
                RecordField out;
                out.key = field.key;
                const dom::element_type type = field.value.type();
                if (type == dom::element_type::STRING) {
                    out.text = string_of(field.value);
                    place_of_.push_back(NO_PLACE);
                    fields_.push_back(out);
                    continue;
                }
                if (used_values == values_.size()) {
                    values_.emplace_back();
                }
                if (type == dom::element_type::ARRAY) {
                    if (used_lists == lists_.size()) {
                        lists_.emplace_back();
                    }
                    if (read_texts(dom::array(field.value), lists_[used_lists],
                                   values_[used_values])) {
                        place_of_.push_back(LIST | used_lists++);
                        fields_.push_back(out);
                        continue;
                    }
                } else {
                    read_value(field.value, 3, values_[used_values]);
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
            if (!keys_distinct(fields_)) {
                throw NotSure{};
            }
            reader_.record(fields_);
        }
    }

    static std::string_view string_of(const dom::element& value) {
        return value.get_string().value_unsafe();
    }

    // A record member's list: true with the texts when it holds strings only, else false with
    // the list as our reader reads it.
    bool read_texts(dom::array list, std::vector<std::string_view>& texts, Json& out) {
        constexpr int PARENTS = 3;
        enter(PARENTS + 1);
        texts.clear();
        auto item = list.begin();
        for (; item != list.end(); ++item) {
            const dom::element element = *item;
            if (element.type() != dom::element_type::STRING) {
                break;
            }
            texts.push_back(string_of(element));
        }
        if (item == list.end()) {
            return true;
        }
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        for (const std::string_view text : texts) {
            items.emplace_back(std::string(text));
        }
        for (; item != list.end(); ++item) {
            items.emplace_back();
            read_value(*item, PARENTS + 1, items.back());
        }
        return false;
    }

    // The value nested in parents levels, as our reader reads it.
    void read_value(const dom::element& value, int parents, Json& out) {
        switch (value.type()) {
            case dom::element_type::STRING:
                out = std::string(string_of(value));
                return;
            case dom::element_type::ARRAY: {
                enter(parents + 1);
                out = Json::array();
                auto& items = out.get_ref<Json::array_t&>();
                for (const dom::element element : dom::array(value)) {
                    items.emplace_back();
                    read_value(element, parents + 1, items.back());
                }
                return;
            }
            case dom::element_type::OBJECT: {
                enter(parents + 1);
                out = Json::object();
                auto& members = out.get_ref<Json::object_t&>();
                for (const dom::key_value_pair field : dom::object(value)) {
                    // A repeated key, and the cost of finding one among many, are our reader's.
                    constexpr std::size_t SCAN_LIMIT = 16;
                    if (members.size() >= SCAN_LIMIT) {
                        throw NotSure{};
                    }
                    for (const auto& member : members) {
                        if (member.first == field.key) {
                            throw NotSure{};
                        }
                    }
                    members.emplace_back(std::string(field.key), nullptr);
                    read_value(field.value, parents + 1, members.back().second);
                }
                return;
            }
            case dom::element_type::INT64:
                out = value.get_int64().value_unsafe();
                return;
            case dom::element_type::UINT64:
                out = value.get_uint64().value_unsafe();
                return;
            case dom::element_type::BOOL:
                out = value.get_bool().value_unsafe();
                return;
            case dom::element_type::NULL_VALUE:
                out = nullptr;
                return;
            case dom::element_type::DOUBLE:
                // Its token is not kept to read it from as our reader does: our reader decides.
                throw NotSure{};
        }
        throw NotSure{};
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
    std::vector<RecordField> fields_;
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
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        items.reserve(field.texts->size());
        for (const std::string_view text : *field.texts) {
            items.emplace_back(std::string(text));
        }
        return list;
    }
    return std::string(field.text);
}

Json parse_json_records(std::string_view text, std::string_view key, RecordReader& reader,
                        const ParseOptions& options) {
    if (std::optional<Json> fast = FastRead(key, reader, options).document(text)) {
        return std::move(*fast);
    }
    std::vector<RecordField> fields;
    const MemberStream stream{
        key, [&reader] { reader.begin(); },
        [&reader, &fields](Json&& element) { hand_over(reader, std::move(element), fields); }};
    return parse_json_streamed(text, stream, options);
}

}  // namespace foundation
