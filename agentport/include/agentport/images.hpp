// The picture operations of the screenshot tools: opening a screenshot, resizing and shrinking,
// drawing bars, captions and pasted pictures on a sheet, and JPEG coding, over libvips. Every
// picture is 8-bit RGB held in memory; library failures are thrown as std::runtime_error with
// the library's reason.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace agentport::images {

struct Rgb {
    unsigned char red, green, blue;
};
inline constexpr Rgb WHITE{255, 255, 255};

class Image {
  public:
    // An empty handle; every operation below needs a real picture.
    Image() = default;

    int width() const;
    int height() const;

    // The library's picture; the handle owns one reference.
    struct Handle;
    explicit Image(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    const std::shared_ptr<Handle>& handle() const { return handle_; }

  private:
    std::shared_ptr<Handle> handle_;
};

// Decodes the file (its format found from its content) and converts it to RGB, 8 bits a channel,
// without alpha; the file is read whole and closed before the picture comes back. The file is
// opened without following a link in its last component. Throws std::runtime_error for a file
// that cannot be read or decoded.
Image open_rgb(const std::filesystem::path& path);

// A new picture of exactly that size, made with the library's default filter.
Image resize(const Image& image, int width, int height);

// A new picture of that size filled with the colour.
Image blank(int width, int height, Rgb colour = WHITE);

// The largest size within width x height that keeps the picture's proportions: the side that
// limits is taken whole and the other scaled and rounded half to even (never below one pixel,
// never past the box); the picture's own size when it fits already.
std::pair<int, int> fit_size(int image_width, int image_height, int width, int height);

// A copy shrunk to fit_size; the picture itself when it fits already. Never enlarged.
Image shrunk_to_fit(const Image& image, int width, int height);

// Drawing on a picture changes it in place (a picture drawn on is its own copy).
// Every pixel from (x0, y0) to (x1, y1), both corners included, in the colour.
void fill_rectangle(Image& image, int x0, int y0, int x1, int y1, Rgb colour);
// One line of text with its top-left corner at (x, y), in the default sans font at the size in
// points (the font as it comes when the library refuses the size), cut off at the edges. The
// text is drawn as it is: markup characters in it are not read as markup.
void draw_text(Image& image, int x, int y, std::string_view text, Rgb colour, int size = 16);
// Copies the pixels of picture into image with its top-left corner at (x, y), cut off at the
// edges.
void paste(Image& image, const Image& picture, int x, int y);

// The colour of one pixel of an RGB picture.
Rgb pixel(const Image& image, int x, int y);

// The picture as a baseline JPEG file of that quality.
std::string encode_jpeg(const Image& image, int quality = 80);

}  // namespace agentport::images
