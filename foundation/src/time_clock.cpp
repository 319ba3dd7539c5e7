#include "foundation/clock.hpp"

#include <time.h>

#include <chrono>
#include <thread>

namespace foundation::clock {
namespace {

class SystemSource final : public Source {
  public:
    double time() override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    double monotonic() override {
        // The boot-time clock never goes back and, unlike steady_clock, goes on while the
        // computer sleeps: a night asleep is time that passed, as the user's absence is.
        timespec now{};
        if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        }
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }
};

// Never destroyed: a detached worker may still ask the clock while the process exits and
// static objects are being destroyed.
struct SourceSlot {
    std::mutex mutex;
    std::shared_ptr<Source> source;  // null: the system source
};

SourceSlot& slot() {
    static SourceSlot& s = *new SourceSlot();
    return s;
}

Source& system_source() {
    static SystemSource& source = *new SystemSource();
    return source;
}

}  // namespace

std::shared_ptr<Source> current_source() {
    SourceSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.source;
}

void set_source(std::shared_ptr<Source> source) {
    SourceSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.source = std::move(source);
}

double time() {
    auto source = current_source();
    return source ? source->time() : system_source().time();
}

double monotonic() {
    auto source = current_source();
    return source ? source->monotonic() : system_source().monotonic();
}

void sleep(double seconds) {
    auto source = current_source();
    if (source) {
        source->sleep(seconds);
    } else {
        system_source().sleep(seconds);
    }
}

FakeClock::FakeClock(double wall_seconds, double monotonic_seconds)
    : wall_(wall_seconds), mono_(monotonic_seconds) {}

double FakeClock::time() {
    std::lock_guard lock(mutex_);
    return wall_;
}

double FakeClock::monotonic() {
    std::lock_guard lock(mutex_);
    return mono_;
}

void FakeClock::sleep(double seconds) {
    advance(seconds > 0 ? seconds : 0);
    // Let other threads run, as a real wait would.
    std::this_thread::yield();
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    mono_ += seconds;
}

void FakeClock::set_time(double wall_seconds) {
    std::lock_guard lock(mutex_);
    wall_ = wall_seconds;
}

}  // namespace foundation::clock
