// The core library's one-time start-up.
#include "quillbrook_core/init.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <mutex>

#include "credential_store/internal.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "screenshot_memory/internal.hpp"
#include "time_blocks/internal.hpp"

namespace quillbrook_core {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // One allocator arena for the whole process. By default every thread that allocates
        // gets an arena of its own, and the pages a worker frees stay in its arena: the image
        // library's worker alone kept some 6 MB at each screenshot's peak. These programs run
        // a handful of threads that allocate little, so a shared arena costs them nothing.
        mallopt(M_ARENA_MAX, 1);
#endif
        namespace sm = screenshot_memory;
        sm::_fix_constants();
        // Earlier versions made these folders open to every account. They are the
        // application's own (not the user's home), so closing them at each start is safe, and
        // it shuts off everything inside them made before.
        foundation::files::keep_folder_private(sm::CONFIG_ROOT);
        foundation::files::keep_folder_private(sm::DATA_ROOT);
        // Older data folders are copied in only under the default name.
        if (sm::APP_NAME == sm::DEFAULT_APP_NAME) {
            sm::migrate_legacy_app_data();
        }
        credential_store::_init_backend();
        // Day caches whose blocks were built by older rules are rebuilt when next wanted.
        time_blocks::_retire_older_caches();
    });
}

}  // namespace quillbrook_core
