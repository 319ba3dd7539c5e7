// Fresh data folders, a fake clock and a scripted desktop for the recorder, screenshot and
// never-record tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "platform/desktop.hpp"
#include "privacy/internal.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/tracker.hpp"
#include "tracker/internal.hpp"

namespace desktop_test {

namespace fs = std::filesystem;
namespace pd = platform::desktop;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Json;

using qb_test::eventually;

// A fake clock whose sampling waits (POLL_INTERVAL_SECONDS or longer) block until the test lets
// one pass, so that the test decides when the loop takes its next sample. Shorter waits (read
// retries) pass at once, as on the plain fake clock.
class GatedClock : public foundation::clock::FakeClock {
  public:
    using FakeClock::FakeClock;

    void sleep(double seconds) override {
        if (seconds >= quillbrook_core::tracker::POLL_INTERVAL_SECONDS) {
            std::unique_lock lock(mutex_);
            ++waits_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return passes_ > 0 || open_; });
            if (passes_ > 0) {
                --passes_;
            }
        }
        FakeClock::sleep(seconds);
    }

    // Lets one sampling wait end.
    void pass() {
        std::lock_guard lock(mutex_);
        ++passes_;
        changed_.notify_all();
    }
    // Lets every wait end from now on.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until n sampling waits have begun in all; false if they did not within the bound.
    bool wait_for_waits(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this, n] { return waits_ >= n; });
    }
    int waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waits_ = 0;
    int passes_ = 0;
    bool open_ = false;
};

// A process with one window in front.
inline pd::FakeState one_window(std::string image_path, std::string title,
                                std::uint32_t idle_millis = 1500) {
    pd::FakeState state;
    state.foreground = 0x101;
    pd::FakeWindow& window = state.windows[0x101];
    window.title = std::move(title);
    window.window_class = "Class";
    window.pid = 42;
    state.processes[42].image_path = std::move(image_path);
    state.tick = 5'000'000;
    state.idle_millis = idle_millis;
    return state;
}

// The recorder's log lines without their time stamps.
inline std::vector<std::string> tracker_log_texts() {
    std::vector<std::string> texts;
    const fs::path path = quillbrook_core::tracker::_tracker_log_path();
    if (!fs::exists(path)) {
        return texts;
    }
    std::string line;
    std::istringstream lines(qb_test::read_file(path));
    while (std::getline(lines, line)) {
        texts.push_back(line.size() > 21 ? line.substr(21) : line);
    }
    return texts;
}

// Width, height and number of colour components of a JPEG file, from its frame header.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;
};

inline JpegFrame jpeg_frame(const std::string& bytes) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (byte(i) == 0xFF && byte(i + 1) >= 0xC0 && byte(i + 1) <= 0xC2) {
            return {byte(i + 7) * 256 + byte(i + 8), byte(i + 5) * 256 + byte(i + 6), byte(i + 9)};
        }
    }
    return {};
}

// Fresh per-user folders (as the application-data tests have them), the core library started,
// every cache of the recorder and the never-record lists emptied, and a scripted desktop.
class DesktopTest : public appdata_test::AppDataTest {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        AppDataTest::SetUp();
        quillbrook_core::privacy::_reset_snapshot();
        quillbrook_core::tracker::_clear_probe_caches();
        desktop_ = std::make_shared<pd::FakeBackend>();
        scoped_ = std::make_unique<pd::ScopedBackend>(desktop_);
    }
    void TearDown() override {
        scoped_.reset();
        AppDataTest::TearDown();
    }

    // Replaces the preferences document as another process would: a new file moved into
    // place, so that even a rewrite within the file system's time granularity is seen.
    static void write_prefs(const Json& prefs) {
        fs::create_directories(sm::PREFS_PATH.parent_path());
        foundation::files::replace_atomically(
            sm::PREFS_PATH, foundation::write_json(prefs, foundation::WriteOptions::indented()));
    }
    // The never-record entry stored now (null when absent).
    static Json stored_never_record() {
        const Json prefs = sm::load_prefs();
        const Json* entry = foundation::find(prefs, "never_record");
        return entry ? *entry : Json();
    }
    std::shared_ptr<pd::FakeBackend> desktop_;
    std::unique_ptr<pd::ScopedBackend> scoped_;
};

}  // namespace desktop_test
