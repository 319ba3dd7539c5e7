// The private folders: what the files module makes inside them is the user's alone, whatever the
// umask; what it makes elsewhere (a shared folder) keeps the modes other accounts need.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The private folders and the umask for one test, put back after it.
class PrivateFolders : public testing::Test {
  protected:
    void SetUp() override {
        previous_umask_ = ::umask(022);
        root_ = qb_test::make_temp_dir("private");
        mine_ = root_ / "Local" / "App";
        shared_ = root_ / "share";
        files::set_private_folders({mine_, root_ / "Roaming" / "App"});
    }
    void TearDown() override {
        files::set_private_folders({});
        ::umask(previous_umask_);
    }

    mode_t previous_umask_ = 0;
    fs::path root_, mine_, shared_;
};

TEST_F(PrivateFolders, EverythingMadeInsideIsTheUsersAloneAndOutsideKeepsTheUmasksModes) {
    struct Place {
        fs::path folder;
        unsigned file_mode;
        unsigned folder_mode;
    };
    for (const Place& place : {Place{mine_, 0600, 0700}, Place{shared_, 0644, 0755}}) {
        SCOPED_TRACE(place.folder);
        const fs::path day = place.folder / "screenshots" / "2024-03-15";
        files::ensure_dir(day);
        for (const fs::path& made : {place.folder, place.folder / "screenshots", day}) {
            EXPECT_EQ(mode_of(made), place.folder_mode) << made;
        }
        files::replace_atomically(day / "shot.jpg", "jpeg");
        files::replace_atomically(day / "shot.jpg", "jpeg again");
        EXPECT_TRUE(files::create_atomically_with(day / "copy.jpg", [](int) { return 0; }));
        files::append_line(place.folder / "logs" / "activity.jsonl", "{}");
        files::LockFile lock(day / "records.lock", {});
        ASSERT_TRUE(lock.acquire());
        for (const char* name : {"shot.jpg", "copy.jpg", "records.lock"}) {
            EXPECT_EQ(mode_of(day / name), place.file_mode) << name;
        }
        EXPECT_EQ(mode_of(place.folder / "logs"), place.folder_mode);
        EXPECT_EQ(mode_of(place.folder / "logs" / "activity.jsonl"), place.file_mode);
    }
    // A temporary of the atomic replace is private from its first byte.
    files::replace_atomically_with(mine_ / "prefs.json", [&](int) {
        for (const auto& entry : fs::directory_iterator(mine_)) {
            if (entry.path().extension() == ".tmp") {
                EXPECT_EQ(mode_of(entry.path()), 0600u);
            }
        }
        return 0;
    });
    // The folders above a private one are not the application's: they keep the umask's modes.
    EXPECT_EQ(mode_of(root_ / "Local"), 0755u);
}

TEST_F(PrivateFolders, APathIsPrivateByItsTextInsideAFolderNotBesideIt) {
    const struct {
        fs::path path;
        bool expected;
    } cases[] = {
        {mine_, true},
        {mine_ / "", true},
        {mine_ / "state" / "x.json", true},
        {mine_ / "state" / ".." / ".." / "Other" / "x.json", false},
        {root_ / "Local" / "AppData" / "x.json", false},  // shares a prefix of its text only
        {root_ / "Local", false},
        {root_ / "Roaming" / "App" / "prefs.json", true},
        {shared_ / "projects.json", false},
        {"relative/inside/nothing.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::in_private_folder(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(files::permissions_for(mine_ / "a", 04775), 0700u);
    EXPECT_EQ(files::permissions_for(shared_ / "a", 0666), 0666u);
    files::set_private_folders({});
    EXPECT_FALSE(files::in_private_folder(mine_ / "state"));
}

TEST_F(PrivateFolders, AnEarlierVersionsOpenFolderIsClosedAndOnlyOurOwn) {
    fs::create_directories(mine_ / "logs");
    fs::permissions(mine_, static_cast<fs::perms>(0755));
    EXPECT_TRUE(files::keep_folder_private(mine_));
    EXPECT_EQ(mode_of(mine_), 0700u);
    EXPECT_EQ(mode_of(mine_ / "logs"), 0755u) << "the folder alone is closed, not its tree";
    EXPECT_TRUE(files::keep_folder_private(mine_));  // already private
    EXPECT_EQ(mode_of(mine_), 0700u);

    qb_test::write_file(root_ / "file", "x");
    fs::permissions(root_ / "file", static_cast<fs::perms>(0644));
    EXPECT_FALSE(files::keep_folder_private(root_ / "file"));
    EXPECT_EQ(mode_of(root_ / "file"), 0644u);
    EXPECT_FALSE(files::keep_folder_private(root_ / "missing"));
    // A folder of another account (the root folder, when the tests do not run as root).
    if (::geteuid() != 0) {
        EXPECT_FALSE(files::keep_folder_private("/usr"));
    }
}

}  // namespace
