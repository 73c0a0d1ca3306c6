#pragma once
// The small value types of the capture layer: device kinds and positions, the
// exposure, focus, white-balance, torch and flash modes, orientations, points,
// sizes, white-balance gains, and the errors the layer reports.
//
// Enumerations carry the platform's integer raw values; capture::fromRaw<E>(int)
// turns one back into a case (nothing for an unknown value).

#include "platform/foundation/Geometry.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace capture {

template <class E> std::optional<E> fromRaw(int raw);

enum class DevicePosition { unspecified = 0, back = 1, front = 2 };

/// Kinds of built-in camera. The physical lenses, the virtual multi-lens
/// devices built from them, and the depth-sensing front camera.
enum class DeviceType {
    builtInWideAngleCamera = 1,
    builtInUltraWideCamera = 2,
    builtInTelephotoCamera = 3,
    builtInDualCamera = 4,
    builtInDualWideCamera = 5,
    builtInTripleCamera = 6,
    builtInTrueDepthCamera = 7,
    builtInLiDARDepthCamera = 8,
};
/// The profile-file name of a device type ("wide", "ultraWide", "telephoto",
/// "dual", "dualWide", "triple", "trueDepth", "lidarDepth").
std::string deviceTypeName(DeviceType type);
std::optional<DeviceType> deviceTypeFromName(const std::string& name);

enum class MediaType { video = 1, depthData = 2, metadata = 3 };

enum class FocusMode { locked = 0, autoFocus = 1, continuousAutoFocus = 2 };
enum class ExposureMode { locked = 0, autoExpose = 1, continuousAutoExposure = 2, custom = 3 };
enum class WhiteBalanceMode { locked = 0, autoWhiteBalance = 1, continuousAutoWhiteBalance = 2 };
enum class TorchMode { off = 0, on = 1, automatic = 2 };
enum class FlashMode { off = 0, on = 1, automatic = 2 };

/// Orientation of a connection's frames relative to the device.
enum class VideoOrientation { portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };

enum class ColorSpace { sRGB = 0, p3D65 = 1, hlgBT2020 = 2 };

enum class QualityPrioritization { speed = 1, balanced = 2, quality = 3 };

enum class SessionPreset {
    photo = 1,
    high = 2,
    medium = 3,
    low = 4,
    hd1280x720 = 5,
    hd1920x1080 = 6,
    inputPriority = 7
};

/// Photo codecs and file types the photo output offers.
enum class CodecType { jpeg = 1, hevc = 2 };
enum class FileType { jpg = 1, heic = 2, dng = 3, tif = 4 };
/// "public.jpeg", "public.heic", "com.adobe.raw-image", "public.tiff".
std::string uniformTypeIdentifier(FileType type);

enum class MetadataObjectType { face = 1, humanBody = 2 };

/// Why a frame or depth map did not reach its consumer.
enum class DroppedReason { none = 0, lateData = 1, outOfBuffers = 2, discontinuity = 3 };

/// Points, sizes and rectangles of the capture layer are in normalised device
/// coordinates: (0, 0) top left and (1, 1) bottom right of the sensor's
/// landscape frame.
using foundation::Point;
using foundation::Rect;
using foundation::Size;

/// Pixel dimensions of a video frame or photo.
struct Dimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

/// Device white-balance gains, each 1 ... maxWhiteBalanceGain when applied.
struct WhiteBalanceGains {
    float redGain = 0;
    float greenGain = 0;
    float blueGain = 0;
    bool operator==(const WhiteBalanceGains&) const = default;
};

struct WhiteBalanceTemperatureAndTintValues {
    float temperature = 0; ///< kelvin
    float tint = 0;        ///< -150 ... 150, positive towards green
};

/// Error codes a capture call or callback reports.
enum class ErrorCode {
    unknown = -11800,
    deviceNotConnected = -11814,
    deviceLocked = -11817, ///< the configuration lock was refused
    sessionNotRunning = -11803,
    mediaServicesReset = -11819,
    invalidSettings = -11861,
    torchUnavailable = -11873,
    operationInterrupted = -11850,
    cannotCreateInput = -11852,
    outOfMemory = -11805,
};

struct CaptureError {
    ErrorCode code = ErrorCode::unknown;
    std::string message;
};

/// Thrown by a call the platform would answer with an exception: a setter
/// called without the configuration lock, an unsupported mode, a value out of
/// range, photo settings that do not fit the output. These are programming
/// errors of the caller; the message says what was wrong.
class CaptureException : public std::logic_error {
public:
    explicit CaptureException(const std::string& what) : std::logic_error(what) {}
};

} // namespace capture
