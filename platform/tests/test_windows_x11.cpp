// The X11 backend against real windows: our small X client on a fresh Xvfb server with openbox
// (tests/support/with-xvfb.sh), and on bare Xvfb servers of the tests' own without a window
// manager. The /proc probes are checked on the client and on this test process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "qb_test/support.hpp"

extern char** environ;

namespace pd = platform::desktop;
namespace fs = std::filesystem;

namespace {

bool under_xvfb() {
    const char* flag = std::getenv("QB_TEST_XVFB");
    return flag != nullptr && std::string(flag) == "1";
}

#define REQUIRE_XVFB()                                                                 \
    do {                                                                               \
        if (!under_xvfb()) {                                                           \
            GTEST_SKIP() << "needs an X server: run under tests/support/with-xvfb.sh"; \
        }                                                                              \
    } while (false)

// The screen size the wrapper gave its server.
pd::Rect wrapper_screen() {
    const char* size = std::getenv("QB_TEST_SCREEN");
    int w = 0;
    int h = 0;
    if (size == nullptr || std::sscanf(size, "%dx%d", &w, &h) != 2) {
        throw std::runtime_error("QB_TEST_SCREEN is not WIDTHxHEIGHT");
    }
    return pd::Rect{0, 0, w, h};
}

using qb_test::eventually;

std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) {
        out.push_back(a.data());
    }
    out.push_back(nullptr);
    return out;
}

// Runs a program from PATH with an argument list and returns its exit status.
int run(const std::vector<std::string>& args) {
    try {
        return qb_test::wait_child(qb_test::spawn(args));
    } catch (const std::runtime_error&) {
        return -1;
    }
}

// Reads one line from a pipe; empty when the writer closed it or nothing came for a long time.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20'000) <= 0) {
            return line;
        }
        if (read(fd, &c, 1) != 1 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

// A program started with its standard output on a pipe, ended (and reaped) with the object.
class Child {
  public:
    // extra_fd becomes the program's descriptor 3; a quiet program's errors go nowhere.
    explicit Child(std::vector<std::string> args, std::optional<int> extra_fd = std::nullopt,
                   bool quiet = false) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (extra_fd) {
            posix_spawn_file_actions_adddup2(&actions, *extra_fd, 3);
        }
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        auto argv = c_args(args);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        if (rc != 0) {
            close(out_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ~Child() {
        end(SIGTERM);
        close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string read_line() { return ::read_line(out_); }
    void signal(int sig) { kill(pid_, sig); }
    // Stops the program and waits until it is gone.
    void end(int sig = SIGKILL) {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Our X client with one window, ready once it has told its window id.
class XClient {
  public:
    explicit XClient(std::vector<std::string> args) : args_(with_program(std::move(args))) {
        child_.emplace(args_);
        const std::string line = child_->read_line();
        if (line.rfind("window 0x", 0) != 0) {
            throw std::runtime_error("the X client did not start: '" + line + "'");
        }
        window_ = std::stoull(line.substr(7), nullptr, 16);
    }

    pd::WindowHandle window() const { return window_; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(child_->pid()); }
    const std::vector<std::string>& args() const { return args_; }

    // Destroys the window while the process lives on.
    void destroy_window() {
        child_->signal(SIGUSR1);
        ASSERT_EQ(child_->read_line(), "destroyed");
    }
    void end() { child_->end(); }

  private:
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        args.insert(args.begin(), QB_X_CLIENT);
        return args;
    }

    std::vector<std::string> args_;
    std::optional<Child> child_;
    pd::WindowHandle window_ = 0;
};

// A bare Xvfb server of the test's own: no window manager, its own display number.
class BareServer {
  public:
    BareServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                 "640x480x24", "-nolisten", "tcp"},
                        fds[1], true);
        close(fds[1]);
        const std::string number = read_line(fds[0]);
        close(fds[0]);
        if (number.empty()) {
            throw std::runtime_error("Xvfb did not come up");
        }
        name_ = ":" + number;
    }
    const std::string& name() const { return name_; }
    void stop() { server_->end(SIGTERM); }

  private:
    std::optional<Child> server_;
    std::string name_;
};

std::uint8_t* pixel(pd::Image& image, int x, int y) {
    return &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
}

std::vector<std::uint8_t> rgb_of(pd::Image& image, int x, int y) {
    const std::uint8_t* p = pixel(image, x, y);
    return {p[0], p[1], p[2]};
}

class X11Desktop : public testing::Test {
  protected:
    void SetUp() override {
        if (!under_xvfb()) {
            GTEST_SKIP() << "needs an X server: run under tests/support/with-xvfb.sh";
        }
        desktop = pd::make_x11_backend();
    }

    // Waits until the window manager has made the window the active one.
    void expect_in_front(pd::WindowHandle window) {
        EXPECT_TRUE(eventually([&] { return desktop->foreground_window() == window; }))
            << "foreground is " << desktop->foreground_window() << ", not " << window;
    }

    std::shared_ptr<pd::Backend> desktop;
};

TEST_F(X11Desktop, ProbesReportTheClientsWindowAndProcess) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string title;
        std::string window_class;
        bool pid_known;
    };
    const std::vector<Case> cases = {
        {"UTF-8 title wins over WM_NAME",
         {"--title", "Plan Ä – 設計 ✓.dwg", "--legacy-title", "older"},
         "Plan Ä – 設計 ✓.dwg",
         "QbClient",
         true},
        {"Latin-1 WM_NAME alone",
         {"--legacy-title", "Café Müller"},
         "Café Müller",
         "QbClient",
         true},
        {"no title, class with a blank",
         {"--class", "draft,Drafting Tool"},
         "",
         "Drafting Tool",
         true},
        {"no _NET_WM_PID", {"--title", "anonymous", "--no-pid"}, "anonymous", "QbClient", false},
        {"another machine's pid",
         {"--title", "remote", "--machine", "elsewhere.example"},
         "remote",
         "QbClient",
         false},
    };
    const std::string image = fs::path(QB_X_CLIENT).filename().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XClient client(c.args);
        expect_in_front(client.window());
        const pd::WindowHandle w = desktop->foreground_window();
        EXPECT_EQ(desktop->window_title(w), c.title);
        EXPECT_EQ(desktop->window_class(w), c.window_class);
        // A handle that is no X id does not alias the window its low bits name.
        EXPECT_EQ(desktop->window_rect(w | (1ull << 32)), std::nullopt);
        EXPECT_EQ(desktop->browser_address(w), std::nullopt);
        EXPECT_EQ(desktop->explorer_folders(w), std::nullopt);
        const std::uint32_t pid = desktop->window_process_id(w);
        if (c.pid_known) {
            EXPECT_EQ(pid, client.pid());
            EXPECT_EQ(pd::process_image_name(*desktop, pid), image);
            EXPECT_EQ(desktop->process_image_path(pid), fs::canonical(QB_X_CLIENT).string());
        } else {
            EXPECT_EQ(pid, 0u);
            EXPECT_EQ(pd::process_image_name(*desktop, pid), "unknown");
        }
    }
}

