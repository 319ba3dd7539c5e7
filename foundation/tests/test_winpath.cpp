// Windows path rules against a table produced by Python 3.11's ntpath and PureWindowsPath
// (tests/tools/gen_winpath_golden.py), plus the few behaviours of our own: keys, joining
// through the variadic form, and text that is not valid UTF-8.
#include "foundation/winpath.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.hpp"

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
        EXPECT_EQ(wp::dirname(path), c.at("dirname").get<std::string>());
        EXPECT_EQ(wp::normpath(path), c.at("normpath").get<std::string>());
        EXPECT_EQ(wp::normcase(path), c.at("normcase").get<std::string>());
        EXPECT_EQ(wp::isabs(path), c.at("isabs").get<bool>());
        EXPECT_EQ(wp::has_drive_or_unc(path), !drive.first.empty());
    }
}

TEST(WinpathNtpath, JoinMatchesPython) {
    for (const json& c : golden().at("join")) {
        const std::vector<std::string> args = strings_of(c.at("args"));
        SCOPED_TRACE("args: " + c.at("args").dump());
        EXPECT_EQ(wp::join_all(args), c.at("result").get<std::string>());
        if (args.size() == 2) {
            EXPECT_EQ(wp::join(args[0], args[1]), c.at("result").get<std::string>());
        }
    }
}

TEST(WinpathNtpath, JoinTakesAnyTextArguments) {
    const std::string tail = "c.txt";
    EXPECT_EQ(wp::join("C:\\a", std::string_view("b"), tail), "C:\\a\\b\\c.txt");
    EXPECT_EQ(wp::join(""), "");
    EXPECT_EQ(wp::join_all(std::vector<std::string>{}), "");
}

TEST(WinpathNtpath, IsUncCoversSharesAndDeviceForms) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\\\\server\\share\\x", true},
        {"//server/share", true},
        {"\\\\?\\C:\\long", true},
        {"\\\\.\\device", true},
        {"C:\\x", false},
        {"\\rooted", false},
        {"relative", false},
        {"", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(wp::is_unc(path), expected) << path;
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
        EXPECT_EQ(p.suffixes(), strings_of(c.at("suffixes")));
        EXPECT_EQ(p.parent().str(), c.at("parent").get<std::string>());
        EXPECT_EQ(p.str(), c.at("str").get<std::string>());
        EXPECT_EQ(p.as_posix(), c.at("as_posix").get<std::string>());
        EXPECT_EQ(p.is_absolute(), c.at("is_absolute").get<bool>());
    }
}

// Every pair of table paths: equal in Python exactly when equal here, and keys agree with that.
TEST(WinpathPure, EqualityAndKeysFollowPython) {
    const json& cases = golden().at("paths");
    std::vector<std::string> keys;
    for (const json& c : cases) {
        keys.push_back(wp::key(c.at("path").get<std::string>()));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
            const std::string a = cases[i].at("path");
            const std::string b = cases[j].at("path");
            const bool equal = cases[i].at("group") == cases[j].at("group");
            EXPECT_EQ(wp::same_path(a, b), equal) << a << " vs " << b;
            EXPECT_EQ(keys[i] == keys[j], equal) << keys[i] << " vs " << keys[j];
        }
    }
}

TEST(WinpathPure, KeyIsTheFoldedBackslashForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:/Ärger/Übung.TXT", "c:\\ärger\\übung.txt"},
        {"//Server/Share/", "\\\\server\\share\\"},
        {"a/./B//", "a\\b"},
        {"", "."},
        // The extended share prefix keeps its spelling: "\\?\unc\..." is another path.
        {"\\\\?\\UNC\\Srv\\Share\\X", "\\\\?\\UNC\\srv\\share\\x"},
        {"\\\\?\\unc\\Srv\\Share\\X", "\\\\?\\unc\\srv\\share\\x"},
        // Also with no share after the server.
        {"\\\\?\\UNC\\X", "\\\\?\\UNC\\x"},
        {"\\\\?\\unc\\X", "\\\\?\\unc\\x"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(wp::key(path), expected) << path;
    }
}

TEST(WinpathPure, JoinpathMatchesPython) {
    for (const json& c : golden().at("joinpath")) {
        const std::string base = c.at("base");
        const std::string arg = c.at("arg");
        SCOPED_TRACE(base + " / " + arg);
        EXPECT_EQ((wp::PureWindowsPath(base) / arg).str(), c.at("result").get<std::string>());
    }
}

TEST(WinpathPure, WithNameAndWithSuffixMatchPython) {
    for (const char* which : {"with_name", "with_suffix"}) {
        for (const json& c : golden().at(which)) {
            const wp::PureWindowsPath base(c.at("base").get<std::string>());
            const std::string arg = c.at("arg");
            SCOPED_TRACE(std::string(which) + "(" + base.str() + ", " + arg + ")");
            const auto call = [&] {
                return std::string(which) == "with_name" ? base.with_name(arg)
                                                         : base.with_suffix(arg);
            };
            if (c.at("result").is_null()) {
                EXPECT_THROW(call(), foundation::ValueError);
            } else {
                EXPECT_EQ(call().str(), c.at("result").get<std::string>());
            }
        }
    }
}

// Bytes that are not UTF-8 never come out of Python, so there is no table; the rules must still
// only look at whole bytes inside the text and keep them.
TEST(WinpathInvalidUtf8, BytesAreKeptAndNothingReadsPastTheEnd) {
    struct Case {
        std::string path;
        std::string drive;
        bool isabs;
    };
    const std::vector<Case> cases = {
        {"\xC3", "", false},                  // a lead byte alone
        {"\xC3:", "\xC3:", false},            // ... followed by a colon: one character, then ':'
        {"\xE6\x97:\\x", "\xE6\x97:", true},  // a cut three-byte character
        {"\x80:\\", "\x80:", true},           // a stray continuation byte
        {"\xFF\xFE", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto [drive, rest] = wp::splitdrive(c.path);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(drive + rest, c.path);
        EXPECT_EQ(wp::isabs(c.path), c.isabs);
        EXPECT_EQ(wp::PureWindowsPath(c.path + "\\n\xC3.t\xC3").suffix(), ".t\xC3");
    }
}
