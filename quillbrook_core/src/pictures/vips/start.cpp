// The image library's start-up and failures, in the picture library.
#include <vips/vips.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/text.hpp"
#include "quillbrook_core/vips_pictures.hpp"

namespace quillbrook_core::pictures {

namespace {

// Where the image library looks for its loadable modules (readers of PDF, HEIF, JPEG XL,
// slides and whatever ImageMagick reads), unless the user chose a place: none of them is ever
// used here, where pictures are screenshots, JPEG files of our own and the tray's icon, and
// loading them maps some fifty libraries, about 6 MB resident in every program.
constexpr const char* HOME_WITHOUT_MODULES = "/nonexistent/quillbrook-vips";

}  // namespace

// The operation cache would keep recent pictures alive for nothing (a screenshot every 30
// seconds, an icon a minute), and one worker thread keeps a picture's cost on one core.
void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library reads its home from VIPSHOME and, when that is unset, writes the one it
        // guesses back there as it starts: setting it first changes the environment no more
        // than the library itself does.
        if (g_getenv("VIPSHOME") == nullptr) {
            g_setenv("VIPSHOME", HOME_WITHOUT_MODULES, FALSE);
        }
        if (VIPS_INIT("quillbrook") != 0) {
            throw std::runtime_error("the image library could not be started");
        }
        vips_cache_set_max(0);
        vips_concurrency_set(1);
    });
}

void image_library_failure(const char* step) {
    char* buffer = vips_error_buffer_copy();
    std::string reason = buffer ? foundation::text::strip(buffer) : std::string();
    g_free(buffer);
    throw std::runtime_error(std::string(step) + (reason.empty() ? "" : ": " + reason));
}

}  // namespace quillbrook_core::pictures
