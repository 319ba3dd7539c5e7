// The tray program's start: the single instance between processes, the stop request another
// process of the user sends it, the user's stop mark and the scheduled start it holds back, the
// crash log and the session's autostart entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/files.hpp"
#include "outside/tray_status.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = outside::tray_status;

class TrayStart : public testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove(ts::stops_path(), ignored);
    }
};

TEST_F(TrayStart, OnlyOneProcessHoldsTheInstanceAndItsEndFreesIt) {
    // A child claims and holds; this process is refused meanwhile.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        const char ok = ts::claim() ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_FALSE(ts::claim());
    kill(child, SIGKILL);
    qb_test::wait_child(child);
    // The killed holder's lock went with it; a claim that holds is asked again without harm. In
    // a child of its own: a claim that held stays held for the life of the process, and the other
    // tests of this program run in it after this one.
    const std::vector<int> codes =
        qb_test::run_in_children(1, [](int) { return ts::claim() && ts::claim() ? 0 : 1; });
    EXPECT_EQ(codes, std::vector<int>{0});
}

TEST_F(TrayStart, AClaimThatCannotBeMadeIsAnErrorNotAnotherInstance) {
    // In a child of its own: a claim that held stays held for the life of the process.
    const std::vector<int> codes = qb_test::run_in_children(1, [](int) {
        const fs::path local = qb_test::make_temp_dir("blocked");
        qb_test::write_file(local / quillbrook_core::screenshot_memory::APP_NAME, "a file");
        setenv("LOCALAPPDATA", local.c_str(), 1);
        quillbrook_core::screenshot_memory::_fix_constants();
        EXPECT_THROW(ts::claim(), foundation::files::FileError);
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>{0});
}

// What another user's program would try: the instance's socket, reached through a folder
// descriptor this process opened, written to as the user it now is. Whether "stopping" came back.
bool stranger_asks_to_stop(int folder) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  ts::CONTROL_SOCKET_FILE);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        write(fd, "stop\n", 5) != 5) {
        return false;
    }
    char reply[16] = {};
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && read(fd, reply, sizeof reply) > 0;
}

TEST_F(TrayStart, TheRunningInstanceStopsAtItsOwnUsersRequestOnly) {
    // Nothing listens yet; nor on a socket that an ended instance left behind.
    EXPECT_EQ(ts::request_stop(2.0), ts::StopAnswer::not_running);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t instance = fork();
    ASSERT_GE(instance, 0);
    if (instance == 0) {
        close(ready[0]);
        const bool claimed = ts::claim();
        ts::listen_for_requests();
        (void)!write(ready[1], claimed ? "y" : "n", 1);
        // A request made before the answers start waits for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ts::serve_stop_requests([] { _exit(0); });
        pause();
        _exit(1);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');

    const fs::path socket =
        quillbrook_core::screenshot_memory::STATE_ROOT / ts::CONTROL_SOCKET_FILE;
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    if (geteuid() == 0) {
        // Another user, even one the permissions of the socket and its folder let in, is not
        // answered.
        fs::permissions(socket, fs::perms::all);
        const fs::perms folder_perms =
            fs::status(quillbrook_core::screenshot_memory::STATE_ROOT).permissions();
        fs::permissions(quillbrook_core::screenshot_memory::STATE_ROOT, fs::perms::all);
        const int folder =
            open(quillbrook_core::screenshot_memory::STATE_ROOT.c_str(), O_PATH | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        const pid_t stranger = fork();
        ASSERT_GE(stranger, 0);
        if (stranger == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            prctl(PR_SET_DUMPABLE, 1);  // its own /proc/self again
            _exit(stranger_asks_to_stop(folder) ? 1 : 0);
        }
        close(folder);
        EXPECT_EQ(qb_test::wait_child(stranger), 0);
        fs::permissions(quillbrook_core::screenshot_memory::STATE_ROOT, folder_perms);
        int status = 0;
        EXPECT_EQ(waitpid(instance, &status, WNOHANG), 0) << "the instance ended";
    }

    EXPECT_EQ(ts::request_stop(10.0), ts::StopAnswer::stopped);
    EXPECT_EQ(qb_test::wait_child(instance), 0);
    EXPECT_EQ(ts::request_stop(2.0), ts::StopAnswer::not_running);
}

TEST_F(TrayStart, TheRunningInstanceSaysWhetherItsIconShows) {
    EXPECT_EQ(ts::ask_showing(1.0), ts::Showing::unknown);
    const std::vector<int> codes = qb_test::run_in_children(1, [](int) {
        int ready[2];
        if (pipe(ready) != 0) {
            return 3;
        }
        const pid_t instance = fork();
        if (instance == 0) {
            close(ready[0]);
            ts::claim();
            ts::listen_for_requests();
            // The icon shows from the second question on, as when a tray host starts later.
            auto asked = std::make_shared<std::atomic<int>>(0);
            ts::serve_stop_requests([] { _exit(0); }, [asked] { return ++*asked > 1; });
            (void)!write(ready[1], "y", 1);
            pause();
            _exit(1);
        }
        close(ready[1]);
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        EXPECT_EQ(ts::ask_showing(10.0), ts::Showing::no_icon);
        EXPECT_EQ(ts::ask_showing(10.0), ts::Showing::icon);
        // The questions changed nothing: the instance still stops when asked.
        EXPECT_EQ(ts::request_stop(10.0), ts::StopAnswer::stopped);
        EXPECT_EQ(qb_test::wait_child(instance), 0);
        EXPECT_EQ(ts::ask_showing(1.0), ts::Showing::unknown);
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>{0});
}

TEST_F(TrayStart, AStopRequestReachesAnInstanceWhoseFolderLiesDeep) {
    // Deeper than the 108 bytes a socket address holds. In a child of its own: the folders are
    // fixed for the life of the process.
    const std::vector<int> codes = qb_test::run_in_children(1, [](int) {
        fs::path local = qb_test::make_temp_dir("deep");
        while (local.string().size() < 150) {
            local /= "a-rather-long-folder-name";
        }
        fs::create_directories(local);
        setenv("LOCALAPPDATA", local.c_str(), 1);
        quillbrook_core::screenshot_memory::_fix_constants();
        const pid_t instance = fork();
        if (instance == 0) {
            ts::claim();
            ts::listen_for_requests();
            ts::serve_stop_requests([] { _exit(0); });
            pause();
            _exit(1);
        }
        EXPECT_TRUE(qb_test::eventually([] {
            return fs::exists(quillbrook_core::screenshot_memory::STATE_ROOT /
                              ts::CONTROL_SOCKET_FILE);
        }));
        EXPECT_EQ(ts::request_stop(10.0), ts::StopAnswer::stopped);
        EXPECT_EQ(qb_test::wait_child(instance), 0);
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>{0});
}

TEST_F(TrayStart, TheUsersStopHoldsBackTodaysScheduledStartOnly) {
    qb_test::FakeClockScope clock(1'710'500'000.0);  // Friday 2024-03-15, 11:53 in Berlin
    const std::vector<std::string> scheduled{"/usr/bin/perchbar", ts::SCHEDULED_ARG};
    const std::vector<std::string> by_hand{"/usr/bin/perchbar"};
    EXPECT_FALSE(ts::resuming_after_stop());
    EXPECT_TRUE(ts::scheduled_start_wanted(scheduled));

    ts::set_quit_by_user(true);
    EXPECT_TRUE(ts::resuming_after_stop());
    EXPECT_FALSE(ts::scheduled_start_wanted(scheduled));
    EXPECT_TRUE(ts::scheduled_start_wanted(by_hand));
    clock.advance(24 * 3600);  // tomorrow
    EXPECT_TRUE(ts::scheduled_start_wanted(scheduled));

    ts::set_quit_by_user(false);
    EXPECT_FALSE(ts::resuming_after_stop());
    // The mark shares its file with the stop times and keeps them.
    ts::record_stop();
    ts::set_quit_by_user(true);
    EXPECT_EQ(ts::stop_times().size(), 1u);
}

TEST_F(TrayStart, AnUnreadableStatusNeverBlocksTheStart) {
    qb_test::write_file(ts::stops_path(), "{ not json");
    EXPECT_TRUE(ts::scheduled_start_wanted({"perchbar", ts::SCHEDULED_ARG}));
    EXPECT_FALSE(ts::resuming_after_stop());
    EXPECT_THROW(ts::set_quit_by_user(true), ts::TrayStatusError);
    EXPECT_EQ(qb_test::read_file(ts::stops_path()), "{ not json");
}

TEST_F(TrayStart, AnUncaughtErrorIsWrittenToTheCrashLog) {
    const fs::path log = qb_test::make_temp_dir("crash") / "tray_crash.log";
    EXPECT_DEATH(
        {
            ts::log_crashes(log);
            // Thrown where nothing catches it, as on a thread of the program.
            std::thread([] { throw std::runtime_error("the tray fell over"); }).join();
        },
        "");
    const std::string text = qb_test::read_file(log);
    EXPECT_NE(text.find("  Uncaught error: the tray fell over\n"), std::string::npos) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[19], ' ');
}

TEST_F(TrayStart, TheAutostartEntryStartsThisProgramScheduledAndIsKeptOnce) {
    const fs::path config = qb_test::make_temp_dir("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(ts::autostart_path(), config / "autostart" / ts::AUTOSTART_FILE);
    // Quoting as desktop entries want it.
    const std::string entry = ts::autostart_entry("/opt/My Apps/perch\"bar$");
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/perch\\\"bar\\$\" --scheduled\n"),
              std::string::npos)
        << entry;

    ts::ensure_scheduled_task();
    const std::string written = qb_test::read_file(ts::autostart_path());
    EXPECT_EQ(written, ts::autostart_entry(fs::read_symlink("/proc/self/exe")));
    // One the user turned off is left alone.
    qb_test::write_file(ts::autostart_path(), "[Desktop Entry]\nExec=/elsewhere\nHidden=true\n");
    ts::ensure_scheduled_task();
    EXPECT_EQ(qb_test::read_file(ts::autostart_path()),
              "[Desktop Entry]\nExec=/elsewhere\nHidden=true\n");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
