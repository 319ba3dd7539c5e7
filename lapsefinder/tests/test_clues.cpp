// Recent-file clues: shortcuts written inside a stretch, their names, targets and projects; and
// on this desktop, its recently-used list.
#include "finder_fixture.hpp"

namespace lapsefinder_test {
namespace {

using Clues = FinderTest;

std::vector<std::string> names_of(const std::vector<lf::RecentClue>& clues) {
    std::vector<std::string> names;
    for (const lf::RecentClue& clue : clues) {
        names.push_back(clue.name);
    }
    return names;
}

TEST_F(Clues, OnlyShortcutsWrittenInsideTheStretchOldestFirst) {
    shortcut(recent, "b.txt.lnk", at("09:30"));
    shortcut(recent, "at start.lnk", at("09:00"));
    shortcut(recent, "at end.lnk", at("10:00"));
    shortcut(recent, "too early.lnk", at("08:59:59.999999"));
    shortcut(recent, "too late.lnk", at("10:00:00.000001"));
    shortcut(recent, "SHOUTING.LNK", at("09:40"));
    shortcut(recent, "not a shortcut.txt", at("09:40"));
    fs::create_directories(recent / "sub");
    shortcut(recent / "sub", "inside.lnk", at("09:40"));
    const std::vector<lf::RecentClue> clues = lf::file_clues(at("09:00"), at("10:00"), {}, recent);
    EXPECT_EQ(names_of(clues),
              (std::vector<std::string>{"at start", "b.txt", "SHOUTING", "at end"}));
    EXPECT_EQ(clues[0].path, "C:\\test\\a.txt");
    EXPECT_EQ(clues[0].time, at("09:00"));
    EXPECT_EQ(clues[0].project, std::nullopt);
}

TEST_F(Clues, NamesThatAreNoClue) {
    EXPECT_EQ(lf::_clue_name("Drawings (2)"), "Drawings");
    EXPECT_EQ(lf::_clue_name("Plan (12)"), "Plan");
    EXPECT_EQ(lf::_clue_name("Budget (2).xlsx"), "Budget (2).xlsx");
    EXPECT_EQ(lf::_clue_name("Plan (v2)"), "Plan (v2)");
    EXPECT_EQ(lf::_clue_name("Plan(2)"), "Plan(2)");
    EXPECT_EQ(lf::_clue_name("Plan (2) final"), "Plan (2) final");
    EXPECT_EQ(lf::_clue_name(" (3)"), std::nullopt);
    EXPECT_EQ(lf::_clue_name(""), std::nullopt);
    EXPECT_EQ(lf::_clue_name("~$Budget.xlsx"), std::nullopt);
    EXPECT_EQ(lf::_clue_name("0123456789abcdef01234567"), std::nullopt);
    EXPECT_EQ(lf::_clue_name("0123456789ABCDEF0123456789"), std::nullopt);
    EXPECT_EQ(lf::_clue_name("0123456789abcdef0123456"), "0123456789abcdef0123456");
    EXPECT_EQ(lf::_clue_name("0123456789abcdef01234567x"), "0123456789abcdef01234567x");

    // Through the folder: the counter of the shortcut name, and shortcuts without a target.
    shortcut(recent, "Drawings (2).lnk", at("09:10"));
    shortcut(recent, "~lock.lnk", at("09:10"));
    qb_test::write_file(recent / "empty.lnk", "");
    set_mtime(recent / "empty.lnk", at("09:10"));
    std::string no_info = qb_test::read_file(fixture("shortcut-to-a-file.lnk"));
    no_info[20] = 0x01;  // no LinkInfo
    qb_test::write_file(recent / "no info.lnk", no_info);
    set_mtime(recent / "no info.lnk", at("09:10"));
    EXPECT_EQ(names_of(lf::file_clues(at("09:00"), at("10:00"), {}, recent)),
              std::vector<std::string>{"Drawings"});
}

TEST_F(Clues, TwoShortcutsOfOneTargetAreTwoClues) {
    shortcut(recent, "Budget.xlsx.lnk", at("09:10"), "network.lnk");
    shortcut(recent, "Budget.xlsx (2).lnk", at("09:10"), "network.lnk");
    const std::vector<lf::RecentClue> clues = lf::file_clues(at("09:00"), at("10:00"), {}, recent);
    ASSERT_EQ(clues.size(), 2u);
    EXPECT_EQ(clues[0].name, clues[1].name);
    EXPECT_EQ(clues[0].path, "\\\\fileserver\\jobs\\2417 Riverside\\Budget.xlsx");
}

TEST_F(Clues, ProjectsOfConfidentMatches) {
    const std::vector<Project> projects = {project("2417", "Riverside Library"),
                                           project("3100", "Harbour Bridge")};
    shortcut(recent, "Budget.xlsx.lnk", at("09:10"), "network.lnk");
    shortcut(recent, "a.txt.lnk", at("09:20"));
    const std::vector<lf::RecentClue> clues =
        lf::file_clues(at("09:00"), at("10:00"), projects, recent);
    ASSERT_EQ(clues.size(), 2u);
    ASSERT_TRUE(clues[0].project.has_value());
    EXPECT_EQ(clues[0].project->number, "2417");
    EXPECT_EQ(clues[1].project, std::nullopt);
}

TEST_F(Clues, FoldersThatCannotBeListed) {
    EXPECT_TRUE(lf::file_clues(at("09:00"), at("10:00"), {}, recent / "missing").empty());
    qb_test::write_file(recent / "file", "x");
    EXPECT_TRUE(lf::file_clues(at("09:00"), at("10:00"), {}, recent / "file").empty());
    EXPECT_EQ(lf::RECENT_DIR(),
              fs::path(std::getenv("APPDATA")) / "Microsoft" / "Windows" / "Recent");
}

TEST_F(Clues, TheDesktopsRecentlyUsedList) {
    const fs::path list = fs::path(std::getenv("HOME")) / ".local" / "share" / "recently-used.xbel";
    const auto bookmark = [](const std::string& href, const std::string& when) {
        return "<bookmark href=\"" + href + "\" added=\"" + when + "\" modified=\"" + when +
               "\" visited=\"" + when +
               "\"><info><metadata owner=\"http://freedesktop.org\">"
               "<mime:mime-type type=\"text/plain\"/></metadata></info></bookmark>\n";
    };
    // Berlin is an hour ahead of these UTC times.
    qb_test::write_file(
        list,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/"
        "desktop-bookmarks\" "
        "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
            bookmark("file:///srv/jobs/2417%20Riverside/Budget.xlsx", "2024-03-14T08:20:00Z") +
            bookmark("file:///home/ada/Plan%20(2)", "2024-03-14T08:10:00Z") +
            bookmark("file:///home/ada/~lock", "2024-03-14T08:15:00Z") +
            bookmark("file:///home/ada/late.txt", "2024-03-14T09:10:00Z") + "</xbel>\n");
    const std::vector<lf::RecentClue> clues =
        lf::file_clues(at("09:00"), at("10:00"), {project("2417", "Riverside Library")});
    EXPECT_EQ(names_of(clues), (std::vector<std::string>{"Plan", "Budget.xlsx"}));
    EXPECT_EQ(clues[1].path, "/srv/jobs/2417 Riverside/Budget.xlsx");
    EXPECT_EQ(clues[1].time, at("09:20"));
    ASSERT_TRUE(clues[1].project.has_value());
    EXPECT_EQ(clues[1].project->number, "2417");
    fs::remove(list);
    EXPECT_TRUE(lf::file_clues(at("09:00"), at("10:00"), {}).empty());
}

}  // namespace
}  // namespace lapsefinder_test
