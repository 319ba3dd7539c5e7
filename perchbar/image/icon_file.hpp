// Reading a Windows icon file: the directory of its images, and one image as RGBA pixels.
#pragma once

#include <string_view>

#include "perchbar/services.hpp"

namespace perchbar::icon_file {

// The image the tray takes from an icon file's bytes: the 32 × 32 one when the directory lists
// one, else the largest (the deepest colour first among equals), at its own size. Images are
// stored as bitmaps (1, 4, 8, 24 or 32 bits a pixel, with their transparency mask) or as PNG.
// Throws std::runtime_error when the bytes are not an icon or the chosen image cannot be read.
Picture read(std::string_view bytes);

}  // namespace perchbar::icon_file
