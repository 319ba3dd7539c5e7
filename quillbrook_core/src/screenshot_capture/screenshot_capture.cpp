// The screenshot service: when to take a picture, and taking, shrinking, encoding, hashing and
// recording it.
#include "quillbrook_core/screenshot_capture.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::screenshot_capture {

namespace sm = screenshot_memory;
namespace text = foundation::text;

namespace {

// libvips is started once per process. Its operation cache would keep recent pictures alive
// for nothing (one picture every 30 seconds), and one worker thread keeps the sampler's cost
// on one core where it can be measured.
void start_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quillbrook") != 0) {
            throw std::runtime_error("the image library could not be started");
        }
        vips_cache_set_max(0);
        vips_concurrency_set(1);
    });
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Picture = std::unique_ptr<VipsImage, Unref>;

// The library's own sentence for the failure just met, which it then forgets.
[[noreturn]] void fail(const char* step) {
    char* buffer = vips_error_buffer_copy();
    std::string reason = buffer ? text::strip(buffer) : std::string();
    g_free(buffer);
    throw std::runtime_error(std::string(step) + (reason.empty() ? "" : ": " + reason));
}

Picture take(VipsImage* image, int status, const char* step) {
    if (status != 0 || image == nullptr) {
        if (image != nullptr) {
            g_object_unref(image);
        }
        fail(step);
    }
    return Picture(image);
}

void check_picture(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw std::invalid_argument("a picture needs a positive size and 3 bytes per pixel");
    }
}

// The library's view of the pixels, 8 bits a channel, without a copy: the picture must outlive
// every use of the result.
Picture view_of(const Image& image) {
    check_picture(image);
    start_vips();
    VipsImage* view = vips_image_new_from_memory(image.rgb.data(), image.rgb.size(), image.width,
                                                 image.height, 3, VIPS_FORMAT_UCHAR);
    Picture pixels = take(view, 0, "the picture could not be read");
    VipsImage* srgb = nullptr;
    const int status =
        vips_copy(pixels.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    return take(srgb, status, "the picture could not be read");
}

Image pixels_of(VipsImage* picture) {
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(picture, &size);
    if (memory == nullptr) {
        fail("the picture could not be copied");
    }
    Image out;
    out.width = vips_image_get_width(picture);
    out.height = vips_image_get_height(picture);
    out.rgb.resize(size);
    std::memcpy(out.rgb.data(), memory, size);
    g_free(memory);
    return out;
}

// The side scaled by MAX_DIMENSION / longest, rounded half to even; never below one pixel.
int scaled_side(int side, int longest) {
    const double scaled = foundation::round_half_even(static_cast<double>(side) * MAX_DIMENSION /
                                                      static_cast<double>(longest));
    return std::max(1, static_cast<int>(scaled));
}

// One side of the picture scaled to `to` pixels, the other left alone. Where it shrinks by half
// or more, the library averages whole boxes of pixels first and leaves at least a halving to the
// Lanczos pass, which looks the same and costs a fraction.
Picture resize_rows(VipsImage* picture, int from, int to) {
    VipsImage* resized = nullptr;
    const int status = vips_resize(picture, &resized, 1.0, "vscale", static_cast<double>(to) / from,
                                   "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    return take(resized, status, "the picture could not be shrunk");
}

Picture rotated(VipsImage* picture, bool clockwise) {
    VipsImage* turned = nullptr;
    const int status =
        clockwise ? vips_rot90(picture, &turned, nullptr) : vips_rot270(picture, &turned, nullptr);
    return take(turned, status, "the picture could not be shrunk");
}

// The picture shrunk to _fitted_size and held in memory, so that what is encoded and hashed is
// exactly the stored picture; a picture that fits comes back as it is. The library's Lanczos
// pass along columns is vectorised and the one along rows is not (three times slower), so the
// rows are shrunk as columns of the picture turned a quarter, which costs less than the
// difference and gives the same pixels but for rounding.
Picture shrink(VipsImage* picture) {
    const int width = vips_image_get_width(picture);
    const int height = vips_image_get_height(picture);
    const auto [to_width, to_height] = _fitted_size(width, height);
    if (to_width == width && to_height == height) {
        g_object_ref(picture);
        return Picture(picture);
    }
    Picture lower = resize_rows(picture, height, to_height);
    Picture narrower = resize_rows(rotated(lower.get(), true).get(), width, to_width);
    Picture shrunk = take(vips_image_copy_memory(rotated(narrower.get(), false).get()), 0,
                          "the picture could not be shrunk");
    if (vips_image_get_width(shrunk.get()) != to_width ||
        vips_image_get_height(shrunk.get()) != to_height) {
        throw std::runtime_error("the picture was shrunk to the wrong size");
    }
    return shrunk;
}

// The hash of a picture: averaged in whole boxes down to at most 127 pixels a side, Lanczos
// to 16 by 16, then grey. Lanczos straight from the full picture costs twenty times as much,
// and hashes are only ever compared with hashes made here.
std::string hash_of(VipsImage* picture) {
    Picture small(picture);
    g_object_ref(picture);
    const int box_x = std::max(1, vips_image_get_width(picture) / 64);
    const int box_y = std::max(1, vips_image_get_height(picture) / 64);
    if (box_x > 1 || box_y > 1) {
        VipsImage* boxed = nullptr;
        const int status = vips_shrink(picture, &boxed, box_x, box_y, nullptr);
        small = take(boxed, status, "the picture could not be hashed");
    }
    VipsImage* resized = nullptr;
    int status = vips_resize(small.get(), &resized, 16.0 / vips_image_get_width(small.get()),
                             "vscale", 16.0 / vips_image_get_height(small.get()), "kernel",
                             VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
    Picture sixteen = take(resized, status, "the picture could not be hashed");
    VipsImage* grey = nullptr;
    status = vips_colourspace(sixteen.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr);
    Picture hashed = take(grey, status, "the picture could not be hashed");
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(hashed.get(), &size);
    if (memory == nullptr) {
        fail("the picture could not be hashed");
    }
    const std::string bytes(static_cast<const char*>(memory), size);
    g_free(memory);
    if (bytes.size() != 256) {
        throw std::runtime_error("the picture's hash was not taken of 16 by 16 grey pixels");
    }
    return foundation::crypto::md5_hex(bytes);
}

// A colour JPEG (three channels, so a grey screen stays in colour) without metadata.
std::string jpeg_of(VipsImage* picture) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(picture, &buffer, &length, "Q", JPEG_QUALITY, "optimize_coding", TRUE,
                             "strip", TRUE, nullptr) != 0) {
        fail("the picture could not be encoded");
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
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
    const Picture shrunk = shrink(view_of(*grab).get());

    const std::string screenshot_id = _screenshot_id();
    const std::string image_name = _image_name(screenshot_id);
    const foundation::Date day = sample_time.date();
    const std::filesystem::path folder = sm::SCREENSHOT_ROOT / day.isoformat();
    try {
        foundation::files::ensure_dir(folder);
        // Replaced atomically, so that a reader never meets half a picture.
        foundation::files::replace_atomically(folder / image_name, jpeg_of(shrunk.get()));
    } catch (const std::exception&) {
        return;
    }

    sm::ScreenshotRecord record{screenshot_id, sample_time,           app, title, image_name,
                                capture_type,  hash_of(shrunk.get()), true};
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
    return pixels_of(shrink(view_of(image).get()).get());
}

std::string _compute_hash(const Image& image) {
    return hash_of(view_of(image).get());
}

std::string _encode_jpeg(const Image& image) {
    return jpeg_of(view_of(image).get());
}

}  // namespace quillbrook_core::screenshot_capture
