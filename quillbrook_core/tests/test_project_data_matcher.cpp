// The matcher's construction and word tests: active projects, noise words, whole-word aliases
// taken literally, the firm-name cut, and the activity and phase of a sample.
#include <thread>

#include "matcher_fixture.hpp"

namespace project_data_test {
namespace {

using Steps = pd::ProjectMatcher::Steps;

class MatcherSetUp : public MatcherTest {};

TEST_F(MatcherSetUp, KeepsTheActiveProjectsAndTheLaterOfTwoEqualNumbers) {
    std::vector<pd::Project> list = firm_projects();
    list.push_back(project("2291", "Harbor View Phase 2"));
    pd::Project deleted = project("9999", "Gone");
    deleted.deleted_at = "2024-01-01T00:00:00";
    list.push_back(deleted);
    const pd::ProjectMatcher matcher(list);
    EXPECT_EQ(matcher.projects().size(), 9u);  // the closed and the deleted job left out
    EXPECT_EQ(Steps::_by_number(matcher, "2291")->name, "Harbor View Phase 2");
    EXPECT_EQ(Steps::_by_number(matcher, "22-001"), nullptr);
    EXPECT_EQ(Steps::_by_number(matcher, "9999"), nullptr);
    EXPECT_EQ(Steps::_by_number(matcher, "23-045 "), nullptr);  // numbers as held, not trimmed
}

TEST_F(MatcherSetUp, TakesTheWordListsOnceAndDropsShortFirmLabels) {
    write_prefs(
        {{"matcher_ignore_words", {"Robertson"}}, {"user_firm_labels", {"abc", "harborworks"}}});
    const pd::ProjectMatcher matcher({});
    EXPECT_EQ(Steps::_ignore_words(matcher),
              (std::set<std::string>{"robertson", "jsmith", "abc", "harborworks"}));
    EXPECT_EQ(Steps::_firm_labels(matcher), std::vector<std::string>{"harborworks"});
    EXPECT_EQ(Steps::_overhead_sites(matcher).size(), 6u);
    EXPECT_FALSE(Steps::_categories(matcher).empty());
    EXPECT_EQ(Steps::_phases(matcher).front(), "Pre-Design");

    write_prefs({{"matcher_ignore_words", {"other"}}});  // a later change reaches new matchers
    EXPECT_TRUE(Steps::_ignore_words(matcher).contains("robertson"));
    EXPECT_TRUE(Steps::_ignore_words(pd::ProjectMatcher({})).contains("other"));
}

TEST_F(MatcherSetUp, NoiseWordsAreTheUsersOwnAndTheFirmsAndAreWorkedOutOnce) {
    write_prefs({{"matcher_ignore_words", {"robertson", "ann", "abcdesign"}}});
    sm::set_firm_name("ABC Design");  // the label abcdesign
    pd::ProjectMatcher matcher({});
    struct Case {
        const char* tok;
        bool noise;
    };
    for (const Case& c : std::vector<Case>{{"abc", true},  // begins the firm label
                                           {"abcd", true},
                                           {"ab", false},        // too short to begin it
                                           {"abcdesign", true},  // the label itself
                                           {"desi", false},      // inside a word that is a label
                                           {"robert", true},     // inside an ignore word
                                           {"rob", false},
                                           {"robertsons", true},  // holds an ignore word
                                           {"ann", true},
                                           {"anna", false},
                                           {"jsmith", true},  // the home folder's name
                                           {"harbor", false}}) {
        EXPECT_EQ(Steps::_is_noise_token_uncached(matcher, c.tok), c.noise) << c.tok;
        EXPECT_EQ(Steps::_is_noise_token(matcher, c.tok), c.noise) << c.tok;
        EXPECT_EQ(Steps::_is_noise_token(matcher, c.tok), c.noise) << c.tok << " from the memo";
    }
}

TEST(MatcherAliases, AWholeWordAliasIsMatchedLiterallyWhateverItHolds) {
    struct Case {
        const char* text;
        std::vector<std::string> aliases;
        bool found;
    };
    const std::vector<Case> cases = {
        {"tower b-12 plans", {"b-12"}, true},
        {"tower b-123", {"b-12"}, false},  // a digit follows
        {"x_b-12", {"b-12"}, false},       // an underscore comes before
        {"ab plans", {"ab"}, false},       // two characters never match
        {"r+d studio review", {"r+d studio"}, true},
        {"rrd studio", {"r+d studio"}, false},  // "+" is no quantifier here
        {"lab (north) plans", {"lab (north)"}, true},
        {"lab north plans", {"lab (north)"}, false},
        {"c:\\a\\b\\x", {"a\\b"}, true},  // a backslash is no escape
        {"a.b", {"a\\b"}, false},
        {"[unclosed", {"[unclosed"}, true},
        {"z\u00fcrich bahnhof", {"z\u00fcrich"}, true},
        {"gz\u00fcrich", {"z\u00fcrich"}, false},  // a letter of another script binds
        {"plans", {"xx", "pla", "plans"}, true},   // the first that fits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Steps::_alias_in(c.text, c.aliases), c.found) << c.text;
    }
}

TEST_F(MatcherSetUp, AFirmNameOfSeveralWordsIsCutFromTitles) {
    const pd::ProjectMatcher none({});
    EXPECT_EQ(Steps::_strip_firm_name(none, "smith jones tower"), "smith jones tower");

    sm::set_firm_name("Smith Jones");  // the label smithjones
    const pd::ProjectMatcher matcher({});
    struct Case {
        const char* title;
        const char* cut;
    };
    for (const Case& c : std::vector<Case>{
             {"smith jones", " "},
             {"smith-jones tower", "  tower"},
             {"smithjones tower", "smithjones tower"},  // one word is never cut
             {"smith jones and smith jones", "  and  "},
             {"re: smith \u2014 jones / plan", "re:   / plan"},
             {"\u00e9t\u00e9 smith jones caf\u00e9", "\u00e9t\u00e9   caf\u00e9"},
         }) {
        EXPECT_EQ(Steps::_strip_firm_name(matcher, c.title), c.cut) << c.title;
    }

    sm::set_firm_name("A B C D E F Partners");  // six words and more are never cut
    EXPECT_EQ(Steps::_strip_firm_name(pd::ProjectMatcher({}), "a b c d e f partners"),
              "a b c d e f partners");
}

TEST_F(MatcherSetUp, TheProgramGivesTheActivityAndTheOverheadCategory) {
    const pd::ProjectMatcher matcher({});
    struct Case {
        std::optional<std::string> app;
        std::optional<std::string> activity;
        std::optional<std::string> overhead;
    };
    for (const Case& c : std::vector<Case>{
             {"REVIT.EXE", "Design/Drafting", std::nullopt},
             {"revit.exe", "Design/Drafting", std::nullopt},
             {"WINWORD.EXE", "Specifications", std::nullopt},
             {"olk.exe", "Administration", "General Overhead"},
             {"ms-teams.exe", "Meeting (office)", "Internal Meetings"},
             {"chrome.exe", std::nullopt, std::nullopt},
             {"notepad.exe", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             {std::nullopt, std::nullopt, std::nullopt},
         }) {
        const pd::AppSuggestion got = Steps::_activity_from_app(c.app);
        EXPECT_EQ(got.activity, c.activity) << c.app.value_or("none");
        EXPECT_EQ(got.overhead, c.overhead) << c.app.value_or("none");
    }
}

TEST_F(MatcherSetUp, ThePhaseComesFromTitleKeywordsAsTheUserSpellsIt) {
    const pd::ProjectMatcher defaults({});  // the built-in phases
    struct Case {
        const char* title;
        std::optional<std::string> phase;
    };
    for (const Case& c : std::vector<Case>{
             {"smith house cd set", "Construction Documents"},
             {"abcd", std::nullopt},
             {"x_cd_y", "Construction Documents"},
             {"site observation report", "Construction Administration"},
             {"permit set", "Permitting"},
             {"rfp responses", "Bidding"},
             {"schematic cd review", "Construction Documents"},
             {"c of o checklist", std::nullopt},
             {"concept sketches", std::nullopt},
             {"procurement log", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(Steps::_phase_from_title(defaults, c.title), c.phase) << c.title;
    }

    const auto with_phases = [](const std::vector<std::string>& phases) {
        write_prefs({{"global_phases", phases}});
        return std::make_unique<pd::ProjectMatcher>(std::vector<pd::Project>{});
    };
    EXPECT_EQ(Steps::_phase_from_title(*with_phases({"construction documents"}), "cd set"),
              "construction documents");
    EXPECT_EQ(
        Steps::_phase_from_title(*with_phases({"Bidding & Negotiation", "Bidding"}), "bid set"),
        "Bidding");
    EXPECT_EQ(Steps::_phase_from_title(*with_phases({"Bidding & Negotiation"}), "bid set"),
              "Bidding & Negotiation");
}

}  // namespace
}  // namespace project_data_test
