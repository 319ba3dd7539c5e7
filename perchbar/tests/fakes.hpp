// Fakes of the tray's desktop services for the tests that need no display.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "perchbar/services.hpp"

namespace perchbar_test {

using perchbar::Picture;

// An icon that records what it was asked.
class FakeIcon final : public perchbar::Icon {
  public:
    void set_image(const Picture& picture) override {
        std::lock_guard lock(mutex);
        images.push_back(picture);
    }
    void set_title(const std::string& text) override {
        std::lock_guard lock(mutex);
        title = text;
    }
    void update_menu() override {
        std::lock_guard lock(mutex);
        ++menu_updates;
    }
    void notify(const std::string& message, const std::string& title_text) override {
        std::lock_guard lock(mutex);
        notices.push_back(title_text + ": " + message);
    }
    bool shown() override {
        std::lock_guard lock(mutex);
        return in_tray;
    }
    void when_shown(std::function<void()> action) override {
        std::unique_lock lock(mutex);
        if (!in_tray) {
            on_shown.push_back(std::move(action));
            return;
        }
        lock.unlock();
        action();
    }
    void stop() override {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    void run() override {}

    std::mutex mutex;
    std::vector<Picture> images;
    std::string title;
    int menu_updates = 0;
    std::vector<std::string> notices;
    bool stopped = false;
    // Whether a notification area shows it, and what waits for one.
    bool in_tray = true;
    std::vector<std::function<void()>> on_shown;
};

}  // namespace perchbar_test
