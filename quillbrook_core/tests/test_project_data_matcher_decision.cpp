// The match decision over real-looking windows: drawing and modelling programs, office
// documents, mail, meetings, browsers, file manager folders and PDF viewers, names in several
// scripts; and how vetoes, learned votes and learned answers weigh in.
#include "matcher_fixture.hpp"
#include "project_data/internal.hpp"
#include "quillbrook_core/learned_answers.hpp"

namespace project_data_test {
namespace {

using Steps = pd::ProjectMatcher::Steps;

struct Expected {
    std::string project;  // number, or "" for none
    double confidence;
    std::string reason;
    std::optional<std::string> activity = std::nullopt;
    std::optional<std::string> overhead = std::nullopt;
    std::optional<std::string> phase = std::nullopt;
    std::vector<std::string> candidates = {};
};

void expect_result(const pd::MatchResult& got, const Expected& want, const std::string& what) {
    EXPECT_EQ(got.project ? got.project->number : "", want.project) << what;
    EXPECT_NEAR(got.confidence, want.confidence, 1e-9) << what;
    EXPECT_EQ(got.reason, want.reason) << what;
    EXPECT_EQ(got.activity, want.activity) << what;
    EXPECT_EQ(got.overhead, want.overhead) << what;
    EXPECT_EQ(got.phase, want.phase) << what;
    std::vector<std::string> candidates;
    for (const pd::Project& p : got.candidates.value_or(std::vector<pd::Project>{})) {
        candidates.push_back(p.number);
    }
    EXPECT_EQ(candidates, want.candidates) << what;
    EXPECT_EQ(got.candidates.has_value(), !want.candidates.empty()) << what;
}

class MatchDecision : public MatcherTest {};

TEST_F(MatchDecision, RealLookingWindowsAgainstASmallFirm) {
    struct Case {
        const char* app;
        const char* title;
        const char* path;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"REVIT.EXE",
         "23-045 Riverside Library - Central.rvt - Autodesk Revit 2024",
         "C:\\Projects\\23-045 Riverside Library\\Central.rvt",
         {"23-045", 0.95, "File path contains Riverside Library", "Design/Drafting"}},
        {"acad.exe", "Drawing1.dwg", "", {"", 0.1, "No match found", "Design/Drafting"}},
        {"EXCEL.EXE",
         "HVC Tower - budget.xlsx - Excel",
         "",
         {"2291", 0.94, "Filename/title matches Harbor View Condominiums", "Administration"}},
        {"OUTLOOK.EXE",
         "RE: Smith House punch list - Message (HTML)",
         "",
         {"24-101", 0.9, "Outlook email/meeting referencing Smith House", "Administration",
          std::nullopt, "Construction Administration"}},
        {"OUTLOOK.EXE",
         "Inbox - jsmith@harborworks.com - Outlook",
         "",
         {"", 0.6, "Outlook with no project keyword in subject", "Administration",
          "Administration"}},  // General Overhead, as this firm's list names it
        {"chrome.exe",
         "Outlook Web - Mail - Google Chrome",
         "",
         {"", 0.6, "Outlook with no project keyword in subject", "Administration",
          "Administration"}},  // "outlook" in the title makes any program Outlook
        {"ms-teams.exe",
         "Riverside Library coordination | Microsoft Teams",
         "",
         {"23-045", 0.9, "Meeting referencing Riverside Library", "Meeting (office)"}},
        {"Zoom.exe",
         "Zoom Meeting",
         "",
         {"", 0.7, "Meeting app, no project keyword", "Meeting (office)", "Internal Meetings"}},
        {"chrome.exe",
         "Riverside Library - Permit Portal - Google Chrome",
         "https://permits.example.gov/case/23-045",
         {"23-045", 0.8075, "Browser tab references Riverside Library", "Research", std::nullopt,
          "Permitting"}},
        {"chrome.exe",
         "QuickBooks Online - Google Chrome",
         "https://qbo.intuit.com/app/homepage",
         {"", 0.7, "An admin website (non-project time)", "Administration", "Administration"}},
        {"msedge.exe",
         "Weather forecast - Microsoft Edge",
         "",
         {"", 0.4, "Browser with no project match", std::nullopt, "Administration"}},
        {"claude.exe",
         "Claude",
         "",
         {"", 0.5, "AI tool, no project keyword", "Research", "Administration"}},
        {"explorer.exe",
         "2291 Harbor View Condominiums",
         "",
         {"2291", 0.95, "Filename/title matches Harbor View Condominiums"}},
        {"Acrobat.exe",
         "A-101_Floor Plan_B-12.pdf - Adobe Acrobat Pro",
         "C:\\Jobs\\B-12 fitout\\A-101_Floor Plan_B-12.pdf",
         {"B-12", 0.95, "File path contains Tower B-12 Fit-out", "Design/Drafting"}},
        {"WINWORD.EXE",
         "Z\u00fcrich Bahnhof Umbau - Baubeschrieb.docx - Word",
         "",
         {"25-007", 0.9, "Filename/title matches Z\u00fcrich Bahnhof Umbau", "Specifications"}},
        {"EXCEL.EXE",
         "\u6771\u4eac\u99c5\u524d\u518d\u958b\u767a \u5de5\u7a0b\u8868.xlsx - Excel",
         "",
         {"26-010", 0.9, "Filename/title matches \u6771\u4eac\u99c5\u524d\u518d\u958b\u767a",
          "Administration"}},
        {"EXCEL.EXE",
         "Riverside schedule.xlsx - Excel",
         "",
         {"",
          0.45,
          "Ambiguous (riverside): 23-045, 2417",
          "Administration",
          std::nullopt,
          std::nullopt,
          {"23-045", "2417"}}},
        {"SketchUp.exe",
         "R+D Studio massing.skp - SketchUp Pro",
         "",
         {"23-099", 0.94, "Filename/title matches Aspen Clinic", "Design/Drafting"}},
        {"explorer.exe",
         "Lab (North)",
         "S:\\Jobs\\Lab (North)\\brief.docx",
         {"23-099", 0.88, "File path contains Aspen Clinic"}},
        {"Private", "Bank statement", "C:\\private\\x.pdf", {"", 0.0, "Not recorded"}},
        {"explorer.exe", "22-001 Old Mill Lofts", "", {"", 0.1, "No match found"}},
        {"ONENOTE.EXE",
         "Weekly notes",
         "",
         {"", 0.65, "Usually non-project time (Onenote)", "Administration", "Administration"}},
        {"EXCEL.EXE",
         "Portland budget.xlsx - Excel",
         "",
         {"23-045", 0.8 / 3, "Weak match to Riverside Library", "Administration"}},
    };
    pd::ProjectMatcher matcher(firm_projects());
    for (const Case& c : cases) {
        expect_result(matcher.match(c.app, c.title, c.path), c.expected,
                      std::string(c.app) + " | " + c.title);
    }
}

TEST_F(MatchDecision, TheFirmsNameIsCutBeforeTheTitleIsScored) {
    // The firm's name would otherwise stand for the project of the same words.
    sm::set_firm_name("Harbor View");
    pd::ProjectMatcher matcher({project("7", "Harbor View"), project("8", "Dock Street")});
    expect_result(matcher.match("WINWORD.EXE", "Harbor View letterhead - Word"),
                  {"", 0.1, "No match found", "Specifications"}, "firm name only");
    expect_result(matcher.match("WINWORD.EXE", "Harbor View - Dock Street proposal - Word"),
                  {"8", 0.9, "Filename/title matches Dock Street", "Specifications"}, "with a job");
}

TEST_F(MatchDecision, VetoesRemoveProjectsTheUserTurnedDownForTheWindow) {
    pd::ProjectMatcher matcher(firm_projects());
    pd::LearnedMatches& learned = pd::get_learned_matches();
    // The vetoed best of a two-way tie gives way to the other, which is no longer ambiguous.
    ASSERT_TRUE(learned.reject("23-045", {{"EXCEL.EXE", "Riverside schedule.xlsx - Excel", ""}}));
    expect_result(matcher.match("EXCEL.EXE", "Riverside schedule.xlsx - Excel"),
                  {"2417", 0.55, "Filename/title matches Riverside Annex", "Administration"},
                  "tie");
    // A vetoed best alone leaves nothing.
    ASSERT_TRUE(learned.reject("2291", {{"EXCEL.EXE", "HVC Tower - budget.xlsx - Excel", ""}}));
    expect_result(matcher.match("EXCEL.EXE", "HVC Tower - budget.xlsx - Excel"),
                  {"", 0.1, "No match found", "Administration"}, "alone");
    ASSERT_TRUE(
        learned.reject("23-045", {{"firefox.exe", "Riverside Library - Mozilla Firefox", ""}}));
    expect_result(matcher.match("firefox.exe", "Riverside Library - Mozilla Firefox"),
                  {"", 0.4, "Browser with no project match", std::nullopt, "Administration"},
                  "browser");
}

TEST_F(MatchDecision, LearnedVotesSpeakWhenTheyBeatTheLexicalScore) {
    pd::ProjectMatcher matcher(firm_projects());
    pd::LearnedMatches& learned = pd::get_learned_matches();
    const pd::EvidenceWindow cost_plan{"EXCEL.EXE", "Cost plan v3.xlsx - Excel", ""};
    ASSERT_TRUE(learned.learn("2291", {cost_plan}));
    ASSERT_TRUE(learned.learn("2291", {cost_plan}));
    expect_result(matcher.match(cost_plan.app, cost_plan.title),
                  {"2291", 0.9, "Learned: you logged this exact window here 2 times before",
                   "Administration"},
                  "exact window");

    // Learned 0.9 beats an ambiguous sample (0.45), not a lexical 0.95.
    const pd::EvidenceWindow schedule{"EXCEL.EXE", "Riverside schedule.xlsx - Excel", ""};
    ASSERT_TRUE(learned.learn("2417", {schedule}));
    ASSERT_TRUE(learned.learn("2417", {schedule}));
    expect_result(matcher.match(schedule.app, schedule.title),
                  {"2417", 0.9, "Learned: you logged this exact window here 2 times before",
                   "Administration"},
                  "over an ambiguous match");
    const pd::EvidenceWindow numbered{"EXCEL.EXE", "2291 schedule.xlsx - Excel", ""};
    ASSERT_TRUE(learned.learn("2417", {numbered}));
    ASSERT_TRUE(learned.learn("2417", {numbered}));
    EXPECT_EQ(matcher.match(numbered.app, numbered.title).project->number, "2291");

    // A learned project the matcher does not know is passed over.
    const pd::EvidenceWindow closed{"EXCEL.EXE", "Mill lofts budget.xlsx - Excel", ""};
    ASSERT_TRUE(learned.learn("22-001", {closed}));
    ASSERT_TRUE(learned.learn("22-001", {closed}));
    expect_result(matcher.match(closed.app, closed.title),
                  {"", 0.1, "No match found", "Administration"}, "closed job");
}

TEST_F(MatchDecision, ALearnedCategoryAnswerSpeaksWithItsVotes) {
    {
        std::lock_guard lock(answers_->mutex);
        answers_->answers[{"EXCEL.EXE", "Timesheet.xlsx - Excel"}] = {"C:Marketing", 2};
        answers_->answers[{"EXCEL.EXE", "2291 costs.xlsx - Excel"}] = {"C:Marketing", 2};
        answers_->answers[{"EXCEL.EXE", "2291 totals.xlsx - Excel"}] = {"C:Marketing", 3};
        answers_->answers[{"EXCEL.EXE", "Smith notes.xlsx - Excel"}] = {"P:24-101", 9};
        answers_->answers[{"EXCEL.EXE", "Lunch.xlsx - Excel"}] = {"N", 9};
        answers_->answers[{"EXCEL.EXE", "Paid.xlsx - Excel"}] = {"C:Payroll", 4};
    }
    pd::ProjectMatcher matcher(firm_projects());
    expect_result(matcher.match("EXCEL.EXE", "Timesheet.xlsx - Excel"),
                  {"", 0.9, "Learned: you logged this exact window as Marketing 2 times before",
                   "Administration", "Marketing"},
                  "two votes");
    EXPECT_EQ(matcher.match("EXCEL.EXE", "2291 costs.xlsx - Excel").project->number, "2291");
    expect_result(matcher.match("EXCEL.EXE", "2291 totals.xlsx - Excel"),
                  {"", 0.96, "Learned: you logged this exact window as Marketing 3 times before",
                   "Administration", "Marketing"},
                  "three votes beat 0.95");
    EXPECT_EQ(matcher.match("EXCEL.EXE", "Smith notes.xlsx - Excel").reason, "No match found");
    EXPECT_EQ(matcher.match("EXCEL.EXE", "Lunch.xlsx - Excel").reason, "No match found");
    // A category the firm does not have comes back as none.
    const pd::MatchResult unknown = matcher.match("EXCEL.EXE", "Paid.xlsx - Excel");
    EXPECT_EQ(unknown.overhead, std::nullopt);
    EXPECT_NEAR(unknown.confidence, 0.96, 1e-12);

    // Learned answers that cannot be reached are no answer, and no failure.
    answers_->unreachable = true;
    EXPECT_EQ(
        pd::ProjectMatcher(firm_projects()).match("EXCEL.EXE", "Timesheet.xlsx - Excel").reason,
        "No match found");
}

TEST_F(MatchDecision, TheLearnedAnswersStoreIsWhatTheMatcherAsksByDefault) {
    namespace la = quillbrook_core::learned_answers;
    pd::_set_learned_answers_lookup(nullptr);  // the store's own lookup
    const auto drop_answers = [] {
        std::lock_guard lock(la::_singleton.mutex);
        la::_singleton.instance.reset();
    };
    drop_answers();
    const pd::EvidenceWindow window{"EXCEL.EXE", "Timesheet.xlsx - Excel", ""};
    pd::ProjectMatcher matcher(firm_projects());
    EXPECT_EQ(matcher.match(window.app, window.title).reason, "No match found");
    ASSERT_NE(Steps::_memo(matcher), nullptr);  // the store's state is readable

    la::LearnedAnswers& answers = la::get_learned_answers(false);
    ASSERT_TRUE(answers.learn_title("C:Marketing", {window}, "2024-03-14"));
    ASSERT_TRUE(answers.learn_title("C:Marketing", {window}, "2024-03-15"));
    expect_result(matcher.match(window.app, window.title),
                  {"", 0.9, "Learned: you logged this exact window as Marketing 2 times before",
                   "Administration", "Marketing"},
                  "taught through the store");
    drop_answers();
}

}  // namespace
}  // namespace project_data_test
