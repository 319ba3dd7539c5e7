// The screenshot service of the sampling thread: for each sample it decides whether to keep a
// picture of the window in front (when activity starts, when the program or title changes, and
// every few minutes on an unchanged window, never twice within the cooldown), grabs that
// window's rectangle, shrinks it, writes it as a JPEG file into the day's screenshot folder
// and appends a record to the day's screenshot list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/time.hpp"
#include "platform/desktop.hpp"

namespace quillbrook_core::screenshot_capture {

using foundation::LocalDateTime;
using platform::desktop::Image;
using platform::desktop::Rect;
using platform::desktop::WindowHandle;

inline constexpr double CAPTURE_COOLDOWN_SECONDS = 30;
inline constexpr double REFRESH_INTERVAL_SECONDS = 180;
inline constexpr int MAX_DIMENSION = 1600;
inline constexpr int JPEG_QUALITY = 75;

// Only the sampling thread of one tracker uses a service; it holds no lock.
class ScreenshotCaptureService {
  public:
    ScreenshotCaptureService();
    ~ScreenshotCaptureService();

    // Updates the state for one sample and takes a picture when one is due. window is the
    // sample's window; none asks for the window in front now. Errors of shrinking, hashing and
    // the record store reach the caller (the state is then updated, the capture time not).
    void process_sample(const LocalDateTime& sample_time, bool is_idle, const std::string& app,
                        const std::string& title,
                        std::optional<WindowHandle> window = std::nullopt);

    // What the service keeps of the samples before, and the steps of the unit's own sources
    // and tests on it (screenshot_capture/internal.hpp).
    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace quillbrook_core::screenshot_capture
