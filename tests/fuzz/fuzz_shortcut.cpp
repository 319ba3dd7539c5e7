// A shortcut in the user's recent-items folder: the shell link reader's target path, which must
// come back as text whatever the bytes.
#include <cstdio>
#include <cstdlib>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "lapsefinder/shortcuts.hpp"
#include "support.hpp"

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string target = lapsefinder::_lnk_target_of(qb_fuzz::text_of(data, size));
    if (!foundation::text::is_valid_utf8(target)) {
        std::fprintf(stderr, "the shortcut's target is not UTF-8\n");
        std::abort();
    }
    return 0;
}
