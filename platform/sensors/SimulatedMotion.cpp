#include "platform/sensors/SimulatedMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sensors {

namespace {

std::mutex backendMutex;
std::shared_ptr<MotionBackend> installedBackend;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Exact values at the quarter turns, so that a device turned by whole quarters
// reads exactly (1, 0, 0) and not (1, 6e-17, 0).
double cleanTrig(double v) {
    constexpr double epsilon = 1e-12;
    if (std::abs(v) < epsilon) return 0;
    if (std::abs(v - 1) < epsilon) return 1;
    if (std::abs(v + 1) < epsilon) return -1;
    return v;
}

// -1 ... 1, different from one reading to the next.
double variation(std::uint64_t n) {
    std::uint64_t x = n * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    const double u = double(x >> 11) / double(1ULL << 53); // 0 ... 1
    return u * 2 - 1;
}

} // namespace

std::shared_ptr<MotionBackend> motionBackend() {
    std::lock_guard lock(backendMutex);
    if (installedBackend) return installedBackend;
    return SimulatedMotion::shared();
}

void setMotionBackend(std::shared_ptr<MotionBackend> backend) {
    std::lock_guard lock(backendMutex);
    installedBackend = std::move(backend);
}

std::shared_ptr<SimulatedMotion> SimulatedMotion::shared() {
    static const auto instance = std::make_shared<SimulatedMotion>();
    return instance;
}

void SimulatedMotion::reset() {
    std::lock_guard lock(mutex_);
    pitch_ = 0;
    roll_ = 0;
    available_ = true;
    updateGravityLocked();
}

void SimulatedMotion::setAttitude(double pitchDegrees, double rollDegrees) {
    std::lock_guard lock(mutex_);
    pitch_ = std::clamp(pitchDegrees, -90.0, 90.0);
    roll_ = std::fmod(rollDegrees, 360.0);
    if (roll_ < 0) roll_ += 360.0;
    updateGravityLocked();
}

void SimulatedMotion::tilt(double degrees) {
    std::lock_guard lock(mutex_);
    pitch_ = std::clamp(pitch_ + degrees, -90.0, 90.0);
    updateGravityLocked();
}

void SimulatedMotion::turn(double degrees) {
    std::lock_guard lock(mutex_);
    roll_ = std::fmod(roll_ + degrees, 360.0);
    if (roll_ < 0) roll_ += 360.0;
    updateGravityLocked();
}

void SimulatedMotion::stepTilt(int presses) {
    tilt(presses * kTiltStep);
}

void SimulatedMotion::stepTurn(int presses) {
    turn(presses * kTurnStep);
}

double SimulatedMotion::pitch() const {
    std::lock_guard lock(mutex_);
    return pitch_;
}

double SimulatedMotion::roll() const {
    std::lock_guard lock(mutex_);
    return roll_;
}

void SimulatedMotion::setGravity(Acceleration gravity) {
    std::lock_guard lock(mutex_);
    gravity_ = gravity;
}

void SimulatedMotion::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

bool SimulatedMotion::isDeviceMotionAvailable() const {
    std::lock_guard lock(mutex_);
    return available_;
}

Acceleration SimulatedMotion::gravity() const {
    std::lock_guard lock(mutex_);
    return gravity_;
}

std::optional<Acceleration> SimulatedMotion::currentGravity() {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    // One factor for all three axes: the direction stays exact, so a level
    // shows nothing of it and no orientation flips at a boundary.
    const double f = 1.0 + kVariation * variation(++readings_);
    return Acceleration{gravity_.x * f, gravity_.y * f, gravity_.z * f};
}

void SimulatedMotion::updateGravityLocked() {
    // Turning clockwise by 90 degrees brings the device's right edge down, so
    // gravity points along +x; tilting the top away brings the screen up, so
    // gravity points into the screen (-z).
    const double p = radians(pitch_);
    const double r = radians(roll_);
    const double cp = cleanTrig(std::cos(p));
    gravity_ = {cleanTrig(std::sin(r)) * cp, -cleanTrig(std::cos(r)) * cp, -cleanTrig(std::sin(p))};
    if (gravity_.x == 0) gravity_.x = 0; // no negative zero
    if (gravity_.y == 0) gravity_.y = 0;
    if (gravity_.z == 0) gravity_.z = 0;
}

} // namespace sensors
