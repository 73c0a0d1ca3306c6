/*
 * Models a camera whose settings are changed by callers and, in the automatic modes, by the frames
 * themselves. A typical setter takes mutex_, checks that the configuration lock is held and the
 * value is allowed, and stores it in plain members; values that have a published counterpart are
 * set there after the mutex is released. frameRendered closes the loop: it compares a frame's
 * metering with the stored values, moves them a step, publishes what changed and then runs the
 * handlers that setters queued. A handler therefore waits for the next frame reported there.
 */
#include "platform/capture/CaptureDevice.h"

#include "platform/capture/ColorModel.h"
#include "platform/capture/VirtualSensor.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace capture {

namespace {
// These overloads feed the exception texts. The switches have no default, so a compiler that warns
// about unhandled enumerators can point out a mode added later; the last return serves values
// outside the enumeration.
const char* name(ExposureMode m) {
    switch (m) {
    case ExposureMode::locked:
        return "locked";
    case ExposureMode::autoExpose:
        return "autoExpose";
    case ExposureMode::continuousAutoExposure:
        return "continuousAutoExposure";
    case ExposureMode::custom:
        return "custom";
    }
    return "?";
}
const char* name(FocusMode m) {
    switch (m) {
    case FocusMode::locked:
        return "locked";
    case FocusMode::autoFocus:
        return "autoFocus";
    case FocusMode::continuousAutoFocus:
        return "continuousAutoFocus";
    }
    return "?";
}
const char* name(WhiteBalanceMode m) {
    switch (m) {
    case WhiteBalanceMode::locked:
        return "locked";
    case WhiteBalanceMode::autoWhiteBalance:
        return "autoWhiteBalance";
    case WhiteBalanceMode::continuousAutoWhiteBalance:
        return "continuousAutoWhiteBalance";
    }
    return "?";
}

// A stream prints six significant digits, which suits short durations: 1.0 / 60 becomes 0.0166667,
// where std::to_string would stop at six decimals.
template <class T> std::string str(T v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Both ends of the range are allowed. A NaN coordinate fails the comparisons and so counts as
// invalid.
bool validPoint(Point p) {
    return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
}

// Auto exposure moves this share of the remaining error per frame.
constexpr double kExposureStep = 0.6;
// Share of the remaining lens distance covered per frame.
constexpr double kFocusStep = 0.5;
// Share of the remaining gain ratio covered per frame, taken on its logarithm.
constexpr double kWhiteBalanceStep = 0.45;
} // namespace

// The profile must hold at least one format, and the chosen format at least one colour space,
// because both lists are read without an empty check.
CaptureDevice::CaptureDevice(CameraProfile profile) : profile_(std::move(profile)) {
    for (auto& d : profile_.formats)
        formats_.push_back(CaptureDeviceFormat::make(d));
    // A photo index past the end falls back to the last format: with 3 formats, index 7 selects
    // index 2.
    std::size_t photo = std::min(profile_.photoFormat, formats_.size() - 1);
    activeFormat_ = formats_[photo];
    colorSpace_ = activeFormat_->supportedColorSpaces().front();
    // Start where the automatic modes would settle on a typical room, so the
    // first frames are not black.
    isoValue_ = std::clamp(200.0f, activeFormat_->minISO(), activeFormat_->maxISO());
    durationSeconds_ = 1.0 / 60;
    lensPositionValue_ = 0.9f;
    gainsValue_ = color::gainsFor(4300, 0, profile_.sensorResponse);
    // Gains stay between 1 and the profile's maximum, the range setWhiteBalanceModeLocked accepts.
    // frameRendered divides by them, so they must not reach zero.
    for (float* g : {&gainsValue_.redGain, &gainsValue_.greenGain, &gainsValue_.blueGain})
        *g = std::clamp(*g, 1.0f, profile_.maxWhiteBalanceGain);
    iso.set(isoValue_);
    exposureDuration.set(media::MediaTime::makeWithSeconds(durationSeconds_, 1000000000));
    lensPosition.set(lensPositionValue_);
    deviceWhiteBalanceGains.set(gainsValue_);
    // Built last, since the sensor is handed this device and should find its state and published
    // values filled in.
    sensor_ = std::make_unique<VirtualSensor>(*this);
}

// Defined here, where VirtualSensor.h is included, so that deleting sensor_ sees the complete
// type.
CaptureDevice::~CaptureDevice() = default;

bool CaptureDevice::hasMediaType(MediaType type) const {
    if (type == MediaType::video) return true;
    if (type == MediaType::depthData) return profile_.supportsDepth;
    if (type == MediaType::metadata) return true;
    return false;
}

// Locks are counted, so two successful calls need two unlocks. The count is not tied to a thread
// or caller: while it is above zero, requireLock lets everyone through. On refusal the count stays
// as it was, and error is filled in if given.
bool CaptureDevice::lockForConfiguration(CaptureError* error) {
    std::lock_guard lock(mutex_);
    if (lockRefused_) {
        if (error)
            *error = {ErrorCode::deviceLocked, "Cannot lock " + profile_.localizedName +
                                                   " for configuration: another client is using it"};
        return false;
    }
    ++lockCount_;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    // A surplus unlock is ignored, so the count cannot go negative and swallow a later lock.
    if (lockCount_ > 0) --lockCount_;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(mutex_);
    return lockCount_ > 0;
}

// Affects later lock attempts only; locks already counted stay valid until they are released.
void CaptureDevice::setConfigurationLockRefused(bool refused) {
    std::lock_guard lock(mutex_);
    lockRefused_ = refused;
}

// Reads lockCount_ without locking, so the caller must already hold mutex_. The setters call it
// before they change anything; what is the name put at the front of the message.
void CaptureDevice::requireLock(const char* what) const {
    if (lockCount_ <= 0)
        throw CaptureException(std::string(what) + " needs lockForConfiguration on " +
                               profile_.localizedName + " (" + profile_.uniqueID + ")");
}

// Formats -------------------------------------------------------------------

CaptureDeviceFormatPtr CaptureDevice::activeFormat() const {
    std::lock_guard lock(mutex_);
    return activeFormat_;
}

// Switches format and pulls the dependent settings into the new format's limits, so that the
// stored state fits the format before another thread can read it.
void CaptureDevice::setActiveFormat(const CaptureDeviceFormatPtr& format) {
    {
        std::lock_guard lock(mutex_);
        requireLock("setActiveFormat");
        // The search compares pointers: the format must be one of the objects this device built,
        // and a look-alike made elsewhere is refused.
        if (std::find(formats_.begin(), formats_.end(), format) == formats_.end())
            throw CaptureException("setActiveFormat: the format is not one of the device's formats");
        activeFormat_ = format;
        auto& spaces = format->supportedColorSpaces();
        // The current colour space survives the switch if the new format offers it; otherwise the
        // format's first one is taken.
        if (std::find(spaces.begin(), spaces.end(), colorSpace_) == spaces.end())
            colorSpace_ = spaces.front();
        isoValue_ = std::clamp(isoValue_, format->minISO(), format->maxISO());
        durationSeconds_ = std::clamp(durationSeconds_, format->minExposureDuration().seconds(),
                                      format->maxExposureDuration().seconds());
        // Only the upper limit depends on the format; the lower one comes from the profile. A zoom
        // of 8 becomes 4 on a format that allows at most 4.
        zoomValue_ = std::min(zoomValue_, format->videoMaxZoomFactor());
        // Frame durations chosen for the old format might be too short for this one, so they are
        // dropped. The getters answer from the format whenever the stored value is not valid.
        minFrameDuration_ = maxFrameDuration_ = media::MediaTime();
    }
    // state() takes mutex_ itself, so these calls have to come after the block that holds it.
    iso.set(state().iso);
    videoZoomFactor.set(state().zoomFactor);
}

// Selects a format by index without asking for the configuration lock. An index past the end is
// ignored without an error.
void CaptureDevice::applyPreset(std::size_t formatIndex, bool wideColor) {
    std::lock_guard lock(mutex_);
    if (formatIndex >= formats_.size()) return;
    auto format = formats_[formatIndex];
    activeFormat_ = format;
    auto& spaces = format->supportedColorSpaces();
    auto has = [&](ColorSpace space) {
        return std::find(spaces.begin(), spaces.end(), space) != spaces.end();
    };
    // Wide colour prefers P3 and settles for sRGB. Without wideColor the present space is kept if
    // the format has it, so a device already in P3 stays there on a format that lists P3.
    if (wideColor && has(ColorSpace::p3D65))
        colorSpace_ = ColorSpace::p3D65;
    else if (wideColor && has(ColorSpace::sRGB))
        colorSpace_ = ColorSpace::sRGB;
    else if (!has(colorSpace_))
        colorSpace_ = spaces.front();
}

// Null means no depth is delivered, either because the profile lacks it or because the active
// format lists no depth format. CaptureConnection::isActive relies on this null for depth
// connections.
CaptureDeviceFormatPtr CaptureDevice::activeDepthDataFormat() const {
    std::lock_guard lock(mutex_);
    if (!profile_.supportsDepth || activeFormat_->supportedDepthDataFormats().empty()) return nullptr;
    return activeFormat_->supportedDepthDataFormats().front();
}

ColorSpace CaptureDevice::activeColorSpace() const {
    std::lock_guard lock(mutex_);
    return colorSpace_;
}

void CaptureDevice::setActiveColorSpace(ColorSpace colorSpace) {
    std::lock_guard lock(mutex_);
    requireLock("setActiveColorSpace");
    auto& spaces = activeFormat_->supportedColorSpaces();
    if (std::find(spaces.begin(), spaces.end(), colorSpace) == spaces.end())
        throw CaptureException("setActiveColorSpace: the active format does not support that colour space");
    colorSpace_ = colorSpace;
}

media::MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard lock(mutex_);
    // With no valid duration set, the format's shortest frame duration applies, that is, its
    // fastest rate.
    return minFrameDuration_.isValid() ? minFrameDuration_ : activeFormat_->minFrameDuration();
}

