/*
 * Converts the capture enumerations from raw integers and to and from text. Each fromRaw
 * specialization passes its enum's first and last raw values to inRange, which rejects numbers
 * outside them. Camera names use one table for both directions, so the two lookups cannot
 * disagree.
 */
#include "platform/capture/CaptureTypes.h"

#include <utility>

namespace capture {

namespace {
// Both bounds are inclusive. The check is enough only because each enum's values have no gaps:
// with bounds 1 and 3, 0 and 4 give nothing and 2 is cast. A new case at the end needs its upper
// bound raised here, or it will be rejected.
template <class E> std::optional<E> inRange(int raw, int lo, int hi) {
    if (raw < lo || raw > hi) return std::nullopt;
    return E(raw);
}

const std::pair<DeviceType, const char*> kDeviceTypeNames[] = {
    {DeviceType::builtInWideAngleCamera, "wide"},      {DeviceType::builtInUltraWideCamera, "ultraWide"},
    {DeviceType::builtInTelephotoCamera, "telephoto"}, {DeviceType::builtInDualCamera, "dual"},
    {DeviceType::builtInDualWideCamera, "dualWide"},   {DeviceType::builtInTripleCamera, "triple"},
    {DeviceType::builtInTrueDepthCamera, "trueDepth"}, {DeviceType::builtInLiDARDepthCamera, "lidarDepth"},
};
} // namespace

// Zero is a real case here (unspecified), whereas enums that start at 1, such as DeviceType below,
// treat it as unknown.
template <> std::optional<DevicePosition> fromRaw<DevicePosition>(int raw) {
    return inRange<DevicePosition>(raw, 0, 2);
}
template <> std::optional<DeviceType> fromRaw<DeviceType>(int raw) {
    return inRange<DeviceType>(raw, 1, 8);
}
template <> std::optional<MediaType> fromRaw<MediaType>(int raw) {
    return inRange<MediaType>(raw, 1, 3);
}
template <> std::optional<FocusMode> fromRaw<FocusMode>(int raw) {
    return inRange<FocusMode>(raw, 0, 2);
}
// The upper bound is 3, not 2 as for focus and white balance, because exposure has the additional
// custom mode.
template <> std::optional<ExposureMode> fromRaw<ExposureMode>(int raw) {
    return inRange<ExposureMode>(raw, 0, 3);
}
template <> std::optional<WhiteBalanceMode> fromRaw<WhiteBalanceMode>(int raw) {
    return inRange<WhiteBalanceMode>(raw, 0, 2);
}
template <> std::optional<TorchMode> fromRaw<TorchMode>(int raw) {
    return inRange<TorchMode>(raw, 0, 2);
}
template <> std::optional<FlashMode> fromRaw<FlashMode>(int raw) {
    return inRange<FlashMode>(raw, 0, 2);
}
template <> std::optional<VideoOrientation> fromRaw<VideoOrientation>(int raw) {
    return inRange<VideoOrientation>(raw, 1, 4);
}
template <> std::optional<ColorSpace> fromRaw<ColorSpace>(int raw) {
    return inRange<ColorSpace>(raw, 0, 2);
}
template <> std::optional<QualityPrioritization> fromRaw<QualityPrioritization>(int raw) {
    return inRange<QualityPrioritization>(raw, 1, 3);
}
template <> std::optional<SessionPreset> fromRaw<SessionPreset>(int raw) {
    return inRange<SessionPreset>(raw, 1, 7);
}
template <> std::optional<CodecType> fromRaw<CodecType>(int raw) {
    return inRange<CodecType>(raw, 1, 2);
}
template <> std::optional<FileType> fromRaw<FileType>(int raw) {
    return inRange<FileType>(raw, 1, 4);
}
template <> std::optional<MetadataObjectType> fromRaw<MetadataObjectType>(int raw) {
    return inRange<MetadataObjectType>(raw, 1, 2);
}
template <> std::optional<DroppedReason> fromRaw<DroppedReason>(int raw) {
    return inRange<DroppedReason>(raw, 0, 3);
}

std::string deviceTypeName(DeviceType type) {
    for (auto& [t, n] : kDeviceTypeNames)
        if (t == type) return n;
    // This fallback is not in the table, so deviceTypeFromName does not turn it back into a type.
    return "unknown";
}

std::optional<DeviceType> deviceTypeFromName(const std::string& name) {
    for (auto& [t, n] : kDeviceTypeNames)
        if (name == n) return t;
    return std::nullopt;
}

std::string uniformTypeIdentifier(FileType type) {
    // With no default label, compilers can warn when a new file type is not handled. The return
    // after the switch serves values cast from integers outside the enum's cases.
    switch (type) {
    case FileType::jpg:
        return "public.jpeg";
    case FileType::heic:
        return "public.heic";
    case FileType::dng:
        return "com.adobe.raw-image";
    case FileType::tif:
        return "public.tiff";
    }
    return "";
}

} // namespace capture
