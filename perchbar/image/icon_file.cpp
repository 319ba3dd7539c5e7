// The icon file's layout: a six-byte header (0, type 1, count), one sixteen-byte entry per
// image (width and height, 0 meaning 256; colour count; planes; bits a pixel; length; offset),
// and each image either a PNG file or a bitmap without its file header: the bitmap's info
// header (height twice the image's, for the colour rows and the mask rows), its palette, the
// colour rows and then the one-bit transparency mask, rows bottom first, each padded to four
// bytes. Every length and offset is checked against the bytes before it is used.
#include "icon_file.hpp"

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quillbrook_core/pictures.hpp"
#include "quillbrook_core/vips_pictures.hpp"

namespace perchbar::icon_file {

namespace {

namespace pictures = quillbrook_core::pictures;

// Icons are at most 256 pixels a side; a PNG inside may claim more, which is refused before
// its pixels are decoded.
constexpr int MAX_SIDE = 1024;
constexpr std::size_t HEADER = 6;
constexpr std::size_t ENTRY = 16;
constexpr std::size_t INFO_HEADER = 40;

[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error("the icon file " + why);
}

std::uint32_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return u16(bytes, at) | u16(bytes, at + 2) << 16;
}

struct Entry {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::string_view data;
};

std::vector<Entry> directory(std::string_view bytes) {
    if (bytes.size() < HEADER || u16(bytes, 0) != 0 || u16(bytes, 2) != 1) {
        refuse("is not an icon");
    }
    const std::size_t count = u16(bytes, 4);
    if (count == 0) {
        refuse("holds no image");
    }
    if (bytes.size() < HEADER + count * ENTRY) {
        refuse("ends inside its directory");
    }
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = HEADER + i * ENTRY;
        Entry entry;
        entry.width =
            static_cast<std::uint8_t>(bytes[at]) == 0 ? 256 : static_cast<std::uint8_t>(bytes[at]);
        entry.height = static_cast<std::uint8_t>(bytes[at + 1]) == 0
                           ? 256
                           : static_cast<std::uint8_t>(bytes[at + 1]);
        entry.bits = static_cast<int>(u16(bytes, at + 6));
        const std::uint64_t length = u32(bytes, at + 8);
        const std::uint64_t offset = u32(bytes, at + 12);
        if (offset + length > bytes.size()) {
            refuse("ends inside one of its images");
        }
        entry.data = bytes.substr(offset, length);
        entries.push_back(entry);
    }
    return entries;
}

// The 32 × 32 image when listed, else the largest; among equal sizes the most bits a pixel
// (a PNG image's entry often says 0, and is full colour), then the first.
const Entry& chosen(const std::vector<Entry>& entries) {
    const auto depth = [](const Entry& e) { return e.bits == 0 ? 32 : e.bits; };
    const auto better = [&](const Entry& a, const Entry& b) {
        const bool a32 = a.width == 32 && a.height == 32;
        const bool b32 = b.width == 32 && b.height == 32;
        if (a32 != b32) {
            return a32;
        }
        const long area_a = static_cast<long>(a.width) * a.height;
        const long area_b = static_cast<long>(b.width) * b.height;
        if (area_a != area_b) {
            return area_a > area_b;
        }
        return depth(a) > depth(b);
    };
    const Entry* best = &entries.front();
    for (const Entry& entry : entries) {
        if (better(entry, *best)) {
            best = &entry;
        }
    }
    return *best;
}

using pictures::VipsPicture;

constexpr const char* PNG_FAILURE = "the icon's PNG image could not be read";