media::MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard lock(mutex_);
    return maxFrameDuration_.isValid() ? maxFrameDuration_ : activeFormat_->minFrameDuration();
}

void CaptureDevice::setActiveVideoMinFrameDuration(media::MediaTime duration) {
    std::lock_guard lock(mutex_);
    requireLock("setActiveVideoMinFrameDuration");
    // An invalid duration passes this check on purpose of the getters: once stored, it brings back
    // the format's value. A valid one must not be shorter than the format allows, so 1/60 s is
    // refused where the minimum is 1/30 s.
    if (duration.isValid() && duration < activeFormat_->minFrameDuration())
        throw CaptureException(
            "setActiveVideoMinFrameDuration: shorter than the format's minimum frame duration");
    minFrameDuration_ = duration;
}

void CaptureDevice::setActiveVideoMaxFrameDuration(media::MediaTime duration) {
    std::lock_guard lock(mutex_);
    requireLock("setActiveVideoMaxFrameDuration");
    if (duration.isValid() && duration < activeFormat_->minFrameDuration())
        throw CaptureException(
            "setActiveVideoMaxFrameDuration: shorter than the format's minimum frame duration");
    maxFrameDuration_ = duration;
}

// Exposure ------------------------------------------------------------------

bool CaptureDevice::isExposureModeSupported(ExposureMode mode) const {
    auto& m = profile_.exposureModes;
    return std::find(m.begin(), m.end(), mode) != m.end();
}

ExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard lock(mutex_);
    return exposureMode_;
}

void CaptureDevice::setExposureMode(ExposureMode mode) {
    std::lock_guard lock(mutex_);
    requireLock("setExposureMode");
    if (!isExposureModeSupported(mode))
        throw CaptureException(std::string("setExposureMode: ") + name(mode) + " is not supported by " +
                               profile_.localizedName);
    // Only the mode changes here; ISO and duration move when frameRendered next runs. With
    // autoExpose it adjusts until the error is small and then switches the mode to locked.
    exposureMode_ = mode;
}

Point CaptureDevice::exposurePointOfInterest() const {
    std::lock_guard lock(mutex_);
    return exposurePoint_;
}

void CaptureDevice::setExposurePointOfInterest(Point point) {
    std::lock_guard lock(mutex_);
    requireLock("setExposurePointOfInterest");
    if (!profile_.isExposurePointOfInterestSupported)
        throw CaptureException("setExposurePointOfInterest: not supported by " + profile_.localizedName);
    if (!validPoint(point))
        throw CaptureException("setExposurePointOfInterest: the point (" + str(point.x) + ", " +
                               str(point.y) + ") is outside (0, 0) ... (1, 1)");
    exposurePoint_ = point;
}

// Builds a marker rather than a real time. It is not valid, and setExposureModeCustom reads an
// invalid duration as a wish to keep the present one.
media::MediaTime CaptureDevice::currentExposureDuration() {
    media::MediaTime t;
    t.value = -1;
    t.timescale = 0;
    t.isValidFlag = false;
    return t;
}

