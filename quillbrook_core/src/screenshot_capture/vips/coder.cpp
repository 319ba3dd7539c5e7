// The capture's picture steps in the picture library: shrinking and JPEG coding through
// libvips.
#include <vips/vips.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "../coder.hpp"
#include "quillbrook_core/vips_pictures.hpp"

namespace quillbrook_core::screenshot_capture {

namespace {

namespace pictures = quillbrook_core::pictures;
using platform::desktop::Image;
using Picture = pictures::VipsPicture;
using pictures::take;

// The library's view of the pixels, 8 bits a channel, without a copy: the picture must outlive
// every use of the result.
Picture view_of(const Image& image) {
    pictures::start_image_library();
    VipsImage* view = vips_image_new_from_memory(image.rgb.data(), image.rgb.size(), image.width,
                                                 image.height, 3, VIPS_FORMAT_UCHAR);
    Picture pixels = take(view, 0, "the picture could not be read");
    VipsImage* srgb = nullptr;
    const int status =
        vips_copy(pixels.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    return take(srgb, status, "the picture could not be read");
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

// The library's Lanczos pass along columns is vectorised and the one along rows is not (three
// times slower), so the rows are shrunk as columns of the picture turned a quarter, which costs
// less than the difference and gives the same pixels but for rounding. The result is written
// straight into the pixels handed back.
Image shrunk(const Image& image, int width, int height) {
    const Picture source = view_of(image);
    const Picture lower = resize_rows(source.get(), image.height, height);
    const Picture narrower = resize_rows(rotated(lower.get(), true).get(), image.width, width);
    const Picture result = rotated(narrower.get(), false);
    if (vips_image_get_width(result.get()) != width ||
        vips_image_get_height(result.get()) != height || vips_image_get_bands(result.get()) != 3 ||
        vips_image_get_format(result.get()) != VIPS_FORMAT_UCHAR) {
        throw std::runtime_error("the picture was shrunk to the wrong size");
    }
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    Picture target = take(vips_image_new_from_memory(out.rgb.data(), out.rgb.size(), width, height,
                                                     3, VIPS_FORMAT_UCHAR),
                          0, "the picture could not be shrunk");
    if (vips_image_write(result.get(), target.get()) != 0) {
        pictures::image_library_failure("the picture could not be shrunk");
    }
    return out;
}

class VipsCoder final : public Coder {
  public:
    Image shrink(const Image& image, int width, int height) const override {
        return shrunk(image, width, height);
    }

    // A colour JPEG (three channels, so a grey screen stays in colour) without metadata.
    std::string encode_jpeg(const Image& image, int quality) const override {
        const Picture picture = view_of(image);
        void* buffer = nullptr;
        std::size_t length = 0;
        if (vips_jpegsave_buffer(picture.get(), &buffer, &length, "Q", quality,
                                 "optimize_coding", TRUE, "strip", TRUE, nullptr) != 0) {
            pictures::image_library_failure("the picture could not be encoded");
        }
        const std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
        return std::string(static_cast<const char*>(buffer), length);
    }
};

}  // namespace

}  // namespace quillbrook_core::screenshot_capture

extern "C" const quillbrook_core::screenshot_capture::Coder* quillbrook_screenshot_coder() {
    static const quillbrook_core::screenshot_capture::VipsCoder coder;
    return &coder;
}
