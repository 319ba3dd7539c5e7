// The tray's icon file ("quillbrook.ico" beside the program): the icon reader on its bytes, then
// the tray's own road from the file to its 32 × 32 picture with the screenshot overlay.
#include <stdexcept>

#include "icon_file.hpp"
#include "internal.hpp"
#include "perchbar/perchbar.hpp"
#include "support.hpp"

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qb_fuzz::text_of(data, size);
    try {
        (void)perchbar::icon_file::read(bytes);
    } catch (const std::runtime_error&) {
        // Not an icon, or an image that cannot be read: the reader's own refusal.
    }
    const auto path = qb_fuzz::scratch() / perchbar::ICON_FILE;
    qb_fuzz::write_file(path, bytes);
    (void)perchbar::_tray_icon_image("paused", path);
    return 0;
}