// Fixes duration and ISO by hand. Either can be left as it is, with an invalid duration or with
// currentISO, and a value left alone is not checked against the format's range.
void CaptureDevice::setExposureModeCustom(media::MediaTime duration, float isoValue,
                                          SyncTimeHandler handler) {
    float newIso;
    media::MediaTime newDuration;
    {
        std::lock_guard lock(mutex_);
        requireLock("setExposureModeCustom");
        if (!isExposureModeSupported(ExposureMode::custom))
            throw CaptureException("setExposureModeCustom: custom exposure is not supported by " +
                                   profile_.localizedName);
        const auto& f = *activeFormat_;
        const bool keepDuration = !duration.isValid();
        if (!keepDuration) {
            double s = duration.seconds();
            if (duration < f.minExposureDuration() || duration > f.maxExposureDuration())
                throw CaptureException("setExposureModeCustom: duration " + str(s) + " s is outside " +
                                       str(f.minExposureDuration().seconds()) + " ... " +
                                       str(f.maxExposureDuration().seconds()) + " s");
            durationSeconds_ = s;
        }
        if (isoValue != currentISO) {
            // Written as a negated range test so that NaN is refused too; isoValue < min ||
            // isoValue > max would let it pass.
            if (!(isoValue >= f.minISO() && isoValue <= f.maxISO()))
                throw CaptureException("setExposureModeCustom: ISO " + str(isoValue) + " is outside " +
                                       str(f.minISO()) + " ... " + str(f.maxISO()));
            isoValue_ = isoValue;
        }
        exposureMode_ = ExposureMode::custom;
        // Queued only after the checks have passed, so a call that throws leaves no handler
        // behind. frameRendered calls it with the time of the next frame it is given.
        if (handler) pendingHandlers_.push_back(std::move(handler));
        newIso = isoValue_;
        // A kept duration reuses the published time instead of converting the seconds again, so
        // rounding cannot make it look changed.
        newDuration = keepDuration ? exposureDuration.value()
                                   : media::MediaTime::makeWithSeconds(durationSeconds_, 1000000000);
    }
    if (iso.value() != newIso) iso.set(newIso);
    if (!(exposureDuration.value() == newDuration)) exposureDuration.set(newDuration);
    // Custom mode stops the automatic steps, so the flag drops now rather than with the next
    // frame.
    if (isAdjustingExposure.value()) isAdjustingExposure.set(false);
}

// Publishes the two readings without touching the stored exposure. The next frameRendered replaces
// both with its own results.
void CaptureDevice::simulateExposureMetering(float targetOffset, bool adjusting) {
    isAdjustingExposure.set(adjusting);
    exposureTargetOffset.set(targetOffset);
}

void CaptureDevice::setExposureTargetBias(float bias, SyncTimeHandler handler) {
    {
        std::lock_guard lock(mutex_);
        requireLock("setExposureTargetBias");
        if (!(bias >= profile_.minExposureTargetBias && bias <= profile_.maxExposureTargetBias))
            throw CaptureException("setExposureTargetBias: " + str(bias) + " is outside " +
                                   str(profile_.minExposureTargetBias) + " ... " +
                                   str(profile_.maxExposureTargetBias));
        // In stops: frameRendered multiplies the target by 2 to this power, so a bias of 1 moves
        // it from 0.18 to 0.36 and a bias of -1 to 0.09.
        biasValue_ = bias;
        if (handler) pendingHandlers_.push_back(std::move(handler));
    }
    if (exposureTargetBias.value() != bias) exposureTargetBias.set(bias);
}

// Focus -----------------------------------------------------------------------

bool CaptureDevice::isFocusModeSupported(FocusMode mode) const {
    auto& m = profile_.focusModes;
    return std::find(m.begin(), m.end(), mode) != m.end();
}

FocusMode CaptureDevice::focusMode() const {
    std::lock_guard lock(mutex_);
    return focusMode_;
}

void CaptureDevice::setFocusMode(FocusMode mode) {
    std::lock_guard lock(mutex_);
    requireLock("setFocusMode");
    if (!isFocusModeSupported(mode))
        throw CaptureException(std::string("setFocusMode: ") + name(mode) + " is not supported by " +
                               profile_.localizedName);
    focusMode_ = mode;
}

Point CaptureDevice::focusPointOfInterest() const {
    std::lock_guard lock(mutex_);
    return focusPoint_;
}

void CaptureDevice::setFocusPointOfInterest(Point point) {
    std::lock_guard lock(mutex_);
    requireLock("setFocusPointOfInterest");
    if (!profile_.isFocusPointOfInterestSupported)
        throw CaptureException("setFocusPointOfInterest: not supported by " + profile_.localizedName);
    if (!validPoint(point))
        throw CaptureException("setFocusPointOfInterest: the point (" + str(point.x) + ", " + str(point.y) +
                               ") is outside (0, 0) ... (1, 1)");
    focusPoint_ = point;
}

