#pragma once
// System sounds as desktop programs play their event sounds: through
// libcanberra, by name from the XDG sound theme (the "freedesktop" theme of
// a stock Debian desktop). play() hands the sound to a queue of the player's
// own and returns at once, so a countdown never waits for the sound system.
// Where nothing can play (no sound server or card, no theme), the first
// failure is said once on stderr and the player stays silent from then on.
// Thread-safe.

#include "platform/dispatch/Dispatch.h"
#include "platform/sensors/SystemSound.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sensors {

class DesktopSoundPlayer : public SystemSoundPlayer {
public:
    /// Plays one sound of the theme by its name; the reason when it could not.
    using EventPlayer = std::function<std::optional<std::string>(const std::string& eventName)>;

    /// Through libcanberra.
    DesktopSoundPlayer();
    /// Through `player`, called on the player's queue.
    explicit DesktopSoundPlayer(EventPlayer player);

    void play(SystemSoundID sound) override;

    /// The theme's name for a system sound; empty for one it has no sound for.
    static std::string eventName(SystemSoundID sound);

private:
    struct State;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

} // namespace sensors
