#pragma once
// The self-timer's arithmetic. The countdown counts whole tenths of a second
// (an integer from 10 × seconds down to 0), so the capture falls exactly on
// tick 10 × seconds and every tenth has at most one tick sound, whatever
// floating-point rounding would have made of 0.1 steps.
//
// Sounds: once a second while more than 3 s remain, twice a second from 3 s
// down to just above 1 s, five times a second in the last second.

#include <cstdint>
#include <optional>

/// The self-timer length in seconds for a stored "timer" raw value; nothing
/// for off (1), which captures at once. 0 and below give 0 (the countdown
/// captures on its first tick), 6 and above give 30.
std::optional<int> selfTimerSeconds(std::int64_t timerRawValue);

struct CountdownStep {
    /// Tenths of a second left after this tick.
    int tenthsLeft = 0;
    /// System sound 1113 plays on this tick.
    bool playsSound = false;
    /// The number the timer view shows after this tick (whole seconds, rounded up).
    int shownSeconds = 0;
    /// The countdown ends on this tick and the photo is taken.
    bool captures = false;
};

/// One 0.1 s tick from `tenthsBefore` tenths left.
CountdownStep countdownStep(int tenthsBefore);

/// The number shown when a countdown of `tenths` starts.
inline int countdownShownSecondsAtStart(int tenths) {
    return tenths / 10;
}