// Stops automatic focus, either where the lens is, with currentLensPosition, or at a given
// position from 0 to 1. Devices that cannot take a custom position can still lock at the present
// one.
void CaptureDevice::setFocusModeLocked(float position, SyncTimeHandler handler) {
    float newPosition;
    {
        std::lock_guard lock(mutex_);
        requireLock("setFocusModeLocked");
        if (!isFocusModeSupported(FocusMode::locked))
            throw CaptureException("setFocusModeLocked: locked focus is not supported by " +
                                   profile_.localizedName);
        if (position != currentLensPosition) {
            if (!profile_.isLockingFocusWithCustomLensPositionSupported)
                throw CaptureException("setFocusModeLocked: " + profile_.localizedName +
                                       " cannot lock focus at a custom lens position");
            if (!(position >= 0.0f && position <= 1.0f))
                throw CaptureException("setFocusModeLocked: lens position " + str(position) +
                                       " is outside 0 ... 1");
            lensPositionValue_ = position;
        }
        focusMode_ = FocusMode::locked;
        if (handler) pendingHandlers_.push_back(std::move(handler));
        // Copied under the mutex because a frame on the sensor's thread may change the member as
        // soon as the block ends.
        newPosition = lensPositionValue_;
    }
    if (lensPosition.value() != newPosition) lensPosition.set(newPosition);
    if (isAdjustingFocus.value()) isAdjustingFocus.set(false);
}

// White balance ---------------------------------------------------------------

bool CaptureDevice::isWhiteBalanceModeSupported(WhiteBalanceMode mode) const {
    auto& m = profile_.whiteBalanceModes;
    return std::find(m.begin(), m.end(), mode) != m.end();
}

WhiteBalanceMode CaptureDevice::whiteBalanceMode() const {
    std::lock_guard lock(mutex_);
    return whiteBalanceMode_;
}

void CaptureDevice::setWhiteBalanceMode(WhiteBalanceMode mode) {
    std::lock_guard lock(mutex_);
    requireLock("setWhiteBalanceMode");
    if (!isWhiteBalanceModeSupported(mode))
        throw CaptureException(std::string("setWhiteBalanceMode: ") + name(mode) + " is not supported by " +
                               profile_.localizedName);
    whiteBalanceMode_ = mode;
}

// Follows the pattern of setFocusModeLocked: passing currentWhiteBalanceGains() freezes the gains
// as they are, while other gains need support from the profile.
void CaptureDevice::setWhiteBalanceModeLocked(WhiteBalanceGains gains, SyncTimeHandler handler) {
    WhiteBalanceGains newGains;
    {
        std::lock_guard lock(mutex_);
        requireLock("setWhiteBalanceModeLocked");
        if (!isWhiteBalanceModeSupported(WhiteBalanceMode::locked))
            throw CaptureException("setWhiteBalanceModeLocked: locked white balance is not supported by " +
                                   profile_.localizedName);
        if (!(gains == currentWhiteBalanceGains())) {
            if (!profile_.isLockingWhiteBalanceWithCustomDeviceGainsSupported)
                throw CaptureException("setWhiteBalanceModeLocked: " + profile_.localizedName +
                                       " cannot lock white balance with custom gains");
            // All three gains are checked before the assignment, so one bad channel leaves the
            // stored gains untouched.
            for (float g : {gains.redGain, gains.greenGain, gains.blueGain})
                if (!(g >= 1.0f && g <= profile_.maxWhiteBalanceGain))
                    throw CaptureException("setWhiteBalanceModeLocked: gain " + str(g) +
                                           " is outside 1 ... " + str(profile_.maxWhiteBalanceGain));
            gainsValue_ = gains;
        }
        whiteBalanceMode_ = WhiteBalanceMode::locked;
        if (handler) pendingHandlers_.push_back(std::move(handler));
        newGains = gainsValue_;
    }
    if (!(deviceWhiteBalanceGains.value() == newGains)) deviceWhiteBalanceGains.set(newGains);
    if (isAdjustingWhiteBalance.value()) isAdjustingWhiteBalance.set(false);
}

// Returns the estimate that came with the latest frame, whatever the white balance mode; it is
// refreshed by frameRendered, not computed here.
WhiteBalanceGains CaptureDevice::grayWorldDeviceWhiteBalanceGains() const {
    std::lock_guard lock(mutex_);
    return lastGrayWorld_;
}

