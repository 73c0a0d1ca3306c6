#pragma once
// System sounds by number, played through the installed player: the
// desktop's event sounds in the program (DesktopSoundPlayer), a recorder in
// tests, nothing until one is installed. Thread-safe.

#include <cstdint>
#include <memory>

namespace sensors {

using SystemSoundID = std::uint32_t;

/// The short tick of the self-timer's countdown.
inline constexpr SystemSoundID kSystemSoundCountdownTick = 1113;

class SystemSoundPlayer {
public:
    virtual ~SystemSoundPlayer() = default;
    /// Starts the sound and returns at once.
    virtual void play(SystemSoundID sound) = 0;
};

void playSystemSound(SystemSoundID sound);
/// Null: silence.
void setSystemSoundPlayer(std::shared_ptr<SystemSoundPlayer> player);
std::shared_ptr<SystemSoundPlayer> systemSoundPlayer();

} // namespace sensors
