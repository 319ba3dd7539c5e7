// The records reader: a document whose top-level object holds a long array of records (the
// project list, a day's log), read by simdjson's on-demand parser where that gives exactly what
// our own reader gives, and by our own reader otherwise.
//
// simdjson checks the UTF-8 of the whole text, the structure, and every string and key it
// hands out. What it would read differently from us is never taken from it: numbers (and
// true, false and null) are read by our reader from their tokens, and a document it refuses,
// or one with a byte-order mark, a repeated key, a value after the top-level object or a
// nesting deeper than ours, is read again by our reader from the start (the records reader
// then sees begin() again), which gives our errors too.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"

namespace foundation {

namespace {

namespace od = simdjson::ondemand;

// Raised inside the fast read where its outcome might differ from our reader's.
struct NotSure {};

void check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS) {
        throw NotSure{};
    }
}

template <class T>
T get(simdjson::simdjson_result<T>&& result) {
    T value;
    check(std::move(result).get(value));
    return value;
}

// A number, or any other token that is no string, as our reader reads it.
Json read_number(std::string_view token) {
    try {
        return parse_json(token, ParseOptions{.refuse_bom = true});
    } catch (const JsonError&) {
        throw NotSure{};
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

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
            const simdjson::padded_string padded(text);
            end_ = padded.data() + padded.size();
            od::parser parser;
            od::document doc = get(parser.iterate(padded));
            if (get(doc.type()) != od::json_type::object) {
                return std::nullopt;
            }
            Json result = Json::object();
            auto& members = result.get_ref<Json::object_t&>();
            // Past a handful of top-level members the repeated-key check is left to our reader.
            constexpr std::size_t MAX_MEMBERS = 64;
            for (auto item : get(doc.get_object())) {
                od::field field = get(std::move(item));
                const std::string_view key = key_of(field);
                for (const auto& member : members) {
                    if (member.first == key) {
                        return std::nullopt;
                    }
                }
                if (members.size() >= MAX_MEMBERS) {
                    return std::nullopt;
                }
                od::value value = field.value();
                if (key == key_ && get(value.type()) == od::json_type::array) {
                    members.emplace_back(std::string(key), Json::array());
                    records(get(value.get_array()));
                } else {
                    members.emplace_back(std::string(key), nullptr);
                    read_value(value, 1, members.back().second);
                }
            }
            // A value after the object: our reader says what of it.
            const char* trailing = nullptr;
            if (doc.current_location().get(trailing) == simdjson::SUCCESS) {
                return std::nullopt;
            }
            return result;
        } catch (const NotSure&) {
            return std::nullopt;
        }
    }

  private:
    void records(od::array array) {
        reader_.begin();
        for (auto entry : array) {
            od::value element = get(std::move(entry));
            if (get(element.type()) != od::json_type::object) {
                Json value;
                read_value(element, 2, value);
                reader_.element(std::move(value));
                continue;
            }
            fields_.clear();
            place_of_.clear();
            std::size_t used_values = 0;
            std::size_t used_lists = 0;
            for (auto item : get(element.get_object())) {
                od::field field = get(std::move(item));
                RecordField out;
                out.key = key_of(field);
                od::value value = field.value();
                const od::json_type type = get(value.type());
                if (type == od::json_type::string) {
                    out.text = text_of(value);
                    place_of_.push_back(NO_PLACE);
                    fields_.push_back(out);
                    continue;
                }
                if (used_values == values_.size()) {
                    values_.emplace_back();
                }
                if (type == od::json_type::array) {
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
            if (!keys_distinct(fields_)) {
                throw NotSure{};
            }
            reader_.record(fields_);
        }
    }

    // A string without escapes is its bytes in the text, which simdjson has checked (UTF-8,
    // no control character) as it checks every string; only one with escapes is decoded.
    // raw is where its bytes begin, past the opening quote.
    std::optional<std::string_view> plain(const char* raw) const {
        const auto left = static_cast<std::size_t>(end_ - raw);
        const auto* quote = static_cast<const char*>(std::memchr(raw, '"', left));
        if (!quote) {
            throw NotSure{};
        }
        const auto size = static_cast<std::size_t>(quote - raw);
        if (std::memchr(raw, '\\', size)) {
            return std::nullopt;
        }
        return std::string_view(raw, size);
    }

    std::string_view key_of(od::field& field) const {
        if (const std::optional<std::string_view> text = plain(field.key().raw())) {
            return *text;
        }
        return get(field.unescaped_key());
    }

    std::string_view text_of(od::value& value) const {
        const std::string_view token = value.raw_json_token();
        if (token.empty() || token.front() != '"') {
            throw NotSure{};
        }
        if (const std::optional<std::string_view> text = plain(token.data() + 1)) {
            get(value.get_raw_json_string());  // moves past it
            return *text;
        }
        return get(value.get_string());
    }

    // A record member's list: true with the texts when it holds strings only, else false with
    // the list as our reader reads it.
    bool read_texts(od::value& value, std::vector<std::string_view>& texts, Json& out) {
        constexpr int PARENTS = 3;
        enter(PARENTS + 1);
        texts.clear();
        auto items = get(value.get_array());
        auto item = items.begin();
        for (; item != items.end(); ++item) {
            od::value element = get(*item);
            if (get(element.type()) != od::json_type::string) {
                break;
            }
            texts.push_back(text_of(element));
        }
        if (item == items.end()) {
            return true;
        }
        out = Json::array();
        auto& list = out.get_ref<Json::array_t&>();
        for (const std::string_view text : texts) {
            list.emplace_back(std::string(text));
        }
        for (; item != items.end(); ++item) {
            od::value element = get(*item);
            list.emplace_back();
            read_value(element, PARENTS + 1, list.back());
        }
        return false;
    }

    // The value nested in parents levels, as our reader reads it.
    void read_value(od::value& value, int parents, Json& out) {
        switch (get(value.type())) {
            case od::json_type::string:
                out = std::string(text_of(value));
                return;
            case od::json_type::array: {
                enter(parents + 1);
                out = Json::array();
                auto& items = out.get_ref<Json::array_t&>();
                for (auto item : get(value.get_array())) {
                    od::value element = get(std::move(item));
                    items.emplace_back();
                    read_value(element, parents + 1, items.back());
                }
                return;
            }
            case od::json_type::object: {
                enter(parents + 1);
                out = Json::object();
                auto& members = out.get_ref<Json::object_t&>();
                for (auto item : get(value.get_object())) {
                    od::field field = get(std::move(item));
                    const std::string_view key = key_of(field);
                    // A repeated key, and the cost of finding one among many, are our reader's.
                    constexpr std::size_t SCAN_LIMIT = 16;
                    if (members.size() >= SCAN_LIMIT) {
                        throw NotSure{};
                    }
                    for (const auto& member : members) {
                        if (member.first == key) {
                            throw NotSure{};
                        }
                    }
                    od::value member = field.value();
                    members.emplace_back(std::string(key), nullptr);
                    read_value(member, parents + 1, members.back().second);
                }
                return;
            }
            default: {
                std::string_view token = value.raw_json_token();
                while (!token.empty() && is_space(token.back())) {
                    token.remove_suffix(1);
                }
                if (token == "null") {
                    out = nullptr;
                } else if (token == "true") {
                    out = true;
                } else if (token == "false") {
                    out = false;
                } else {
                    out = read_number(token);
                }
                return;
            }
        }
    }

    // A nesting our reader refuses is left to it, with its error.
    void enter(int depth) const {
        if (depth > options_.max_depth) {
            throw NotSure{};
        }
    }

    const char* end_ = nullptr;  // of the text read
    std::string_view key_;
    RecordReader& reader_;
    const ParseOptions& options_;
    std::vector<RecordField> fields_;
    std::vector<Json> values_;  // the values of a record's members that are no string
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
