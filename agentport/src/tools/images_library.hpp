// The picture operations of images.hpp that need the image library, built into the tool
// server's picture library (IMAGES_LIBRARY) and reached through its entry IMAGES_ENTRY, so that
// the server maps the image libraries only when a tool first makes a picture.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agentport/images.hpp"

namespace agentport::images {

class Library {
  public:
    virtual int width(const Image& image) const = 0;
    virtual int height(const Image& image) const = 0;
    virtual Image open_rgb(const std::filesystem::path& path) const = 0;
    virtual Image resize(const Image& image, int width, int height) const = 0;
    virtual Image blank(int width, int height, Rgb colour) const = 0;
    virtual void fill_rectangle(Image& image, int x0, int y0, int x1, int y1, Rgb colour) const = 0;
    // The text is valid UTF-8 and not empty.
    virtual void draw_text(Image& image, int x, int y, std::string_view text, Rgb colour,
                           int size) const = 0;
    virtual void paste(Image& image, const Image& picture, int x, int y) const = 0;
    virtual Rgb pixel(const Image& image, int x, int y) const = 0;
    virtual std::string encode_jpeg(const Image& image, int quality) const = 0;

  protected:
    ~Library() = default;
};

inline constexpr const char* IMAGES_LIBRARY = "libagentport_images.so";
// A function without arguments that returns the one Library.
inline constexpr const char* IMAGES_ENTRY = "agentport_images_library";

}  // namespace agentport::images
