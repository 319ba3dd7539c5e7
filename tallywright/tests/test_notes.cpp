// Draft notes and application names.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

TEST(AppName, KnownStemsNamedOthersCapitalised) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"EXCEL.EXE", "Excel"},
        {"Revu.exe", "Bluebeam"},
        {"Bluebeam Revu.exe", "Bluebeam"},
        {"private", "Not recorded"},
        {"olk.exe", "Outlook"},
        {"HxOutlook.exe", "Outlook"},
        {"unknown", "Unknown"},
        {"notepad++.exe", "Notepad++"},
        {"MyTool.EXE", "MyTool"},
        {"  chrome.exe  ", "Chrome"},  // cut before the last dot, then trimmed
        {"chrome.exe.old", "Chrome.exe"},
        {"ärger.exe", "Ärger"},
        {"", ""},
        {".exe", ""},
    };
    for (const auto& [app, name] : cases) {
        EXPECT_EQ(tw::app_name(app), name) << app;
    }
}

TEST(RealFile, DrivesAndSharesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"C:\\Projects\\a.dwg", true},  {"c:\\x", true},
        {"D:/plans/a.pdf", true},       {"\\\\server", true},
        {"\\\\server\\share\\a", true}, {"C:", false},
        {"C:plan.dwg", false},          {"//server/share", false},
        {"https://example.com", false}, {"file:///C:/a", false},
        {"plans\\a.pdf", false},        {"", false},
    };
    for (const auto& [path, real] : cases) {
        EXPECT_EQ(tw::_real_file(path), real) << path;
    }
}

TimeBlock with_mix(const std::string& app, const std::string& title, const Json& mix) {
    TimeBlock b = block("09:00", "09:30", app, title);
    b.activity_mix = mix;
    return b;
}

Json mix_entry(const std::string& app, const std::string& path, double percent = 50) {
    return {
        {"app", app}, {"title", "t"}, {"file_path", path}, {"seconds", 60}, {"percent", percent}};
}

TEST_F(PlannerTest, NotesComeFromTheBlocksOwnFileFirst) {
    const std::string long_stem(100, 'x');
    const std::vector<std::pair<TimeBlock, std::string>> cases = {
        {with_mix("EXCEL.EXE", "Budget v2.xlsx - Excel",
                  Json::array({mix_entry("EXCEL.EXE", "C:\\Projects\\Tower\\Budget v2.xlsx")})),
         "Budget v2"},
        // Another program's file is passed over; the comparison is exact.
        {with_mix("EXCEL.EXE", "x",
                  Json::array({mix_entry("WINWORD.EXE", "C:\\a\\Spec.docx"),
                               mix_entry("excel.exe", "C:\\a\\b.xlsx"),
                               mix_entry("EXCEL.EXE", "C:\\a\\Fees.xlsx")})),
         "Fees"},
        {with_mix("acad.exe", "x",
                  Json::array({mix_entry("acad.exe", "\\\\server\\share\\plans\\A-101.dwg")})),
         "A-101"},
        {with_mix("acad.exe", "x", Json::array({mix_entry("acad.exe", "D:/plans/plan.v2.pdf")})),
         "plan.v2"},
        {with_mix("acad.exe", "x", Json::array({mix_entry("acad.exe", "C:\\")})), ""},
        {with_mix("acad.exe", "x", Json::array({mix_entry("acad.exe", "\\\\server\\share")})), ""},
        {with_mix("acad.exe", "x",
                  Json::array({mix_entry("acad.exe", "C:\\a\\" + long_stem + ".dwg")})),
         std::string(80, 'x')},
        // A File Explorer block with its own folder gets the folder's name.
        {with_mix("explorer.exe", "Drawings",
                  Json::array({mix_entry("explorer.exe", "C:\\P\\Drawings")})),
         "Drawings"},
        // No-note programs give nothing without a file of their own.
        {with_mix("chrome.exe", "Budget - Google Chrome",
                  Json::array({mix_entry("chrome.exe", "https://docs.google.com/x")})),
         ""},
        {with_mix("OLK.EXE", "Inbox - Outlook", Json::array()), ""},
        // The first piece of the window's detail, else the program's name.
        {with_mix("WINWORD.EXE", "A101 Spec.docx - Word", Json::array()), "A101 Spec.docx"},
        {with_mix("Revit.exe", "Autodesk Revit 2024.2 - [Level 1 - Floor Plan]", Json::array()),
         "Level 1"},
        {with_mix("Revit.exe", "", Json::array()), "Revit"},
        {with_mix("chrome.exe.old", "", Json::array()), "Chrome.exe"},
    };
    for (const auto& [b, note] : cases) {
        EXPECT_EQ(tw::_what(b), note) << b.app << " " << b.activity_mix.dump();
    }
}

}  // namespace
}  // namespace tallywright_test
