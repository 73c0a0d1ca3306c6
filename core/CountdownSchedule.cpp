/*
 * Turns the stored timer choice into a length and computes single countdown ticks. No state is
 * kept here: one step's tenthsLeft is the next step's tenthsBefore.
 */
#include "core/CountdownSchedule.h"

std::optional<int> selfTimerSeconds(std::int64_t raw) {
    if (raw <= 0) return 0;
    switch (raw) {
    case 1:
        return std::nullopt;
    case 2:
        return 1;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 10;
    default:
        return 30;
    }
}

CountdownStep countdownStep(int tenthsBefore) {
    CountdownStep step;
    const int n = tenthsBefore - 1;
    step.tenthsLeft = n;
    // The boundaries belong to the faster rule: 30, 25, 20 and 15 sound, then 10, 8, 6 down to 0.
    if (n > 30)
        step.playsSound = n % 10 == 0;
    else if (n > 10)
        step.playsSound = n % 5 == 0;
    else
        step.playsSound = n >= 0 && n % 2 == 0;
    // value + 1 truncated, in tenths: (n + 10) / 10 for n >= -9.
    const int shifted = n + 10;
    step.shownSeconds = shifted >= 0 ? shifted / 10 : -((-shifted) / 10);
    step.captures = n <= 0;
    return step;
}
