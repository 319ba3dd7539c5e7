// The project record and its labels.
#include "quillbrook_core/project_data/project.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;
using foundation::Regex;
using foundation::to_text;
using foundation::truthy;

namespace {

constexpr std::array<std::string_view, 10> BADGE_PALETTE = {
    "#00BCD4", "#4CAF50", "#9C27B0", "#FF9800", "#E91E63",
    "#2196F3", "#F44336", "#009688", "#FF5722", "#3F51B5"};

bool is_known_key(std::string_view key) {
    return std::find(_PROJECT_KNOWN_KEYS.begin(), _PROJECT_KNOWN_KEYS.end(), key) !=
           _PROJECT_KNOWN_KEYS.end();
}

// Equality of stored values as a dict compares them: objects without regard to key order.
bool same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_value(value, *it)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Json& x, const Json& y) { return same_value(x, y); });
    }
    return a == b;
}

// The runs of word characters of a text.
std::vector<std::string> words_of(const std::string& s) {
    static const Regex word("\\w+");
    return word.findall_strings(s);
}

std::vector<std::string> ascii_runs(const std::string& s) {
    static const Regex letters("[A-Za-z]+");
    return letters.findall_strings(s);
}

// The last decimal digit of a whole number written as text (white space and a leading plus
// allowed), or nullopt when the text is no whole number.
std::optional<int> last_digit_of_whole_number(const std::string& part) {
    if (const std::optional<std::int64_t> value = foundation::parse_int(part)) {
        return static_cast<int>(foundation::floor_mod(*value, 10));
    }
    // Too long for int64, yet still a whole number.
    std::string digits = text::strip(part);
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
    }
    if (!text::isdecimal(digits)) {
        return std::nullopt;
    }
    const std::u32string code_points = text::decode_utf8(digits);
    return text::decimal_value(code_points.back());
}

}  // namespace

std::string normalize_project_status(const Json& raw) {
    static const Regex non_letters("[^a-z]+");
    const std::string lowered = text::lower(text::strip(foundation::truthy_text(raw)));
    const std::string reduced = text::strip(non_letters.sub(lowered, " "));
    if (reduced.empty()) {
        return PROJECT_STATUS_ACTIVE;
    }
    const bool inactive = std::find(_INACTIVE_STATUS_WORDS.begin(), _INACTIVE_STATUS_WORDS.end(),
                                    reduced) != _INACTIVE_STATUS_WORDS.end();
    return inactive ? PROJECT_STATUS_INACTIVE : PROJECT_STATUS_ACTIVE;
}

bool same_label(const std::optional<std::string_view>& a,
                const std::optional<std::string_view>& b) {
    const auto reduce = [](const std::optional<std::string_view>& s) {
        return text::casefold(text::join(text::split(s.value_or("")), " "));
    };
    const std::string left = reduce(a);
    return !left.empty() && left == reduce(b);
}

std::string project_label(const std::optional<std::string_view>& number,
                          const std::optional<std::string_view>& name, std::string_view sep) {
    const std::string num = text::strip(number.value_or(""));
    const std::string nam = text::strip(name.value_or(""));
    if (nam.empty() || same_label(num, nam)) {
        return nam.empty() ? num : nam;
    }
    if (num.empty()) {
        return nam;
    }
    return num + std::string(sep) + nam;
}

std::string initials(const std::optional<std::string_view>& name) {
    static const Regex separators("[^0-9A-Za-z']+");
    const std::string whole = text::to_valid_utf8(name.value_or(""));
    std::vector<std::string> pieces;
    for (const std::string& piece : separators.split(whole)) {
        const std::string lowered = text::lower(piece);
        if (piece.empty() || lowered == "and" || lowered == "of" || lowered == "the") {
            continue;
        }
        std::string bare = text::replace_all(piece, "'", "");
        if (!bare.empty()) {
            pieces.push_back(std::move(bare));
        }
    }
    if (pieces.size() >= 2) {
        std::string letters;
        for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) {
            letters += pieces[i].front();  // pieces hold ASCII letters and digits only
        }
        return text::upper(letters);
    }
    return text::upper(text::cut(pieces.empty() ? whole : pieces.front(), 3));
}

