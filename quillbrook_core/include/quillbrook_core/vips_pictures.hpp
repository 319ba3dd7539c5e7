// The image library's start-up and failures, and a libvips picture held by its reference, for
// the code that calls libvips itself: the picture libraries and the programs that link
// quillbrook_pictures (the rest of the program sees no libvips type).
#pragma once

#include <vips/vips.h>

#include <memory>

#include "quillbrook_core/pictures.hpp"

namespace quillbrook_core::pictures {

// Starts libvips once per process, without its loadable modules (no picture here needs them),
// without its operation cache and with one worker thread. Throws std::runtime_error when the
// library cannot start. Safe from any thread.
void start_image_library();

// Throws std::runtime_error "<step>: <the library's reason>" for the library failure just met,
// and clears the library's error text.
[[noreturn]] void image_library_failure(const char* step);

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsPicture = std::unique_ptr<VipsImage, Unref>;

// Takes the reference an operation handed out (status its result); when it failed, lets go of
// whatever it gave and throws image_library_failure(step).
inline VipsPicture take(VipsImage* image, int status, const char* step) {
    if (status != 0 || image == nullptr) {
        if (image != nullptr) {
            g_object_unref(image);
        }
        image_library_failure(step);
    }
    return VipsPicture(image);
}

}  // namespace quillbrook_core::pictures
