// Start-up of the core library: every program calls init() before anything else of it.
#pragma once

namespace quillbrook_core {

// The core library's own version text.
inline constexpr const char* VERSION = "1.8.16";

// Fixes the application name and every folder, takes other accounts' permissions off the
// application's two folders where an earlier version left them open, chooses the platform
// backends, runs the legacy migration and retires day caches built by older rules. Also limits
// the process's allocator to one arena (glibc), so call it before starting threads. Runs once
// per process; later calls return at once.
void init();

}  // namespace quillbrook_core
