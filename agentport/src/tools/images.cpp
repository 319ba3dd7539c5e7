// The picture operations: the sizes worked out here, the rest handed to the tool server's
// picture library, opened on the first picture.
#include "agentport/images.hpp"

#include <algorithm>

#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "images_library.hpp"
#include "quillbrook_core/pictures.hpp"

namespace agentport::images {

namespace {

const Library& library() {
    using Entry = const Library* (*)();
    static const Library* const loaded = reinterpret_cast<Entry>(
        quillbrook_core::pictures::picture_library_entry(IMAGES_LIBRARY, IMAGES_ENTRY))();
    return *loaded;
}

}  // namespace

int Image::width() const {
    return library().width(*this);
}

int Image::height() const {
    return library().height(*this);
}

Image open_rgb(const std::filesystem::path& path) {
    return library().open_rgb(path);
}

Image resize(const Image& image, int width, int height) {
    return library().resize(image, width, height);
}

Image blank(int width, int height, Rgb colour) {
    return library().blank(width, height, colour);
}

std::pair<int, int> fit_size(int image_width, int image_height, int width, int height) {
    if (image_width <= width && image_height <= height) {
        return {image_width, image_height};
    }
    const double across = static_cast<double>(width) / image_width;
    const double down = static_cast<double>(height) / image_height;
    if (across <= down) {
        const double exact = static_cast<double>(image_height) * width / image_width;
        const int side = static_cast<int>(foundation::round_half_even(exact));
        return {width, std::clamp(side, 1, height)};
    }
    const double exact = static_cast<double>(image_width) * height / image_height;
    const int side = static_cast<int>(foundation::round_half_even(exact));
    return {std::clamp(side, 1, width), height};
}

Image shrunk_to_fit(const Image& image, int width, int height) {
    const auto [to_width, to_height] = fit_size(image.width(), image.height(), width, height);
    if (to_width == image.width() && to_height == image.height()) {
        return image;
    }
    return resize(image, to_width, to_height);
}

void fill_rectangle(Image& image, int x0, int y0, int x1, int y1, Rgb colour) {
    library().fill_rectangle(image, x0, y0, x1, y1, colour);
}

void draw_text(Image& image, int x, int y, std::string_view text, Rgb colour, int size) {
    if (text.empty()) {
        return;
    }
    library().draw_text(image, x, y, foundation::text::to_valid_utf8(text), colour, size);
}

void paste(Image& image, const Image& picture, int x, int y) {
    library().paste(image, picture, x, y);
}

Rgb pixel(const Image& image, int x, int y) {
    return library().pixel(image, x, y);
}

std::string encode_jpeg(const Image& image, int quality) {
    return library().encode_jpeg(image, quality);
}

}  // namespace agentport::images
