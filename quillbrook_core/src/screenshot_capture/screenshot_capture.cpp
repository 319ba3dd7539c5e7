// The screenshot service: when to take a picture, and taking, shrinking, encoding, hashing and
// recording it.
#include "quillbrook_core/screenshot_capture.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "coder.hpp"
#include "foundation/crypto.hpp"
#include "foundation/files.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/pictures.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::screenshot_capture {

namespace sm = screenshot_memory;
namespace text = foundation::text;

namespace {

void check_picture(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw std::invalid_argument("a picture needs a positive size and 3 bytes per pixel");
    }
}

// The picture library, opened on the first picture.
const Coder& coder() {
    using Entry = const Coder* (*)();
    static const Coder* const loaded = reinterpret_cast<Entry>(
        pictures::picture_library_entry(pictures::PICTURE_LIBRARY, CODER_ENTRY))();
    return *loaded;
}

// The side scaled by MAX_DIMENSION / longest, rounded half to even; never below one pixel.
int scaled_side(int side, int longest) {
    const double scaled = foundation::round_half_even(static_cast<double>(side) * MAX_DIMENSION /
                                                      static_cast<double>(longest));
    return std::max(1, static_cast<int>(scaled));
}

// The picture hash, worked out here in integers on the 8-bit pixels rather than by the image
// library, so that equal pictures give equal hashes whatever version of it is installed, and at
// a fraction of the cost of a library pipeline for 256 bytes. Each side is first averaged in
// boxes of whole pixels down to 64 to 127 values (boxes one pixel apart in size, covering every
// pixel), in grey (ITU-R 601 weights); then Lanczos 3 takes both sides to 16.
constexpr int HASH_SIDE = 16;
constexpr int WEIGHT_BITS = 14;  // Lanczos weights in fixed point, summing to 1 << WEIGHT_BITS
constexpr int GREY_BITS = 8;     // fractional bits of the box averages

// Where box i of n along a side of `side` pixels starts.
std::size_t box_edge(std::size_t i, std::size_t n, std::size_t side) {
    return i * side / n;
}

std::size_t box_count(int side) {
    return side < 128 ? static_cast<std::size_t>(side)
                      : static_cast<std::size_t>(side / (side / 64));
}

// The grey average of every box, row by row, with GREY_BITS fractional bits. Rows are summed
// per byte in 32 bits, at most CHUNK_ROWS at a time so that no sum overflows.
std::vector<std::int64_t> box_greys(const std::uint8_t* rgb, int width, int height,
                                    std::size_t columns, std::size_t rows) {
    constexpr std::size_t CHUNK_ROWS = 1 << 16;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint32_t> sums(row_bytes);
    std::vector<std::uint64_t> totals(columns * 3);
    std::vector<std::int64_t> greys;
    greys.reserve(columns * rows);
    for (std::size_t by = 0; by < rows; ++by) {
        const std::size_t top = box_edge(by, rows, static_cast<std::size_t>(height));
        const std::size_t bottom = box_edge(by + 1, rows, static_cast<std::size_t>(height));
        std::fill(totals.begin(), totals.end(), 0);
        for (std::size_t from = top; from < bottom; from += CHUNK_ROWS) {
            std::fill(sums.begin(), sums.end(), 0);
            for (std::size_t y = from; y < std::min(bottom, from + CHUNK_ROWS); ++y) {
                const std::uint8_t* row = rgb + y * row_bytes;
                for (std::size_t i = 0; i < row_bytes; ++i) {
                    sums[i] += row[i];
                }
            }
            for (std::size_t bx = 0; bx < columns; ++bx) {
                const std::size_t left = box_edge(bx, columns, static_cast<std::size_t>(width));
                const std::size_t right =
                    box_edge(bx + 1, columns, static_cast<std::size_t>(width));
                for (std::size_t x = left; x < right; ++x) {
                    totals[bx * 3] += sums[x * 3];
                    totals[bx * 3 + 1] += sums[x * 3 + 1];
                    totals[bx * 3 + 2] += sums[x * 3 + 2];
                }
            }
        }
        for (std::size_t bx = 0; bx < columns; ++bx) {
            const std::size_t pixels = (box_edge(bx + 1, columns, static_cast<std::size_t>(width)) -
                                        box_edge(bx, columns, static_cast<std::size_t>(width))) *
                                       (bottom - top);
            const std::uint64_t weight = 1000 * static_cast<std::uint64_t>(pixels);
            const std::uint64_t grey =
                (299 * totals[bx * 3] + 587 * totals[bx * 3 + 1] + 114 * totals[bx * 3 + 2])
                << GREY_BITS;
            greys.push_back(static_cast<std::int64_t>((grey + weight / 2) / weight));
        }
    }
    return greys;
}

