// Handing things to the desktop: the clipboard through X11 (read back with xclip under Xvfb),
// the browser through xdg-open, and programs run with input and a bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/browser.hpp"
#include "platform/clipboard.hpp"
#include "platform/launch.hpp"
#include "qb_test/support.hpp"

namespace fs = std::filesystem;

namespace {

bool under_xvfb() {
    const char* flag = std::getenv("QB_TEST_XVFB");
    return flag != nullptr && std::string(flag) == "1";
}

// The clipboard's text as another X client sees it.
std::string clipboard_text() {
    const fs::path out = qb_test::make_temp_dir("clip") / "out";
    const std::string script = "xclip -o -selection clipboard > '" + out.string() + "'";
    platform::launch::run_program({"sh", "-c", script}, "", 5.0);
    return fs::exists(out) ? qb_test::read_file(out) : std::string("(nothing)");
}

// Sets an environment variable for the life of the object.
class EnvScope {
  public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvScope() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(RunProgram, FeedsTheInputAndBoundsTheWait) {
    const fs::path out = qb_test::make_temp_dir("run") / "got";
    // The argument stays one argument, blanks and quotes included.
    EXPECT_EQ(
        platform::launch::run_program({"sh", "-c", "cat > \"$0\"", out.string()}, "a 'b' \"c\"", 5),
        0);
    EXPECT_EQ(qb_test::read_file(out), "a 'b' \"c\"");
    EXPECT_EQ(platform::launch::run_program({"sh", "-c", "exit 3"}, "", 5), 3);
    EXPECT_EQ(platform::launch::run_program({"no-such-program-qb"}, "", 5), std::nullopt);
    EXPECT_EQ(platform::launch::run_program({}, "", 5), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::launch::run_program({"sleep", "30"}, "", 0.3), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Clipboard, PutsTextOnX11sClipboard) {
    if (!under_xvfb()) {
        GTEST_SKIP() << "needs an X server: run under tests/support/with-xvfb.sh";
    }
    EXPECT_TRUE(platform::clipboard::set_text("ABCD-EFGH"));
    EXPECT_EQ(clipboard_text(), "ABCD-EFGH");
    EXPECT_TRUE(platform::clipboard::set_text("Grüße 7"));
    EXPECT_EQ(clipboard_text(), "Grüße 7");
}

TEST(Clipboard, FailsQuietlyWithoutADisplayAndUsesAnInstalledWriter) {
    {
        EnvScope no_display("DISPLAY", nullptr);
        EXPECT_FALSE(platform::clipboard::set_text("x", 5.0));
    }
    std::string got;
    auto previous = platform::clipboard::set_writer([&](const std::string& text, double limit) {
        got = text + "/" + std::to_string(static_cast<int>(limit));
        return true;
    });
    EXPECT_TRUE(platform::clipboard::set_text("code"));
    EXPECT_EQ(got, "code/5");
    platform::clipboard::set_writer(
        [](const std::string&, double) -> bool { throw std::runtime_error("broken"); });
    EXPECT_FALSE(platform::clipboard::set_text("code"));
    platform::clipboard::set_writer(previous);
}

TEST(Browser, OpensTheAddressThroughXdgOpen) {
    // With no desktop environment, xdg-open hands the address to $BROWSER.
    const fs::path dir = qb_test::make_temp_dir("browser");
    const fs::path seen = dir / "seen";
    const fs::path script = dir / "browser.sh";
    qb_test::write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() +
                                    ".tmp'\n"
                                    "mv '" +
                                    seen.string() + ".tmp' '" + seen.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    EnvScope browser("BROWSER", script.c_str());
    EnvScope desktop("XDG_CURRENT_DESKTOP", nullptr);
    EnvScope session("DESKTOP_SESSION", nullptr);
    const std::string url = "https://accounts.google.com/o/oauth2/v2/auth?a=1&b=x+y";
    ASSERT_TRUE(platform::browser::open(url));
    ASSERT_TRUE(qb_test::eventually([&] { return fs::exists(seen); }))
        << "xdg-open did not start the browser";
    EXPECT_EQ(qb_test::read_file(seen), url);
}

TEST(Browser, AFailingOpenerIsFalseNeverAnError) {
    auto previous = platform::browser::set_opener(
        [](const std::string&) -> bool { throw std::runtime_error("no browser"); });
    EXPECT_FALSE(platform::browser::open("https://example.org/"));
    platform::browser::set_opener(previous);
}
