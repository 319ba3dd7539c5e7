// The desktop's recently-used list, read through GLib's bookmark file, and the Windows code
// page of shortcut texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ansi.hpp"
#include "platform/recent_documents.hpp"
#include "qb_test/support.hpp"

namespace {

namespace fs = std::filesystem;
namespace recent = platform::recent;
using foundation::LocalDateTime;

const fs::path FIXTURE = fs::path(QB_PLATFORM_DATA_DIR) / "recently-used.xbel";

TEST(RecentDocuments, NamesPathsAndLocalTimesOfTheList) {
    const auto documents = recent::recent_documents(FIXTURE);
    // Berlin is an hour ahead of the list's UTC times in March.
    const std::vector<recent::RecentDocument> expected = {
        {"Budget v2.xlsx", "/home/ada/Projects/2107 Library/Budget v2.xlsx",
         LocalDateTime(2024, 3, 4, 10, 15, 30, 250000)},
        {"Zürich – Plan.pdf", "/home/ada/Zürich – Plan.pdf", LocalDateTime(2024, 3, 4, 11)},
        {"Site.dwg", "smb://fileserver/projects/2107 Library/Site.dwg",
         LocalDateTime(2024, 3, 4, 12)},
        {"Odd\xEF\xBF\xBDname.txt", "/home/ada/Odd\xEF\xBF\xBDname.txt",
         LocalDateTime(2024, 3, 4, 13)},
    };
    EXPECT_EQ(documents, expected);
}

TEST(RecentDocuments, AMissingDamagedOrOversizedListGivesNone) {
    const fs::path dir = qb_test::make_temp_dir("recent");
    EXPECT_TRUE(recent::recent_documents(dir / "missing.xbel").empty());
    qb_test::write_file(dir / "cut.xbel", qb_test::read_file(FIXTURE).substr(0, 700));
    EXPECT_TRUE(recent::recent_documents(dir / "cut.xbel").empty());
    EXPECT_TRUE(recent::recent_documents(dir).empty());
    const fs::path huge = dir / "huge.xbel";
    qb_test::write_file(huge, "");
    fs::resize_file(huge, recent::MAX_LIST_BYTES + 1);
    EXPECT_TRUE(recent::recent_documents(huge).empty());
}

TEST(RecentDocuments, TheListLivesInTheUsersDataFolder) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const fs::path folder = data_home && *data_home
                                ? fs::path(data_home)
                                : fs::path(std::getenv("HOME")) / ".local/share";
    EXPECT_EQ(recent::recently_used_path(), folder / "recently-used.xbel");
}

TEST(AnsiText, WindowsWesternBytesAndUndefinedOnes) {
    EXPECT_EQ(platform::ansi::to_utf8("Caf\xE9 \x80 5\xB0"), "Café € 5°");
    EXPECT_EQ(platform::ansi::to_utf8("a\x81z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(platform::ansi::to_utf8(""), "");
}

}  // namespace
