/*
 * Appends sounds with their times to a locked list, and swaps such a recorder in as the player for
 * a scope.
 */
#include "platform/sensors/SystemSoundRecorder.h"

namespace sensors {

void SystemSoundRecorder::play(SystemSoundID sound) {
    // Read before locking, so that waiting for the mutex does not delay the recorded time.
    const auto time = dispatch::now();
    std::lock_guard lock(mutex_);
    played_.push_back({sound, time});
}

std::vector<SystemSoundRecorder::Played> SystemSoundRecorder::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

std::size_t SystemSoundRecorder::count() const {
    std::lock_guard lock(mutex_);
    return played_.size();
}

void SystemSoundRecorder::clear() {
    std::lock_guard lock(mutex_);
    played_.clear();
}

ScopedSystemSoundRecorder::ScopedSystemSoundRecorder()
    : recorder_(std::make_shared<SystemSoundRecorder>()), previous_(systemSoundPlayer()) {
    setSystemSoundPlayer(recorder_);
}

ScopedSystemSoundRecorder::~ScopedSystemSoundRecorder() {
    // Puts back the player found at construction, so nested scopes must end in reverse order.
    setSystemSoundPlayer(previous_);
}

} // namespace sensors
