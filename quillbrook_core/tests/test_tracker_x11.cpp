// The recorder end to end against a real window: our small X client on the Xvfb server with a
// window manager that tests/support/with-xvfb.sh provides, sampled a few times by the tracker's
// own thread, whose waits the test lets pass.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "tracker/internal.hpp"

extern char** environ;

namespace desktop_test {
namespace {

namespace tr = quillbrook_core::tracker;

bool under_xvfb() {
    const char* flag = std::getenv("QB_TEST_XVFB");
    return flag != nullptr && std::string(flag) == "1";
}

// Our X client with one window; gone with the object.
class XClient {
  public:
    explicit XClient(std::vector<std::string> args) {
        args.insert(args.begin(), QB_X_CLIENT);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start the X client");
        }
        const std::string line = read_line(out[0]);
        ::close(out[0]);
        if (!line.starts_with("window 0x")) {
            throw std::runtime_error("the X client did not start: '" + line + "'");
        }
        window_ = std::stoull(line.substr(7), nullptr, 16);
    }
    ~XClient() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    pd::WindowHandle window() const { return window_; }

  private:
    static std::string read_line(int fd) {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }

    pid_t pid_ = -1;
    pd::WindowHandle window_ = 0;
};

class RecorderOnX11 : public appdata_test::AppDataTest {
  protected:
    void SetUp() override {
        if (!under_xvfb()) {
            GTEST_SKIP() << "needs an X server: run under tests/support/with-xvfb.sh";
        }
        quillbrook_core::init();
        AppDataTest::SetUp();
        quillbrook_core::privacy::_reset_snapshot();
        tr::_clear_probe_caches();
        desktop_ = pd::make_x11_backend();
        scoped_ = std::make_unique<pd::ScopedBackend>(desktop_);
        gated_ = std::make_shared<GatedClock>(START_TIME);
        foundation::clock::set_source(gated_);
    }
    void TearDown() override {
        if (gated_) {
            gated_->open();
        }
        scoped_.reset();
        AppDataTest::TearDown();
    }

    std::shared_ptr<pd::Backend> desktop_;
    std::unique_ptr<pd::ScopedBackend> scoped_;
    std::shared_ptr<GatedClock> gated_;
};

TEST_F(RecorderOnX11, ATrackerSamplesTheWindowInFrontIntoTheDaysLog) {
    const std::string title = "Budget 2041 \u2013 \u00dcbersicht";
    XClient client({"--title", title, "--size", "320x200"});
    ASSERT_TRUE(eventually([&] { return desktop_->foreground_window() == client.window(); }));
    const std::optional<pd::Rect> rect = desktop_->window_rect(client.window());
    ASSERT_TRUE(rect.has_value());
    sm::set_screenshots_enabled(true);

    tr::ActivityTracker tracker;
    tracker.start();
    ASSERT_TRUE(gated_->wait_for_waits(1));
    gated_->pass();
    ASSERT_TRUE(gated_->wait_for_waits(2));
    gated_->pass();
    ASSERT_TRUE(gated_->wait_for_waits(3));
    tracker.stop();

    const Json day = tr::read_log(foundation::Date(2024, 3, 15));
    ASSERT_EQ(day.size(), 3u) << day.dump();
    const char* times[] = {"2024-03-15T11:53:20", "2024-03-15T11:53:50", "2024-03-15T11:54:20"};
    for (std::size_t i = 0; i < day.size(); ++i) {
        EXPECT_EQ(day[i]["timestamp"], times[i]);
        EXPECT_EQ(day[i]["type"], "active");
        EXPECT_EQ(day[i]["app"], "platform_x_client");
        EXPECT_EQ(day[i]["title"], title);
        EXPECT_EQ(day[i]["file_path"], "");
        EXPECT_GE(day[i]["idle_seconds"].get<std::int64_t>(), 0);
        EXPECT_LT(day[i]["idle_seconds"].get<std::int64_t>(), 720);
    }
    EXPECT_EQ(tracker_log_texts(), std::vector<std::string>{});

    // One picture, when activity began, of the window's whole rectangle.
    const std::vector<sm::ScreenshotRecord> shots =
        sm::load_screenshot_records(foundation::Date(2024, 3, 15));
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].capture_type, "block_start");
    EXPECT_EQ(shots[0].app, "platform_x_client");
    EXPECT_EQ(shots[0].title, title);
    const std::string jpeg = read(shots[0].absolute_image_path(foundation::Date(2024, 3, 15)));
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    const JpegFrame frame = jpeg_frame(jpeg);
    EXPECT_EQ(frame.width, rect->width());
    EXPECT_EQ(frame.height, rect->height());

    // Let the loop see the stop and end before the process does.
    gated_->open();
    EXPECT_TRUE(eventually([&] { return !tr::_thread_alive(tracker); }));
}

}  // namespace
}  // namespace desktop_test
