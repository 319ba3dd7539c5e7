// What the learned matches know of one window: its key, its votes and its distinctive words;
// and which windows of an entry are worth learning from.
#include "learned_fixture.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {
namespace {

using learned_test::EvidenceWindow;
using learned_test::UserScope;
using learned_test::write_json;
using Tokens = std::set<std::string>;
using Steps = pd::LearnedMatches::Steps;

class LearnedWords : public ProjectDataTest {
  protected:
    void SetUp() override {
        ProjectDataTest::SetUp();
        user_ = std::make_unique<UserScope>(root_, std::nullopt, nullptr, "jsmith");
    }
    void TearDown() override {
        user_.reset();
        ProjectDataTest::TearDown();
    }
    // A store whose ignore words are exactly the given ones (and the home folder's jsmith).
    std::unique_ptr<pd::LearnedMatches> store_ignoring(const std::vector<std::string>& words) {
        write_prefs({{"matcher_ignore_words", words}});
        return std::make_unique<pd::LearnedMatches>(root_ / "state" / "learned.json");
    }

    std::unique_ptr<UserScope> user_;
};

TEST(LearnedWindowKey, CollapsesWhiteSpaceAndKeepsCase) {
    struct Case {
        const char* app;
        const char* title;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"excel.exe", "  budget   q3.xlsx ", "excel.exe|budget q3.xlsx"},
        {"excel.exe", "", "excel.exe|"},
        {"excel.exe", "   ", "excel.exe|"},
        {"acad.exe", "a\tb\nc\u3000d\u00a0e", "acad.exe|a b c d e"},
        {"acad.exe", "a\u200bb", "acad.exe|a\u200bb"},  // a zero-width space is no white space
        {"ACAD.EXE", "Plan A", "ACAD.EXE|Plan A"},      // callers lower-case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::LearnedMatches::_title_key(c.app, c.title), c.key) << c.title;
    }
}

TEST_F(LearnedWords, TokenSetsLeaveOutShortNumericGenericIdentityApplicationAndCompoundWords) {
    struct Case {
        const char* app;
        const char* title;
        const char* path;
        std::vector<std::string> ignore;
        Tokens expected;
    };
    const std::vector<Case> cases = {
        {"winword.exe",
         "2291 harbor view - schematic design.docx - word",
         "",
         {},
         {"harbor", "view", "schematic", "design", "docx"}},
        {"winword.exe",
         "2291 harbor view - schematic design.docx - word",
         "c:\\jobs\\2291 harbor%20view\\sd\\plans",
         {},
         {"harbor", "view", "schematic", "design", "docx", "jobs"}},
        {"sketchup.exe",
         "sketchupviewer - sketch - harborview drawingsreview",
         "",
         {},
         {"harborview"}},
        {"olk.exe", "olka olk inbox - harbor", "", {}, {"olka", "harbor"}},
        {"acad.exe",
         "smith smithsonian anna annapolis acadlt acad pier",
         "",
         {"smithson", "anna"},
         {"annapolis", "pier"}},
        {"acad.exe",
         "new_harbor newharbor 2291a 2291",
         "",
         {},
         {"new_harbor", "newharbor", "2291a"}},
        // Words of other scripts, and digits of other scripts counting as digits.
        {"acad.exe",
         "z\u00fcrich \u6771\u4eac\u99c5\u524d \u0661\u0662\u0663\u0664 \u0628\u0646\u0627\u0621",
         "",
         {},
         {"z\u00fcrich", "\u6771\u4eac\u99c5\u524d", "\u0628\u0646\u0627\u0621"}},
        // Code points, not bytes: "été" is three characters.
        {"acad.exe", "\u00e9t\u00e9 caf\u00e9s", "", {}, {"caf\u00e9s"}},
        // Compounds of an identity word or a short application word with a generic word; the
        // home folder's jsmith is an identity word.
        {"acad.exe", "annareview annapolis jsmithreview", "", {"anna"}, {"annapolis"}},
        {"olk.exe", "olkreview olkharbor", "", {}, {"olkharbor"}},
        {"acad.exe",
         "harbor",
         "/srv/share/dock%20street/pier.dwg",
         {},
         {"harbor", "share", "dock", "street", "pier"}},
        {"", "harbor", "", {}, {"harbor"}},
        {"my.app.exe", "myapp pier", "", {}, {"myapp", "pier"}},  // only the last dot cuts
    };
    for (const Case& c : cases) {
        const auto store = store_ignoring(c.ignore);
        Tokens expected = c.expected;
        EXPECT_EQ(Steps::_tokens_for(*store, c.app, c.title, c.path), expected) << c.title;
    }
}

