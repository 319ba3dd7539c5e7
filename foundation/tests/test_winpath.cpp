// Windows path rules against a table produced by Python 3.11's ntpath and PureWindowsPath
// (tests/tools/gen_winpath_golden.py), plus text that is not valid UTF-8, which has no table.
#include "foundation/winpath.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace wp = foundation::winpath;
using nlohmann::json;

namespace {

const json& golden() {
    static const json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/winpath_golden.json");
        EXPECT_TRUE(in.good()) << "golden table missing";
        return json::parse(in);
    }();
    return table;
}

std::pair<std::string, std::string> pair_of(const json& j) {
    return {j.at(0).get<std::string>(), j.at(1).get<std::string>()};
}

std::vector<std::string> strings_of(const json& j) {
    return j.get<std::vector<std::string>>();
}

}  // namespace

TEST(WinpathNtpath, MatchesPython) {
    for (const json& c : golden().at("paths")) {
        const std::string path = c.at("path");
        SCOPED_TRACE("path: " + path);
        const auto drive = wp::splitdrive(path);
        EXPECT_EQ(drive, pair_of(c.at("splitdrive")));
        EXPECT_EQ(drive.first + drive.second, path);
        EXPECT_EQ(wp::split(path), pair_of(c.at("split")));
        EXPECT_EQ(wp::basename(path), c.at("basename").get<std::string>());
        EXPECT_EQ(wp::normpath(path), c.at("normpath").get<std::string>());
        EXPECT_EQ(wp::normcase(path), c.at("normcase").get<std::string>());
    }
}

TEST(WinpathPure, PropertiesMatchPython) {
    for (const json& c : golden().at("paths")) {
        const std::string path = c.at("path");
        SCOPED_TRACE("path: " + path);
        const wp::PureWindowsPath p(path);
        EXPECT_EQ(p.drive(), c.at("drive").get<std::string>());
        EXPECT_EQ(p.root(), c.at("root").get<std::string>());
        EXPECT_EQ(p.anchor(), c.at("anchor").get<std::string>());
        EXPECT_EQ(p.parts(), strings_of(c.at("parts")));
        EXPECT_EQ(p.name(), c.at("name").get<std::string>());
        EXPECT_EQ(p.stem(), c.at("stem").get<std::string>());
        EXPECT_EQ(p.suffix(), c.at("suffix").get<std::string>());
        EXPECT_EQ(p.str(), c.at("str").get<std::string>());
    }
}

// Bytes that are not UTF-8 never come out of Python, so there is no table; the rules must still
// only look at whole bytes inside the text and keep them.
TEST(WinpathInvalidUtf8, BytesAreKeptAndNothingReadsPastTheEnd) {
    struct Case {
        std::string path;
        std::string drive;
    };
    const std::vector<Case> cases = {
        {"\xC3", ""},                   // a lead byte alone
        {"\xC3:", "\xC3:"},             // ... followed by a colon: one character, then ':'
        {"\xE6\x97:\\x", "\xE6\x97:"},  // a cut three-byte character
        {"\x80:\\", "\x80:"},           // a stray continuation byte
        {"\xFF\xFE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto [drive, rest] = wp::splitdrive(c.path);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(drive + rest, c.path);
        EXPECT_EQ(wp::PureWindowsPath(c.path + "\\n\xC3.t\xC3").suffix(), ".t\xC3");
    }
}
