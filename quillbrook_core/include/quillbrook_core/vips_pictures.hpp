// A libvips picture held by its reference, for the units that call libvips themselves (each
// links it on its own; the rest of the program sees no libvips type).
#pragma once

#include <vips/vips.h>

#include <memory>

#include "quillbrook_core/pictures.hpp"

namespace quillbrook_core::pictures {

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