namespace {

// Where each of _PROJECT_KNOWN_KEYS sits.
enum KnownKey : std::size_t {
    NUMBER,
    NAME,
    STATUS,
    ALIASES,
    CLIENT,
    NOTES,
    CREATED_AT,
    UPDATED_AT,
    UPDATED_BY,
    DELETED_AT,
    PRIVATE,
};

std::optional<std::size_t> known_key_index(std::string_view key) {
    for (std::size_t i = 0; i < _PROJECT_KNOWN_KEYS.size(); ++i) {
        // The length and the first letter settle most comparisons without a call.
        const std::string_view known = _PROJECT_KNOWN_KEYS[i];
        if (known.size() == key.size() && known.front() == key.front() && known == key) {
            return i;
        }
    }
    return std::nullopt;
}

// text::strip of a text known to be UTF-8. Most have nothing to strip, which their ends tell
// (a byte past the blank and below 0x80 is no white space) without reading the rest.
std::string strip_read(std::string_view s) {
    const auto kept = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
    if (!s.empty() && kept(s.front()) && kept(s.back())) {
        return std::string(s);
    }
    return text::strip(s);
}

// from_dict over a row it may read (Row = const Json) or take apart (Row = Json): one pass over
// the row's members, the unknown ones going to extra in row order, and the known ones read in
// the order a row's keys are taken out of it. With valid_utf8 the row's texts are known to be
// valid UTF-8, and are not checked again.
template <class Row, bool valid_utf8 = false>
Project read_row(Row& data) {
    constexpr bool take = !std::is_const_v<Row>;
    static_assert(take || !valid_utf8);
    using Object = std::conditional_t<take, Json::object_t, const Json::object_t>;

    // to_text, taking a string's bytes rather than copying them where the row may be taken.
    const auto own_text = [](Row& value) -> std::string {
        if constexpr (take) {
            if (value.is_string()) {
                std::string& s = value.template get_ref<std::string&>();
                return valid_utf8 || text::is_valid_utf8(s) ? std::move(s) : text::to_valid_utf8(s);
            }
        }
        return to_text(value);
    };
    // text_of of a key that may be absent.
    const auto own_text_of = [&own_text](Row* value) {
        return value && truthy(*value) ? own_text(*value) : std::string();
    };

    Project project;
    std::array<Row*, _PROJECT_KNOWN_KEYS.size()> known{};
    if (truthy(data)) {
        if (!data.is_object()) {
            throw foundation::ValueError("a project row must be an object");
        }
        auto& rest = project.extra.get_ref<Json::object_t&>();
        for (auto& member : data.template get_ref<Object&>()) {
            if (const std::optional<std::size_t> index = known_key_index(member.first)) {
                known[*index] = &member.second;
            } else if constexpr (take) {
                rest.emplace_back(member.first, std::move(member.second));
            } else {
                rest.emplace_back(member.first, member.second);
            }
        }
    }

    Row* const raw_aliases = known[ALIASES];
    std::vector<std::string> alias_pieces;
    if (!raw_aliases || !truthy(*raw_aliases)) {
        // no aliases
    } else if (raw_aliases->is_string()) {
        static const Regex alias_separators("[;,]");
        const std::string joined =
            text::to_valid_utf8(raw_aliases->template get_ref<const std::string&>());
        for (const std::string& piece : alias_separators.split(joined)) {
            std::string trimmed = text::strip(piece);
            if (!trimmed.empty()) {
                alias_pieces.push_back(std::move(trimmed));
            }
        }
    } else if (!raw_aliases->is_array() && !raw_aliases->is_object()) {
        throw foundation::ValueError("the aliases of a project row must be text or a list");
    }

    project.number = text::strip(own_text_of(known[NUMBER]));
    project.name = text::strip(own_text_of(known[NAME]));
    Row* const raw_status = known[STATUS];
    project.status = text::strip(raw_status && truthy(*raw_status) ? own_text(*raw_status)
                                                                   : PROJECT_STATUS_ACTIVE);
    // Pieces of an aliases text are already trimmed text; items of a list and keys of an
    // object become text first.
    if (!alias_pieces.empty()) {
        project.aliases = std::move(alias_pieces);
    } else if (raw_aliases && raw_aliases->is_array()) {
        for (Row& value : *raw_aliases) {
            std::string alias = text::strip(own_text(value));
            if (!alias.empty()) {
                project.aliases.push_back(std::move(alias));
            }
        }
    } else if (raw_aliases && raw_aliases->is_object()) {
        for (auto it = raw_aliases->begin(); it != raw_aliases->end(); ++it) {
            std::string alias = text::strip(text::to_valid_utf8(it.key()));
            if (!alias.empty()) {
                project.aliases.push_back(std::move(alias));
            }
        }
    }
    project.client = own_text_of(known[CLIENT]);
    project.notes = own_text_of(known[NOTES]);
    project.created_at = own_text_of(known[CREATED_AT]);
    project.updated_at = own_text_of(known[UPDATED_AT]);
    project.updated_by = own_text_of(known[UPDATED_BY]);
    if (Row* const raw_deleted = known[DELETED_AT]; raw_deleted && truthy(*raw_deleted)) {
        if (!raw_deleted->is_string()) {
            project.deleted_at = to_text(*raw_deleted);
        } else if constexpr (take) {
            project.deleted_at = std::move(raw_deleted->template get_ref<std::string&>());
        } else {
            project.deleted_at = raw_deleted->template get_ref<const std::string&>();
        }
    }
    project.private_ = known[PRIVATE] && truthy(*known[PRIVATE]);
    return project;
}

}  // namespace

