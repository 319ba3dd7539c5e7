// The core library's one-time start-up.
#include "quillbrook_core/init.hpp"

#include <mutex>

#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        namespace sm = screenshot_memory;
        sm::_fix_constants();
        // Older data folders are copied in only under the default name.
        if (sm::APP_NAME == sm::DEFAULT_APP_NAME) {
            sm::migrate_legacy_app_data();
        }
        credential_store::_init_backend();
    });
}

}  // namespace quillbrook_core
