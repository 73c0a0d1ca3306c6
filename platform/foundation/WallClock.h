#pragma once
// A moment of the wall clock to the microsecond, and the clock's reading.
// A nanosecond time point of the system clock wraps after 2262-04-11; this
// one holds every date through the year 9999 and far beyond. Callable from
// any thread.

#include <chrono>
#include <ctime>

namespace foundation {

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

/// The wall clock now, taken from the clock's own seconds and nanoseconds so
/// that no nanosecond count can wrap on the way.
inline WallTime wallClockNow() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime(std::chrono::seconds(ts.tv_sec)) + std::chrono::microseconds(ts.tv_nsec / 1000);
}

/// Whole seconds since 1970, rounded down (also before 1970).
inline std::time_t secondsSince1970(WallTime time) {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

} // namespace foundation
