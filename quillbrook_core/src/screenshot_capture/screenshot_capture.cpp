// The screenshot service: when to take a picture, and taking, shrinking, encoding, hashing and
// recording it.
#include "quillbrook_core/screenshot_capture.hpp"

#include <Magick++.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>

#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::screenshot_capture {

namespace sm = screenshot_memory;
namespace text = foundation::text;

namespace {

// ImageMagick is set up once per process. One picture every 30 seconds needs no thread pool,
// and a single thread keeps the sampler's cost where it can be measured.
void init_magick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        Magick::ResourceLimits::thread(1);
    });
}

void check_picture(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw std::invalid_argument("a picture needs a positive size and 3 bytes per pixel");
    }
}

// Read through the PNM coder rather than ConstituteImage: a picture beyond the library's size
// or memory limits then fails with an exception instead of an assertion that ends the process.
Magick::Image to_magick(const Image& image) {
    check_picture(image);
    init_magick();
    // The library's own refusal of a side beyond its limit leaks; refuse it here instead.
    if (static_cast<MagickCore::MagickSizeType>(image.width) >= Magick::ResourceLimits::width() ||
        static_cast<MagickCore::MagickSizeType>(image.height) >= Magick::ResourceLimits::height()) {
        throw std::length_error("the picture is " + std::to_string(image.width) + " by " +
                                std::to_string(image.height) +
                                " pixels, more than the image library accepts");
    }
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::string ppm;
    ppm.reserve(header.size() + image.rgb.size());
    ppm += header;
    ppm.append(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size());
    Magick::Image out;
    out.quiet(true);
    out.read(Magick::Blob(ppm.data(), ppm.size()));
    return out;
}

Image from_magick(Magick::Image& image) {
    Image out;
    out.width = static_cast<int>(image.columns());
    out.height = static_cast<int>(image.rows());
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    image.write(0, 0, image.columns(), image.rows(), "RGB", Magick::CharPixel, out.rgb.data());
    return out;
}

// Scales to exactly width by height with the Lanczos filter.
void resize_exactly(Magick::Image& image, int width, int height) {
    Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    size.aspect(true);
    image.filterType(Magick::LanczosFilter);
    image.resize(size);
}

// The side scaled by MAX_DIMENSION / longest, rounded half to even; never below one pixel.
int scaled_side(int side, int longest) {
    const double scaled = foundation::round_half_even(static_cast<double>(side) * MAX_DIMENSION /
                                                      static_cast<double>(longest));
    return std::max(1, static_cast<int>(scaled));
}

// Shrinks the picture in place to _fitted_size, kept at 8 bits a channel, so that what is
// encoded and hashed is exactly the stored picture.
void shrink(Magick::Image& picture) {
    const auto [width, height] =
        _fitted_size(static_cast<int>(picture.columns()), static_cast<int>(picture.rows()));
    if (static_cast<std::size_t>(width) != picture.columns() ||
        static_cast<std::size_t>(height) != picture.rows()) {
        resize_exactly(picture, width, height);
        // Rounds every sample to what 8 bits hold, as the exported picture has them.
        picture.modifyImage();
        if (MagickCore::SetImageDepth(picture.image(), 8) == MagickCore::MagickFalse) {
            throw std::runtime_error("the shrunk picture could not be reduced to 8 bits");
        }
    }
}

// The hash of a picture. Averaging down to at most 64 by 64 pixels before the Lanczos step
// costs a few milliseconds where Lanczos straight to 16 by 16 costs a hundred, and hashes are
// only ever compared with hashes made here.
std::string hash_of(Magick::Image picture) {
    const std::size_t width = std::min<std::size_t>(picture.columns(), 64);
    const std::size_t height = std::min<std::size_t>(picture.rows(), 64);
    if (width != picture.columns() || height != picture.rows()) {
        Magick::Geometry size(width, height);
        size.aspect(true);
        picture.scale(size);
    }
    resize_exactly(picture, 16, 16);
    picture.type(Magick::GrayscaleType);
    std::string grey(256, '\0');
    picture.write(0, 0, 16, 16, "I", Magick::CharPixel, grey.data());
    return foundation::crypto::md5_hex(grey);
}

std::string jpeg_of(Magick::Image picture) {
    // A grey screen stays a colour JPEG, as the stored picture is documented to be.
    picture.type(Magick::TrueColorType);
    picture.magick("JPEG");
    picture.quality(JPEG_QUALITY);
    picture.defineValue("jpeg", "optimize-coding", "true");
    Magick::Blob blob;
    picture.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string lower_or_empty(const std::optional<std::string>& value) {
    return value ? text::lower(*value) : std::string();
}

}  // namespace

