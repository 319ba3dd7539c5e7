// The tray program as the user meets it, on an Xvfb desktop with openbox and an XEmbed tray
// (trayer): it docks its icon, a second start stops at once, the menu opens and its items run,
// a menu item that fails says why in a notice, the icon's dot shows what waits in the Inbox of
// the past week, and its stop item ends it with the user's stop noted. On the same desktop
// without a tray host: it says so, also to the desktop's notification service, records all the
// same, docks its icon once a tray host starts, and stops when asked from the command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "docketry/store.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "outside/tray_status.hpp"
#include "platform/desktop.hpp"
#include "platform/launch.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/tracker.hpp"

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
        std::error_code ignored;
        fs::remove(outside::tray_status::stops_path(), ignored);
    }
    void TearDown() override {
        for (pid_t pid : {tray_, trayer_, notifications_, bus_}) {
            if (pid > 0 && !ended(pid)) {
                kill(pid, SIGKILL);
                qb_test::wait_child(pid);
            }
        }
    }

    // The program has ended well, with the stop noted as the user's.
    void expect_ended_by_the_users_stop() {
        std::optional<int> code;
        EXPECT_TRUE(qb_test::eventually([&] { return (code = ended(tray_)).has_value(); }, 20));
        tray_ = -1;
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(outside::tray_status::resuming_after_stop());
        EXPECT_EQ(outside::tray_status::stop_times().size(), 1u);
    }

    // The desktop's notification area: an XEmbed tray host.
    void start_tray_host() {
        trayer_ = qb_test::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                  "request", "--height", "24", "--transparent", "false"});
        ASSERT_TRUE(qb_test::eventually(
            [] {
                return !tool({"/usr/bin/xdotool", "search", "--class", "trayer"}).empty();
            },
            20));
    }

    // A private session bus, with nothing started on demand, and a notification service on it
    // that notes what it is sent in `notices`; the bus's address.
    std::string start_notification_service(const fs::path& dir, const fs::path& notices) {
        const fs::path socket = dir / "bus";
        qb_test::write_file(
            dir / "bus.conf",
            "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                "</busconfig>\n");
        bus_ = qb_test::spawn({"dbus-daemon", "--nofork", "--syslog-only",
                               "--config-file=" + (dir / "bus.conf").string()});
        EXPECT_TRUE(qb_test::eventually([&] { return fs::exists(socket); }, 20));
        const std::string address = "unix:path=" + socket.string();
        notifications_ = qb_test::spawn({QB_FAKE_NOTIFICATIONS, notices.string()},
                                        {"DBUS_SESSION_BUS_ADDRESS=" + address});
        EXPECT_TRUE(qb_test::eventually(
            [&] { return fs::exists(notices) && qb_test::read_file(notices) == "ready\n"; }, 20));
        return address;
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

    // Whether a balloon notice of the program shows: a tooltip window of its own taller than
    // the icon's one-line tooltip.
    bool balloon_shown() {
        std::istringstream windows(
            tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "perchbar"}));
        for (std::string id; std::getline(windows, id);) {
            const std::string type = tool({"/usr/bin/xprop", "-id", id, "_NET_WM_WINDOW_TYPE"});
            const std::string stats = tool({"/usr/bin/xwininfo", "-stats", "-id", id});
            const auto height = stats.find("Height: ");
            if (type.find("_NET_WM_WINDOW_TYPE_TOOLTIP") != std::string::npos &&
                height != std::string::npos && std::stoi(stats.substr(height + 8)) > 40) {
                return true;
            }
        }
        return false;
    }

    // Whether the docked icon shows the inbox's dot: pixels of its colour on the screen.
    static bool inbox_dot_shown(const std::string& icon) {
        const auto screen = platform::desktop::make_x11_backend();
        const auto rect = screen->window_rect(std::stoull(icon));
        const auto image = rect ? screen->capture(*rect) : std::nullopt;
        if (!image) {
            return false;
        }
        for (std::size_t i = 0; i + 2 < image->rgb.size(); i += 3) {
            const auto near = [](int value, int to) {
                return value >= to - 14 && value <= to + 14;
            };
            if (near(image->rgb[i], 74) && near(image->rgb[i + 1], 158) &&
                image->rgb[i + 2] >= 241) {
                return true;
            }
        }
        return false;
    }

    pid_t trayer_ = -1;
    pid_t tray_ = -1;
    pid_t bus_ = -1;
    pid_t notifications_ = -1;
};

TEST_F(Desktop, TheTrayDocksRunsItsMenuAndStopsWhenTheUserSaysSo) {
    start_tray_host();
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
    expect_ended_by_the_users_stop();
    // And the next scheduled start of the day is declined before anything shows.
    const pid_t scheduled = qb_test::spawn({QB_PERCHBAR, outside::tray_status::SCHEDULED_ARG});
    EXPECT_EQ(qb_test::wait_child(scheduled), 0);
}

