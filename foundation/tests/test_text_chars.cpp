// Every code point's classes and single-character case mappings against Python 3.11
// (tests/tools/gen_text_golden.py chars), unassigned ones included; the five characters whose
// data Unicode 15 changed are left out there.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/text.hpp"

namespace {

namespace text = foundation::text;

const nlohmann::json& chars_table() {
    static const nlohmann::json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/text_chars.json");
        return nlohmann::json::parse(in);
    }();
    return table;
}

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

std::string hex(const std::string& s) {
    std::string out;
    for (char32_t c : text::decode_utf8(s)) {
        out += hex(c) + " ";
    }
    return out;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// The flag bits in the table's order, from the per-character functions and, where the code
// point has a UTF-8 form, from the whole-string ones as well.
int char_flags(char32_t c) {
    const bool tests[] = {text::is_space(c),    text::isalpha(c),   text::isdecimal(c),
                          text::isdigit(c),     text::isnumeric(c), text::isalnum(c),
                          text::isprintable(c), text::isupper(c),   text::islower(c)};
    int bits = 0;
    for (int i = 0; i < 9; ++i) {
        bits |= tests[i] ? 1 << i : 0;
    }
    return bits;
}

int string_flags(const std::string& s) {
    const bool tests[] = {text::isspace(s),     text::isalpha(s),   text::isdecimal(s),
                          text::isdigit(s),     text::isnumeric(s), text::isalnum(s),
                          text::isprintable(s), text::isupper(s),   text::islower(s)};
    int bits = 0;
    for (int i = 0; i < 9; ++i) {
        bits |= tests[i] ? 1 << i : 0;
    }
    return bits;
}

TEST(TextChars, ClassesOfEveryCodePoint) {
    const auto& runs = chars_table()["runs"];
    ASSERT_EQ(chars_table()["flags"].size(), 9u);
    int failures = 0;
    for (std::size_t r = 0; r < runs.size() && failures < 20; ++r) {
        const auto first = runs[r][0].get<char32_t>();
        const char32_t end = r + 1 < runs.size() ? runs[r + 1][0].get<char32_t>() : 0x110000;
        const int expected = runs[r][1].get<int>();
        if (expected < 0) {
            continue;
        }
        for (char32_t c = first; c < end && failures < 20; ++c) {
            const int got = char_flags(c);
            const int got_string =
                is_surrogate(c) ? expected : string_flags(text::encode_utf8(std::u32string(1, c)));
            if (got != expected || got_string != expected) {
                ADD_FAILURE() << hex(c) << " flags " << got << " (string " << got_string
                              << "), Python " << expected;
                ++failures;
            }
        }
    }
}

TEST(TextChars, CaseMappingsOfEveryCodePoint) {
    std::map<char32_t, std::vector<std::string>> mapped;
    for (const auto& row : chars_table()["mappings"]) {
        mapped[row[0].get<char32_t>()] = {row[1], row[2], row[3], row[4]};
    }
    const char* names[] = {"lower", "upper", "casefold", "title"};
    const auto& runs = chars_table()["runs"];
    int failures = 0;
    for (std::size_t r = 0; r < runs.size() && failures < 20; ++r) {
        const auto first = runs[r][0].get<char32_t>();
        const char32_t end = r + 1 < runs.size() ? runs[r + 1][0].get<char32_t>() : 0x110000;
        if (runs[r][1].get<int>() < 0) {
            continue;
        }
        for (char32_t c = first; c < end && failures < 20; ++c) {
            if (is_surrogate(c)) {
                continue;
            }
            const std::string s = text::encode_utf8(std::u32string(1, c));
            const auto it = mapped.find(c);
            const std::string got[] = {text::lower(s), text::upper(s), text::casefold(s),
                                       text::title(s)};
            for (int m = 0; m < 4; ++m) {
                const std::string& expected = it == mapped.end() ? s : it->second[m];
                if (got[m] != expected) {
                    ADD_FAILURE() << names[m] << " of " << hex(c) << ": " << hex(got[m])
                                  << "Python " << hex(expected);
                    ++failures;
                }
            }
        }
    }
}

}  // namespace
