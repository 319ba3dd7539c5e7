// Clock texts on the 12-hour clock, one form for date-times and for minutes of the day.
#include "outside/timefmt.hpp"

#include <mutex>
#include <utility>

namespace outside::timefmt {

namespace {

std::string clock_text(int hour, int minute) {
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::string out = std::to_string(hour12);
    out += ':';
    if (minute < 10) {
        out += '0';
    }
    out += std::to_string(minute);
    out += hour < 12 ? " AM" : " PM";
    return out;
}

std::mutex& backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

Backend& installed() {
    static Backend backend;
    return backend;
}

}  // namespace

std::string text(const foundation::LocalDateTime& when) {
    return clock_text(when.hour(), when.minute());
}

std::string of_minutes(long long minutes) {
    Backend backend;
    {
        std::lock_guard lock(backend_mutex());
        backend = installed();
    }
    if (backend.of_minutes) {
        return backend.of_minutes(minutes);
    }
    const long long in_day = ((minutes % 1440) + 1440) % 1440;
    return clock_text(static_cast<int>(in_day / 60), static_cast<int>(in_day % 60));
}

Backend set_backend(Backend backend) {
    std::lock_guard lock(backend_mutex());
    return std::exchange(installed(), std::move(backend));
}

}  // namespace outside::timefmt
