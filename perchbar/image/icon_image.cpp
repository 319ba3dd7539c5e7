// The tray picture: the program's icon file, or a clock face drawn here, with the ring and marks
// of the screenshot mode and the inbox dot. Drawn with ImageMagick, without anti-aliasing, so
// the boxes come out as whole pixels; scaled with the Lanczos filter.
#include <cassert>
#include <list>
#include <mutex>

#include "perchbar/perchbar.hpp"

// After the standard headers: ImageMagick includes <assert.h> inside its own namespace.
#include <Magick++.h>

namespace perchbar {

namespace {

void ensure_magick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // One thread per picture: the pictures are tiny, and the callers have threads of their own.
        Magick::ResourceLimits::thread(1);
    });
}

Magick::Color rgba(int r, int g, int b, int a = 255) {
    return Magick::Color("rgba(" + std::to_string(r) + "," + std::to_string(g) + "," +
                         std::to_string(b) + "," + std::to_string(a / 255.0) + ")");
}

Magick::Image to_magick(const Picture& picture) {
    Magick::Image image;
    image.read(picture.width, picture.height, "RGBA", Magick::CharPixel, picture.rgba.data());
    return image;
}

Picture from_magick(Magick::Image& image) {
    image.type(Magick::TrueColorMatteType);
    Picture picture{static_cast<int>(image.columns()), static_cast<int>(image.rows()), {}};
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    image.write(0, 0, picture.width, picture.height, "RGBA", Magick::CharPixel,
                picture.rgba.data());
    return picture;
}

void crisp(Magick::Image& image) {
    image.strokeAntiAlias(false);
    image.antiAlias(false);
}

// Scales to exactly 32 × 32 with the Lanczos filter; a picture of that size keeps its pixels.
void to_32(Magick::Image& image) {
    if (image.columns() == 32 && image.rows() == 32) {
        return;
    }
    image.filterType(Magick::LanczosFilter);
    Magick::Geometry size(32, 32);
    size.aspect(true);
    image.resize(size);
}

// The circle inside the box (x0, y0)-(x1, y1), both corners included, its outline `width` pixels
// wide lying inside the box.
Magick::DrawableEllipse circle_in(double x0, double y0, double x1, double y1, double width) {
    const double cx = (x0 + x1) / 2.0;
    const double cy = (y0 + y1) / 2.0;
    const double r = (x1 - x0) / 2.0 - width / 2.0 + 0.5;
    return Magick::DrawableEllipse(cx, cy, r, r, 0, 360);
}

Picture from_file(const std::filesystem::path& path, const std::string& mode) {
    std::list<Magick::Image> frames;
    Magick::readImages(&frames, path.string());
    if (frames.empty()) {
        throw std::runtime_error("no image in the icon file");
    }
    // The 32-pixel image when the file holds one, else the largest.
    auto chosen = frames.begin();
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if (it->columns() == 32 && it->rows() == 32) {
            chosen = it;
            break;
        }
        if (it->columns() * it->rows() > chosen->columns() * chosen->rows()) {
            chosen = it;
        }
    }
    Magick::Image image = *chosen;
    image.type(Magick::TrueColorMatteType);
    to_32(image);
    Picture picture = from_magick(image);
    return _apply_screenshot_overlay(picture, mode);
}

Picture drawn(const std::string& mode) {
    Magick::Image image(Magick::Geometry(64, 64), rgba(0, 0, 0, 0));
    image.type(Magick::TrueColorMatteType);
    crisp(image);
    image.strokeColor(Magick::Color());
    image.fillColor(rgba(52, 152, 219));
    image.draw(circle_in(2, 2, 62, 62, 0));
    image.fillColor(Magick::Color());
    image.strokeColor(rgba(255, 255, 255));
    image.strokeWidth(4);
    image.draw(Magick::DrawableLine(32, 32, 22, 22));
    image.strokeWidth(3);
    image.draw(Magick::DrawableLine(32, 32, 32, 16));
    to_32(image);
    Picture picture = from_magick(image);
    return _apply_screenshot_overlay(picture, mode);
}

}  // namespace

Picture _tray_icon_image(const std::string& screenshot_mode, const std::filesystem::path& icon_file) {
    ensure_magick();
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
    ensure_magick();
    Magick::Color colour;
    if (screenshot_mode == "on") {
        colour = rgba(61, 186, 111);
    } else if (screenshot_mode == "paused") {
        colour = rgba(240, 160, 48);
    } else if (screenshot_mode == "off") {
        colour = rgba(232, 85, 85);
    } else {
        return img;
    }
    Magick::Image image = to_magick(img);
    crisp(image);
    image.fillColor(Magick::Color());
    image.strokeColor(colour);
    image.strokeWidth(2);
    image.draw(circle_in(1, 1, 30, 30, 2));
    if (screenshot_mode == "paused") {
        image.strokeColor(Magick::Color());
        image.strokeWidth(0);
        image.fillColor(colour);
        image.draw(Magick::DrawableRectangle(22, 20, 27, 27));
        image.draw(Magick::DrawableRectangle(14, 20, 19, 27));
    }
    return from_magick(image);
}

Picture _apply_inbox_dot(const Picture& img, bool inbox) {
    if (!inbox) {
        return img;
    }
    ensure_magick();
    Magick::Image image = to_magick(img);
    crisp(image);
    image.fillColor(rgba(74, 158, 255));
    image.strokeColor(rgba(12, 30, 50));
    image.strokeWidth(1);
    image.draw(circle_in(20, 0, 31, 11, 1));
    return from_magick(image);
}

Picture create_tray_icon(const std::string& screenshot_mode, bool inbox) {
    return _apply_inbox_dot(_tray_icon_image(screenshot_mode), inbox);
}

}  // namespace perchbar
