// A fresh set of per-user folders for every test, and small helpers for the application-data
// tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace appdata_test {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;

// A fake clock that runs a callback at each sleep, so a test can change the disk between two
// attempts of a retrying reader.
class SteppingClock : public foundation::clock::FakeClock {
  public:
    using FakeClock::FakeClock;
    void sleep(double seconds) override {
        std::function<void(int)> step;
        int n = 0;
        {
            std::lock_guard lock(mutex_);
            n = ++sleeps_;
            step = step_;
        }
        if (step) {
            step(n);
        }
        FakeClock::sleep(seconds);
    }
    void on_sleep(std::function<void(int)> step) {
        std::lock_guard lock(mutex_);
        step_ = std::move(step);
    }
    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    std::mutex mutex_;
    std::function<void(int)> step_;
    int sleeps_ = 0;
};

// Counts the renames of atomic replaces and can refuse them.
class RenameSpy {
  public:
    explicit RenameSpy(std::function<int(int call)> answer = {}) : answer_(std::move(answer)) {
        previous_ =
            foundation::files::set_rename_hook([this](const fs::path& from, const fs::path& to) {
                int call = 0;
                {
                    std::lock_guard lock(mutex_);
                    call = ++calls_;
                }
                if (answer_) {
                    if (const int refused = answer_(call); refused != 0) {
                        return refused;
                    }
                }
                return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            });
    }
    ~RenameSpy() { foundation::files::set_rename_hook(previous_); }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::function<int(int)> answer_;
    foundation::files::RenameHook previous_;
    std::mutex mutex_;
    int calls_ = 0;
};

// Fresh APPDATA, LOCALAPPDATA and HOME under the test root, the constants fixed from them, and a
// fake clock so that retry waits cost nothing.
class AppDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = qb_test::make_temp_dir("appdata");
        roaming_ = root_ / "Roaming";
        local_ = root_ / "Local";
        home_ = root_ / "home";
        for (const fs::path& dir : {roaming_, local_, home_}) {
            fs::create_directories(dir);
        }
        ::setenv("APPDATA", roaming_.c_str(), 1);
        ::setenv("LOCALAPPDATA", local_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("QUILLBROOK_APP_NAME", app_name(), 1);
        sm::_fix_constants();
        clock_ = std::make_shared<SteppingClock>(START_TIME);
        previous_clock_ = foundation::clock::current_source();
        foundation::clock::set_source(clock_);
        sm::load_prefs();  // clears a load-failed flag left by an earlier test of this process
    }
    void TearDown() override { foundation::clock::set_source(previous_clock_); }

    virtual const char* app_name() const { return "QuillbrookTest"; }

    // 2024-03-15 11:53:20 in Berlin.
    static constexpr double START_TIME = 1'710'500'000.0;

    static void write(const fs::path& path, const std::string& bytes) {
        qb_test::write_file(path, bytes);
    }
    static std::string read(const fs::path& path) { return qb_test::read_file(path); }

    // The names in a folder, sorted.
    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::int64_t mtime_ns(const fs::path& path) {
        return foundation::files::stamp_of(path).value().mtime_ns;
    }

    static void set_mtime_ns(const fs::path& path, std::int64_t ns) {
        const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                   {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    fs::path root_, roaming_, local_, home_;
    std::shared_ptr<SteppingClock> clock_;
    std::shared_ptr<foundation::clock::Source> previous_clock_;
};

}  // namespace appdata_test