Project Project::from_dict(const Json& data) {
    return read_row(data);
}

Project Project::from_dict(Json&& data) {
    return read_row(data);
}

Project _from_parsed_dict(Json&& data) {
    return read_row<Json, true>(data);
}

Project _from_parsed_record(std::span<foundation::RecordField> fields) {
    // The usual row, read here field by field: every known key a text or null, the aliases a
    // list of texts. Any other row is put together and read as _from_parsed_dict reads it.
    const auto usual = [](const foundation::RecordField& field, std::size_t index) {
        if (field.texts) {
            return index == ALIASES;
        }
        if (!field.value) {
            return index != ALIASES && index != PRIVATE;
        }
        if (field.value->is_null()) {
            return true;
        }
        if (index != ALIASES || !field.value->is_array()) {
            return false;
        }
        const auto& items = field.value->get_ref<const Json::array_t&>();
        return std::all_of(items.begin(), items.end(),
                           [](const Json& item) { return item.is_string(); });
    };
    std::array<const foundation::RecordField*, _PROJECT_KNOWN_KEYS.size()> known{};
    std::size_t unknown = 0;
    for (const foundation::RecordField& field : fields) {
        const std::optional<std::size_t> index = known_key_index(field.key);
        if (!index) {
            ++unknown;
        } else if (usual(field, *index)) {
            known[*index] = &field;
        } else {
            Json row = foundation::object_of(fields);
            return read_row<Json, true>(row);
        }
    }

    // A known key's text, empty for null or absence.
    const auto text_of_field = [&known](std::size_t index) -> std::string_view {
        const foundation::RecordField* field = known[index];
        return field && !field->value && !field->texts ? field->text : std::string_view();
    };
    Project project;
    if (unknown > 0) {
        auto& rest = project.extra.get_ref<Json::object_t&>();
        rest.reserve(unknown);
        for (foundation::RecordField& field : fields) {
            if (!known_key_index(field.key)) {
                rest.emplace_back(std::string(field.key), foundation::value_of(field));
            }
        }
    }
    project.number = strip_read(text_of_field(NUMBER));
    project.name = strip_read(text_of_field(NAME));
    if (const std::string_view status = text_of_field(STATUS); !status.empty()) {
        project.status = strip_read(status);
    }
    const auto add_alias = [&project](std::string_view text) {
        std::string alias = strip_read(text);
        if (!alias.empty()) {
            project.aliases.push_back(std::move(alias));
        }
    };
    if (const foundation::RecordField* aliases = known[ALIASES]; aliases && aliases->texts) {
        for (const std::string_view text : *aliases->texts) {
            add_alias(text);
        }
    } else if (aliases && aliases->value) {
        for (const Json& item : aliases->value->get_ref<const Json::array_t&>()) {
            add_alias(item.get_ref<const std::string&>());
        }
    }
    project.client = text_of_field(CLIENT);
    project.notes = text_of_field(NOTES);
    project.created_at = text_of_field(CREATED_AT);
    project.updated_at = text_of_field(UPDATED_AT);
    project.updated_by = text_of_field(UPDATED_BY);
    if (const std::string_view deleted = text_of_field(DELETED_AT); !deleted.empty()) {
        project.deleted_at = std::string(deleted);
    }
    return project;
}

