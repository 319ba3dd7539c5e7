// The tray picture: the program's icon file, or a clock face drawn here, with the ring and marks
// of the screenshot mode and the inbox dot. Shapes are drawn without anti-aliasing, a pixel
// taking the colour when its centre lies inside, so the boxes come out as whole pixels; the
// picture is scaled with Lanczos 3 on premultiplied colour, so that transparent pixels lend
// the edges none of theirs.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "icon_file.hpp"
#include "internal.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/pictures.hpp"

namespace perchbar {

namespace {

namespace pictures = quillbrook_core::pictures;

using Colour = std::array<std::uint8_t, 4>;

constexpr int SIDE = 32;
// An icon file is a few hundred kilobytes at most; anything far larger is not one.
constexpr std::size_t MAX_ICON_BYTES = 16 * 1024 * 1024;
constexpr int WEIGHT_BITS = 14;

void check(const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) *
                                   static_cast<std::size_t>(picture.height) * 4) {
        throw std::invalid_argument("a picture needs a positive size and 4 bytes per pixel");
    }
}

// Paints every pixel whose centre passes `inside`, clipped to the picture.
template <typename Inside>
void paint(Picture& picture, const Colour& colour, Inside inside) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (inside(static_cast<double>(x), static_cast<double>(y))) {
                std::copy(colour.begin(), colour.end(),
                          picture.rgba.begin() +
                              static_cast<std::ptrdiff_t>(
                                  (static_cast<std::size_t>(y) * picture.width + x) * 4));
            }
        }
    }
}

// The circle that fills the box (x0, y0)-(x1, y1), both corners included: its edge lies half a
// pixel outside the corner pixels' centres. With a width, only the outline that many pixels
// wide inside that edge; without, the whole disc.
void circle_in(Picture& picture, double x0, double y0, double x1, double y1, const Colour& colour,
               double width = 0) {
    const double cx = (x0 + x1) / 2.0;
    const double cy = (y0 + y1) / 2.0;
    const double outer = (x1 - x0) / 2.0 + 0.5;
    const double inner = width > 0 ? outer - width : -1;
    paint(picture, colour, [&](double x, double y) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d2 <= outer * outer && (inner < 0 || d2 >= inner * inner);
    });
}

// A straight line `width` pixels wide with square ends at its two points.
void line(Picture& picture, double x0, double y0, double x1, double y1, double width,
          const Colour& colour) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    const double half = width / 2.0;
    paint(picture, colour, [&](double x, double y) {
        const double along = ((x - x0) * dx + (y - y0) * dy) / length2;
        if (along < 0 || along > 1) {
            return false;
        }
        const double across = (x - x0) * dy - (y - y0) * dx;
        return across * across <= half * half * length2;
    });
}

void box(Picture& picture, int x0, int y0, int x1, int y1, const Colour& colour) {
    paint(picture, colour,
          [&](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; });
}

