#pragma once
// The virtual device of a machine without a motion sensor: its attitude is
// set from the keyboard (tilt it towards or away from the user, turn it in the
// screen plane, a step per key press) and gravity follows from it.
// Thread-safe.

#include "platform/sensors/MotionBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace sensors {

class SimulatedMotion : public MotionBackend {
public:
    /// The process's virtual device, the default motion back end.
    static std::shared_ptr<SimulatedMotion> shared();

    SimulatedMotion() = default;

    /// Upright in portrait, available.
    void reset();
    /// Pitch in degrees: 0 upright, 90 lying flat screen up, -90 flat screen
    /// down (kept within -90 ... 90). Roll in degrees, clockwise as the user
    /// turns the device: 0 portrait, 90 the top to the right, 180 upside
    /// down, 270 the top to the left (kept within 0 ... 360).
    void setAttitude(double pitchDegrees, double rollDegrees);
    /// Tilts the top of the device away from the user by `degrees`
    /// (negative: towards the user).
    void tilt(double degrees);
    /// Turns the device clockwise in the screen plane by `degrees`.
    void turn(double degrees);

    /// One press of a tilt key, and of a turn key: six presses tilt an
    /// upright device flat, or turn it a quarter.
    static constexpr double kTiltStep = 15;
    static constexpr double kTurnStep = 15;
    /// `presses` presses of the tilt key: positive tilts the top away from
    /// the user, negative towards.
    void stepTilt(int presses);
    /// `presses` presses of the turn key: positive clockwise.
    void stepTurn(int presses);
    double pitch() const;
    double roll() const;
    /// Sets gravity directly; the attitude no longer describes it until the
    /// next setAttitude/tilt/turn/reset.
    void setGravity(Acceleration gravity);
    void setAvailable(bool available);

    /// Gravity as the attitude gives it, exactly.
    Acceleration gravity() const;
    /// How far a reading's length may stray from the true one.
    static constexpr double kVariation = 2e-5;

    bool isDeviceMotionAvailable() const override;
    /// A reading: like an accelerometer's, never quite the same twice (its
    /// length varies by up to kVariation; its direction, all a level or the
    /// interface's orientation reads, is the attitude's), so a device held
    /// still still reports at every update.
    std::optional<Acceleration> currentGravity() override;

private:
    void updateGravityLocked();

    mutable std::mutex mutex_;
    double pitch_ = 0;
    double roll_ = 0;
    Acceleration gravity_{0, -1, 0};
    bool available_ = true;
    std::uint64_t readings_ = 0;
};

} // namespace sensors
