// Text in the system's active ANSI code page, as Windows programs store it in files. Here that
// page is Windows-1252, the page of Western European Windows installations.
#pragma once

#include <string>
#include <string_view>

namespace platform::ansi {

// The bytes read in the active ANSI code page as UTF-8; a byte the page does not define
// becomes U+FFFD.
std::string to_utf8(std::string_view bytes);

}  // namespace platform::ansi
