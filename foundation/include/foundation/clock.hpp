// Wall and monotonic time, replaceable as a whole by tests.
#pragma once

#include <memory>
#include <mutex>

namespace foundation::clock {

// Where time comes from. The system source reads the real clocks and really sleeps.
// Implementations answer calls from any number of threads at once.
class Source {
  public:
    virtual ~Source() = default;
    virtual double time() = 0;       // seconds since 1970-01-01 UTC
    virtual double monotonic() = 0;  // seconds on a clock that never goes back
    virtual void sleep(double seconds) = 0;
};

// Seconds since 1970-01-01 UTC (the wall clock).
double time();
// Seconds on the monotonic clock: it never goes back, whatever the wall clock does, and it goes
// on while the computer sleeps.
double monotonic();
// Waits the given seconds on the current source (a fake source advances instead).
void sleep(double seconds);

// Installs a source for the whole process; nullptr returns to the system clocks.
void set_source(std::shared_ptr<Source> source);
std::shared_ptr<Source> current_source();

// A clock that moves only when told to. sleep() advances both clocks at once, so code that
// waits in a loop runs to completion without real delay.
// Its times are guarded by a mutex: any thread may read, advance or sleep on it.
class FakeClock : public Source {
  public:
    explicit FakeClock(double wall_seconds = 1'710'500'000.0, double monotonic_seconds = 1000.0);
    double time() override;
    double monotonic() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    void set_time(double wall_seconds);

  private:
    std::mutex mutex_;
    double wall_;
    double mono_;
};

}  // namespace foundation::clock