TEST_F(Desktop, AMenuItemThatFailsSaysWhyInANotice) {
    start_tray_host();
    const fs::path out = qb_test::make_temp_dir("failing-item") / "out.txt";
    tray_ =
        qb_test::spawn({"/bin/sh", "-c", "exec \"$0\" > \"$1\" 2>&1", QB_PERCHBAR, out.string()});
    const std::string icon = docked_icon();
    ASSERT_FALSE(icon.empty()) << tool({"/usr/bin/xwininfo", "-root", "-tree"});

    // Another program holds the preferences for longer than a change waits for them.
    foundation::files::LockFile other(
        fs::path(sm::PREFS_PATH).replace_extension(".lock"),
        {.wait_seconds = 1, .poll_seconds = 0.05, .stale_seconds = 0});
    ASSERT_TRUE(other.acquire());
    ASSERT_FALSE(balloon_shown());
    // The third item, "Screenshots On"; then the pointer leaves the icon and its tooltip.
    menu_key(icon, {"Down", "Down", "Down", "Return"});
    tool({"/usr/bin/xdotool", "mousemove", "400", "400"});
    EXPECT_TRUE(qb_test::eventually([&] { return balloon_shown(); }, 40))
        << tool({"/usr/bin/xwininfo", "-root", "-tree"});
    const std::string why = "The change to the preferences in " + sm::PREFS_PATH.string() +
                            " was not saved: the preferences are being changed by another "
                            "program; try again in a moment";
    EXPECT_NE(qb_test::read_file(out).find(why), std::string::npos) << qb_test::read_file(out);
    other.release();
    EXPECT_TRUE(sm::get_screenshots_enabled());  // nothing changed
    EXPECT_FALSE(ended(tray_));
}

TEST_F(Desktop, TheIconsDotShowsWhatWaitsInTheInboxOfThePastWeek) {
    // The planner's drafts and questions of yesterday, as its hourly pass posts them.
    const foundation::Date yesterday =
        foundation::clock::today() - foundation::Duration::from_days(1);
    docketry::update(yesterday, [](foundation::Json& doc) {
        doc["drafts"].push_back({{"id", "d1"}, {"status", "proposed"}});
        doc["questions"].push_back({{"id", "q1"}, {"status", "open"}});
        return 0;
    });
    start_tray_host();
    tray_ = qb_test::spawn({QB_PERCHBAR});
    const std::string icon = docked_icon();
    ASSERT_FALSE(icon.empty()) << tool({"/usr/bin/xwininfo", "-root", "-tree"});
    // The start's icon has no dot; the minute thread's first count, a minute on, brings it.
    EXPECT_FALSE(inbox_dot_shown(icon));
    EXPECT_TRUE(qb_test::eventually([&] { return inbox_dot_shown(icon); }, 100));
    fs::remove(docketry::path_for(yesterday));
}

TEST_F(Desktop, WithoutANotificationAreaItSaysSoRecordsAndStopsWhenAsked) {
    const fs::path dir = qb_test::make_temp_dir("no-tray");
    const fs::path notices = dir / "notices.txt";
    const std::string bus = start_notification_service(dir, notices);
    // The program's standard output, kept in a file while it runs.
    const fs::path out = dir / "out.txt";
    tray_ = qb_test::spawn({"/bin/sh", "-c", "exec \"$0\" > \"$1\"", QB_PERCHBAR, out.string()},
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus});
    const std::string told =
        "This desktop has no notification area, so Quillbrook shows no icon; it is recording all "
        "the same, and its icon appears when a notification area starts. To stop recording, run: " +
        fs::canonical(QB_PERCHBAR).string() + " --stop";
    const std::string logs = "Logs: " + quillbrook_core::tracker::LOG_DIR.string();
    const auto printed = [&] { return fs::exists(out) ? qb_test::read_file(out) : std::string(); };
    ASSERT_TRUE(qb_test::eventually([&] { return printed() == told + "\n" + logs + "\n"; }, 30))
        << printed();
    // The desktop's notification service has it too.
    EXPECT_TRUE(qb_test::eventually(
        [&] {
            return qb_test::read_file(notices) == "ready\nQuillbrook|Quillbrook|" + told + "\n";
        },
        20))
        << qb_test::read_file(notices);
    // Nothing shows, and the recorder records.
    EXPECT_EQ(tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "perchbar"}), "");
    EXPECT_TRUE(qb_test::eventually(
        [] {
            return fs::exists(
                quillbrook_core::tracker::log_path_for_date(foundation::clock::today()));
        },
        20));
    EXPECT_FALSE(ended(tray_));

    // A second start says what is true: it runs and records, with no icon to stop it from.
    const auto second = platform::launch::run_captured({QB_PERCHBAR}, 20.0);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out,
              "Quillbrook is already running and recording, but shows no icon: this desktop has "
              "no notification area. To stop recording, run: " +
                  fs::canonical(QB_PERCHBAR).string() + " --stop\n");

    // A tray host that starts later gets the icon, and the line that says so follows.
    start_tray_host();
    EXPECT_FALSE(docked_icon().empty()) << tool({"/usr/bin/xwininfo", "-root", "-tree"});
    EXPECT_TRUE(qb_test::eventually(
        [&] { return printed() == told + "\n" + logs + "\nQuillbrook running in system tray.\n"; },
        10))
        << printed();

    // The stop from a command line is the menu's: the program ends, the stop is the user's.
    const auto stop = platform::launch::run_captured({QB_PERCHBAR, "--stop"}, 30.0);
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_EQ(stop.out, "Quillbrook has stopped recording until tomorrow.\n");
    expect_ended_by_the_users_stop();
    // With nothing running, there is nothing to stop.
    const auto again = platform::launch::run_captured({QB_PERCHBAR, "--stop"}, 30.0);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Quillbrook is not running.\n");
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
    const auto out =
        platform::launch::run_captured({"/usr/bin/env", "-u", "DISPLAY", QB_PERCHBAR}, 20.0);
    EXPECT_NE(out.exit_code, 0);
    EXPECT_EQ(out.err,
              "perchbar: no graphical desktop to show the tray icon on (DISPLAY is not set).\n");
}

}  // namespace
