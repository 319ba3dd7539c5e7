// Starting real programs: the argument list arrives as given, with no shell in between, in the
// working folder asked for and with no descriptor of ours; refusals come back as no process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/launch.hpp"
#include "qb_test/support.hpp"

namespace {

namespace fs = std::filesystem;
namespace launch = platform::launch;

// A shell script with the given body, ready to run.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path script = dir / name;
    qb_test::write_file(script, "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// A shell script that writes what it was given to the report file, then moves it into place.
fs::path write_reporter(const fs::path& dir, const fs::path& report) {
    const fs::path script = dir / "reporter";
    qb_test::write_file(script,
                        "#!/bin/sh\n"
                        "out='" +
                            report.string() +
                            "'\n"
                            "{\n"
                            "  echo \"cwd=$(pwd)\"\n"
                            "  for arg in \"$@\"; do echo \"arg=$arg\"; done\n"
                            "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                            "  for fd in /proc/$$/fd/*; do echo \"fd=$(readlink $fd)\"; done\n"
                            "} > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The report once the program wrote it; empty when it never came.
std::string wait_for(const fs::path& report) {
    return qb_test::eventually([&] { return fs::exists(report); }) ? qb_test::read_file(report)
                                                                   : std::string();
}

TEST(StartProgram, PassesTheArgumentsAsGivenWithoutAShell) {
    const fs::path dir = qb_test::make_temp_dir("launch");
    const fs::path report = dir / "report.txt";
    const fs::path work = dir / "work folder";
    fs::create_directories(work);
    const fs::path script = write_reporter(dir, report);
    // A descriptor of ours that the program must not get.
    const fs::path marker = dir / "marker";
    qb_test::write_file(marker, "");
    const int ours = ::open(marker.c_str(), O_RDONLY);  // not O_CLOEXEC on purpose
    ASSERT_GE(ours, 0);

    const auto pid =
        launch::start_program({script.string(), "two words", "$(touch pwned); rm -rf x", "-v", "é"},
                              {.working_dir = work});
    ::close(ours);
    ASSERT_TRUE(pid.has_value());
    const std::string got = wait_for(report);
    EXPECT_NE(got.find("cwd=" + work.string() + "\n"), std::string::npos) << got;
    EXPECT_NE(got.find("arg=two words\narg=$(touch pwned); rm -rf x\narg=-v\narg=é\n"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("stdin=/dev/null"), std::string::npos) << got;
    EXPECT_NE(got.find("fd=/dev/null\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("fd=" + marker.string()), std::string::npos) << got;
    EXPECT_FALSE(fs::exists(work / "pwned"));
}

TEST(StartProgram, RefusedStartsGiveNoProcess) {
    const fs::path dir = qb_test::make_temp_dir("launch-refused");
    const fs::path plain = dir / "not-executable";
    qb_test::write_file(plain, "#!/bin/sh\n");
    const fs::path script = write_reporter(dir, dir / "never.txt");

    EXPECT_FALSE(launch::start_program({}).has_value());
    EXPECT_FALSE(launch::start_program({""}).has_value());
    EXPECT_FALSE(launch::start_program({(dir / "missing").string()}).has_value());
    EXPECT_FALSE(launch::start_program({plain.string()}).has_value());
    EXPECT_FALSE(launch::start_program({dir.string()}).has_value());
    EXPECT_FALSE(
        launch::start_program({script.string()}, {.working_dir = dir / "gone"}).has_value());
}

TEST(OpenWithDesktop, HandsTheTargetToTheOpenerAsOneArgument) {
    const fs::path dir = qb_test::make_temp_dir("opener");
    const fs::path report = dir / "report.txt";
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::rename(write_reporter(dir, report), bin / "xdg-open");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    EXPECT_FALSE(launch::open_with_desktop("--help"));
    EXPECT_FALSE(launch::open_with_desktop(""));
    const bool opened = launch::open_with_desktop("https://example.com/a b?x=1&y=$(id)");
    const std::string got = opened ? wait_for(report) : "";
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened);
    EXPECT_NE(got.find("arg=https://example.com/a b?x=1&y=$(id)\nstdin="), std::string::npos)
        << got;
}

TEST(OpenWithDesktop, TheOpenersExitStatusSaysWhetherTheTargetOpened) {
    const fs::path dir = qb_test::make_temp_dir("opener-status");
    const fs::path bin = dir / "bin";
    const fs::path release = dir / "release";
    fs::create_directories(bin);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    struct Case {
        std::string body;
        bool opened;
    };
    const Case cases[] = {
        {"exit 0\n", true},
        // xdg-open's "no handler for this kind of target".
        {"exit 3\n", false},
        {"exit 4\n", false},
        {"kill -9 $$\n", false},
        // A handler run in the foreground keeps the opener past the wait: it found one, whatever
        // its status once the user closes it.
        {"while [ ! -e '" + release.string() + "' ]; do sleep 0.1; done\nexit 3\n", true},
    };
    for (const Case& c : cases) {
        write_script(bin, "xdg-open", c.body);
        EXPECT_EQ(launch::open_with_desktop(dir.string()), c.opened) << c.body;
    }
    qb_test::write_file(release, "");
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST(RunCaptured, GivesBothOutputsAndTheExitCodeOfAProgramStartedWithoutAShell) {
    const fs::path dir = qb_test::make_temp_dir("captured");
    const fs::path script =
        write_script(dir, "speaker", "printf '%s|' \"$@\"; printf 'oops' >&2; exit 3\n");
    const launch::RunOutput output =
        launch::run_captured({script.string(), "a b", "$(touch pwned)", "/q:*[x='1']"}, 10);
    EXPECT_EQ(output.exit_code, 3);
    EXPECT_EQ(output.out, "a b|$(touch pwned)|/q:*[x='1']|");
    EXPECT_EQ(output.err, "oops");
    EXPECT_FALSE(fs::exists("pwned"));

    const fs::path killer = write_script(dir, "killer", "kill -9 $$\n");
    EXPECT_EQ(launch::run_captured({killer.string()}, 10).exit_code, 128 + 9);
}

TEST(RunCaptured, ANameWithoutItsFullPathOrAMissingProgramIsNotStarted) {
    const fs::path dir = qb_test::make_temp_dir("captured");
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{},
                                               {""},
                                               {"sh", "-c", "true"},
                                               {"./sh"},
                                               {(dir / "missing").string()},
                                               {dir.string()}}) {
        try {
            launch::run_captured(argv, 10);
            ADD_FAILURE() << "started " << (argv.empty() ? "(none)" : argv.front());
        } catch (const launch::RunError& error) {
            EXPECT_EQ(error.kind(), launch::RunError::Kind::not_started) << error.what();
            EXPECT_NE(error.error_number(), 0);
        }
    }
}

TEST(RunCaptured, AProgramPastItsTimeIsKilledWithWhatItStarted) {
    const fs::path dir = qb_test::make_temp_dir("captured");
    const fs::path pid_file = dir / "child.pid";
    // The script leaves a child behind that holds the output pipe open.
    const fs::path script = write_script(
        dir, "sleeper", "sleep 30 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n");
    try {
        launch::run_captured({script.string()}, 0.5);
        ADD_FAILURE() << "no time-out";
    } catch (const launch::RunError& error) {
        EXPECT_EQ(error.kind(), launch::RunError::Kind::timed_out) << error.what();
    }
    const pid_t child = std::stoi(qb_test::read_file(pid_file));
    EXPECT_TRUE(qb_test::eventually([&] { return ::kill(child, 0) != 0; }));
}

TEST(RunCaptured, AProgramThatWritesTooMuchIsStopped) {
    const fs::path dir = qb_test::make_temp_dir("captured");
    const fs::path script = write_script(dir, "chatter", "exec yes\n");
    try {
        launch::run_captured({script.string()}, 30, 1 << 16);
        ADD_FAILURE() << "no bound";
    } catch (const launch::RunError& error) {
        EXPECT_EQ(error.kind(), launch::RunError::Kind::too_much) << error.what();
    }
}

TEST(RunCaptured, AChildLeftHoldingThePipeDoesNotHoldUpTheResult) {
    const fs::path dir = qb_test::make_temp_dir("captured");
    const fs::path pid_file = dir / "child.pid";
    // Waiting for the pipe to close would run into the time-out.
    const fs::path script =
        write_script(dir, "leaver",
                     "(sleep 30; echo late) &\necho $! > '" + pid_file.string() + "'\necho done\n");
    const launch::RunOutput output = launch::run_captured({script.string()}, 10);
    EXPECT_EQ(output.out, "done\n");
    ::kill(std::stoi(qb_test::read_file(pid_file)), SIGKILL);
}

}  // namespace
