#pragma once
// A device profile: the phone or pad the program pretends to be. It names the
// model (the identifier the device-model table reads), the screen, and per
// side the cameras with their formats and capabilities. Profiles are JSON
// files in resources/devices/; see resources/devices/README.md for the keys.

#include "platform/capture/CaptureDeviceFormat.h"
#include "platform/capture/CaptureTypes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace capture {

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

/// One camera of a side: a physical lens, or a virtual device made of several.
struct CameraProfile {
    DeviceType type = DeviceType::builtInWideAngleCamera;
    DevicePosition position = DevicePosition::back;
    std::string uniqueID;      ///< "back-wide"
    std::string localizedName; ///< "Back Camera"
    /// A device whose input cannot be created (busy, restricted) when true.
    bool isInputCreationRefused = false;

    // Optics.
    float focalLength35mm = 26;         ///< equivalent focal length, mm
    float focalLength = 5.7f;           ///< real focal length, mm
    float lensAperture = 1.8f;          ///< f-number
    float minimumFocusDistance = 0.12f; ///< metres
    float pixelPitch = 0.0019f;         ///< mm at the largest photo size

    // Formats; `photoFormat` is the one the photo preset makes active and
    // `highFormat` the one of the high preset (indices into `formats`).
    std::vector<CaptureDeviceFormat::Description> formats;
    std::size_t photoFormat = 0;
    std::size_t highFormat = 0;

    // Controls.
    std::vector<FocusMode> focusModes{FocusMode::locked, FocusMode::autoFocus,
                                      FocusMode::continuousAutoFocus};
    std::vector<ExposureMode> exposureModes{ExposureMode::locked, ExposureMode::autoExpose,
                                            ExposureMode::continuousAutoExposure, ExposureMode::custom};
    std::vector<WhiteBalanceMode> whiteBalanceModes{WhiteBalanceMode::locked,
                                                    WhiteBalanceMode::autoWhiteBalance,
                                                    WhiteBalanceMode::continuousAutoWhiteBalance};
    bool isFocusPointOfInterestSupported = true;
    bool isExposurePointOfInterestSupported = true;
    bool isLockingFocusWithCustomLensPositionSupported = true;
    bool isLockingWhiteBalanceWithCustomDeviceGainsSupported = true;
    float maxWhiteBalanceGain = 4.0f;
    float minExposureTargetBias = -8;
    float maxExposureTargetBias = 8;
    double minAvailableVideoZoomFactor = 1;
    bool hasFlash = true;
    bool hasTorch = true;
    bool supportsFaceMetadata = true;

    // Photo capabilities of this camera.
    bool supportsBayerRAW = true;
    bool supportsLinearRAW = false; ///< the linear (demosaiced) RAW kind
    bool supportsHEVC = true;
    bool supportsDepth = false;
    bool supportsPortraitMatte = false;
    /// Type of the depth maps the camera streams (hdis, hdep, fdis, fdep).
    media::PixelFormat depthDataType = media::PixelFormat::disparityFloat16;
    /// Sensor colour response (red, green, blue) relative to green.
    float sensorResponse[3] = {0.55f, 1.0f, 0.70f};
};

struct DeviceProfile {
    std::string name;            ///< file stem: "three-lens-phone"
    std::string displayName;     ///< "Three-lens phone"
    std::string modelIdentifier; ///< the hardware identifier: "iPhone14,3"
    std::string idiom = "phone"; ///< "phone" or "pad"
    Size screenSize{390, 844};   ///< points, portrait
    double scale = 3;
    EdgeInsets safeAreaInsets; ///< portrait
    std::vector<CameraProfile> cameras;
    std::filesystem::path source; ///< the file it came from; empty for the built-in one

    /// Reads a profile. On failure gives nothing and sets `error` to a message
    /// that names the file and says what is wrong.
    static std::optional<DeviceProfile> load(const std::filesystem::path& file, std::string* error = nullptr);
    static std::optional<DeviceProfile> parse(const std::string& json, const std::filesystem::path& source,
                                              std::string* error = nullptr);
    /// The three-lens phone, compiled in: used when even the default file
    /// cannot be read.
    static DeviceProfile builtInDefault();

    /// Name of the default profile ("three-lens-phone").
    static const char* defaultName();
    /// The folder of the profile files: <resources>/devices.
    static std::filesystem::path directory();
};

} // namespace capture
