// Scoring titles and paths against the projects: words standing alone, title segments, the
// rule ladder of a title, the walk over a path, ties and the reason of an ambiguous match.
#include "matcher_fixture.hpp"
#include "project_data/internal.hpp"

namespace project_data_test {
namespace {

using Steps = pd::ProjectMatcher::Steps;
using Segments = std::vector<std::string>;

TEST(StandsAlone, OnlyLettersAndDigitsBind) {
    struct Case {
        const char* needle;
        const char* hay;
        bool alone;
    };
    for (const Case& c : std::vector<Case>{
             {"", "anything", false},
             {"ab", "abab ab", true},  // the third occurrence
             {"aa", "aaa aa", true},   // overlapping occurrences are tried
             {"23-045", "x23-045", false},
             {"23-045", "a 23-045.pdf", true},
             {"abc", "abc_def", true},  // the underscore does not bind
             {"bahnhof", "z\u00fcrichbahnhof", false},
             {"bahnhof", "z\u00fcrich-bahnhof", true},
             {"\u6771\u4eac", "\u6771\u4eac\u99c5", false},  // letters of any script bind
             {"12", "\u0661\u0662 12\u0663", false},         // and digits of any script
             {"12", "\u0661\u0662 12", true},
         }) {
        EXPECT_EQ(pd::_stands_alone(c.needle, c.hay), c.alone) << c.needle << " in " << c.hay;
    }
}

TEST(TitleSegments, SplitAtBarsElseAtSpacedDashesCleanedAndShortestFirst) {
    struct Case {
        const char* title;
        Segments segments;
    };
    for (const Case& c : std::vector<Case>{
             {"Budget.xlsx - Excel", {"excel", "budget.xlsx"}},
             {"A - B | C", {"c", "a - b"}},
             {"Plans (Rev 2) \u2014 North Wing", {"north wing", "plans rev 2"}},
             {"Plans \u2013 [Draft]", {"plans", "draft"}},  // equal lengths keep their order
             {"x || y", {"x", "y"}},
             {"re-design", {"re-design"}},
             {"23-045", {"23-045"}},
             {"A -B - C", {"c", "a -b"}},
             {"  ", {}},
             {"", {}},
             {"\u00c9TUDE | Z\u00dcRICH", {"\u00e9tude", "z\u00fcrich"}},
         }) {
        EXPECT_EQ(Steps::_parse_title_segments(c.title), c.segments) << c.title;
    }
}

class TitleScoring : public MatcherTest {
  protected:
    // The best project's number, the score and the tied numbers.
    static std::tuple<std::string, double, std::vector<std::string>> scored(
        const pd::ProjectScore& score) {
        const auto& [best, value, tied] = score;
        std::vector<std::string> numbers;
        for (const pd::Project& p : tied) {
            numbers.push_back(p.number);
        }
        return {best ? best->number : "", value, numbers};
    }
};

TEST_F(TitleScoring, ProjectKeysAreWorkedOutOncePerList) {
    pd::ProjectMatcher matcher(firm_projects());
    const auto& keys = Steps::_project_keys(matcher);
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(&keys, &Steps::_project_keys(matcher));
    pd::ProjectMatcher equal(firm_projects());
    EXPECT_EQ(&keys, &Steps::_project_keys(equal));  // an equal list
    const pd::ProjectKeys& harbor = keys[1].second;
    EXPECT_EQ(harbor.num_lower, "2291");
    EXPECT_EQ(harbor.name_lower, "harbor view condominiums");
    EXPECT_EQ(harbor.abbrev_tokens, (std::set<std::string>{"hv", "hvc"}));
    EXPECT_EQ(harbor.abbrev3, (std::set<std::string>{"hvc"}));
    EXPECT_EQ(harbor.proj_tokens,
              (std::set<std::string>{"harbor", "condominiums", "hvc tower", "tower"}));
    EXPECT_EQ(harbor.significant_name_words, (std::vector<std::string>{"harbor", "condominiums"}));
    EXPECT_EQ(harbor.aliases, std::vector<std::string>{"hvc tower"});
    const pd::ProjectKeys& tower = keys[4].second;
    EXPECT_EQ(tower.num_nodash, "b12");

    // An all-capitals word of the name counts as an abbreviation although it is a name word.
    pd::ProjectMatcher coded({project("9", "PDX Airport Lounge")});
    EXPECT_TRUE(Steps::_project_keys(coded)[0].second.abbrev_tokens.contains("pdx"));
}

TEST_F(TitleScoring, TheRuleLadderOfOneTitle) {
    struct Case {
        const char* name;
        std::vector<pd::Project> projects;
        const char* title_lower;
        std::string best;
        double score;
    };
    const pd::Project harbor = project("2291", "Harbor View Condominiums", {"HVC Tower"});
    const pd::Project library = project("23-045", "Riverside Library", {"RSL"}, "City of Portland");
    const std::vector<Case> cases = {
        {"number without its dashes", {library}, "23045 plans", "23-045", 0.95},
        {"only the project side loses its dashes",
         {project("23045", "Elm")},
         "23-045 plans",
         "",
         0.0},
        {"number with dots and dashes kept", {library}, "rev_23-045.pdf", "23-045", 0.95},
        {"name standing alone", {library}, "riverside library - excel", "23-045", 0.9},
        {"the extension goes before the name rules", {project("7", "Dock")}, "dock.dwg", "7", 0.9},
        {"alias as a whole segment", {harbor}, "hvc tower - budget.xlsx - excel", "2291", 0.94},
        {"abbreviation segment", {harbor}, "hvc.pdf", "2291", 0.85},
        {"only one extension goes", {harbor}, "hvc.pdf.pdf", "2291", 0.8},
        {"abbreviation and long token as words", {harbor}, "hvc harbor notes", "2291", 0.92},
        {"shared tokens never above 0.8", {library}, "library riverside portland", "23-045", 0.8},
        {"one significant name word", {library}, "riverside minutes", "23-045", 0.55},
        {"a name word twice in the name",
         {project("5", "Marina Marina Tower")},
         "marina notes",
         "5",
         0.78},
        {"dashes turned blanks keep three blanks",
         {project("6", "Able Baker")},
         "able - baker | c",
         "",
         0.0},
        {"the same name without dashes", {project("6", "Able Baker")}, "able baker | c", "6", 0.9},
        {"a name with a hyphen never stands alone", {project("X1", "Fit-out")}, "fit-out", "", 0.0},
        {"an empty title", {library}, "", "", 0.0},
    };
    for (const Case& c : cases) {
        pd::ProjectMatcher matcher(c.projects);
        const auto [best, score, tied] = scored(Steps::_score_projects(matcher, c.title_lower));
        EXPECT_EQ(best, c.best) << c.name;
        EXPECT_NEAR(score, c.score, 1e-12) << c.name;
    }
}

TEST_F(TitleScoring, TiesKeepListOrderAndAStrongerProjectResetsThem) {
    pd::ProjectMatcher matcher({project("1", "North Wing"), project("2", "Pier"),
                                project("3", "North Wing"), project("4", "South Dock")});
    EXPECT_EQ(scored(Steps::_score_projects(matcher, "north wing plans")),
              (std::tuple<std::string, double, std::vector<std::string>>{"1", 0.9, {"1", "3"}}));
    EXPECT_EQ(scored(Steps::_score_projects(matcher, "north wing | 4 plans")),
              (std::tuple<std::string, double, std::vector<std::string>>{"4", 0.95, {"4"}}));
    EXPECT_EQ(scored(Steps::_score_projects(matcher, "nothing here")),
              (std::tuple<std::string, double, std::vector<std::string>>{"", 0.0, {}}));
}

TEST_F(TitleScoring, ManyProjectsScoreAsFewDo) {
    // The index must find every project a rule can reach, wherever it stands in a long list.
    std::vector<pd::Project> many;
    for (int i = 0; i < 3000; ++i) {
        many.push_back(project("P" + std::to_string(i), "Filler Building " + std::to_string(i)));
    }
    many.push_back(project("+X-1", "Odd Number"));  // a number that begins with a sign
    many.push_back(project("2291", "Harbor View Condominiums", {"HVC Tower"}));
    pd::ProjectMatcher matcher(many);
    EXPECT_EQ(std::get<0>(scored(Steps::_score_projects(matcher, "plan +x-1 rev"))), "+X-1");
    EXPECT_EQ(std::get<0>(scored(Steps::_score_projects(matcher, "hvc harbor notes"))), "2291");
    EXPECT_EQ(std::get<0>(scored(Steps::_score_projects(matcher, "filler building 2999 - a"))),
              "P2999");
}

TEST_F(TitleScoring, TheIndexReachesEveryProjectTheRulesCouldScore) {
    // An alias that no sample holds makes a project one that is tried on every sample, as if
    // there were no index; the scores must be the same either way.
    std::vector<pd::Project> indexed = firm_projects();
    indexed.push_back(project("23045", "Riverside Library Annex Two"));
    indexed.push_back(project("SH-2", "Smith House Garage", {"Garage"}));
    indexed.push_back(project("7.5", "Dock 7.5", {"d7"}));
    std::vector<pd::Project> tried = indexed;
    for (pd::Project& p : tried) {
        p.aliases.push_back("(never)");
    }
    pd::ProjectMatcher fast(indexed);
    pd::ProjectMatcher slow(tried);
    const std::vector<std::string> titles = {"23-045 riverside library - central.rvt",
                                             "rsl | garage notes",
                                             "smith house garage",
                                             "sh-2 plans",
                                             "sh2 plans",
                                             "d7 - site",
                                             "dock 7.5 review",
                                             "7.5",
                                             "hvc harbor notes",
                                             "z\u00fcrich bahnhof umbau.docx",
                                             "zbu",
                                             "r+d studio (north) massing",
                                             "lab north",
                                             "riverside annex two library",
                                             "\u6771\u4eac\u99c5\u524d\u518d\u958b\u767a"};
    for (const std::string& title : titles) {
        EXPECT_EQ(scored(Steps::_score_projects(fast, title)),
                  scored(Steps::_score_projects(slow, title)))
            << title;
        const std::string path = "s:/jobs/" + title;
        EXPECT_EQ(scored(Steps::_score_projects_from_path(fast, path)),
                  scored(Steps::_score_projects_from_path(slow, path)))
            << path;
    }
}

TEST_F(TitleScoring, PathsAreWalkedFromTheRootAndTheFirstStrongPieceDecides) {
    struct Case {
        const char* name;
        std::vector<pd::Project> projects;
        const char* path_lower;
        std::string best;
        double score;
    };
    const pd::Project smith = project("2301", "Smith House");
    const pd::Project library = project("23-015", "Riverside Library");
    const std::vector<Case> cases = {
        {"an empty path", {smith}, "", "", 0.0},
        {"the name's folder comes first",
         {smith},
         "c:/projects/smith house/2301 plans.pdf",
         "2301",
         0.9},
        {"the number's folder comes first",
         {smith},
         "c:/projects/2301 smith house/plans.pdf",
         "2301",
         0.95},
        {"a backslash is no separator",
         {smith},
         "c:\\projects\\smith house\\2301 plans.pdf",
         "2301",
         0.95},
        {"number without dashes", {library}, "s:/23015 library/a.pdf", "23-015", 0.95},
        {"number bound to a letter", {library}, "s:/a23015/x.pdf", "", 0.0},
        {"alias with joiners read as blanks",
         {project("9", "Elm", {"North Wing"})},
         "s:/north_wing-plans/a.pdf",
         "9",
         0.88},
        {"a long name word inside a piece", {library}, "s:/riverside-annex/a.pdf", "23-015", 0.7},
        {"a long name word inside a longer word", {library}, "s:/librarycat", "23-015", 0.7},
        {"a later strong piece still raises",
         {library},
         "s:/riverside/23-015/a.pdf",
         "23-015",
         0.95},
        {"five letters are not a long word", {smith}, "s:/smithy houses", "", 0.0},
        {"an address", {library}, "https://permits.example.gov/case/23-015", "23-015", 0.95},
        {"empty pieces change nothing", {library}, "//server//share/", "", 0.0},
    };
    for (const Case& c : cases) {
        pd::ProjectMatcher matcher(c.projects);
        const auto [best, score, tied] =
            scored(Steps::_score_projects_from_path(matcher, c.path_lower));
        EXPECT_EQ(best, c.best) << c.name;
        EXPECT_NEAR(score, c.score, 1e-12) << c.name;
    }
    pd::ProjectMatcher two({project("1", "North Wing"), project("2", "North Wing")});
    EXPECT_EQ(scored(Steps::_score_projects_from_path(two, "s:/north wing/x")),
              (std::tuple<std::string, double, std::vector<std::string>>{"1", 0.9, {"1", "2"}}));
    pd::ProjectMatcher none({});
    EXPECT_EQ(scored(Steps::_score_projects_from_path(none, "s:/north wing")),
              (std::tuple<std::string, double, std::vector<std::string>>{"", 0.0, {}}));
}

TEST_F(TitleScoring, AnAmbiguousMatchNamesTheTiedNumbersAndWhatTheyShare) {
    const pd::Project a = project("2301", "Riverside Library");
    const pd::Project b = project("2417", "Riverside Annex");
    const pd::Project c = project("2502", "Riverside Park");
    EXPECT_EQ(Steps::_ambiguity_reason({a, b}, "riverside schedule"),
              "Ambiguous (riverside): 2301, 2417");
    EXPECT_EQ(Steps::_ambiguity_reason({a, b, c}, "c:/riverside/x.pdf"),
              "Ambiguous (riverside): 2301, 2417, 2502");
    EXPECT_EQ(Steps::_ambiguity_reason({a, b}, "library"), "Ambiguous: 2301, 2417");
    EXPECT_EQ(Steps::_ambiguity_reason({a, b}, std::nullopt), "Ambiguous: 2301, 2417");
    EXPECT_EQ(Steps::_ambiguity_reason({}, "x"), "Ambiguous: ");
    // One-character shared tokens are never shown.
    EXPECT_EQ(Steps::_ambiguity_reason({project("1", "A X"), project("2", "A Y")}, "a"),
              "Ambiguous: 1, 2");
}

}  // namespace
}  // namespace project_data_test