Json Project::to_dict() const {
    Json row = Json::object();
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            if (!is_known_key(key)) {
                row[key] = value;
            }
        }
    }
    row["number"] = number;
    row["name"] = name;
    row["status"] = status;
    row["aliases"] = Json::array();
    for (const std::string& alias : aliases) {
        row["aliases"].push_back(alias);
    }
    row["client"] = client;
    row["notes"] = notes;
    row["created_at"] = created_at;
    row["updated_at"] = updated_at;
    row["updated_by"] = updated_by;
    row["deleted_at"] = is_deleted() ? Json(*deleted_at) : Json(nullptr);
    if (private_) {
        row["private"] = true;
    }
    return row;
}

bool Project::is_deleted() const {
    return deleted_at.has_value() && !deleted_at->empty();
}

bool Project::is_active() const {
    return !is_deleted() && normalize_project_status(status) != PROJECT_STATUS_INACTIVE;
}

std::vector<std::string> Project::alias_keys() const {
    std::vector<std::string> keys;
    for (const std::string& alias : aliases) {
        std::string key = text::lower(alias);
        std::replace(key.begin(), key.end(), '-', ' ');
        std::replace(key.begin(), key.end(), '_', ' ');
        key = text::collapse_whitespace(key);
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

std::vector<std::string> Project::search_tokens() const {
    std::vector<std::string> tokens;
    const auto add = [&tokens](std::vector<std::string> more) {
        for (std::string& token : more) {
            tokens.push_back(std::move(token));
        }
    };
    add(words_of(text::lower(name)));
    add(words_of(text::lower(number)));
    for (const std::string& key : alias_keys()) {
        tokens.push_back(key);
        add(words_of(key));
    }
    if (!client.empty()) {
        add(words_of(text::lower(client)));
    }

    const std::string plain_name = text::to_valid_utf8(name);
    const std::vector<std::string> name_words = ascii_runs(plain_name);
    if (name_words.size() >= 2) {
        std::string all;
        for (const std::string& word : name_words) {
            all += word.front();
        }
        tokens.push_back(text::lower(all));
        tokens.push_back(text::lower(std::string{name_words[0].front(), name_words[1].front()}));
    }

    if (const std::size_t cut = plain_name.find(" - "); cut != std::string::npos) {
        std::vector<std::string> items;
        for (const std::string& run : ascii_runs(plain_name.substr(0, cut))) {
            const bool capitals =
                run.size() >= 2 &&
                std::all_of(run.begin(), run.end(), [](char c) { return text::is_ascii_upper(c); });
            if (capitals) {
                for (char c : run) {
                    items.emplace_back(1, c);
                }
            } else {
                items.push_back(run);
            }
        }
        if (items.size() >= 2) {
            std::string letters;
            for (const std::string& item : items) {
                letters += item.front();
            }
            tokens.push_back(text::lower(letters));
        }
    }

    std::vector<std::string> distinct;
    for (std::string& token : tokens) {
        if (std::find(distinct.begin(), distinct.end(), token) == distinct.end()) {
            distinct.push_back(std::move(token));
        }
    }
    return distinct;
}

bool Project::number_is_name() const {
    return same_label(number, name);
}

std::string Project::display(std::string_view sep) const {
    if (number_is_name()) {
        return name;
    }
    return number + std::string(sep) + name;
}

std::string Project::badge_text() const {
    return number_is_name() ? initials(name) : number;
}

std::string Project::badge_color() const {
    std::size_t index = 0;
    bool from_parts = false;
    const std::vector<std::string> parts = text::split(number, std::string_view("-"));
    if (parts.size() >= 2) {
        const std::optional<int> year = last_digit_of_whole_number(parts[0]);
        const std::optional<int> sequence = last_digit_of_whole_number(parts[1]);
        if (year && sequence) {
            index = static_cast<std::size_t>((*year * 7 + *sequence * 3) % 10);
            from_parts = true;
        }
    }
    if (!from_parts) {
        index = foundation::crypto::crc32(text::to_valid_utf8(number)) % 10;
    }
    return std::string(BADGE_PALETTE[index]);
}

bool Project::operator==(const Project& other) const {
    return number == other.number && name == other.name && status == other.status &&
           aliases == other.aliases && client == other.client && notes == other.notes &&
           created_at == other.created_at && updated_at == other.updated_at &&
           updated_by == other.updated_by && deleted_at == other.deleted_at &&
           same_value(extra, other.extra) && private_ == other.private_;
}

}  // namespace quillbrook_core::project_data