TEST_F(LearnedWords, IdentityTiesTextsOfFourToTheWordsHoldingThemAndWordsOfFiveToTheirHolders) {
    const auto store = store_ignoring({"ann", "anna", "robertson"});
    struct Case {
        const char* tok;
        bool identity;
    };
    for (const Case& c : std::vector<Case>{{"ann", false},        // ann has 3 characters
                                           {"anna", true},        // equal to a 4-character word
                                           {"annapolis", false},  // anna is shorter than 5
                                           {"robe", true},        // inside robertson
                                           {"rob", false},        // too short to be inside
                                           {"robertsons", true},  // holds robertson
                                           {"jsmith", true}}) {   // the home folder's name
        EXPECT_EQ(Steps::_is_identity(*store, c.tok), c.identity) << c.tok;
    }
}

TEST_F(LearnedWords, WindowVotesAreTheStoresOwnMapAndMadeOnlyWhenAsked) {
    const fs::path path = root_ / "state" / "votes.json";
    write_json(path, {{"version", 2},
                      {"titles", {{"acad.exe|bare", Json::object()}, {"acad.exe|none", nullptr}}}});
    pd::LearnedMatches store(path);
    const pd::LearnedMatches::Hold hold(store);

    EXPECT_EQ(Steps::_title_votes(store, "acad.exe|missing"), nullptr);
    EXPECT_FALSE(store.data()["titles"].contains("acad.exe|missing"));
    EXPECT_EQ(Steps::_title_votes(store, "acad.exe|none"), nullptr);  // a stored null is nothing

    Json* made = Steps::_title_votes(store, "acad.exe|missing", true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*made, Json::object());
    (*made)["24-015"] = {{"yes", 1}};
    EXPECT_EQ(store.data()["titles"]["acad.exe|missing"],
              Json({{"votes", {{"24-015", {{"yes", 1}}}}}}));
    Json* other = Steps::_title_votes(store, "acad.exe|other", true);
    EXPECT_EQ(*other, Json::object());  // a fresh map, not the first one

    // Reading a record without votes gives it an empty map.
    ASSERT_NE(Steps::_title_votes(store, "acad.exe|bare"), nullptr);
    EXPECT_EQ(store.data()["titles"]["acad.exe|bare"], Json({{"votes", Json::object()}}));
}

TEST(SelectEvidence, WindowsLongEnoughInTimeAndShareLongestFirst) {
    using Weights = std::vector<std::pair<EvidenceWindow, double>>;
    const EvidenceWindow a{"chrome.exe", "A", ""};
    const EvidenceWindow b{"excel.exe", "B", "c:\\b.xlsx"};
    const EvidenceWindow mail{"OUTLOOK.EXE", "Inbox - 2291", ""};
    const EvidenceWindow teams{"ms-teams.exe", "Harbor sync", ""};
    const EvidenceWindow none{"", "Unknown", ""};
    struct Case {
        Weights weights;
        double total;
        std::vector<EvidenceWindow> expected;
    };
    const std::vector<Case> cases = {
        {{{a, 900}}, 0, {}},
        {{{a, 900}}, -5, {}},
        {{}, 100, {}},
        {{{a, 180}, {b, 720}}, 900, {b, a}},   // 180 s and 0.2 exactly: both inclusive
        {{{a, 179.5}, {b, 720.5}}, 900, {b}},  // under 180 s, whatever the share
        {{{a, 600}, {b, 3000}}, 3600, {b}},    // 1/6 of the entry
        {{{mail, 300}, {a, 700}}, 1000, {a}},  // mail needs 0.4
        {{{a, 300}, {b, 700}}, 1000, {b, a}},
        {{{teams, 390}, {a, 610}}, 1000, {a}},
        {{{teams, 400}, {a, 600}}, 1000, {a, teams}},
        {{{none, 250}, {b, 750}}, 1000, {b, none}},  // no app: the ordinary share
        {{{b, 500}, {a, 500}}, 1000, {b, a}},        // equal seconds keep their order
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(pd::select_evidence(cases[i].weights, cases[i].total), cases[i].expected)
            << "case " << i;
    }
}

}  // namespace
}  // namespace project_data_test