void ScreenshotCaptureService::process_sample(const LocalDateTime& sample_time, bool is_idle,
                                              const std::string& app, const std::string& title,
                                              std::optional<WindowHandle> window) {
    if (is_idle) {
        _last_was_idle = true;
        return;
    }
    if (!sm::get_screenshots_enabled() || sm::screenshots_are_paused(sample_time)) {
        _last_was_idle = false;
        _last_active_app = app;
        _last_active_title = title;
        return;
    }
    const std::optional<std::string> capture_type = _decide_capture_type(sample_time, app, title);
    _last_was_idle = false;
    _last_active_app = app;
    _last_active_title = title;
    if (!capture_type) {
        return;
    }
    _capture(sample_time, app, title, *capture_type, window);
    _last_capture_at = sample_time;
}

std::optional<std::string> ScreenshotCaptureService::_decide_capture_type(
    const LocalDateTime& sample_time, const std::string& app, const std::string& title) const {
    std::optional<double> elapsed;
    if (_last_capture_at) {
        elapsed = (sample_time - *_last_capture_at).total_seconds();
        if (*elapsed < CAPTURE_COOLDOWN_SECONDS) {
            return std::nullopt;
        }
    }
    if (_last_was_idle || !_last_capture_at) {
        return "block_start";
    }
    if (text::lower(app) != lower_or_empty(_last_active_app)) {
        return "event_capture";
    }
    if (_normalize_title(title) !=
        _normalize_title(_last_active_title ? std::optional<std::string_view>(*_last_active_title)
                                            : std::nullopt)) {
        return "event_capture";
    }
    if (*elapsed >= REFRESH_INTERVAL_SECONDS) {
        return "refresh_capture";
    }
    return std::nullopt;
}

void ScreenshotCaptureService::_capture(const LocalDateTime& sample_time, const std::string& app,
                                        const std::string& title, const std::string& capture_type,
                                        std::optional<WindowHandle> window) {
    const std::optional<Rect> rect = _foreground_window_rect(window);
    if (!rect) {
        return;
    }
    std::optional<Image> grab;
    try {
        grab = platform::desktop::backend()->capture(*rect);
    } catch (const std::exception&) {
        return;
    }
    if (!grab) {
        return;
    }
    // One picture in the image library from here on: shrunk, then encoded and hashed.
    Magick::Image shrunk = to_magick(*grab);
    shrink(shrunk);

    const std::string screenshot_id = _screenshot_id();
    const std::string image_name = _image_name(screenshot_id);
    const foundation::Date day = sample_time.date();
    const std::filesystem::path folder = sm::SCREENSHOT_ROOT / day.isoformat();
    try {
        foundation::files::ensure_dir(folder);
        // Replaced atomically, so that a reader never meets half a picture.
        foundation::files::replace_atomically(folder / image_name, jpeg_of(shrunk));
    } catch (const std::exception&) {
        return;
    }

    sm::ScreenshotRecord record{screenshot_id, sample_time,     app, title, image_name,
                                capture_type,  hash_of(shrunk), true};
    // A day whose records cannot be read or written raises, so that the caller hears why; the
    // picture already written stays.
    sm::update_screenshot_records(day, [&](std::vector<sm::ScreenshotRecord>& records) {
        records.push_back(std::move(record));
        return true;
    });
}

std::optional<Rect> _foreground_window_rect(std::optional<WindowHandle> window) {
    const std::shared_ptr<platform::desktop::Backend> desktop = platform::desktop::backend();
    const WindowHandle handle = window ? *window : desktop->foreground_window();
    if (handle == platform::desktop::NO_WINDOW) {
        return std::nullopt;
    }
    const std::optional<Rect> rect = desktop->window_rect(handle);
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) {
        return std::nullopt;
    }
    return rect;
}

std::string _normalize_title(std::optional<std::string_view> title) {
    return title ? text::lower(text::join(text::split(*title), " ")) : std::string();
}

std::string _screenshot_id() {
    return "sc_" + foundation::crypto::uuid4_hex().substr(0, 12);
}

std::string _image_name(std::string_view screenshot_id) {
    return std::string(screenshot_id) + ".jpg";
}

std::pair<int, int> _fitted_size(int width, int height) {
    if (width <= MAX_DIMENSION && height <= MAX_DIMENSION) {
        return {width, height};
    }
    const int longest = std::max(width, height);
    return {width >= height ? MAX_DIMENSION : scaled_side(width, longest),
            height >= width ? MAX_DIMENSION : scaled_side(height, longest)};
}

Image _downscale(const Image& image) {
    check_picture(image);
    const auto [width, height] = _fitted_size(image.width, image.height);
    if (width == image.width && height == image.height) {
        return image;
    }
    Magick::Image picture = to_magick(image);
    shrink(picture);
    return from_magick(picture);
}

std::string _compute_hash(const Image& image) {
    return hash_of(to_magick(image));
}

std::string _encode_jpeg(const Image& image) {
    return jpeg_of(to_magick(image));
}

}  // namespace quillbrook_core::screenshot_capture