WhiteBalanceGains
CaptureDevice::deviceWhiteBalanceGainsFor(WhiteBalanceTemperatureAndTintValues values) const {
    return color::gainsFor(values.temperature, values.tint, profile_.sensorResponse);
}

WhiteBalanceTemperatureAndTintValues
CaptureDevice::temperatureAndTintValuesFor(WhiteBalanceGains gains) const {
    return color::temperatureAndTintFor(gains, profile_.sensorResponse);
}

// Zoom, torch, flash ----------------------------------------------------------

double CaptureDevice::maxAvailableVideoZoomFactor() const {
    std::lock_guard lock(mutex_);
    return activeFormat_->videoMaxZoomFactor();
}

void CaptureDevice::setVideoZoomFactor(double factor) {
    {
        std::lock_guard lock(mutex_);
        requireLock("setVideoZoomFactor");
        // The lower limit belongs to the device and the upper one to the active format, so the
        // allowed range can change with setActiveFormat.
        double lo = profile_.minAvailableVideoZoomFactor, hi = activeFormat_->videoMaxZoomFactor();
        if (!(factor >= lo && factor <= hi))
            throw CaptureException("setVideoZoomFactor: " + str(factor) + " is outside " + str(lo) + " ... " +
                                   str(hi));
        zoomValue_ = factor;
    }
    if (videoZoomFactor.value() != factor) videoZoomFactor.set(factor);
}

bool CaptureDevice::isTorchModeSupported(TorchMode mode) const {
    // Off is accepted even without a torch, so callers can switch it off on any device without an
    // exception.
    return profile_.hasTorch || mode == TorchMode::off;
}

bool CaptureDevice::isTorchAvailable() const {
    std::lock_guard lock(mutex_);
    return profile_.hasTorch && torchAvailable_;
}

bool CaptureDevice::isFlashAvailable() const {
    std::lock_guard lock(mutex_);
    // Flash and torch share one availability flag, so setTorchAndFlashAvailable(false) takes both
    // away.
    return profile_.hasFlash && torchAvailable_;
}

TorchMode CaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torchMode_;
}

void CaptureDevice::setTorchMode(TorchMode mode) {
    float level;
    {
        std::lock_guard lock(mutex_);
        requireLock("setTorchMode");
        if (!isTorchModeSupported(mode))
            throw CaptureException("setTorchMode: " + profile_.localizedName + " has no torch");
        torchMode_ = mode;
        // Off clears the level. On raises a level of 0 to full but keeps one already set, so a
        // torch at 0.4 stays at 0.4.
        if (mode == TorchMode::off)
            torchLevelValue_ = 0;
        else if (mode == TorchMode::on && torchLevelValue_ == 0 && torchAvailable_)
            torchLevelValue_ = 1;
        // The mode is stored even while the torch is unavailable, but the level stays at 0 because
        // no light is given.
        if (!torchAvailable_) torchLevelValue_ = 0;
        level = torchLevelValue_;
    }
    if (torchLevel.value() != level) torchLevel.set(level);
}

// Misuse, such as a missing torch or a level out of range, throws. A torch that is unavailable for
// now is an expected condition: the call returns false, fills in error if given, and leaves mode
// and level alone.
bool CaptureDevice::setTorchModeOn(float level, CaptureError* error) {
    float newLevel;
    {
        std::lock_guard lock(mutex_);
        requireLock("setTorchModeOn");
        if (!profile_.hasTorch)
            throw CaptureException("setTorchModeOn: " + profile_.localizedName + " has no torch");
        // Zero is refused here; switching off goes through setTorchMode. The
        // maxAvailableTorchLevel marker is let past the range test and becomes 1.0 below.
        if (level != maxAvailableTorchLevel && !(level > 0.0f && level <= 1.0f))
            throw CaptureException("setTorchModeOn: level " + str(level) + " is outside (0, 1]");
        if (!torchAvailable_) {
            if (error)
                *error = {ErrorCode::torchUnavailable, "The torch is not available right now (too hot)"};
            return false;
        }
        torchMode_ = TorchMode::on;
        torchLevelValue_ = level == maxAvailableTorchLevel ? 1.0f : level;
        newLevel = torchLevelValue_;
    }
    if (torchLevel.value() != newLevel) torchLevel.set(newLevel);
    return true;
}

