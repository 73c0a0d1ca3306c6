#pragma once
// A camera: its formats, its exposure, focus, white balance, zoom, torch and
// flash, and the configuration lock that guards every change.
//
// Rules that hold for every setter, as on the platform:
//  - it needs the configuration lock (lockForConfiguration) and throws
//    CaptureException without it;
//  - a mode the device does not support, or a value out of range, throws
//    CaptureException; callers ask the matching is...Supported first;
//  - the change is visible at once to the getters; observable properties
//    publish on the thread that made the change.
// The automatic modes run on the sensor: each rendered frame moves exposure,
// focus and white balance towards the scene and publishes ISO, duration,
// target offset, lens position and gains on the sensor's thread.
//
// Devices are made by the DeviceRegistry from the device profile and live as
// long as the registry keeps that profile.

#include "platform/capture/CaptureDeviceFormat.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/capture/Property.h"
#include "platform/media/MediaTime.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace capture {

class VirtualSensor;

class CaptureDevice : public std::enable_shared_from_this<CaptureDevice> {
public:
    using SyncTimeHandler = std::function<void(media::MediaTime syncTime)>;

    explicit CaptureDevice(CameraProfile profile);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // Identity ---------------------------------------------------------------
    const std::string& uniqueID() const { return profile_.uniqueID; }
    const std::string& localizedName() const { return profile_.localizedName; }
    DeviceType deviceType() const { return profile_.type; }
    DevicePosition position() const { return profile_.position; }
    bool hasMediaType(MediaType type) const;
    const CameraProfile& profile() const { return profile_; }
    bool isConnected() const { return true; }

