// The capture's picture steps in the picture library: shrinking through libvips, and JPEG
// coding straight through the JPEG library.
#include <jpeglib.h>
#include <vips/vips.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

// The JPEG library reports a failure through this function, which must not return: it jumps
// back to the coding with the library's sentence.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char reason[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_back(j_common_ptr info) {
    Failure* failure = reinterpret_cast<Failure*>(info->err);
    (*info->err->format_message)(info, failure->reason);
    std::longjmp(failure->back, 1);
}

void no_message(j_common_ptr) {}

// The coding itself holds only C state, as a failure jumps over it. The rows are handed over
// as they lie in the picture, a band of them at a time. Returns false with the reason set when
// the library failed; the buffer is then freed.
bool compress(const Image& image, int quality, unsigned char** buffer, unsigned long* length,
              Failure* failure) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = jump_back;
    failure->manager.output_message = no_message;
    if (setjmp(failure->back) != 0) {
        jpeg_destroy_compress(&info);
        std::free(*buffer);
        *buffer = nullptr;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, length);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (quality >= 90) {
        for (int i = 0; i < info.num_components; ++i) {
            info.comp_info[i].h_samp_factor = 1;
            info.comp_info[i].v_samp_factor = 1;
        }
    }
    info.optimize_coding = TRUE;
    // No metadata: not even the JFIF marker.
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    constexpr JDIMENSION BAND = 16;
    JSAMPROW rows[BAND];
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count =
            info.image_height - first < BAND ? info.image_height - first : BAND;
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = const_cast<JSAMPROW>(image.rgb.data() + (first + i) * stride);
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

class VipsCoder final : public Coder {
  public:
    Image shrink(const Image& image, int width, int height) const override {
        return shrunk(image, width, height);
    }

    // The settings libvips' own JPEG writer takes for these (quality, optimised Huffman tables,
    // chroma halved both ways below quality 90, no restart markers, no metadata), so the bytes
    // are the ones it writes; straight through the JPEG library they cost a sixth less, without
    // the library's pipeline and the threads it hands the rows between.
    std::string encode_jpeg(const Image& image, int quality) const override {
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        Failure failure{};
        if (!compress(image, quality, &buffer, &length, &failure)) {
            throw std::runtime_error(std::string("the picture could not be encoded: ") +
                                     failure.reason);
        }
        const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
        return std::string(reinterpret_cast<const char*>(buffer), length);
    }
};

}  // namespace

}  // namespace quillbrook_core::screenshot_capture

extern "C" const quillbrook_core::screenshot_capture::Coder* quillbrook_screenshot_coder() {
    static const quillbrook_core::screenshot_capture::VipsCoder coder;
    return &coder;
}
