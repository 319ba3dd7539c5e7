// Remote project matching by number and name: the normal form, a number standing alone, the
// sure match and the looser one.
#include <gtest/gtest.h>

#include "connectors/sync/matching.hpp"
#include "state_fixture.hpp"
#include "sync/internal.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;

std::string id_of(const std::optional<RemoteProject>& rp) {
    return rp ? rp->id : "none";
}

TEST(SyncMatching, NormalForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A-12 / Smith House", "a12smithhouse"},
        {"21-004", "21004"},
        {"21 004", "21004"},
        {"SCHEMATIC-DESIGN", "schematicdesign"},
        {"---", ""},
        {"", ""},
        {"Caf\u00e9 \u00c9t\u00e9", "caft"},  // accented letters vanish
        {"\u212a-9", "k9"},                   // the Kelvin sign lowers to k
        {"\u0130stanbul", "istanbul"},        // "İ" lowers to i and a combining dot
        {"\uff21\uff11", ""},                 // full-width letters are not a to z
    };
    for (const auto& [text, normal] : cases) {
        EXPECT_EQ(sync::_norm(text), normal) << text;
    }
}

TEST(SyncMatching, NumberStandingAlone) {
    struct Case {
        const char* number;
        const char* text;
        bool alone;
    };
    const std::vector<Case> cases = {
        {"1234", "Job 1234-01", true},
        {"1234", "1234", true},
        {"1234", "(1234)", true},
        {"1234", "A1234", false},
        {"1234", "12345", false},
        {"1234", "x1234y", false},
        {" AB12 ", "Tower ab12 north", true},
        {"24.017", "24.017 Smith", true},
        {"24.017", "24x017 Smith", false},  // the point stands for a point only
        {"", "anything", false},
        {"1234", "12341234 1234", true},
        {"1234", "\u00e91234\u00e9", true},  // accented letters are not a to z
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sync::_stands_alone(c.number, c.text), c.alone) << c.number << " in " << c.text;
    }
}

TEST(SyncMatching, SureMatch) {
    const std::vector<RemoteProject> list = {
        remote("1", "Smith House", "24017"),
        remote("2", "Jones Barn", "24-020"),
        remote("3", "Jones Barn Annex", "24020"),
        remote("4", "Harbour 2450-01 Museum"),
        remote("5", "Admin", ""),
        remote("6", "Smith 24017"),
    };
    struct Case {
        const char* number;
        const char* name;
        const char* id;
    };
    const std::vector<Case> cases = {
        {"24-017", "Whatever", "1"},   // code rule, whatever the name
        {"24020", "Jones Barn", "2"},  // two codes alike: the name rule decides
        {"24020", "Other", "3"},       // two codes alike, no name: it stands alone in one code
        {"2450", "Museum", "4"},       // a hyphen ends a number: "2450-01" holds 2450 alone
        {"2450-01", "Museum", "4"},
        {"Admin", "Admin", "5"},  // the name rule; number = name skips the last rule
        {"24-017x", "Nothing", "none"},
        {"", "", "none"},
        {"017", "Nothing", "none"},  // three characters never stand alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(id_of(sync::sure_project(c.number, c.name, list)), c.id) << c.number;
    }
    // The raw number is searched: "24-017" does not stand in "Smith 24017".
    EXPECT_EQ(id_of(sync::sure_project("24-017", "x", {remote("6", "Smith 24017")})), "none");
    // Four characters can.
    EXPECT_EQ(id_of(sync::sure_project("2450", "x", {remote("4", "Harbour 2450 Museum")})), "4");
}

TEST(SyncMatching, LooserMatch) {
    EXPECT_EQ(id_of(sync::suggest_project("17", "Unshared",
                                          {remote("a", "Project 170"), remote("b", "Job 17")})),
              "a");  // the first in list order
    EXPECT_EQ(id_of(sync::suggest_project("", "Smith",
                                          {remote("a", "Smith House"), remote("b", "Smithfield")})),
              "none");  // two overlaps
    EXPECT_EQ(
        id_of(sync::suggest_project("", "Smith House Renovation", {remote("a", "Smith House")})),
        "a");
    EXPECT_EQ(id_of(sync::suggest_project("", "Smith", {remote("a", ""), remote("b", "Smithy")})),
              "b");  // an empty name is never an overlap
    EXPECT_EQ(id_of(sync::suggest_project("Admin", "Admin", {remote("a", "Admin Costs")})),
              "a");  // by name overlap; number = name skips the number-in-text rule
    EXPECT_EQ(id_of(sync::suggest_project("9", "x", {remote("a", "Other", "A-9")})), "a");
    EXPECT_EQ(id_of(sync::suggest_project("9", "x", {})), "none");
}

}  // namespace
}  // namespace connectors_test
