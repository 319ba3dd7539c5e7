#include "foundation/json_simd.hpp"

#include <cstdint>
#include <string_view>

#include "foundation/files.hpp"

namespace foundation::json_simd {

namespace {

// Nesting and object widths past these are left to our reader: its limit and its answer to a
// repeated key, found here by a scan that stays short.
constexpr int MAX_DEPTH = 32;
constexpr std::size_t MAX_MEMBERS = 64;

}  // namespace

bool parse(dom::parser& parser, std::string_view text, bool padded, dom::element& root) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return false;  // refused, or skipped, as our reader's options say
    }
    return parser.parse(text.data(), text.size(), !padded).get(root) == simdjson::SUCCESS;
}

bool parse(dom::parser& parser, const std::string& bytes, dom::element& root) {
    static_assert(files::READ_SPARE_BYTES >= simdjson::SIMDJSON_PADDING);
    const bool padded = bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING;
    return parse(parser, std::string_view(bytes), padded, root);
}

Json value_of(dom::element element, int depth) {
    switch (element.type()) {
        case dom::element_type::ARRAY: {
            if (depth >= MAX_DEPTH) {
                throw NotSure{};
            }
            const dom::array items(element);
            Json list = Json::array();
            auto& values = list.get_ref<Json::array_t&>();
            values.reserve(items.size());
            for (const dom::element item : items) {
                values.push_back(value_of(item, depth + 1));
            }
            return list;
        }
        case dom::element_type::OBJECT: {
            const dom::object fields(element);
            if (depth >= MAX_DEPTH || fields.size() > MAX_MEMBERS) {
                throw NotSure{};
            }
            Json object = Json::object();
            auto& members = object.get_ref<Json::object_t&>();
            members.reserve(fields.size());  // one block for them all
            for (const dom::key_value_pair field : fields) {
                for (const auto& member : members) {
                    if (member.first == field.key) {
                        throw NotSure{};  // the last value wins in the first place
                    }
                }
                members.emplace_back(std::string(field.key), value_of(field.value, depth + 1));
            }
            return object;
        }
        case dom::element_type::INT64:
            return std::int64_t(element);
        case dom::element_type::UINT64:
            return std::uint64_t(element);
        case dom::element_type::DOUBLE:
            return double(element);
        case dom::element_type::STRING:
            return std::string(std::string_view(element));
        case dom::element_type::BOOL:
            return bool(element);
        case dom::element_type::NULL_VALUE:
            return nullptr;
    }
    throw NotSure{};
}

}  // namespace foundation::json_simd

namespace foundation {

Json parse_json_fast(const std::string& text, const ParseOptions& options) {
    if (options.max_depth >= json_simd::MAX_DEPTH) {
        try {
            json_simd::dom::parser parser;
            json_simd::dom::element root;
            if (json_simd::parse(parser, text, root)) {
                return json_simd::value_of(root, 0);
            }
        } catch (...) {
            // Our reader decides.
        }
    }
    return parse_json(text, options);
}

}  // namespace foundation
