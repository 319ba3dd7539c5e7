// The scripted window services that other units' tests drive, and the process-wide choice of
// backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace pd = platform::desktop;

namespace {

constexpr pd::WindowHandle kWord = 0x1001;
constexpr pd::WindowHandle kBrowser = 0x2002;
constexpr pd::WindowHandle kGone = 0x3003;

pd::FakeState two_windows() {
    pd::FakeState s;
    s.foreground = kWord;
    s.tick = 50'000;
    s.idle_millis = 1'500;
    s.windows[kWord] =
        pd::FakeWindow{"Plan.docx - Word", "OpusApp", pd::Rect{10, 20, 810, 620}, 41, std::nullopt,
                       std::nullopt,       ""};
    s.windows[kBrowser] =
        pd::FakeWindow{"Portal",  "Chrome_WidgetWin_1",      pd::Rect{0, 0, 100, 50},
                       42,        "portal.example.com/jobs", std::nullopt,
                       "chromium"};
    s.processes[41] = pd::FakeProcess{"C:\\Program Files\\Office\\WINWORD.EXE",
                                      std::vector<std::string>{"winword.exe", "C:\\p\\Plan.docx"},
                                      std::vector<std::string>{"C:\\p\\Plan.docx"}};
    s.processes[42] = pd::FakeProcess{"/usr/lib/chromium/chrome", std::nullopt, std::nullopt};
    return s;
}

TEST(FakeBackend, AnswersForTheHandleAskedAndNeutrallyForUnknownOnes) {
    pd::FakeBackend fake(two_windows());
    struct Case {
        pd::WindowHandle window;
        std::string title;
        std::string window_class;
        std::optional<pd::Rect> rect;
        std::uint32_t pid;
        std::optional<pd::Rect> monitor;
        std::optional<std::string> address;
    };
    const std::vector<Case> cases = {
        {kWord, "Plan.docx - Word", "OpusApp", pd::Rect{10, 20, 810, 620}, 41,
         pd::Rect{0, 0, 1920, 1080}, std::nullopt},
        {kBrowser, "Portal", "Chrome_WidgetWin_1", pd::Rect{0, 0, 100, 50}, 42,
         pd::Rect{0, 0, 1920, 1080}, "portal.example.com/jobs"},
        {kGone, "", "", std::nullopt, 0, std::nullopt, std::nullopt},
        {pd::NO_WINDOW, "", "", std::nullopt, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(fake.window_title(c.window), c.title);
        EXPECT_EQ(fake.window_class(c.window), c.window_class);
        EXPECT_EQ(fake.window_instance(c.window), c.window == kBrowser ? "chromium" : "");
        EXPECT_EQ(fake.window_rect(c.window), c.rect);
        EXPECT_EQ(fake.window_process_id(c.window), c.pid);
        EXPECT_EQ(fake.monitor_bounds(c.window), c.monitor);
        EXPECT_EQ(fake.browser_address(c.window), c.address);
        EXPECT_EQ(fake.explorer_folders(c.window), std::nullopt);
    }
}

TEST(FakeBackend, ProcessProbesAndImageNames) {
    pd::FakeBackend fake(two_windows());
    struct Case {
        std::uint32_t pid;
        bool exists;
        std::string image_name;
        std::optional<std::vector<std::string>> command_line;
    };
    const std::vector<Case> cases = {
        {41, true, "WINWORD.EXE", std::vector<std::string>{"winword.exe", "C:\\p\\Plan.docx"}},
        {42, true, "chrome", std::nullopt},
        {43, false, "unknown", std::nullopt},
        {0, false, "unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(fake.process_exists(c.pid), c.exists);
        EXPECT_EQ(pd::process_image_name(fake, c.pid), c.image_name);
        EXPECT_EQ(fake.process_command_line(c.pid), c.command_line);
    }
    EXPECT_EQ(fake.process_open_files(41), std::vector<std::string>{"C:\\p\\Plan.docx"});
    EXPECT_EQ(fake.process_open_files(42), std::nullopt);

    // A process that exists but whose image cannot be read is "unknown" too.
    fake.update([](pd::FakeState& s) { s.processes[44] = pd::FakeProcess{}; });
    EXPECT_TRUE(fake.process_exists(44));
    EXPECT_EQ(pd::process_image_name(fake, 44), "unknown");
}

TEST(FakeBackend, PathsExistExactlyAsScripted) {
    pd::FakeState state;
    state.existing_paths = {"C:\\Jobs\\Plan.dwg", "Plan.dwg"};
    pd::FakeBackend fake(state);
    EXPECT_TRUE(fake.path_exists("C:\\Jobs\\Plan.dwg"));
    EXPECT_TRUE(fake.path_exists("Plan.dwg"));
    EXPECT_FALSE(fake.path_exists("c:\\jobs\\plan.dwg"));
    EXPECT_FALSE(fake.path_exists(""));
    EXPECT_EQ(fake.calls().back(), (pd::FakeCall{"path_exists", 0}));
}

TEST(FakeBackend, QueuedStatesBecomeCurrentOnePerSample) {
    pd::FakeBackend fake(two_windows());
    auto browser = two_windows();
    browser.foreground = kBrowser;
    browser.tick = 5;  // the tick wrapped since the last input
    browser.idle_millis = 11;
    auto failing = browser;
    failing.idle_millis.reset();
    auto nothing = two_windows();
    nothing.foreground = pd::NO_WINDOW;
    fake.queue_state(browser);
    fake.queue_state(failing);
    fake.queue_state(nothing);

    struct Sample {
        std::optional<std::uint32_t> last_input;  // none: the call fails
        std::uint32_t tick;
        pd::WindowHandle foreground;
    };
    const std::vector<Sample> expected = {
        {4294967290u, 5, kBrowser},
        {std::nullopt, 5, kBrowser},
        {48'500, 50'000, pd::NO_WINDOW},
        {48'500, 50'000, pd::NO_WINDOW},  // the queue is empty: the last state stays
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i].last_input) {
            EXPECT_EQ(fake.last_input_tick(), *expected[i].last_input);
        } else {
            EXPECT_THROW(fake.last_input_tick(), pd::DesktopError);
        }
        // Other probes within a sample do not move the script on.
        EXPECT_EQ(fake.tick_count(), expected[i].tick);
        EXPECT_EQ(fake.foreground_window(), expected[i].foreground);
        EXPECT_EQ(fake.foreground_window(), expected[i].foreground);
    }
    EXPECT_EQ(fake.queued(), 0u);

    fake.queue_state(browser);
    fake.set_state(two_windows());
    EXPECT_EQ(fake.queued(), 0u);
    EXPECT_EQ(fake.foreground_window(), kWord);
}

TEST(FakeBackend, HookSeesEveryProbeAndCanSwitchWindowsInTheMiddleOfASample) {
    pd::FakeBackend fake(two_windows());
    fake.set_hook([&fake](const pd::FakeCall& call) {
        if (call.probe == "foreground_window") {
            fake.update([](pd::FakeState& s) { s.foreground = kBrowser; });
        }
    });
    const pd::WindowHandle held = fake.foreground_window();
    ASSERT_EQ(held, kWord);
    // The window in front changed, but the sample asks about the handle it took.
    EXPECT_EQ(fake.window_title(held), "Plan.docx - Word");
    EXPECT_EQ(fake.state().foreground, kBrowser);
    EXPECT_EQ(fake.calls(),
              (std::vector<pd::FakeCall>{{"foreground_window", 0}, {"window_title", kWord}}));
    fake.clear_calls();
    EXPECT_TRUE(fake.calls().empty());
}

TEST(FakeBackend, CaptureGivesAPictureOfTheAreaOrNone) {
    pd::Image scripted{2, 1, {1, 2, 3, 4, 5, 6}};
    struct Case {
        const char* name;
        pd::Rect area;
        bool fails;
        std::optional<pd::Image> image;
        std::optional<std::pair<int, int>> size;
    };
    const std::vector<Case> cases = {
        {"grey of the area's size", {100, 50, 103, 52}, false, std::nullopt, std::pair{3, 2}},
        {"scripted picture", {0, 0, 10, 10}, false, scripted, std::pair{2, 1}},
        {"grab fails", {0, 0, 10, 10}, true, std::nullopt, std::nullopt},
        {"zero width", {10, 0, 10, 10}, false, std::nullopt, std::nullopt},
        {"upside down", {0, 10, 10, 0}, false, std::nullopt, std::nullopt},
        {"too large", {0, 0, pd::MAX_CAPTURE_SIDE + 1, 10}, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pd::FakeState s;
        s.capture_fails = c.fails;
        s.image = c.image;
        pd::FakeBackend fake(s);
        const auto image = fake.capture(c.area);
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (!image) {
            continue;
        }
        EXPECT_EQ(image->width, c.size->first);
        EXPECT_EQ(image->height, c.size->second);
        EXPECT_EQ(image->rgb.size(), static_cast<std::size_t>(c.size->first * c.size->second * 3));
        if (c.image) {
            EXPECT_EQ(*image, *c.image);
        }
    }
}

TEST(Backend, ScopedBackendInstallsAndPutsThePreviousOneBack) {
    const auto original = pd::backend();
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(pd::backend(), original);  // chosen once
    auto outer = std::make_shared<pd::FakeBackend>(two_windows());
    {
        pd::ScopedBackend scope(outer);
        EXPECT_EQ(pd::backend(), outer);
        EXPECT_EQ(pd::backend()->foreground_window(), kWord);
        {
            auto inner = std::make_shared<pd::FakeBackend>();
            pd::ScopedBackend nested(inner);
            EXPECT_EQ(pd::backend(), inner);
        }
        EXPECT_EQ(pd::backend(), outer);
    }
    EXPECT_EQ(pd::backend(), original);
}

}  // namespace