TEST_F(X11Desktop, AnXtProgramThatNamesNoProcessIsNamedByItsClassHint) {
    // xmessage (Athena widgets) sets WM_CLASS but no _NET_WM_PID.
    Child xmessage({"xmessage", "-geometry", "+40+40", "Quillbrook test"}, std::nullopt, true);
    pd::WindowHandle w = pd::NO_WINDOW;
    ASSERT_TRUE(eventually([&] {
        w = desktop->foreground_window();
        return w != pd::NO_WINDOW && desktop->window_class(w) == "Xmessage";
    })) << "xmessage never came to the front";
    EXPECT_EQ(desktop->window_instance(w), "xmessage");
    EXPECT_EQ(desktop->window_process_id(w), 0u);
    EXPECT_EQ(pd::window_program_name(*desktop, w), "xmessage");
    // Our client names its process: the image name wins over the class hint.
    XClient client({"--title", "named"});
    expect_in_front(client.window());
    EXPECT_EQ(pd::window_program_name(*desktop, client.window()),
              fs::path(QB_X_CLIENT).filename().string());
    EXPECT_EQ(pd::window_program_name(*desktop, pd::NO_WINDOW), "unknown");
}

TEST_F(X11Desktop, CommandLineAndOpenFilesOfTheClient) {
    const fs::path dir = qb_test::make_temp_dir("open");
    const fs::path drawing = dir / "Site plan é.dwg";
    qb_test::write_file(drawing, "x");
    XClient client({"--title", "Site plan é", "--open", drawing.string(), "C:\\Jobs\\a b.dwg", "",
                    "Überblick.pdf"});
    EXPECT_EQ(desktop->process_command_line(client.pid()), client.args());
    EXPECT_TRUE(desktop->process_exists(client.pid()));

    const auto files = desktop->process_open_files(client.pid());
    ASSERT_TRUE(files.has_value());
    EXPECT_NE(std::find(files->begin(), files->end(), fs::canonical(drawing).string()),
              files->end());
    // Only regular files: the X connection, the pipe to us and the rest are left out.
    for (const auto& f : *files) {
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
    }
}

