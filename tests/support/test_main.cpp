// The main of every test program: a fresh temporary root for the data folders, set up before
// any library code runs, and removed after the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

namespace qb_test {
void set_temp_root(const std::filesystem::path& root);
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillbrook-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot make a temporary folder under " << pattern << "\n";
        return 2;
    }
    const fs::path root = fs::canonical(pattern);
    const fs::path roaming = root / "AppData" / "Roaming";
    const fs::path local = root / "AppData" / "Local";
    const fs::path home = root / "home";
    for (const auto& dir : {roaming, local, home}) {
        fs::create_directories(dir);
    }
    setenv("APPDATA", roaming.c_str(), 1);
    setenv("LOCALAPPDATA", local.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("QUILLBROOK_APP_NAME", "QuillbrookTest", 1);
    // Copies of this program that a test starts (death tests, children) make their own roots
    // inside this one, so that removing it leaves nothing behind even when they end by _Exit.
    fs::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // A zone with summer time, so that conversions through the C library are really exercised.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    qb_test::set_temp_root(root);

    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("QB_KEEP_TEST_ROOT")) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return rc;
}
