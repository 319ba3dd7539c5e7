// Window details and the activity lines of a stretch.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

struct DetailCase {
    std::string app;
    std::string title;
    std::string path;
    std::string detail;
};

TEST_F(PlannerTest, WindowDetails) {
    sm::set_firm_name("Harbor Studio");
    const std::vector<DetailCase> cases = {
        {"chrome.exe", "Budget review - Google Sheets - Google Chrome", "https://docs.google.com/x",
         "Budget review | Google Sheets"},
        {"WINWORD.EXE", "A101 Spec.docx - Word", "C:\\Projects\\2301\\A101 Spec.docx", "A101 Spec"},
        {"WINWORD.EXE", "A101 Spec.docx - Word", "", "A101 Spec.docx"},
        {"explorer.exe", "x", "C:\\Projects\\2301 Main St\\Drawings", "2301 Main St \\ Drawings"},
        {"explorer.exe", "x", "\\\\server\\share\\Projects\\2301", "Projects \\ 2301"},
        {"explorer.exe", "x", "C:\\", ""},
        {"explorer.exe", "Drawings - File Explorer", "", "Drawings"},
        {"Revit.exe", "Autodesk Revit 2024.2 - [Level 1 - Floor Plan]", "", "Level 1 | Floor Plan"},
        {"ms-teams.exe", "Weekly sync (External) | Microsoft Teams", "", "Weekly sync"},
        {"OUTLOOK.EXE", "Inbox - jane@harbor.example - Outlook", "", "Inbox"},
        {"AcroRd32.exe", "A101.pdf - Adobe Acrobat Reader", "", "A101.pdf | Adobe Acrobat Reader"},
        {"Acrobat.exe", "A101.pdf - Adobe Acrobat Pro", "", "A101.pdf"},
        {"chrome.exe", "harbor studio - Projects - Google Chrome", "", "Projects"},
        {"notepad.exe", "notes.txt \u2014 Notepad", "", "notes.txt"},
        {"notepad.exe", "notes.txt \u2013 Notepad", "", "notes.txt \u2013 Notepad"},
        {"notepad.exe", "", "", ""},
        {"revit.exe", "revit2024 - 2024 plan", "", "revit2024 | 2024 plan"},
        {"acad.exe", std::string(70, 'a'), "", std::string(60, 'a')},
        {"explorer.exe", "x", "C:\\" + std::string(70, 'b') + "\\tail",
         std::string(53, 'b') + " \\ tail"},
    };
    for (const DetailCase& c : cases) {
        EXPECT_EQ(tw::_detail(c.app, c.title, c.path), c.detail) << c.app << " " << c.title;
    }
}

TEST(ShellWindows, FileExplorerWithoutAFolder) {
    EXPECT_TRUE(tw::_shell("explorer.exe", "Program Manager", ""));
    EXPECT_TRUE(tw::_shell("explorer.exe", "", ""));
    EXPECT_FALSE(tw::_shell("explorer.exe", "Drawings - FILE EXPLORER", ""));
    EXPECT_FALSE(tw::_shell("explorer.exe", "Program Manager", "C:\\P"));
    EXPECT_FALSE(tw::_shell("notepad.exe", "", ""));
}

Json window(const std::string& app, const std::string& title, const Json& percent,
            const std::string& path = "") {
    return {
        {"app", app}, {"title", title}, {"file_path", path}, {"seconds", 1}, {"percent", percent}};
}

TimeBlock mixed(const std::string& from, const std::string& to, const std::string& app,
                const std::string& title, const Json& mix) {
    TimeBlock b = block(from, to, app, title);
    b.activity_mix = mix;
    return b;
}

TEST_F(PlannerTest, ActivityLinesWeighWindowsAndPoolTheSmallOnes) {
    const std::vector<TimeBlock> blocks = {
        mixed("10:00", "10:10", "chrome.exe", "x",
              {window("chrome.exe", "Budget review - Google Sheets - Google Chrome", 60),
               window("EXCEL.EXE", "Fees.xlsx - Excel", 35, "C:\\P\\Fees.xlsx"),
               window("chrome.exe", "Mail - Google Chrome", 4), window("dwm.exe", "", 1)}),
        mixed("10:10", "10:16", "Revit.exe", "Autodesk Revit 2024.2 - [Level 1 - Floor Plan]",
              Json::array()),
        mixed("10:16", "10:18", "chrome.exe", "x",
              {window("chrome.exe", "Calendar - Google Chrome", 20),
               window("Quillbrook.exe", "Inbox", 80)}),
    };
    EXPECT_EQ(
        tw::_activity_lines(blocks),
        (std::vector<std::string>{"Chrome: Budget review | Google Sheets (6 min)",
                                  "Revit: Level 1 | Floor Plan (6 min)", "Excel: Fees (4 min)"}));
    EXPECT_EQ(tw::_activity_lines(blocks, 10).back(), "Chrome, other windows (1 min)");
}

TEST_F(PlannerTest, ActivityLinesRoundHalfToEvenAndLeaveOutWhatSaysNothing) {
    // (minutes of a 10-minute block per window, line)
    const std::vector<std::pair<std::vector<Json>, std::vector<std::string>>> cases = {
        {{window("notepad.exe", "", 5)}, {"Notepad (1 min)"}},
        {{window("notepad.exe", "a", 25), window("wordpad.exe", "b", 35),
          window("calc.exe", "", 15)},
         {"Wordpad: b (4 min)", "Notepad: a (2 min)", "Calc (2 min)"}},
        {{window("chrome.exe", "A - Google Chrome", 4),
          window("chrome.exe", "B - Google Chrome", 4)},
         {"Chrome (1 min)"}},
        {{window("chrome.exe", "A - Google Chrome", 2),
          window("chrome.exe", "B - Google Chrome", 2)},
         {}},
        {{window("svchost.exe", "x", 50), window("private", "x", 20), window("unknown", "x", 10),
          window("", "x", 10), window("QUILLBROOK.exe", "x", 5), window("explorer.exe", "", 5)},
         {}},
        {{window("notepad.exe", "a", nullptr), window("notepad.exe", "b", 0)}, {}},
        {{window("msedge.exe", "News and 2 more tabs - Microsoft Edge", 50),
          window("msedge.exe", "News and 2 more tabs - Work - Microsoft Edge", 50)},
         {"Edge: News (5 min)", "Edge: News and 2 more tabs | Work (5 min)"}},
    };
    for (const auto& [windows, lines] : cases) {
        Json mix = Json::array();
        for (const Json& w : windows) {
            mix.push_back(w);
        }
        EXPECT_EQ(tw::_activity_lines({mixed("10:00", "10:10", "x.exe", "", mix)}), lines)
            << mix.dump();
    }
    EXPECT_TRUE(tw::_activity_lines({}).empty());
    // An empty mix counts wholly for the block's own window.
    EXPECT_EQ(tw::_activity_lines({mixed("10:00", "10:02:30", "notepad.exe", "", Json::array())}),
              std::vector<std::string>{"Notepad (2 min)"});
}

TEST_F(PlannerTest, ADetailBeginningWithACommaFollowsTheNameDirectly) {
    const std::vector<TimeBlock> blocks = {
        mixed("10:00", "10:10", "x.exe", "",
              Json::array({window("notepad.exe", "[, draft] - Notepad", 100)}))};
    EXPECT_EQ(tw::_activity_lines(blocks), std::vector<std::string>{"Notepad, draft (10 min)"});
}

}  // namespace
}  // namespace tallywright_test
