/*
 * Keeps one sound player behind a mutex and forwards sounds to it.
 */
#include "platform/sensors/SystemSound.h"

#include <mutex>

namespace sensors {

namespace {
std::mutex playerMutex;
std::shared_ptr<SystemSoundPlayer> installedPlayer;
} // namespace

void playSystemSound(SystemSoundID sound) {
    // Plays outside the lock; the shared reference keeps the player alive if it is replaced
    // meanwhile.
    if (auto player = systemSoundPlayer()) player->play(sound);
}

void setSystemSoundPlayer(std::shared_ptr<SystemSoundPlayer> player) {
    std::lock_guard lock(playerMutex);
    installedPlayer = std::move(player);
}

std::shared_ptr<SystemSoundPlayer> systemSoundPlayer() {
    std::lock_guard lock(playerMutex);
    return installedPlayer;
}

} // namespace sensors
