// Picture operations over libvips' C interface, in the tool server's picture library. Pictures
// are decoded into memory at once, so a file is never held open between calls, and drawing
// works on a picture's own pixels.
#include "agentport/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "../images_library.hpp"
#include "quillbrook_core/vips_pictures.hpp"

namespace agentport::images {

namespace pictures = quillbrook_core::pictures;

struct Image::Handle {
    explicit Handle(VipsImage* picture) : picture(picture) {}
    ~Handle() { g_object_unref(picture); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    VipsImage* picture;
};

namespace {

// Takes the reference an operation handed out; throws the library's reason when it failed.
Image take(VipsImage* picture, int status, const char* step) {
    return Image(std::make_shared<Image::Handle>(pictures::take(picture, status, step).release()));
}

VipsImage* raw(const Image& image) {
    if (!image.handle()) {
        throw std::invalid_argument("an operation on an empty picture");
    }
    return image.handle()->picture;
}

// The picture decoded into memory of its own.
Image in_memory(const Image& image, const char* step) {
    return take(vips_image_copy_memory(raw(image)), 0, step);
}

// 8-bit sRGB, three bands, alpha dropped.
Image as_rgb(const Image& image, const char* step) {
    Image current = image;
    if (vips_image_get_interpretation(raw(current)) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(raw(current)) != VIPS_FORMAT_UCHAR) {
        VipsImage* srgb = nullptr;
        const int status = vips_colourspace(raw(current), &srgb, VIPS_INTERPRETATION_sRGB, nullptr);
        current = take(srgb, status, step);
    }
    if (vips_image_get_bands(raw(current)) > 3) {
        VipsImage* three = nullptr;
        const int status = vips_extract_band(raw(current), &three, 0, "n", 3, nullptr);
        current = take(three, status, step);
    }
    if (vips_image_get_format(raw(current)) != VIPS_FORMAT_UCHAR) {
        VipsImage* bytes = nullptr;
        const int status = vips_cast_uchar(raw(current), &bytes, nullptr);
        current = take(bytes, status, step);
    }
    return current;
}

std::string read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw std::runtime_error("the picture " + path.filename().string() +
                                 " could not be opened: " + std::strerror(errno));
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("the picture " + path.filename().string() +
                                     " could not be read: " + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

double ink_of(Rgb colour, double (&ink)[3]) {
    ink[0] = colour.red;
    ink[1] = colour.green;
    ink[2] = colour.blue;
    return 3;
}

class VipsLibrary final : public Library {
  public:
    int width(const Image& image) const override { return vips_image_get_width(raw(image)); }

    int height(const Image& image) const override { return vips_image_get_height(raw(image)); }

    Image open_rgb(const std::filesystem::path& path) const override {
        pictures::start_image_library();
        const std::string bytes = read_whole(path);
        VipsImage* decoded = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
        Image image = take(decoded, 0, "the picture could not be decoded");
        // Decoded whole while the bytes are still here; nothing refers to them afterwards.
        return in_memory(as_rgb(image, "the picture could not be converted"),
                         "the picture could not be decoded");
    }

    Image resize(const Image& image, int width, int height) const override {
        pictures::start_image_library();
        VipsImage* resized = nullptr;
        const int status = vips_thumbnail_image(raw(image), &resized, width, "height", height,
                                                "size", VIPS_SIZE_FORCE, nullptr);
        Image out = in_memory(take(resized, status, "the picture could not be resized"),
                              "the picture could not be resized");
        if (vips_image_get_width(raw(out)) != width || vips_image_get_height(raw(out)) != height) {
            throw std::runtime_error("the picture was resized to the wrong size");
        }
        return out;
    }

    Image blank(int width, int height, Rgb colour) const override {
        pictures::start_image_library();
        VipsImage* black = nullptr;
        int status = vips_black(&black, width, height, "bands", 3, nullptr);
        const Image base = take(black, status, "a picture could not be made");
        double ink[3];
        ink_of(colour, ink);
        const double none[3] = {0, 0, 0};
        VipsImage* filled = nullptr;
        status = vips_linear(raw(base), &filled, none, ink, 3, "uchar", TRUE, nullptr);
        const Image coloured = take(filled, status, "a picture could not be made");
        VipsImage* srgb = nullptr;
        status =
            vips_copy(raw(coloured), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        return in_memory(take(srgb, status, "a picture could not be made"),
                         "a picture could not be made");
    }

    void fill_rectangle(Image& image, int x0, int y0, int x1, int y1, Rgb colour) const override {
        double ink[3];
        ink_of(colour, ink);
        if (vips_draw_rect(raw(image), ink, 3, x0, y0, x1 - x0 + 1, y1 - y0 + 1, "fill", TRUE,
                           nullptr) != 0) {
            pictures::image_library_failure("a rectangle could not be drawn");
        }
    }

    void draw_text(Image& image, int x, int y, std::string_view text, Rgb colour,
                   int size) const override {
        pictures::start_image_library();
        // The text goes through the library as markup: escape it, so that "<" and "&" in a window
        // or program name are drawn rather than read.
        gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
        const std::string font = "sans " + std::to_string(size);
        VipsImage* mask = nullptr;
        int status = vips_text(&mask, escaped, "font", font.c_str(), nullptr);
        if (status != 0) {
            vips_error_clear();
            if (mask != nullptr) {
                g_object_unref(mask);
                mask = nullptr;
            }
            status = vips_text(&mask, escaped, nullptr);
        }
        g_free(escaped);
        const Image drawn = take(mask, status, "a caption could not be drawn");
        double ink[3];
        ink_of(colour, ink);
        if (vips_draw_mask(raw(image), ink, 3, raw(drawn), x, y, nullptr) != 0) {
            pictures::image_library_failure("a caption could not be drawn");
        }
    }

    void paste(Image& image, const Image& picture, int x, int y) const override {
        if (vips_draw_image(raw(image), raw(picture), x, y, nullptr) != 0) {
            pictures::image_library_failure("a picture could not be pasted");
        }
    }

    Rgb pixel(const Image& image, int x, int y) const override {
        double* values = nullptr;
        int count = 0;
        if (vips_getpoint(raw(image), &values, &count, x, y, nullptr) != 0) {
            pictures::image_library_failure("a pixel could not be read");
        }
        auto channel = [&](int i) { return static_cast<unsigned char>(i < count ? values[i] : 0); };
        const Rgb rgb{channel(0), channel(1), channel(2)};
        g_free(values);
        return rgb;
    }

    std::string encode_jpeg(const Image& image, int quality) const override {
        void* buffer = nullptr;
        std::size_t length = 0;
        if (vips_jpegsave_buffer(raw(image), &buffer, &length, "Q", quality, "strip", TRUE,
                                 nullptr) != 0) {
            pictures::image_library_failure("the picture could not be encoded");
        }
        std::string bytes(static_cast<const char*>(buffer), length);
        g_free(buffer);
        return bytes;
    }
};

}  // namespace

}  // namespace agentport::images

extern "C" const agentport::images::Library* agentport_images_library() {
    static const agentport::images::VipsLibrary library;
    return &library;
}
