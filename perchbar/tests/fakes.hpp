// Fakes of the tray's desktop services for the tests that need no display.
#pragma once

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
};

}  // namespace perchbar_test
