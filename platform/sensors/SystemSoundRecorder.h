#pragma once
// A system-sound player that only remembers what it was asked to play and
// when (on the scheduler's clock). Install it with setSystemSoundPlayer;
// ScopedSystemSoundRecorder installs one for a scope and restores the
// previous player. Thread-safe.

#include "platform/dispatch/Dispatch.h"
#include "platform/sensors/SystemSound.h"

#include <mutex>
#include <vector>

namespace sensors {

class SystemSoundRecorder : public SystemSoundPlayer {
public:
    struct Played {
        SystemSoundID sound;
        dispatch::TimePoint time;
    };

    void play(SystemSoundID sound) override;
    std::vector<Played> played() const;
    std::size_t count() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Played> played_;
};

class ScopedSystemSoundRecorder {
public:
    ScopedSystemSoundRecorder();
    ~ScopedSystemSoundRecorder();
    ScopedSystemSoundRecorder(const ScopedSystemSoundRecorder&) = delete;
    ScopedSystemSoundRecorder& operator=(const ScopedSystemSoundRecorder&) = delete;

    SystemSoundRecorder& operator*() { return *recorder_; }
    SystemSoundRecorder* operator->() { return recorder_.get(); }

private:
    std::shared_ptr<SystemSoundRecorder> recorder_;
    std::shared_ptr<SystemSoundPlayer> previous_;
};

} // namespace sensors
