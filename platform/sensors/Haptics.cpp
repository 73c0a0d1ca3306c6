/*
 * Keeps a bounded, process-wide record of haptic feedback and forwards each item to an optional
 * player. One mutex guards both the record and the player pointer.
 */
#include "platform/sensors/Haptics.h"

#include <mutex>

namespace sensors {

namespace {
// A long session would otherwise grow the record without end.
constexpr std::size_t kRecordLimit = 1024;

std::mutex hapticsMutex;
std::shared_ptr<HapticPlayer> hapticPlayer;
std::vector<Haptics::Played> hapticRecord;
} // namespace

void Haptics::play(HapticFeedback feedback) {
    const auto time = dispatch::now();
    std::shared_ptr<HapticPlayer> player;
    {
        std::lock_guard lock(hapticsMutex);
        // At 1024 entries the oldest is dropped before the new one is added, so the size never
        // passes the limit.
        if (hapticRecord.size() >= kRecordLimit) hapticRecord.erase(hapticRecord.begin());
        hapticRecord.push_back({feedback, time});
        player = hapticPlayer;
    }
    // Called without the lock, so a player may itself use Haptics without deadlock; the local copy
    // keeps it alive if setPlayer replaces it meanwhile.
    if (player) player->play(feedback);
}

void Haptics::setPlayer(std::shared_ptr<HapticPlayer> player) {
    std::lock_guard lock(hapticsMutex);
    hapticPlayer = std::move(player);
}

std::vector<Haptics::Played> Haptics::record() {
    std::lock_guard lock(hapticsMutex);
    return hapticRecord;
}

void Haptics::clearRecord() {
    std::lock_guard lock(hapticsMutex);
    hapticRecord.clear();
}

} // namespace sensors
