#pragma once
// The system output volume, 0 ... 1, as the program sees it. The volume keys
// of the program's window (and their keyboard stand-ins) call stepUp and
// stepDown; volume views observe it. The value is the program's own: the
// volume buttons work as the shutter and the handler puts the volume back
// after every press, so the desktop's mixer is never touched.
//
// Thread-safe; observers are called on the thread that made the change.

#include "platform/foundation/Cancellable.h"

#include <functional>

namespace sensors {

class VolumeControl {
public:
    /// One press of a volume key: a sixteenth of the range.
    static constexpr float kStep = 1.0f / 16.0f;
    static constexpr float kInitialVolume = 0.5f;

    static VolumeControl& shared();

    float volume() const;
    /// Clamped to 0 ... 1. `origin` identifies who made the change (a volume
    /// view's slider), so that it is not told of its own change.
    void setVolume(float volume, const void* origin = nullptr);
    void stepUp();
    void stepDown();

    /// False on a machine without an output volume: volume views then have
    /// no slider.
    bool isAvailable() const;
    void setAvailable(bool available);

    /// Called for every change of the volume, with the new value and the
    /// change's origin. Not called for a set that changes nothing.
    [[nodiscard]] foundation::Cancellable
    observe(std::function<void(float volume, const void* origin)> handler);

    /// Volume back to kInitialVolume, available. Observers stay.
    void reset();

    struct Impl;

private:
    VolumeControl();
    Impl* impl_;
};

} // namespace sensors
