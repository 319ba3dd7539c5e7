// The tray program as the user meets it, on an Xvfb desktop with openbox and an XEmbed tray
// (trayer): it docks its icon, a second start stops at once, the menu opens and its items run,
// and its stop item ends it with the user's stop noted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/launch.hpp"
#include "outside/tray_status.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;

// A desktop tool's standard output; empty when it fails.
std::string tool(const std::vector<std::string>& argv) {
    try {
        return platform::launch::run_captured(argv, 10.0).out;
    } catch (const std::exception&) {
        return {};
    }
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Whether the child has ended; its exit code then.
std::optional<int> ended(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        return qb_test::exit_code(status);
    }
    return std::nullopt;
}

class Desktop : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("QB_TEST_XVFB"), "1") << "runs under tests/support/with-xvfb.sh";
        quillbrook_core::init();
        // Screenshots on, so that every menu item is enabled for the keyboard's walk.
        sm::save_prefs({{"screenshots_enabled", true}});
        trayer_ = qb_test::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                  "request", "--height", "24", "--transparent", "false"});
        ASSERT_TRUE(qb_test::eventually(
            [] { return !tool({"/usr/bin/xdotool", "search", "--class", "trayer"}).empty(); }, 20));
    }
    void TearDown() override {
        for (pid_t pid : {tray_, trayer_}) {
            if (pid > 0 && !ended(pid)) {
                kill(pid, SIGKILL);
                qb_test::wait_child(pid);
            }
        }
    }

    // The docked icon's window, once the tray host holds it: shown, and no longer a window of
    // its own on the desktop but inside the host's.
    std::string docked_icon() {
        std::string icon;
        qb_test::eventually(
            [&] {
                const std::string id =
                    first_line(tool({"/usr/bin/xdotool", "search", "--classname", "perchbar"}));
                if (id.empty()) {
                    return false;
                }
                const std::string tree = tool({"/usr/bin/xwininfo", "-children", "-id", id});
                const std::string stats = tool({"/usr/bin/xwininfo", "-stats", "-id", id});
                const auto root = tree.find("Root window id: ");
                const auto parent = tree.find("Parent window id: ");
                if (root == std::string::npos || parent == std::string::npos ||
                    stats.find("Map State: IsViewable") == std::string::npos) {
                    return false;
                }
                const auto word = [&](std::size_t at, std::size_t skip) {
                    return tree.substr(at + skip, tree.find(' ', at + skip) - at - skip);
                };
                if (word(root, 16) == word(parent, 18)) {
                    return false;
                }
                icon = id;
                return true;
            },
            30);
        return icon;
    }

    void menu_key(const std::string& icon, const std::vector<std::string>& keys) {
        tool({"/usr/bin/xdotool", "mousemove", "--window", icon, "8", "8", "click", "3"});
        // The menu takes the keyboard once it is open.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "120"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        tool(argv);
    }

    pid_t trayer_ = -1;
    pid_t tray_ = -1;
};

TEST_F(Desktop, TheTrayDocksRunsItsMenuAndStopsWhenTheUserSaysSo) {
    tray_ = qb_test::spawn({QB_PERCHBAR});
    const std::string icon = docked_icon();
    ASSERT_FALSE(icon.empty()) << tool({"/usr/bin/xwininfo", "-root", "-tree"});

    // A second start finds the first, says so in one line and stops at once, showing nothing.
    const auto second = platform::launch::run_captured({QB_PERCHBAR}, 20.0);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "Quillbrook is already running in the system tray.\n");
    EXPECT_EQ(first_line(tool({"/usr/bin/xdotool", "search", "--classname", "perchbar"})), icon);

    // The fifth item, "Ask About Away Time", turns the prompts off.
    ASSERT_TRUE(sm::get_away_prompt_enabled());
    menu_key(icon, {"Down", "Down", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(qb_test::eventually([] { return !sm::get_away_prompt_enabled(); }, 10));
    EXPECT_FALSE(ended(tray_));

    // The last item stops recording until tomorrow: the program ends, the stop is the user's.
    menu_key(icon, {"Up", "Return"});
    std::optional<int> code;
    EXPECT_TRUE(qb_test::eventually([&] { return (code = ended(tray_)).has_value(); }, 20));
    tray_ = -1;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(outside::tray_status::resuming_after_stop());
    EXPECT_EQ(outside::tray_status::stop_times().size(), 1u);
    // And the next scheduled start of the day is declined before anything shows.
    const pid_t scheduled = qb_test::spawn({QB_PERCHBAR, outside::tray_status::SCHEDULED_ARG});
    EXPECT_EQ(qb_test::wait_child(scheduled), 0);
}

// The run has a session bus of its own, so that the tray meets one as on a desktop whether or not
// this machine would start one for the display, and never meets the user's.
TEST(DesktopBus, TheTestsHaveASessionBusOfTheirOwn) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "runs under tests/support/with-xvfb.sh";
    EXPECT_NE(tool({"/usr/bin/dbus-send", "--session", "--print-reply",
                    "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetId"})
                  .find("string \""),
              std::string::npos);
}

TEST_F(Desktop, WithoutADisplayTheProgramSaysSoAndFails) {
    const auto out = platform::launch::run_captured(
        {"/usr/bin/env", "-u", "DISPLAY", QB_PERCHBAR}, 20.0);
    EXPECT_NE(out.exit_code, 0);
    EXPECT_EQ(out.err, "perchbar: no graphical desktop to show the tray icon on (DISPLAY is not set).\n");
}

}  // namespace