// A PNG image, as 8-bit sRGB with alpha whatever its own form (grey, palette, 16 bits).
Picture from_png(std::string_view data) {
    pictures::start_image_library();
    VipsImage* out = nullptr;
    int status = vips_pngload_buffer(const_cast<char*>(data.data()), data.size(), &out, nullptr);
    VipsPicture image = pictures::take(out, status, PNG_FAILURE);
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    if (width > MAX_SIDE || height > MAX_SIDE) {
        refuse("holds an image too large for an icon");
    }
    status = vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr);
    image = pictures::take(out, status, PNG_FAILURE);
    if (vips_image_get_bands(image.get()) == 3) {
        status = vips_bandjoin_const1(image.get(), &out, 255, nullptr);
        image = pictures::take(out, status, PNG_FAILURE);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        status = vips_cast_uchar(image.get(), &out, nullptr);
        image = pictures::take(out, status, PNG_FAILURE);
    }
    if (vips_image_get_bands(image.get()) != 4) {
        refuse("holds a PNG image of an unknown form");
    }
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(image.get(), &size);
    if (pixels == nullptr) {
        pictures::image_library_failure(PNG_FAILURE);
    }
    const std::unique_ptr<void, decltype(&g_free)> owned(pixels, &g_free);
    Picture picture{width, height, {}};
    if (size != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        refuse("holds a PNG image of an unknown form");
    }
    const auto* begin = static_cast<const std::uint8_t*>(pixels);
    picture.rgba.assign(begin, begin + size);
    return picture;
}

// A bitmap image: uncompressed, 1, 4 or 8 bits a pixel through its palette, or 24 or 32 bits
// (blue, green, red, then alpha). The mask makes pixels transparent, except in a 32-bit image
// whose alpha is used, unless every alpha there is zero (an image of the time before alpha).
// A missing mask counts as opaque.
Picture from_bitmap(std::string_view data) {
    if (data.size() < INFO_HEADER) {
        refuse("holds a broken image");
    }
    const std::size_t header = u32(data, 0);
    const auto width = static_cast<std::int32_t>(u32(data, 4));
    const auto both_heights = static_cast<std::int32_t>(u32(data, 8));
    const std::uint32_t bits = u16(data, 14);
    const std::uint32_t compression = u32(data, 16);
    const std::uint32_t colours_used = u32(data, 32);
    const std::int32_t height = both_heights / 2;
    if (header < INFO_HEADER || header > data.size() || width <= 0 || width > MAX_SIDE ||
        height <= 0 || height > MAX_SIDE) {
        refuse("holds a broken image");
    }
    if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        refuse("holds an image of an unknown form");
    }
    std::size_t colours = 0;
    if (bits <= 8) {
        colours = colours_used != 0 ? colours_used : std::size_t{1} << bits;
        if (colours > (std::size_t{1} << bits)) {
            refuse("holds a broken image");
        }
    }
    const std::size_t palette = header;
    const std::size_t rows = palette + colours * 4;
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t mask = rows + stride * static_cast<std::size_t>(height);
    const std::size_t mask_stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    if (mask > data.size()) {
        refuse("ends inside one of its images");
    }
    const bool has_mask = mask + mask_stride * static_cast<std::size_t>(height) <= data.size();

    Picture picture{width, height, {}};
    picture.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
    bool any_alpha = false;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t row = rows + stride * static_cast<std::size_t>(height - 1 - y);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const auto ux = static_cast<std::size_t>(x);
            std::size_t colour = 0;  // where blue, green, red lie
            if (bits == 32 || bits == 24) {
                colour = row + ux * (bits / 8);
                out[3] = bits == 32 ? byte(colour + 3) : 255;
                any_alpha = any_alpha || out[3] != 0;
            } else {
                std::size_t index = 0;
                if (bits == 8) {
                    index = byte(row + ux);
                } else if (bits == 4) {
                    index = (byte(row + ux / 2) >> (ux % 2 == 0 ? 4 : 0)) & 0x0F;
                } else {
                    index = (byte(row + ux / 8) >> (7 - ux % 8)) & 1;
                }
                if (index >= colours) {
                    refuse("holds a broken image");
                }
                colour = palette + index * 4;
                out[3] = 255;
            }
            out[0] = byte(colour + 2);
            out[1] = byte(colour + 1);
            out[2] = byte(colour);
        }
    }
    if (bits == 32 && any_alpha) {
        return picture;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t row = mask + mask_stride * static_cast<std::size_t>(height - 1 - y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            const bool clear = has_mask && ((byte(row + ux / 8) >> (7 - ux % 8)) & 1) != 0;
            picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = clear ? 0 : 255;
        }
    }
    return picture;
}

}  // namespace

Picture read(std::string_view bytes) {
    const std::vector<Entry> entries = directory(bytes);
    const Entry& entry = chosen(entries);
    static constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    if (entry.data.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE) {
        return from_png(entry.data);
    }
    return from_bitmap(entry.data);
}

}  // namespace perchbar::icon_file