std::string hash_of(const std::uint8_t* rgb, int width, int height) {
    const std::size_t columns = box_count(width);
    const std::size_t rows = box_count(height);
    const std::vector<std::int64_t> greys = box_greys(rgb, width, height, columns, rows);
    const auto across = pictures::lanczos_taps(columns, HASH_SIDE, WEIGHT_BITS);
    const auto down = pictures::lanczos_taps(rows, HASH_SIDE, WEIGHT_BITS);
    std::vector<std::int64_t> narrowed(rows * HASH_SIDE);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < HASH_SIDE; ++x) {
            std::int64_t value = 0;
            for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
                value += across[x].weights[k] * greys[y * columns + across[x].first + k];
            }
            narrowed[y * HASH_SIDE + x] = value;
        }
    }
    constexpr int SHIFT = GREY_BITS + 2 * WEIGHT_BITS;
    std::string bytes(HASH_SIDE * HASH_SIDE, '\0');
    for (std::size_t y = 0; y < HASH_SIDE; ++y) {
        for (std::size_t x = 0; x < HASH_SIDE; ++x) {
            std::int64_t value = 0;
            for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
                value += down[y].weights[k] * narrowed[(down[y].first + k) * HASH_SIDE + x];
            }
            const std::int64_t level = (value + (std::int64_t{1} << (SHIFT - 1))) >> SHIFT;
            bytes[y * HASH_SIDE + x] = static_cast<char>(std::clamp<std::int64_t>(level, 0, 255));
        }
    }
    return foundation::crypto::md5_hex(bytes);
}

// Hands the memory freed by a capture back to the system when it goes out of scope: the next
// capture is 30 seconds away, and the allocator would otherwise keep the pictures' pages.
struct GiveBackMemory {
    GiveBackMemory() = default;
    GiveBackMemory(const GiveBackMemory&) = delete;
    GiveBackMemory& operator=(const GiveBackMemory&) = delete;
    ~GiveBackMemory() {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
};

std::string lower_or_empty(const std::optional<std::string>& value) {
    return value ? text::lower(*value) : std::string();
}

}  // namespace

ScreenshotCaptureService::ScreenshotCaptureService() : state_(std::make_unique<State>()) {}

ScreenshotCaptureService::~ScreenshotCaptureService() = default;

void ScreenshotCaptureService::process_sample(const LocalDateTime& sample_time, bool is_idle,
                                              const std::string& app, const std::string& title,
                                              std::optional<WindowHandle> window) {
    State& state = *state_;
    if (is_idle) {
        state._last_was_idle = true;
        return;
    }
    if (!sm::get_screenshots_enabled() || sm::screenshots_are_paused(sample_time)) {
        state._last_was_idle = false;
        state._last_active_app = app;
        state._last_active_title = title;
        return;
    }
    const std::optional<std::string> capture_type =
        _decide_capture_type(*this, sample_time, app, title);
    state._last_was_idle = false;
    state._last_active_app = app;
    state._last_active_title = title;
    if (!capture_type) {
        return;
    }
    _capture(sample_time, app, title, *capture_type, window);
    state._last_capture_at = sample_time;
}

std::optional<std::string> _decide_capture_type(const ScreenshotCaptureService& service,
                                                const LocalDateTime& sample_time,
                                                const std::string& app, const std::string& title) {
    const ScreenshotCaptureService::State& state = ScreenshotCaptureService::State::of(service);
    std::optional<double> elapsed;
    if (state._last_capture_at) {
        elapsed = (sample_time - *state._last_capture_at).total_seconds();
        if (*elapsed < CAPTURE_COOLDOWN_SECONDS) {
            return std::nullopt;
        }
    }
    if (state._last_was_idle || !state._last_capture_at) {
        return "block_start";
    }
    if (text::lower(app) != lower_or_empty(state._last_active_app)) {
        return "event_capture";
    }
    if (_normalize_title(title) !=
        _normalize_title(state._last_active_title
                             ? std::optional<std::string_view>(*state._last_active_title)
                             : std::nullopt)) {
        return "event_capture";
    }
    if (*elapsed >= REFRESH_INTERVAL_SECONDS) {
        return "refresh_capture";
    }
    return std::nullopt;
}

void _capture(const LocalDateTime& sample_time, const std::string& app, const std::string& title,
              const std::string& capture_type, std::optional<WindowHandle> window) {
    const std::optional<Rect> rect = _foreground_window_rect(window);
    if (!rect) {
        return;
    }
    const GiveBackMemory give_back;  // last, after the grab and the pictures are gone
    std::optional<Image> grab;
    try {
        grab = platform::desktop::backend()->capture(*rect);
    } catch (const std::exception&) {
        return;
    }
    if (!grab) {
        return;
    }
    // The grab, the biggest buffer of all, goes as soon as it is shrunk, before the encoder
    // takes its own.
    check_picture(*grab);
    const Coder& coding = coder();
    const auto [width, height] = _fitted_size(grab->width, grab->height);
    if (width != grab->width || height != grab->height) {
        *grab = coding.shrink(*grab, width, height);
    }
    std::string hash = hash_of(grab->rgb.data(), grab->width, grab->height);

    const std::string screenshot_id = _screenshot_id();
    const std::string image_name = _image_name(screenshot_id);
    const foundation::Date day = sample_time.date();
    const std::filesystem::path folder = sm::SCREENSHOT_ROOT / day.isoformat();
    try {
        foundation::files::ensure_dir(folder);
        // Replaced atomically, so that a reader never meets half a picture.
        foundation::files::replace_atomically(folder / image_name,
                                              coding.encode_jpeg(*grab, JPEG_QUALITY));
    } catch (const std::exception&) {
        return;
    }

    sm::ScreenshotRecord record{screenshot_id, sample_time,     app, title, image_name,
                                capture_type,  std::move(hash), true};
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
    return coder().shrink(image, width, height);
}

std::string _compute_hash(const Image& image) {
    check_picture(image);
    return hash_of(image.rgb.data(), image.width, image.height);
}

std::string _encode_jpeg(const Image& image) {
    check_picture(image);
    return coder().encode_jpeg(image, JPEG_QUALITY);
}

}  // namespace quillbrook_core::screenshot_capture
