// Libraries of ours that no program links at start but opens on their first use, so that a
// process that never needs them maps none of what they bring (the image library, libcurl).
#pragma once

#include <string>
#include <string_view>

namespace platform::loadable {

// Opens the library at `path` once per process and returns the address of its function
// `entry`; a file name without a folder is looked for along the run path of the program or
// library this code is linked into. `what` names the library in the errors ("the picture
// library"). The library stays open for good: what it made may outlive any one caller. Throws
// std::runtime_error when it cannot be opened or has no such function. Safe from any thread.
void* entry(const std::string& path, const char* entry, std::string_view what);

}  // namespace platform::loadable
