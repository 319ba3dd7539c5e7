// The string methods against tables printed by Python itself (tests/tools/gen_text_golden.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.hpp"
#include "foundation/text.hpp"

namespace {

namespace text = foundation::text;

const nlohmann::json& golden() {
    static const nlohmann::json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/text_golden.json");
        return nlohmann::json::parse(in);
    }();
    return table;
}

// The text with everything outside printable ASCII as \x{...}, for failure messages.
std::string shown(const std::string& s) {
    std::string out;
    for (char32_t c : text::decode_utf8(s)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

std::vector<std::string> shown(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.push_back(shown(p));
    }
    return out;
}

std::string shown(const nlohmann::json& j) {
    return shown(j.get<std::string>());
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::vector<std::string> strings_of(const nlohmann::json& j) {
    return j.get<std::vector<std::string>>();
}

TEST(TextGolden, WasMadeByPython311) {
    EXPECT_EQ(golden()["python"].get<std::string>().rfind("3.11.", 0), 0u);
    ASSERT_FALSE(golden()["strings"].empty());
}

TEST(TextGolden, LengthStripSplitAndLines) {
    for (const auto& row : golden()["strings"]) {
        const std::string s = row["s"];
        SCOPED_TRACE(shown(s));
        EXPECT_EQ(text::length(s), row["len"].get<std::size_t>());
        EXPECT_EQ(shown(text::strip(s)), shown(row["strip"]));
        EXPECT_EQ(shown(text::rstrip(s)), shown(row["rstrip"]));
        EXPECT_EQ(shown(text::split(s)), shown(strings_of(row["split"])));
        EXPECT_EQ(shown(text::collapse_whitespace(s)), shown(row["collapse"]));
        EXPECT_EQ(shown(text::splitlines(s)), shown(strings_of(row["splitlines"])));
        EXPECT_EQ(shown(text::splitlines(s, true)), shown(strings_of(row["splitlines_keepends"])));
    }
}

TEST(TextGolden, CaseMappings) {
    for (const auto& row : golden()["strings"]) {
        const std::string s = row["s"];
        SCOPED_TRACE(shown(s));
        EXPECT_EQ(shown(text::lower(s)), shown(row["lower"]));
        EXPECT_EQ(shown(text::upper(s)), shown(row["upper"]));
        EXPECT_EQ(shown(text::casefold(s)), shown(row["casefold"]));
        EXPECT_EQ(shown(text::title(s)), shown(row["title"]));
    }
}

TEST(TextGolden, ClassPredicates) {
    for (const auto& row : golden()["strings"]) {
        const std::string s = row["s"];
        SCOPED_TRACE(shown(s));
        EXPECT_EQ(text::isalnum(s), row["isalnum"].get<bool>());
        EXPECT_EQ(text::isalpha(s), row["isalpha"].get<bool>());
        EXPECT_EQ(text::isdecimal(s), row["isdecimal"].get<bool>());
        EXPECT_EQ(text::isdigit(s), row["isdigit"].get<bool>());
        EXPECT_EQ(text::isnumeric(s), row["isnumeric"].get<bool>());
        EXPECT_EQ(text::isprintable(s), row["isprintable"].get<bool>());
        EXPECT_EQ(text::isspace(s), row["isspace"].get<bool>());
        EXPECT_EQ(text::isupper(s), row["isupper"].get<bool>());
        EXPECT_EQ(text::islower(s), row["islower"].get<bool>());
    }
}

TEST(TextGolden, StripGivenCharacters) {
    for (const auto& row : golden()["strip_chars"]) {
        const std::string s = row["s"];
        const std::string chars = row["chars"];
        SCOPED_TRACE(shown(s) + " / " + shown(chars));
        EXPECT_EQ(shown(text::strip(s, chars)), shown(row["strip"]));
        EXPECT_EQ(shown(text::rstrip(s, chars)), shown(row["rstrip"]));
    }
}

TEST(TextGolden, SplitWithSeparatorAndLimit) {
    for (const auto& row : golden()["splits"]) {
        const std::string s = row["s"];
        std::optional<std::string> sep;
        if (!row["sep"].is_null()) {
            sep = row["sep"].get<std::string>();
        }
        const auto maxsplit = row["maxsplit"].get<std::ptrdiff_t>();
        SCOPED_TRACE(shown(s) + " sep=" + (sep ? shown(*sep) : "None") +
                     " maxsplit=" + std::to_string(maxsplit));
        const std::optional<std::string_view> sep_view =
            sep ? std::optional<std::string_view>(*sep) : std::nullopt;
        EXPECT_EQ(shown(text::split(s, sep_view, maxsplit)), shown(strings_of(row["split"])));
    }
}

// Stripping hands the text back at once when neither end has anything to strip; the text must
// still come back as valid UTF-8, and each side is judged on its own.
TEST(TextStrip, TextWithNothingAtItsEndsComesBackWholeAndRepaired) {
    EXPECT_EQ(text::strip("a\xff b"), "a\uFFFD b");
    EXPECT_EQ(text::rstrip(" a b"), " a b");
    EXPECT_EQ(text::strip("a \u00e9"), "a \u00e9");
    EXPECT_EQ(text::strip("\u00e9 a\u3000"), "\u00e9 a");
    EXPECT_EQ(text::strip("xa bx", "x"), "a b");
}

TEST(TextAscii, OnlyAsciiLettersChangeCase) {
    EXPECT_EQ(text::ascii_lower("UTF-8 \u00c4\u0130 Zz"), "utf-8 \u00c4\u0130 zz");
    EXPECT_EQ(text::ascii_upper("utf-8 \u00e4\u00df zZ"), "UTF-8 \u00e4\u00df ZZ");
    EXPECT_EQ(text::ascii_lower(std::string("A\0\xff"
                                            "B",
                                            4)),
              std::string("a\0\xff"
                          "b",
                          4));
    EXPECT_TRUE(text::is_ascii_upper(U'Q'));
    EXPECT_FALSE(text::is_ascii_upper(U'\u00c4'));
}

TEST(TextSplit, EmptySeparatorIsRefused) {
    EXPECT_THROW(text::split("a b", ""), foundation::ValueError);
}

TEST(TextGolden, ReplaceAll) {
    for (const auto& row : golden()["replaces"]) {
        const std::string s = row["s"];
        const std::string old = row["old"];
        SCOPED_TRACE(shown(s) + " old=" + shown(old) + " count=" + row["count"].dump());
        EXPECT_EQ(shown(text::replace_all(s, old, row["new"].get<std::string>(),
                                          row["count"].get<std::ptrdiff_t>())),
                  shown(row["result"]));
    }
}

TEST(TextGolden, Padding) {
    for (const auto& row : golden()["pads"]) {
        const std::string s = row["s"];
        const auto width = row["width"].get<std::size_t>();
        const std::u32string fill = text::decode_utf8(row["fill"].get<std::string>());
        ASSERT_EQ(fill.size(), 1u);
        SCOPED_TRACE(shown(s) + " width=" + std::to_string(width));
        EXPECT_EQ(shown(text::center(s, width, fill[0])), shown(row["center"]));
    }
}

TEST(TextGolden, SliceByCodePoints) {
    for (const auto& row : golden()["slices"]) {
        const std::string s = row["s"];
        const auto start = row["start"].get<std::size_t>();
        const auto count = row["count"].get<std::size_t>();
        SCOPED_TRACE(shown(s) + " [" + std::to_string(start) + ", +" + std::to_string(count) + "]");
        EXPECT_EQ(shown(text::slice(s, start, count)), shown(row["result"]));
        if (start == 0) {
            EXPECT_EQ(shown(text::cut(s, count)), shown(row["result"]));
        }
    }
}

TEST(TextGolden, Utf8DecodeWithReplacement) {
    for (const auto& row : golden()["utf8"]) {
        const std::string bytes = from_hex(row["hex"]);
        const std::string expected = row["text"];
        SCOPED_TRACE(row["hex"].get<std::string>());
        EXPECT_EQ(shown(text::to_valid_utf8(bytes)), shown(expected));
        EXPECT_EQ(text::decode_utf8(bytes), text::decode_utf8(expected));
        EXPECT_EQ(text::encode_utf8(text::decode_utf8(bytes)), expected);
        EXPECT_EQ(text::is_valid_utf8(bytes), bytes == expected);
        EXPECT_EQ(text::length(bytes), text::length(expected));
        // Every text function reads the bytes as the decoder does.
        EXPECT_EQ(shown(text::strip(bytes)), shown(text::strip(expected)));
        EXPECT_EQ(shown(text::upper(bytes)), shown(text::upper(expected)));
    }
}

TEST(TextGolden, Utf16leDecodeWithReplacement) {
    for (const auto& row : golden()["utf16le"]) {
        SCOPED_TRACE(row["hex"].get<std::string>());
        EXPECT_EQ(shown(text::from_utf16le_bytes(from_hex(row["hex"]))), shown(row["text"]));
    }
}

TEST(TextGolden, Utf16UnitsRoundTrip) {
    for (const auto& row : golden()["strings"]) {
        const std::string s = row["s"];
        SCOPED_TRACE(shown(s));
        std::u16string units;
        for (const auto& u : row["utf16"]) {
            units += static_cast<char16_t>(u.get<std::uint16_t>());
        }
        EXPECT_EQ(text::to_utf16(s), units);
        EXPECT_EQ(text::from_utf16(units), s);
        EXPECT_EQ(text::from_utf16le_bytes(text::to_utf16le_bytes(s)), s);
    }
}

}  // namespace