// The picture scaled to 32 × 32 with Lanczos 3; one of that size keeps its pixels. Colour is
// weighted by alpha through both passes and divided out at the end.
Picture to_32(const Picture& picture) {
    check(picture);
    if (picture.width == SIDE && picture.height == SIDE) {
        return picture;
    }
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    const std::vector<pictures::Taps> across = pictures::lanczos_taps(width, SIDE, WEIGHT_BITS);
    const std::vector<pictures::Taps> down = pictures::lanczos_taps(height, SIDE, WEIGHT_BITS);
    // Premultiplied: colour times alpha (up to 255 * 255) and alpha times 255, so all four
    // carry the same scale.
    std::vector<std::int64_t> narrowed(height * SIDE * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < SIDE; ++x) {
            std::array<std::int64_t, 4> sum{};
            for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
                const std::uint8_t* p = &picture.rgba[(y * width + across[x].first + k) * 4];
                const std::int64_t w = across[x].weights[k];
                for (int c = 0; c < 3; ++c) {
                    sum[c] += w * p[c] * p[3];
                }
                sum[3] += w * p[3] * 255;
            }
            std::copy(sum.begin(), sum.end(),
                      narrowed.begin() + static_cast<std::ptrdiff_t>((y * SIDE + x) * 4));
        }
    }
    Picture out{SIDE, SIDE, std::vector<std::uint8_t>(SIDE * SIDE * 4)};
    constexpr std::int64_t SCALE = std::int64_t{255} << (2 * WEIGHT_BITS);
    for (std::size_t y = 0; y < SIDE; ++y) {
        for (std::size_t x = 0; x < SIDE; ++x) {
            std::array<std::int64_t, 4> sum{};
            for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
                const std::int64_t* p = &narrowed[((down[y].first + k) * SIDE + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += down[y].weights[k] * p[c];
                }
            }
            std::uint8_t* pixel = &out.rgba[(y * SIDE + x) * 4];
            const std::int64_t alpha =
                std::clamp<std::int64_t>((sum[3] + SCALE / 2) / SCALE, 0, 255);
            if (alpha == 0 || sum[3] <= 0) {
                continue;  // fully transparent: (0, 0, 0, 0)
            }
            for (int c = 0; c < 3; ++c) {
                // (colour * alpha) / (alpha * 255) * 255, rounded; ringing may leave it outside
                const std::int64_t value = (sum[c] * 255 * 2 + sum[3]) / (sum[3] * 2);
                pixel[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
            }
            pixel[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return out;
}

Picture from_file(const std::filesystem::path& path, const std::string& mode) {
    const std::optional<std::string> bytes =
        foundation::files::read_with_retries(path, 1, 0, MAX_ICON_BYTES);
    if (!bytes) {
        throw std::runtime_error("the icon file is gone");
    }
    return _apply_screenshot_overlay(to_32(icon_file::read(*bytes)), mode);
}

Picture drawn(const std::string& mode) {
    Picture canvas{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
    circle_in(canvas, 2, 2, 62, 62, {52, 152, 219, 255});
    const Colour white{255, 255, 255, 255};
    line(canvas, 32, 32, 22, 22, 4, white);
    line(canvas, 32, 32, 32, 16, 3, white);
    return _apply_screenshot_overlay(to_32(canvas), mode);
}

}  // namespace

// Here rather than beside the review launcher, so that the picture's library needs nothing of
// the tray's.
std::filesystem::path _program_file() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::filesystem::path _install_dir() {
    const std::filesystem::path self = _program_file();
    std::error_code error;
    return self.empty() ? std::filesystem::current_path(error) : self.parent_path();
}

Picture _tray_icon_image(const std::string& screenshot_mode,
                         const std::filesystem::path& icon_file) {
    std::error_code error;
    if (std::filesystem::exists(icon_file, error)) {
        try {
            return from_file(icon_file, screenshot_mode);
        } catch (const std::exception&) {
            // A broken icon file counts as none: the drawn face serves.
        }
    }
    return drawn(screenshot_mode);
}

Picture _tray_icon_image(const std::string& screenshot_mode) {
    return _tray_icon_image(screenshot_mode, _install_dir() / ICON_FILE);
}

Picture _apply_screenshot_overlay(const Picture& img, const std::string& screenshot_mode) {
    check(img);
    Colour colour{};
    if (screenshot_mode == "on") {
        colour = {61, 186, 111, 255};
    } else if (screenshot_mode == "paused") {
        colour = {240, 160, 48, 255};
    } else if (screenshot_mode == "off") {
        colour = {232, 85, 85, 255};
    } else {
        return img;
    }
    Picture picture = img;
    circle_in(picture, 1, 1, 30, 30, colour, 2);
    if (screenshot_mode == "paused") {
        box(picture, 22, 20, 27, 27, colour);
        box(picture, 14, 20, 19, 27, colour);
    }
    return picture;
}

Picture _apply_inbox_dot(const Picture& img, bool inbox) {
    if (!inbox) {
        return img;
    }
    check(img);
    Picture picture = img;
    circle_in(picture, 20, 0, 31, 11, {74, 158, 255, 255});
    circle_in(picture, 20, 0, 31, 11, {12, 30, 50, 255}, 1);
    return picture;
}

Picture create_tray_icon(const std::string& screenshot_mode, bool inbox) {
    return _apply_inbox_dot(_tray_icon_image(screenshot_mode), inbox);
}

}  // namespace perchbar
