// What the tray program asks of the desktop: the notification-area icon with its menu, the away
// popup's window, and the information box. The logic of the tray works on these interfaces; the
// program puts its Qt forms in place at start (perchbar/qt.hpp) and tests put fakes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace perchbar {

// A picture: width × height pixels, 4 bytes each (red, green, blue, alpha), rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // The pixel at (x, y) as {r, g, b, a}.
    std::array<std::uint8_t, 4> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    bool operator==(const Picture&) const = default;
};

class Icon;

// One row of the tray menu. A label callback, when given, replaces the fixed text each time the
// menu is built; the state callbacks are asked at the same moment. An empty callback means the
// item is always unchecked (and has no check box), enabled and visible.
struct MenuItem {
    std::string text;
    std::function<std::string()> label;
    std::function<void(Icon& icon)> action;
    std::function<bool()> checked;
    std::function<bool()> enabled;
    std::function<bool()> visible;
    bool is_default = false;  // also run when the icon itself is clicked
    bool separator = false;

    // The label as the menu shows it now.
    std::string current_label() const { return label ? label() : text; }
};

// The notification-area icon. Every call but run() may come from any thread.
class Icon {
  public:
    virtual ~Icon() = default;
    virtual void set_image(const Picture& picture) = 0;
    virtual void set_title(const std::string& title) = 0;
    // Asks every label and state callback again.
    virtual void update_menu() = 0;
    // A balloon notice; while no notification area shows the icon, a desktop notification
    // where the desktop has a notification service.
    virtual void notify(const std::string& message, const std::string& title) = 0;
    // Whether a notification area shows the icon now: a desktop may have none, or its tray
    // host may start later.
    virtual bool shown() = 0;
    // Runs the action once, on the icon's thread, when the icon is first shown: at once when
    // it is shown already.
    virtual void when_shown(std::function<void()> action) = 0;
    // Ends run().
    virtual void stop() = 0;
    // The icon's loop, on the main thread, until stop().
    virtual void run() = 0;
};

// Makes the icon (shown at once where the desktop has a notification area, and as soon as one
// starts where it has none yet) with its name, picture, tooltip and menu.
using IconFactory =
    std::function<std::unique_ptr<Icon>(const std::string& name, const Picture& picture,
                                        const std::string& title, std::vector<MenuItem> menu)>;

// What the away popup shows, in the order of its card.
struct PopupSpec {
    std::string title;
    std::string body;
    std::vector<std::string> suggestions;  // button texts, already cut
    std::string other_label;               // "Other…" or "Create Entry"
    bool other_is_accent = false;          // "Create Entry" is drawn in the accent colour
    // Colours ("#rrggbb" or a colour name).
    std::string bg_panel, border, text_primary, text_secondary;
};

// The controls' presses; the view calls them from its own thread.
struct PopupEvents {
    std::function<void(std::size_t index)> suggestion;
    std::function<void()> other;
    std::function<void()> later;
    std::function<void()> not_work;
    std::function<void()> turn_off;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The away popup's window, driven from the popup's own thread: every call returns once the
// window has done it.
class PopupView {
  public:
    virtual ~PopupView() = default;
    // Builds the window hidden, wires its controls to events; its natural size.
    virtual Size build(const PopupSpec& spec, PopupEvents events) = 0;
    // The primary screen's bounds, for when the work area cannot be read.
    virtual std::optional<platform::desktop::Rect> primary_screen() = 0;
    // Places its top-left corner and shows it above every window, without taking the focus and
    // without a taskbar button.
    virtual void show_at(int x, int y) = 0;
    virtual void set_title(const std::string& text) = 0;
    virtual void set_body(const std::string& text) = 0;
    // Takes the buttons and the "turn off" link out of the window, and the "wasn't work" link
    // too when asked.
    virtual void hide_answers(bool with_not_work) = 0;
    // Removes the window; a second call does nothing.
    virtual void destroy() = 0;
};

using PopupViewFactory = std::function<std::unique_ptr<PopupView>()>;

}  // namespace perchbar
