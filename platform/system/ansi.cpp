// The ANSI code page through ICU's converter.
#include "platform/ansi.hpp"

#include <unicode/ucnv.h>

#include <memory>

#include "foundation/text.hpp"

namespace platform::ansi {

std::string to_utf8(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-1252", &status),
                                                                 &ucnv_close);
    if (U_FAILURE(status)) {
        return foundation::text::to_valid_utf8(bytes);
    }
    std::u16string wide(bytes.size() * 2 + 2, u'\0');
    status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return foundation::text::to_valid_utf8(bytes);
    }
    wide.resize(static_cast<std::size_t>(length));
    // The converter gives the five bytes the page leaves undefined as C1 controls; every other
    // byte of 0x80 to 0x9F is a printable character there.
    for (char16_t& c : wide) {
        if (c >= 0x80 && c <= 0x9F) {
            c = 0xFFFD;
        }
    }
    return foundation::text::from_utf16(wide);
}

}  // namespace platform::ansi
