// Action targets, the host tools in the preferences, and starting a real host tool.
#include <cstdlib>

#include "foundation/errors.hpp"
#include "notices/internal.hpp"
#include "notices_fixture.hpp"

namespace notices_test {
namespace {

using foundation::ValueError;
namespace sm = quillbrook_core::screenshot_memory;

TEST(ValidTarget, KnowsTheThreeForms) {
    const struct {
        std::optional<std::string> target;
        bool valid;
    } cases[] = {
        {"settings:connections", true},
        {"settings:updates", true},
        {"settings:Connections", false},
        {"settings:connections:x", false},
        {"settings:billing", false},
        {"https://", true},
        {"https://example.com/a?b", true},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {"host:backup", true},
        {"host:backup:now", true},
        {"host:backup:now:x", false},
        {"host:", false},
        {"host:backup:", false},
        {"host:Backup", false},
        {"host:back_up", false},
        {"host:" + std::string(31, 'a'), false},
        {"host:" + std::string(30, 'a'), true},
        {"host:backup\n", false},
        {"host:-backup", true},      // a name is never an argument
        {"host:backup:-rf", false},  // a word is: it would read as an option
        {"host:backup:now-1", true},
        {"", false},
        {std::nullopt, false},
        {"mailto:x@example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nt::valid_target(c.target), c.valid) << c.target.value_or("<none>");
    }
    EXPECT_EQ(nt::_parse_host("host:backup:now"),
              (std::pair<std::string, std::optional<std::string>>{"backup", "now"}));
    EXPECT_EQ(nt::_parse_host("host:backup"),
              (std::pair<std::string, std::optional<std::string>>{"backup", std::nullopt}));
    EXPECT_FALSE(nt::_parse_host("hosts:backup").has_value());
}

class HostActions : public NoticesTest {
  protected:
    Json actions() { return sm::load_prefs()[nt::HOST_ACTIONS_PREF]; }

    // A small program that writes its folder and arguments to the report file.
    fs::path write_tool(const fs::path& report) {
        const fs::path tool = root_ / "tools" / "report-tool";
        write(tool,
              "#!/bin/sh\n"
              "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                  report.string() +
                  ".part\"\n"
                  "mv \"" +
                  report.string() + ".part\" \"" + report.string() + "\"\n");
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    static std::string wait_for(const fs::path& report) {
        return qb_test::eventually([&] { return fs::exists(report); }) ? read(report)
                                                                       : std::string();
    }
};

TEST_F(HostActions, RegisteringRefusesBadNamesBeforeCommands) {
    using Command = std::vector<std::string>;
    const std::string name_error =
        "A host tool's name is 1-30 lowercase letters, digits, or dashes.";
    const std::string command_error =
        "A command is a list: the program's absolute path, then any fixed arguments.";
    const struct {
        std::string name;
        Command command;
        std::string error;
    } cases[] = {
        {std::string(31, 'a'), {}, name_error},
        {"Tool", {"/bin/true"}, name_error},
        {"", {"/bin/true"}, name_error},
        {"tool", {}, command_error},
        {"tool", {"bin/true"}, command_error},
        {"tool", {"C:tool.exe"}, command_error},
        {"tool", {"/bin/true", ""}, command_error},
        {"tool", {""}, command_error},
    };
    for (const auto& c : cases) {
        try {
            nt::register_host_action(c.name, "label", c.command);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
    // Windows forms count as absolute; the program need not exist yet.
    nt::register_host_action("a", "", {"C:\\Tools\\backup.exe", "--quiet"});
    nt::register_host_action("b", std::nullopt, {"\\\\server\\share\\tool.exe"});
    nt::register_host_action("c", std::string(40, 'L'), {"/opt/none/tool"});
    EXPECT_EQ(actions(),
              (Json{{"a", {{"label", "a"}, {"command", {"C:\\Tools\\backup.exe", "--quiet"}}}},
                    {"b", {{"label", "b"}, {"command", {"\\\\server\\share\\tool.exe"}}}},
                    {"c", {{"label", std::string(30, 'L')}, {"command", {"/opt/none/tool"}}}}}));
    nt::register_host_action("a", "Backup", {"/usr/bin/backup"});
    EXPECT_EQ(actions()["a"], (Json{{"label", "Backup"}, {"command", {"/usr/bin/backup"}}}));
}

TEST_F(HostActions, UnregisteringAnUnknownToolWritesNothing) {
    nt::register_host_action("a", "A", {"/bin/true"});
    const std::int64_t before = mtime_ns(sm::PREFS_PATH) - 1'000'000'000;
    set_mtime_ns(sm::PREFS_PATH, before);
    nt::unregister_host_action("b");
    EXPECT_EQ(mtime_ns(sm::PREFS_PATH), before);
    nt::unregister_host_action("a");
    EXPECT_EQ(actions(), Json::object());
}

TEST_F(HostActions, TheCommandAddsOnlyTheWordOfTheTarget) {
    const fs::path tool = write_tool(root_ / "unused");
    nt::register_host_action("report", "Report", {tool.string(), "--from-notice"});
    EXPECT_EQ(nt::host_command("host:report:weekly"),
              (std::vector<std::string>{tool.string(), "--from-notice", "weekly"}));
    EXPECT_EQ(nt::host_command("host:report"),
              (std::vector<std::string>{tool.string(), "--from-notice"}));
    EXPECT_FALSE(nt::host_command("host:report:--delete-all").has_value());
    EXPECT_FALSE(nt::host_command("host:other").has_value());
    EXPECT_FALSE(nt::host_command("https://example.com").has_value());
    EXPECT_FALSE(nt::host_command(std::nullopt).has_value());

    // A folder is no program; broken entries give none.
    nt::register_host_action("folder", "", {tool.parent_path().string()});
    EXPECT_FALSE(nt::host_command("host:folder").has_value());
    sm::update_prefs([](Json& prefs) {
        prefs[nt::HOST_ACTIONS_PREF]["text"] = {{"command", "/bin/true"}};
        prefs[nt::HOST_ACTIONS_PREF]["empty"] = {{"command", {"/bin/true", ""}}};
        prefs[nt::HOST_ACTIONS_PREF]["number"] = {{"command", {"/bin/true", 3}}};
        prefs[nt::HOST_ACTIONS_PREF]["list"] = Json::array({"/bin/true"});
        return true;
    });
    for (const char* target : {"host:text", "host:empty", "host:number", "host:list"}) {
        EXPECT_FALSE(nt::host_command(target).has_value()) << target;
    }

    fs::remove(tool);
    EXPECT_FALSE(nt::host_command("host:report:weekly").has_value());
    EXPECT_FALSE(nt::run_host_action("host:report:weekly"));
}

TEST_F(HostActions, RunningStartsTheRealToolInItsFolder) {
    const fs::path report = root_ / "report.txt";
    const fs::path tool = write_tool(report);
    nt::register_host_action("report", "Report", {tool.string(), "fixed arg; $(id)"});
    ASSERT_TRUE(nt::run_host_action("host:report:weekly"));
    EXPECT_EQ(wait_for(report), tool.parent_path().string() + "\n[fixed arg; $(id)]\n[weekly]\n");
    EXPECT_FALSE(nt::run_host_action("host:missing"));
}

TEST_F(HostActions, WebPagesGoToTheDesktopsOpener) {
    const fs::path report = root_ / "opened.txt";
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    fs::rename(write_tool(report), bin / "xdg-open");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const bool refused = nt::open_web_page("http://example.com") ||
                         nt::open_web_page("settings:time") || nt::open_web_page("host:x");
    const bool opened = nt::open_web_page("https://example.com/help?a=1&b=2");
    const std::string got = opened ? wait_for(report) : "";
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(refused);
    ASSERT_TRUE(opened);
    EXPECT_NE(got.find("\n[https://example.com/help?a=1&b=2]\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace notices_test