    // Configuration lock -----------------------------------------------------
    /// Takes the lock (nests: every successful lock needs one unlock). Refused
    /// with deviceLocked while the device is held elsewhere (see
    /// setConfigurationLockRefused); then `error` says so.
    bool lockForConfiguration(CaptureError* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    /// Simulates another client holding the device: every lock is refused.
    void setConfigurationLockRefused(bool refused);

    // Formats ----------------------------------------------------------------
    const std::vector<CaptureDeviceFormatPtr>& formats() const { return formats_; }
    CaptureDeviceFormatPtr activeFormat() const;
    /// Needs the lock; the format must be one of formats().
    void setActiveFormat(const CaptureDeviceFormatPtr& format);
    /// Null when the active format offers no depth.
    CaptureDeviceFormatPtr activeDepthDataFormat() const;
    ColorSpace activeColorSpace() const;
    /// Needs the lock; must be in the active format's supportedColorSpaces.
    void setActiveColorSpace(ColorSpace colorSpace);
    media::MediaTime activeVideoMinFrameDuration() const;
    media::MediaTime activeVideoMaxFrameDuration() const;
    /// Needs the lock; an invalid time returns to the format's default.
    void setActiveVideoMinFrameDuration(media::MediaTime duration);
    void setActiveVideoMaxFrameDuration(media::MediaTime duration);

    // Exposure ---------------------------------------------------------------
    bool isExposureModeSupported(ExposureMode mode) const;
    ExposureMode exposureMode() const;
    void setExposureMode(ExposureMode mode);
    bool isExposurePointOfInterestSupported() const { return profile_.isExposurePointOfInterestSupported; }
    Point exposurePointOfInterest() const;
    /// Takes effect at the next setExposureMode (auto modes meter there).
    void setExposurePointOfInterest(Point point);
    /// Switches to custom mode with `duration` and `iso`; pass
    /// currentExposureDuration() / currentISO to keep one. Both must lie in
    /// the active format's limits. The handler runs on the sensor's thread
    /// with the time of the first frame that has the new values.
    void setExposureModeCustom(media::MediaTime duration, float iso, SyncTimeHandler handler = nullptr);
    static media::MediaTime currentExposureDuration(); ///< the "keep duration" marker
    static constexpr float currentISO = 0;             ///< the "keep ISO" marker
    float minExposureTargetBias() const { return profile_.minExposureTargetBias; }
    float maxExposureTargetBias() const { return profile_.maxExposureTargetBias; }
    /// In [min, max] target bias; in every exposure mode.
    void setExposureTargetBias(float bias, SyncTimeHandler handler = nullptr);
    float lensAperture() const { return profile_.lensAperture; }

    Property<float, CaptureDevice> iso{100}; ///< "ISO"
    Property<media::MediaTime, CaptureDevice> exposureDuration{
        media::MediaTime(1, 60)};                           ///< "exposureDuration"
    Property<float, CaptureDevice> exposureTargetBias{0};   ///< "exposureTargetBias"
    Property<float, CaptureDevice> exposureTargetOffset{0}; ///< "exposureTargetOffset", stops
    Property<bool, CaptureDevice> isAdjustingExposure{false};
    /// Test hook: publishes what the sensor reports after metering a frame,
    /// whether exposure is still adjusting and then the target offset
    /// (stops), on the calling thread, without rendering a frame. Both are
    /// published even when unchanged.
    void simulateExposureMetering(float targetOffset, bool adjusting);

    // Focus ------------------------------------------------------------------
    bool isFocusModeSupported(FocusMode mode) const;
    FocusMode focusMode() const;
    void setFocusMode(FocusMode mode);
    bool isFocusPointOfInterestSupported() const { return profile_.isFocusPointOfInterestSupported; }
    Point focusPointOfInterest() const;
    void setFocusPointOfInterest(Point point);
    bool isLockingFocusWithCustomLensPositionSupported() const {
        return profile_.isLockingFocusWithCustomLensPositionSupported;
    }
    /// Locked focus at `lensPosition` (0 nearest ... 1 farthest) or at the
    /// present position with currentLensPosition.
    void setFocusModeLocked(float lensPosition, SyncTimeHandler handler = nullptr);
    static constexpr float currentLensPosition = -1;
    float minimumFocusDistance() const { return profile_.minimumFocusDistance; } ///< metres

    Property<float, CaptureDevice> lensPosition{1.0f}; ///< "lensPosition"
    Property<bool, CaptureDevice> isAdjustingFocus{false};

    // White balance ----------------------------------------------------------
    bool isWhiteBalanceModeSupported(WhiteBalanceMode mode) const;
    WhiteBalanceMode whiteBalanceMode() const;
    void setWhiteBalanceMode(WhiteBalanceMode mode);
    float maxWhiteBalanceGain() const { return profile_.maxWhiteBalanceGain; }
    bool isLockingWhiteBalanceWithCustomDeviceGainsSupported() const {
        return profile_.isLockingWhiteBalanceWithCustomDeviceGainsSupported;
    }
    /// Locked white balance with `gains`, each in [1, maxWhiteBalanceGain];
    /// currentWhiteBalanceGains() keeps the present gains.
    void setWhiteBalanceModeLocked(WhiteBalanceGains gains, SyncTimeHandler handler = nullptr);
    static WhiteBalanceGains currentWhiteBalanceGains() { return {-1, -1, -1}; }
    /// Gains that would make a grey card in the present scene neutral.
    WhiteBalanceGains grayWorldDeviceWhiteBalanceGains() const;
    /// Conversions between gains and (temperature, tint) in this sensor's
    /// colour response. Gains need not be in range for the conversion.
    WhiteBalanceGains deviceWhiteBalanceGainsFor(WhiteBalanceTemperatureAndTintValues values) const;
    WhiteBalanceTemperatureAndTintValues temperatureAndTintValuesFor(WhiteBalanceGains gains) const;

    Property<WhiteBalanceGains, CaptureDevice> deviceWhiteBalanceGains{}; ///< "deviceWhiteBalanceGains"
    Property<bool, CaptureDevice> isAdjustingWhiteBalance{false};

    // Zoom -------------------------------------------------------------------
    double minAvailableVideoZoomFactor() const { return profile_.minAvailableVideoZoomFactor; }
    /// The active format's videoMaxZoomFactor.
    double maxAvailableVideoZoomFactor() const;
    /// Needs the lock; in [minAvailable, maxAvailable].
    void setVideoZoomFactor(double factor);
    Property<double, CaptureDevice> videoZoomFactor{1.0};

    // Torch and flash --------------------------------------------------------
    bool hasTorch() const { return profile_.hasTorch; }
    bool hasFlash() const { return profile_.hasFlash; }
    bool isTorchModeSupported(TorchMode mode) const;
    bool isTorchAvailable() const;
    bool isFlashAvailable() const;
    TorchMode torchMode() const;
    void setTorchMode(TorchMode mode);
    /// Torch on at `level` in (0, 1] (or maxAvailableTorchLevel). Throws for a
    /// level out of range; returns false with torchUnavailable while the
    /// torch is not available (too hot).
    bool setTorchModeOn(float level, CaptureError* error = nullptr);
    static constexpr float maxAvailableTorchLevel = 3.4e38f;
    Property<float, CaptureDevice> torchLevel{0}; ///< 0 while off
    /// Simulates an overheated torch (and flash): not available while false.
    void setTorchAndFlashAvailable(bool available);

    // The sensor -------------------------------------------------------------
    /// The virtual sensor that renders this camera's frames.
    VirtualSensor& sensor() { return *sensor_; }

    /// Snapshot of everything the renderer needs, taken under the device's lock.
    struct State {
        CaptureDeviceFormatPtr format;
        ExposureMode exposureMode;
        FocusMode focusMode;
        WhiteBalanceMode whiteBalanceMode;
        float iso;
        double exposureSeconds;
        float targetBias;
        float lensPosition;
        WhiteBalanceGains gains;
        double zoomFactor;
        float torchLevel;
        Point exposurePoint;
        Point focusPoint;
        ColorSpace colorSpace;
    };
    State state() const;

private:
    friend class VirtualSensor;
    friend class CaptureSession;
    void requireLock(const char* what) const;
    /// The session's preset picks the format (no lock needed, as on the
    /// platform). With `wideColor` (the session's automatic wide-colour
    /// configuration under the photo preset) the device takes Display P3
    /// when the format has it, else sRGB.
    void applyPreset(std::size_t formatIndex, bool wideColor = false);
    /// Called by the sensor after each frame with what it metered; moves the
    /// automatic modes and publishes on the calling (sensor) thread.
    struct Metering {
        double meteredLuminance = 0;   ///< scene luminance at the exposure point (exposure 1)
        float subjectLensPosition = 1; ///< where the lens would focus the focus point
        WhiteBalanceGains illuminantGains{1, 1, 1};
        WhiteBalanceGains grayWorldGains{1, 1, 1};
        media::MediaTime frameTime;
    };
    void frameRendered(const Metering& metering);

    CameraProfile profile_;
    std::vector<CaptureDeviceFormatPtr> formats_;
    std::unique_ptr<VirtualSensor> sensor_;

    mutable std::mutex mutex_;
    int lockCount_ = 0;
    bool lockRefused_ = false;
    CaptureDeviceFormatPtr activeFormat_;
    ColorSpace colorSpace_ = ColorSpace::sRGB;
    media::MediaTime minFrameDuration_;
    media::MediaTime maxFrameDuration_;
    ExposureMode exposureMode_ = ExposureMode::continuousAutoExposure;
    FocusMode focusMode_ = FocusMode::continuousAutoFocus;
    WhiteBalanceMode whiteBalanceMode_ = WhiteBalanceMode::continuousAutoWhiteBalance;
    Point exposurePoint_{0.5, 0.5};
    Point focusPoint_{0.5, 0.5};
    float isoValue_ = 100;
    double durationSeconds_ = 1.0 / 60;
    float biasValue_ = 0;
    float lensPositionValue_ = 1.0f;
    WhiteBalanceGains gainsValue_{1.8f, 1.0f, 1.5f};
    double zoomValue_ = 1;
    TorchMode torchMode_ = TorchMode::off;
    float torchLevelValue_ = 0;
    bool torchAvailable_ = true;
    WhiteBalanceGains lastGrayWorld_{1, 1, 1};
    std::vector<SyncTimeHandler> pendingHandlers_;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

} // namespace capture