// Reports a condition of the hardware rather than a setting, so no configuration lock is needed.
void CaptureDevice::setTorchAndFlashAvailable(bool available) {
    float level;
    {
        std::lock_guard lock(mutex_);
        torchAvailable_ = available;
        if (!available) {
            torchLevelValue_ = 0;
            // An automatic mode is kept, but On falls back to Off. Making the torch available
            // again does not relight it: the level stays at 0 until a caller sets it.
            if (torchMode_ == TorchMode::on) torchMode_ = TorchMode::off;
        }
        level = torchLevelValue_;
    }
    if (torchLevel.value() != level) torchLevel.set(level);
}

// State and automatic modes ---------------------------------------------------

CaptureDevice::State CaptureDevice::state() const {
    std::lock_guard lock(mutex_);
    // Copied under one lock, so the values belong together, which separate getter calls could not
    // promise. The list is positional and must follow the order of the members in State.
    return State{activeFormat_,    exposureMode_,  focusMode_,         whiteBalanceMode_, isoValue_,
                 durationSeconds_, biasValue_,     lensPositionValue_, gainsValue_,       zoomValue_,
                 torchLevelValue_, exposurePoint_, focusPoint_,        colorSpace_};
}

// Runs one step of the automatic modes from a frame's metering. The new values are worked out
// under the mutex and copied to locals; publishing and handlers come after it is released, so they
// may call back into the device.
void CaptureDevice::frameRendered(const Metering& m) {
    std::vector<SyncTimeHandler> handlers;
    float newIso, newOffset, newLens;
    double newDuration;
    bool durationChanged = false, isoChanged = false, lensChanged = false, gainsChanged = false;
    bool adjustingExposure, adjustingFocus, adjustingWB;
    WhiteBalanceGains newGains;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the queue, so a handler runs once. One that is queued while these run
        // waits for the next frame.
        handlers.swap(pendingHandlers_);
        lastGrayWorld_ = m.grayWorldGains;
        const auto& f = *activeFormat_;
        // Exposure: the offset is how far the metered brightness is from the
        // target (mid grey, moved by the bias), in stops.
        const double target = 0.18 * std::pow(2.0, biasValue_);
        // At ISO 200 and 1/60 s this is 2 x 1/60 x 1.2 = 0.04. A luminance of 4.5 then gives 0.18,
        // which is on target at bias 0, and 9 gives an offset of +1 stop.
        const double exposure = isoValue_ / 100.0 * durationSeconds_ * 1.2;
        // The logarithm of zero is not finite, so a black frame counts as 8 stops too dark.
        double offset = m.meteredLuminance > 0 ? std::log2(m.meteredLuminance * exposure / target) : -8.0;
        offset = std::clamp(offset, -8.0, 8.0);
        adjustingExposure = false;
        if (exposureMode_ == ExposureMode::continuousAutoExposure ||
            exposureMode_ == ExposureMode::autoExpose) {
            // Within 0.04 stops nothing moves, which keeps a settled exposure from hunting around
            // the target.
            if (std::fabs(offset) > 0.04) {
                // Move the product ISO x duration towards the target; prefer
                // short exposures up to the frame time, then raise the ISO.
                double product = isoValue_ * durationSeconds_ * std::pow(2.0, -offset * kExposureStep);
                // The rate is raised to at least 1 so that the division is defined; the frame time
                // is then at most one second.
                double frameTime = 1.0 / std::max(1.0, f.maxFrameRate());
                double longest = std::min(f.maxExposureDuration().seconds(), frameTime);
                // First the duration that would do at the lowest ISO, then the ISO that makes up
                // the rest. With a minimum ISO of 50 and a longest time of 1/30 s, a product of 1
                // gives 0.02 s at ISO 50, while 2 would need 0.04 s and so becomes 1/30 s at ISO
                // 60.
                double t = std::clamp(product / f.minISO(), f.minExposureDuration().seconds(), longest);
                double i = std::clamp(product / t, double(f.minISO()), double(f.maxISO()));
                // Tiny differences are treated as unchanged, so observers are not told about
                // rounding noise.
                if (std::fabs(i - isoValue_) > 1e-3) {
                    isoValue_ = float(i);
                    isoChanged = true;
                }
                if (std::fabs(t - durationSeconds_) > 1e-9) {
                    durationSeconds_ = t;
                    durationChanged = true;
                }
                // Judged by the error before this step. From 1 stop the error runs 0.4, 0.16,
                // 0.064 when no limit is hit, so at 0.064 a last step is still made but the flag
                // is already down.
                adjustingExposure = std::fabs(offset) > 0.1;
                // Uses the values as stored, so an ISO or duration held at its limit leaves its
                // remaining error in the published offset. For a black frame the result is not
                // finite and the offset stays at -8.
                double after =
                    std::log2(m.meteredLuminance * (isoValue_ / 100.0 * durationSeconds_ * 1.2) / target);
                if (std::isfinite(after))
                    offset = std::clamp(after, -8.0, 8.0); // what the next frame will show
            } else if (exposureMode_ == ExposureMode::autoExpose) {
                // A single automatic run ends here, on the first frame that needs no correction.
                // The continuous mode stays active.
                exposureMode_ = ExposureMode::locked;
            }
        }
        // Published as measured: a fresh reading every frame, still scene or not.
        newOffset = float(offset);
        newIso = isoValue_;
        newDuration = durationSeconds_;
        // Focus.
        adjustingFocus = false;
        if (focusMode_ == FocusMode::continuousAutoFocus || focusMode_ == FocusMode::autoFocus) {
            float diff = m.subjectLensPosition - lensPositionValue_;
            if (std::fabs(diff) > 0.002f) {
                // Half the distance per frame, with a jump to the goal once it is closer than
                // 0.01, since halving alone would never arrive. From 0.5 towards 0.9 the lens goes
                // to 0.7, then 0.8, then 0.85.
                lensPositionValue_ += std::fabs(diff) < 0.01f ? diff : float(diff * kFocusStep);
                lensChanged = true;
                adjustingFocus = std::fabs(diff) > 0.01f;
            } else if (focusMode_ == FocusMode::autoFocus) {
                focusMode_ = FocusMode::locked;
            }
        }
        newLens = lensPositionValue_;
        // White balance.
        adjustingWB = false;
        if (whiteBalanceMode_ == WhiteBalanceMode::continuousAutoWhiteBalance ||
            whiteBalanceMode_ == WhiteBalanceMode::autoWhiteBalance) {
            float* cur[3] = {&gainsValue_.redGain, &gainsValue_.greenGain, &gainsValue_.blueGain};
            const float want[3] = {m.illuminantGains.redGain, m.illuminantGains.greenGain,
                                   m.illuminantGains.blueGain};
            float worst = 0;
            for (int c = 0; c < 3; ++c) {
                // The goal is limited to what the device can reach. Without this an illuminant
                // beyond the maximum gain would keep the error large, and the adjusting flag would
                // stay up.
                float w = std::clamp(want[c], 1.0f, profile_.maxWhiteBalanceGain);
                // The logarithm makes steps up and down alike in proportion. From gain 1 towards 2
                // the step is 0.693, and 45 % of it multiplies the gain by about 1.37.
                float step = std::log(w / *cur[c]);
                worst = std::max(worst, std::fabs(step));
                if (std::fabs(step) > 0.002f) {
                    *cur[c] =
                        std::fabs(step) < 0.01f ? w : *cur[c] * std::exp(step * float(kWhiteBalanceStep));
                    *cur[c] = std::clamp(*cur[c], 1.0f, profile_.maxWhiteBalanceGain);
                    gainsChanged = true;
                }
            }
            // The channel furthest from its goal decides, so the flag stays up until all three are
            // close.
            adjustingWB = worst > 0.02f;
            if (!gainsChanged && whiteBalanceMode_ == WhiteBalanceMode::autoWhiteBalance)
                whiteBalanceMode_ = WhiteBalanceMode::locked;
        }
        newGains = gainsValue_;
    }
    // Publish on this (the sensor's) thread, values first, then the flags.
    if (isoChanged) iso.set(newIso);
    // Converted to nanosecond units, as in the constructor and setExposureModeCustom, so published
    // times compare on the same scale.
    if (durationChanged) exposureDuration.set(media::MediaTime::makeWithSeconds(newDuration, 1000000000));
    if (exposureTargetOffset.value() != newOffset) exposureTargetOffset.set(newOffset);
    if (lensChanged) lensPosition.set(newLens);
    if (gainsChanged) deviceWhiteBalanceGains.set(newGains);
    if (isAdjustingExposure.value() != adjustingExposure) isAdjustingExposure.set(adjustingExposure);
    if (isAdjustingFocus.value() != adjustingFocus) isAdjustingFocus.set(adjustingFocus);
    if (isAdjustingWhiteBalance.value() != adjustingWB) isAdjustingWhiteBalance.set(adjustingWB);
    // Last of all, so a handler that reads the published values finds those of this frame.
    for (auto& h : handlers)
        h(m.frameTime);
}

} // namespace capture
