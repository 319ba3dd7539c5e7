// The event-log reader's XML of power and start-up events, as the recording-gap finder's pass
// reads it: the events of the window, then the awake stretches they make.
#include "foundation/time.hpp"
#include "lapsefinder/power_events.hpp"
#include "support.hpp"

namespace {

using foundation::LocalDateTime;

const LocalDateTime START(2024, 3, 4);
const LocalDateTime END(2024, 3, 11, 9, 30, 15, 800000);

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(qb_fuzz::text_of(data, size));
    const auto events = lapsefinder::power_events(
        START, END, [&](const LocalDateTime&, const LocalDateTime&) { return text; });
    (void)lapsefinder::awake_spans(events, START, END);
    return 0;
}
