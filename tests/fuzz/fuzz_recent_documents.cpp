// The desktop's recently-used list ("recently-used.xbel"), read from a file as the
// recording-gap finder reads it, each document's name then cut to the clue it gives.
#include "internal.hpp"
#include "lapsefinder/clues.hpp"
#include "platform/recent_documents.hpp"
#include "support.hpp"

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = qb_fuzz::scratch() / "recently-used.xbel";
    qb_fuzz::write_file(path, qb_fuzz::text_of(data, size));
    for (const platform::recent::RecentDocument& document :
         platform::recent::recent_documents(path)) {
        (void)lapsefinder::_clue_name(document.name);
    }
    return 0;
}
