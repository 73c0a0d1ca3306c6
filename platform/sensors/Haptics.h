#pragma once
// Haptic feedback. A desktop has no actuator, so the feedback is only
// recorded: tests read the record, and the program may install a player
// that shows or plays something for it. Thread-safe.

#include "platform/dispatch/Dispatch.h"

#include <memory>
#include <optional>
#include <vector>

namespace sensors {

enum class HapticFeedback : int {
    selection = 0,
    success = 1,
    warning = 2,
    error = 3,
};

inline std::optional<HapticFeedback> hapticFeedbackFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<HapticFeedback>(raw);
}

class HapticPlayer {
public:
    virtual ~HapticPlayer() = default;
    virtual void play(HapticFeedback feedback) = 0;
};

class Haptics {
public:
    struct Played {
        HapticFeedback feedback;
        dispatch::TimePoint time;
    };

    /// Records the feedback and hands it to the installed player, if any.
    static void play(HapticFeedback feedback);
    static void selectionChanged() { play(HapticFeedback::selection); }
    static void notificationOccurred(HapticFeedback feedback) { play(feedback); }

    static void setPlayer(std::shared_ptr<HapticPlayer> player);
    /// Everything played since the last clear, oldest first.
    static std::vector<Played> record();
    static void clearRecord();
};

} // namespace sensors
