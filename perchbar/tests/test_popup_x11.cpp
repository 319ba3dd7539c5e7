// The away popup on a real X desktop (Xvfb with openbox): it appears in the corner of the work
// area without taking the focus, its picture has the theme's edge and panel, its buttons save or
// snooze, and an unanswered popup goes to the inbox. Qt runs on this test's main thread, the
// popup on a thread of its own, as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fakes.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"
#include "outside/ui_theme.hpp"
#include "perchbar/perchbar.hpp"
#include "perchbar/qt.hpp"
#include "platform/desktop.hpp"
#include "platform/launch.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace desk = platform::desktop;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

std::string tool(const std::vector<std::string>& argv) {
    try {
        return platform::launch::run_captured(argv, 10.0).out;
    } catch (const std::exception&) {
        return {};
    }
}

// Runs Qt's events until the condition holds; false after the timeout.
bool pump(const std::function<bool()>& condition, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

QWidget* popup_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "quillbrook-away-popup" && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// A value of xwininfo's report for the window ("Absolute upper-left X", "Width", ...).
int geometry(WId window, const std::string& key) {
    const std::string report = tool({"/usr/bin/xwininfo", "-id", std::to_string(window)});
    const auto at = report.find(key + ":");
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + key.size() + 1);
}

std::array<int, 3> rgb_of(const std::string& hex) {
    return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
            std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// The program's Qt application, made once for the whole test program.
void start_qt() {
    quillbrook_core::init();
    static int argc = 1;
    static char name[] = "perchbar_test_popup_x11";
    static char* argv[] = {name, nullptr};
    // Never destroyed, as in the program, which ends without running destructors: Qt's own
    // clean-up at exit touches what the message box made after the application was.
    [[maybe_unused]] static QApplication& app = *new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

class PopupOnX : public testing::Test {
  protected:
    static void SetUpTestSuite() { start_qt(); }

    void SetUp() override {
        ASSERT_STREQ(std::getenv("QB_TEST_XVFB"), "1") << "runs under tests/support/with-xvfb.sh";
        quillbrook_core::screenshot_memory::save_prefs(Json::object());
        perchbar::_away_popup_open = false;
        links_ = std::make_unique<perchbar::ScopedLinks>([this](perchbar::Links& l) {
            l.make_popup_view = perchbar::qt::popup_views();
            l.choices = [](const LocalDateTime&, const LocalDateTime&, const perchbar::Meeting&) {
                return std::vector<Json>{
                    {{"label", "1042 Harbour Library"}, {"project_number", "1042"}},
                    {{"label", "Admin"}, {"non_project_category", "Admin"}}};
            };
            l.save = [this](const LocalDateTime&, const LocalDateTime&, const Json& choice,
                            const perchbar::Meeting&) {
                std::lock_guard lock(mutex_);
                saved_.push_back(choice);
                return Duration::from_minutes(30);
            };
            l.ask_in_inbox = [this](const LocalDateTime&, const LocalDateTime&,
                                    const perchbar::Meeting&) {
                std::lock_guard lock(mutex_);
                ++asked_;
                return std::optional<std::string>("q-1");
            };
            l.schedule = [this](double delay, std::function<void()>) {
                std::lock_guard lock(mutex_);
                snoozes_.push_back(delay);
            };
        });
    }
    void TearDown() override {
        pump([] { return !perchbar::_away_popup_open.load(); }, 10);
        links_.reset();
    }

    // Clicks the popup's control with that object name, as the user's mouse would.
    void click(const char* name) {
        QWidget* popup = popup_window();
        ASSERT_NE(popup, nullptr);
        auto* control = popup->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        const QPoint centre = control->mapToGlobal(control->rect().center());
        const pid_t pid = qb_test::spawn({"xdotool", "mousemove", std::to_string(centre.x()),
                                          std::to_string(centre.y()), "click", "1"});
        int status = 0;
        pump([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    }

    std::size_t saved() {
        std::lock_guard lock(mutex_);
        return saved_.size();
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    const foundation::LocalInstant start_ =
        foundation::LocalInstant::from_timestamp(foundation::clock::time() - 50 * 60);
    const foundation::LocalInstant end_ =
        foundation::LocalInstant::from_timestamp(foundation::clock::time() - 60);
    std::unique_ptr<perchbar::ScopedLinks> links_;
    std::mutex mutex_;
    std::vector<Json> saved_;
    int asked_ = 0;
    std::vector<double> snoozes_;
};

TEST_F(PopupOnX, ItSitsInTheWorkAreasCornerKeepsTheFocusAwayAndASuggestionSaves) {
    // The window the user was typing in.
    QWidget typing;
    typing.setWindowTitle("typing here");
    typing.resize(400, 300);
    typing.show();
    typing.activateWindow();
    const std::string typing_id = std::to_string(typing.winId());
    ASSERT_TRUE(pump([&] {
        return tool({"/usr/bin/xdotool", "getactivewindow"}) == typing_id + "\n";
    }));

    ASSERT_TRUE(perchbar::_open_away_popup(start_, end_));
    ASSERT_TRUE(pump([] { return popup_window() != nullptr; }));
    QWidget* popup = popup_window();
    const WId window = popup->winId();
    ASSERT_TRUE(pump([&] {
        return geometry(window, "Map State") != -1 &&
               tool({"/usr/bin/xwininfo", "-id", std::to_string(window)}).find("IsViewable") !=
                   std::string::npos;
    }));

    // 16 pixels in from the right and bottom edges of the work area, at its natural size.
    const auto area = desk::make_x11_backend()->work_area();
    ASSERT_TRUE(area);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(pump(
        [&] {
            x = geometry(window, "Absolute upper-left X");
            y = geometry(window, "Absolute upper-left Y");
            w = geometry(window, "Width");
            h = geometry(window, "Height");
            return x + w == area->right - 16 && y + h == area->bottom - 16;
        },
        10))
        << x << "," << y << " " << w << "x" << h;
    EXPECT_GT(w, 150);
    EXPECT_GT(h, 100);
    EXPECT_GE(x, area->left);
    EXPECT_GE(y, area->top);

    // Its picture: the theme's one-pixel edge around the panel.
    const auto shot = desk::make_x11_backend()->capture(desk::Rect{x, y, x + w, y + h});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, w);
    EXPECT_EQ(shot->height, h);
    const auto pixel = [&](int px, int py) {
        const std::size_t i = (static_cast<std::size_t>(py) * shot->width + px) * 3;
        return std::array<int, 3>{shot->rgb[i], shot->rgb[i + 1], shot->rgb[i + 2]};
    };
    EXPECT_EQ(pixel(0, h / 2), rgb_of(outside::ui_theme::BORDER));
    EXPECT_EQ(pixel(3, 3), rgb_of(outside::ui_theme::BG_PANEL));
    EXPECT_EQ(pixel(w - 1, 0), rgb_of(outside::ui_theme::BORDER));

    // Showing it took no focus; nor does clicking it.
    EXPECT_EQ(tool({"/usr/bin/xdotool", "getactivewindow"}), typing_id + "\n");
    EXPECT_EQ(popup->findChild<QLabel*>() != nullptr, true);
    click("suggestion-0");
    ASSERT_TRUE(pump([&] { return saved() == 1; }));
    EXPECT_EQ(saved_[0]["project_number"], "1042");
    ASSERT_TRUE(pump([&] {
        QWidget* open = popup_window();
        if (!open) {
            return false;
        }
        for (QLabel* label : open->findChildren<QLabel*>()) {
            if (label->text() == "Logged") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(tool({"/usr/bin/xdotool", "getactivewindow"}), typing_id + "\n");
    // The confirmation closes itself after two and a half seconds.
    EXPECT_TRUE(
        pump([] { return popup_window() == nullptr && !perchbar::_away_popup_open.load(); }, 10));
    EXPECT_EQ(asked(), 0);
}

TEST_F(PopupOnX, LaterSnoozesAndAnUnansweredPopupGoesToTheInbox) {
    ASSERT_TRUE(perchbar::_open_away_popup(start_, end_));
    ASSERT_TRUE(pump([] { return popup_window() != nullptr; }));
    pump([] { return false; }, 0.5);  // placed and mapped
    click("later");
    ASSERT_TRUE(
        pump([] { return popup_window() == nullptr && !perchbar::_away_popup_open.load(); }));
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(snoozes_, (std::vector<double>{600.0}));
    }

    qb_test::FakeClockScope clock(foundation::clock::time());
    ASSERT_TRUE(perchbar::_open_away_popup(start_, end_));
    ASSERT_TRUE(pump([] { return popup_window() != nullptr; }));
    clock.advance(121);  // two minutes without an answer
    EXPECT_TRUE(pump([this] { return asked() == 1; }));
    EXPECT_TRUE(
        pump([] { return popup_window() == nullptr && !perchbar::_away_popup_open.load(); }));
    EXPECT_EQ(saved(), 0u);
}

// The tray's Today So Far box as the recorder sees it: in front, and recorded under the
// product's name, not under the name of the program file that shows it.
TEST(TodayBoxOnX, TheRecorderTakesTheBoxForQuillbrook) {
    ASSERT_STREQ(std::getenv("QB_TEST_XVFB"), "1") << "runs under tests/support/with-xvfb.sh";
    start_qt();
    perchbar::ScopedLinks links(
        [](perchbar::Links& l) { l.information_box = perchbar::qt::information_box; });
    // The box is modal: the sample is taken, and the box closed, from inside its loop.
    std::optional<Json> sample;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            return;
        }
        const auto front = desk::make_x11_backend()->foreground_window();
        if (front == box->winId() || std::chrono::steady_clock::now() > deadline) {
            if (front == box->winId()) {
                sample = quillbrook_core::tracker::sample_window(foundation::clock::now(), 0.0);
            }
            box->close();
        }
    });
    poll.start(50);
    perchbar_test::FakeIcon icon;
    perchbar::show_status(icon);
    poll.stop();
    ASSERT_TRUE(sample.has_value()) << "the box never came to the front";
    EXPECT_EQ((*sample)["title"], "Quillbrook - Today");
    EXPECT_EQ((*sample)["app"], "Quillbrook");
}

// The tray menu's texts as its font draws them: a character that neither the menu's font nor
// any font Qt falls back to can draw shows as an empty box.
TEST(MenuOnX, EveryCharacterOfTheMenuHasAGlyph) {
    ASSERT_STREQ(std::getenv("QB_TEST_XVFB"), "1") << "runs under tests/support/with-xvfb.sh";
    start_qt();
    QMenu menu;
    std::size_t texts = 0;
    for (const perchbar::MenuItem& item : perchbar::build_menu()) {
        if (item.text.empty()) {
            continue;
        }
        ++texts;
        QTextLayout layout(QString::fromStdString(item.text), menu.font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        std::size_t glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) {
                ++glyphs;
                EXPECT_NE(glyph, 0u)
                    << item.text << ": a character " << run.rawFont().familyName().toStdString()
                    << " has no glyph for";
            }
        }
        EXPECT_GT(glyphs, 0u) << item.text;
    }
    EXPECT_GT(texts, 0u);
}

}  // namespace