TEST(X11Processes, OpenFilesLeaveOutRemovedFilesAndGoneProcessesFail) {
    auto desktop = pd::make_x11_backend();
    const fs::path dir = qb_test::make_temp_dir("fds");
    const fs::path kept = dir / "kept.pdf";
    const fs::path removed = dir / "removed.pdf";
    qb_test::write_file(kept, "k");
    qb_test::write_file(removed, "r");
    const int kept_fd = open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    const int removed_fd = open(removed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept_fd, 0);
    ASSERT_GE(removed_fd, 0);
    fs::remove(removed);

    const auto self = static_cast<std::uint32_t>(getpid());
    const auto files = desktop->process_open_files(self);
    ASSERT_TRUE(files.has_value());
    auto has = [&](const std::string& needle) {
        for (const auto& f : *files) {
            if (f.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(fs::canonical(kept).string()));
    EXPECT_FALSE(has("removed.pdf"));
    close(kept_fd);
    close(removed_fd);

    // A process that has ended, and no process at all.
    pid_t gone = 0;
    {
        Child child({"sleep", "60"});
        gone = child.pid();
        child.end();
    }
    for (const std::uint32_t pid : {static_cast<std::uint32_t>(gone), 0u}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(desktop->process_exists(pid));
        EXPECT_EQ(desktop->process_image_path(pid), std::nullopt);
        EXPECT_EQ(desktop->process_command_line(pid), std::nullopt);
        EXPECT_EQ(desktop->process_open_files(pid), std::nullopt);
        EXPECT_EQ(pd::process_image_name(*desktop, pid), "unknown");
    }
}

TEST(X11Files, PathsExistAsTheFileSystemSays) {
    const auto desktop = pd::make_x11_backend();
    const fs::path dir = qb_test::make_temp_dir("exists");
    qb_test::write_file(dir / "Plan.dwg", "x");
    EXPECT_TRUE(desktop->path_exists((dir / "Plan.dwg").string()));
    EXPECT_TRUE(desktop->path_exists(dir.string()));
    EXPECT_FALSE(desktop->path_exists((dir / "Missing.dwg").string()));
    EXPECT_FALSE(desktop->path_exists(""));
    // A relative path counts from the working folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    EXPECT_TRUE(desktop->path_exists("Plan.dwg"));
    fs::current_path(before);
}

TEST_F(X11Desktop, FollowsAFocusChange) {
    XClient first({"--title", "first window"});
    expect_in_front(first.window());
    XClient second({"--title", "second window", "--pos", "400,300"});
    expect_in_front(second.window());
    EXPECT_EQ(desktop->window_title(desktop->foreground_window()), "second window");

    const std::vector<std::pair<const XClient*, std::string>> steps = {
        {&first, "first window"}, {&second, "second window"}, {&first, "first window"}};
    for (const auto& [client, title] : steps) {
        SCOPED_TRACE(title);
        ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", std::to_string(client->window())}),
                  0);
        expect_in_front(client->window());
        EXPECT_EQ(desktop->window_title(desktop->foreground_window()), title);
        EXPECT_EQ(desktop->window_process_id(desktop->foreground_window()), client->pid());
    }
}

TEST_F(X11Desktop, IdleTimeGrowsWithoutInputAndInputResetsIt) {
    // Let some idle time pass, then move the pointer somewhere else.
    std::uint32_t before = 0;
    ASSERT_TRUE(eventually([&] {
        before = desktop->last_input_tick();
        return desktop->tick_count() - before >= 1000;
    }));
    const auto moved = [&](std::uint32_t since) {
        // How far the last input moved on; the counters wrap, so compare as a difference.
        return static_cast<std::int32_t>(desktop->last_input_tick() - since);
    };
    EXPECT_LT(std::abs(moved(before)), 500) << "no input, yet the last input moved";

    for (const auto& [x, y] : {std::pair{13, 17}, std::pair{600, 400}}) {
        ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
        EXPECT_TRUE(eventually([&] { return moved(before) >= 500; }));
        const std::uint32_t last = desktop->last_input_tick();
        EXPECT_LE(static_cast<std::int32_t>(last - desktop->tick_count()), 0)
            << "the last input lies after the tick read after it";
        before = last;
        ASSERT_TRUE(eventually([&] { return desktop->tick_count() - before >= 1000; }));
        before = desktop->last_input_tick();
    }
}

TEST_F(X11Desktop, ProbesFromSeveralThreadsShareTheConnection) {
    XClient gone({"--title", "gone"});
    const pd::WindowHandle dead = gone.window();
    gone.destroy_window();
    XClient client({"--title", "shared ✓"});
    expect_in_front(client.window());
    // Half the threads ask about a vanished window, whose X errors must not reach the others.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (t % 2 == 1) {
                    if (!desktop->window_title(dead).empty() || desktop->window_rect(dead)) {
                        ++wrong;
                    }
                    continue;
                }
                const pd::WindowHandle w = desktop->foreground_window();
                if (w != client.window() || desktop->window_title(w) != "shared ✓" ||
                    desktop->window_process_id(w) != client.pid() || !desktop->window_rect(w)) {
                    ++wrong;
                }
                try {
                    desktop->last_input_tick();
                } catch (const pd::DesktopError&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(X11Desktop, RectangleCaptureMonitorAndWorkArea) {
    const pd::Rect screen = wrapper_screen();
    XClient client(
        {"--title", "blue", "--size", "300x200", "--pos", "100,120", "--color", "3366cc"});
    expect_in_front(client.window());
    const pd::WindowHandle w = desktop->foreground_window();
    const auto rect = desktop->window_rect(w);
    ASSERT_TRUE(rect.has_value());
    // The frame counts into the rectangle, as on Windows: openbox draws a title bar above.
    EXPECT_GE(rect->width(), 300);
    EXPECT_GT(rect->height(), 200);
    EXPECT_LT(rect->width(), 340);
    EXPECT_LT(rect->height(), 260);
    EXPECT_EQ(desktop->monitor_bounds(w), screen);
    EXPECT_EQ(desktop->work_area(), screen);

    auto image = desktop->capture(*rect);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, rect->width());
    EXPECT_EQ(image->height, rect->height());
    ASSERT_EQ(image->rgb.size(), static_cast<std::size_t>(rect->width() * rect->height() * 3));
    const std::vector<std::uint8_t> blue = {0x33, 0x66, 0xcc};
    EXPECT_EQ(rgb_of(*image, image->width / 2, image->height / 2), blue);
    EXPECT_EQ(rgb_of(*image, image->width - 10, image->height - 10), blue);
    EXPECT_NE(rgb_of(*image, image->width / 2, 1), blue) << "the title bar is not in the picture";

    // A dock reserving the bottom of the screen shrinks the work area.
    XClient dock({"--dock-bottom", "40", "--size", "1280x40", "--pos", "0,760"});
    pd::Rect expected = screen;
    expected.bottom -= 40;
    EXPECT_TRUE(eventually([&] { return desktop->work_area() == expected; }))
        << "work area bottom " << desktop->work_area().value_or(pd::Rect{}).bottom;
}

TEST_F(X11Desktop, CaptureOfAreasOnAndOffTheScreen) {
    const pd::Rect screen = wrapper_screen();
    struct Case {
        const char* name;
        pd::Rect area;
        bool captured;
        int black_columns;  // columns at the left that lie off the screen
    };
    const std::vector<Case> cases = {
        {"inside", {10, 10, 74, 42}, true, 0},
        {"partly left of the screen", {-50, 10, 30, 20}, true, 50},
        {"wholly off the screen", {screen.right + 10, 0, screen.right + 20, 5}, true, 10},
        {"one pixel", {0, 0, 1, 1}, true, 0},
        {"empty", {10, 10, 10, 20}, false, 0},
        {"upside down", {10, 20, 20, 10}, false, 0},
        {"too wide", {0, 0, pd::MAX_CAPTURE_SIDE + 1, 10}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = desktop->capture(c.area);
        ASSERT_EQ(image.has_value(), c.captured);
        if (!image) {
            continue;
        }
        EXPECT_EQ(image->width, c.area.width());
        EXPECT_EQ(image->height, c.area.height());
        ASSERT_EQ(image->rgb.size(),
                  static_cast<std::size_t>(c.area.width() * c.area.height() * 3));
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < c.black_columns; ++x) {
                ASSERT_EQ(rgb_of(*image, x, y), (std::vector<std::uint8_t>{0, 0, 0}))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(X11Desktop, AWindowThatVanishedGivesTheFailureAnswers) {
    for (const bool client_killed : {false, true}) {
        SCOPED_TRACE(client_killed ? "client killed" : "window destroyed, client alive");
        XClient client({"--title", "short-lived"});
        expect_in_front(client.window());
        const pd::WindowHandle w = desktop->foreground_window();
        ASSERT_EQ(desktop->window_title(w), "short-lived");
        const std::uint32_t pid = desktop->window_process_id(w);
        ASSERT_EQ(pid, client.pid());

        if (client_killed) {
            client.end();
            ASSERT_TRUE(eventually([&] { return desktop->window_rect(w) == std::nullopt; }));
        } else {
            client.destroy_window();
        }
        EXPECT_EQ(desktop->window_title(w), "");
        EXPECT_EQ(desktop->window_class(w), "");
        EXPECT_EQ(desktop->window_rect(w), std::nullopt);
        EXPECT_EQ(desktop->window_process_id(w), 0u);
        EXPECT_EQ(desktop->monitor_bounds(w), std::nullopt);
        // The connection survives the errors: other probes still answer.
        EXPECT_NE(desktop->work_area(), std::nullopt);
        EXPECT_NO_THROW(desktop->last_input_tick());
        // With no window left, nothing is in front.
        EXPECT_TRUE(eventually([&] { return desktop->foreground_window() == pd::NO_WINDOW; }))
            << "foreground is " << desktop->foreground_window();

        client.end();
        EXPECT_FALSE(desktop->process_exists(pid));
        EXPECT_EQ(pd::process_image_name(*desktop, pid), "unknown");
        EXPECT_EQ(desktop->process_command_line(pid), std::nullopt);
    }
}

TEST(X11BareServer, WithoutAWindowManagerTheInputFocusIsTheForegroundWindow) {
    REQUIRE_XVFB();
    BareServer server;
    auto desktop = pd::make_x11_backend(server.name());
    EXPECT_EQ(desktop->foreground_window(), pd::NO_WINDOW);  // the focus follows the pointer
    EXPECT_EQ(desktop->work_area(), (pd::Rect{0, 0, 640, 480}));

    XClient client({"--display", server.name(), "--title", "bare", "--pos", "40,50", "--size",
                    "120x80", "--focus"});
    const pd::WindowHandle w = desktop->foreground_window();
    EXPECT_EQ(w, client.window());
    EXPECT_EQ(desktop->window_title(w), "bare");
    // No frame and no placement by a window manager: exactly the client's own geometry.
    EXPECT_EQ(desktop->window_rect(w), (pd::Rect{40, 50, 160, 130}));
    EXPECT_EQ(desktop->monitor_bounds(w), (pd::Rect{0, 0, 640, 480}));
}

TEST(X11BareServer, ALostOrMissingServerGivesTheFailureAnswers) {
    REQUIRE_XVFB();
    BareServer server;
    auto lost = pd::make_x11_backend(server.name());
    ASSERT_NE(lost->work_area(), std::nullopt);
    ASSERT_NO_THROW(lost->last_input_tick());
    XClient client({"--display", server.name(), "--title", "doomed", "--focus"});
    const pd::WindowHandle w = lost->foreground_window();
    ASSERT_EQ(w, client.window());
    server.stop();

    // A display name no server has: the socket's folder holds no such number.
    int unused = 9000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused))) {
        ++unused;
    }
    auto missing = pd::make_x11_backend(":" + std::to_string(unused));

    for (const auto& [name, desktop] : {std::pair{"lost", lost}, std::pair{"missing", missing}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(desktop->foreground_window(), pd::NO_WINDOW);
        EXPECT_EQ(desktop->window_title(w), "");
        EXPECT_EQ(desktop->window_class(w), "");
        EXPECT_EQ(desktop->window_rect(w), std::nullopt);
        EXPECT_EQ(desktop->window_process_id(w), 0u);
        EXPECT_EQ(desktop->monitor_bounds(w), std::nullopt);
        EXPECT_EQ(desktop->work_area(), std::nullopt);
        EXPECT_EQ(desktop->capture(pd::Rect{0, 0, 10, 10}), std::nullopt);
        EXPECT_THROW(desktop->last_input_tick(), pd::DesktopError);
        // The process probes do not need the display.
        EXPECT_TRUE(desktop->process_exists(static_cast<std::uint32_t>(getpid())));
    }
}

}  // namespace
