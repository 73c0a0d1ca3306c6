/*
 * Builds the capability record for a device and its photo output. deviceData() is the entry point:
 * it asks the device and its active format for their limits, and the helpers turn these into
 * stretches of the value tables and lists of choices. Nothing is cached here, so each call queries
 * the device again and returns a new record. The helpers list choices in a fixed order of their
 * own, whatever order the device or output reports.
 */
#include "core/DeviceDataManager.h"

#include "core/Constants.h"

#include <algorithm>
#include <cmath>

using capture::ExposureMode;
using capture::FocusMode;
using capture::WhiteBalanceMode;

namespace {
template <class T> bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

bool DeviceData::hasExposureMode(ExposureMode mode) const {
    return contains(exposureModes, mode);
}
bool DeviceData::hasFocusMode(FocusMode mode) const {
    return contains(focusModes, mode);
}
bool DeviceData::hasWhiteBalanceMode(WhiteBalanceMode mode) const {
    return contains(whiteBalanceModes, mode);
}

// The result is a first index and a count, not two indices. Limits of 50 and 1600 sit at entries 6
// and 21, which gives {6, 16}. Limits in reverse order give a count of 0 rather than a negative
// one.
IndexRange DeviceDataManager::isoIndexRange(float minISO, float maxISO) {
    // A limit that is not a number snaps like 0 would: to the first entry.
    const int lo = ManualRules::truncateToInt(minISO).value_or(0);
    const int hi = ManualRules::truncateToInt(maxISO).value_or(0);
    const int iLo = static_cast<int>(ManualRules::nearestIsoIndex(lo));
    const int iHi = static_cast<int>(ManualRules::nearestIsoIndex(hi));
    return {iLo, std::max(0, iHi - iLo + 1)};
}

// Durations are inverted because the table holds denominators, fastest first, so the shortest
// duration supplies the first index. From 1/8000 s to 1 s the entries are 9 and 48, giving {9,
// 40}.
IndexRange DeviceDataManager::shutterIndexRange(double minSeconds, double maxSeconds) {
    const double slow = 1.0 / maxSeconds;
    const double fast = 1.0 / minSeconds;
    const int iSlow = static_cast<int>(ManualRules::nearestShutterIndex(slow));
    const int iFast = static_cast<int>(ManualRules::nearestShutterIndex(fast));
    return {iFast, std::max(0, iSlow - iFast + 1)};
}

std::vector<MediaType> DeviceDataManager::supportedFormatTypes(const capture::PhotoOutput& photoOutput) {
    std::vector<MediaType> formats;
    const auto fileTypes = photoOutput.availablePhotoFileTypes.value();
    const bool hasJpg = contains(fileTypes, capture::FileType::jpg);
    const bool hasHeic = contains(fileTypes, capture::FileType::heic);
    if (hasJpg) formats.push_back(MediaType::jpg);
    if (hasHeic) formats.push_back(MediaType::heic);
    const auto rawFormats = photoOutput.availableRawPhotoPixelFormatTypes();
    // RAW choices are added only when the output can also write JPEG or HEIC. With both available
    // and a Bayer format present, the list becomes jpg, heic, dng, dng_heic, dng_jpg.
    const auto addRaw = [&](MediaType alone, MediaType withHeic, MediaType withJpg) {
        if (!hasJpg && !hasHeic) return;
        formats.push_back(alone);
        if (hasHeic) formats.push_back(withHeic);
        if (hasJpg) formats.push_back(withJpg);
    };
    if (std::any_of(rawFormats.begin(), rawFormats.end(), capture::PhotoOutput::isBayerRAWPixelFormat))
        addRaw(MediaType::dng, MediaType::dng_heic, MediaType::dng_jpg);
    if (std::any_of(rawFormats.begin(), rawFormats.end(), capture::PhotoOutput::isLinearRAWPixelFormat))
        addRaw(MediaType::ldng, MediaType::ldng_heic, MediaType::ldng_jpg);
    return formats;
}

// The torch shares this list with the flash modes but comes from the device, so a null photo
// output can still yield torchOn.
std::vector<FlashType> DeviceDataManager::supportedFlashTypes(const capture::CaptureDevice& device,
                                                              const capture::PhotoOutput* photoOutput) {
    std::vector<FlashType> types;
    if (photoOutput) {
        const auto modes = photoOutput->supportedFlashModes();
        if (contains(modes, capture::FlashMode::automatic)) types.push_back(FlashType::flashAuto);
        if (contains(modes, capture::FlashMode::on)) types.push_back(FlashType::flashOn);
        if (contains(modes, capture::FlashMode::off)) types.push_back(FlashType::flashOff);
    }
    if (device.isTorchModeSupported(capture::TorchMode::on)) types.push_back(FlashType::torchOn);
    return types;
}

std::vector<ExposureMode> DeviceDataManager::supportedExposureModes(const capture::CaptureDevice& device) {
    std::vector<ExposureMode> modes;
    for (ExposureMode m : {ExposureMode::locked, ExposureMode::autoExpose,
                           ExposureMode::continuousAutoExposure, ExposureMode::custom})
        if (device.isExposureModeSupported(m)) modes.push_back(m);
    return modes;
}

std::vector<FocusMode> DeviceDataManager::supportedFocusModes(const capture::CaptureDevice& device) {
    std::vector<FocusMode> modes;
    for (FocusMode m : {FocusMode::locked, FocusMode::autoFocus, FocusMode::continuousAutoFocus})
        if (device.isFocusModeSupported(m)) modes.push_back(m);
    return modes;
}

std::vector<WhiteBalanceMode>
DeviceDataManager::supportedWhiteBalanceModes(const capture::CaptureDevice& device) {
    std::vector<WhiteBalanceMode> modes;
    for (WhiteBalanceMode m : {WhiteBalanceMode::locked, WhiteBalanceMode::autoWhiteBalance,
                               WhiteBalanceMode::continuousAutoWhiteBalance})
        if (device.isWhiteBalanceModeSupported(m)) modes.push_back(m);
    return modes;
}

// JPEG leads the list even when nothing was offered, as happens without a photo output. It is
// skipped in the loop so that it can't appear twice.
std::vector<MediaType> DeviceDataManager::recordFormatTypes(const std::vector<MediaType>& offered) {
    std::vector<MediaType> formats{MediaType::jpg};
    for (MediaType f : offered)
        if (f != MediaType::jpg) formats.push_back(f);
    return formats;
}

// NaN is tested first because it fails every ordered comparison and would otherwise end up as 1
// through the fallback. The rest is truncated, not rounded: 0.5 gives 1, 6.8 gives 6 and 16 gives
// 10.
int DeviceDataManager::maxZoomFor(double z) {
    if (std::isnan(z) || z >= 10) return 10;
    return ManualRules::truncateToInt(std::max(z, 1.0)).value_or(1);
}

// A null device returns the record with its defaults. A device without an active format keeps
// empty ISO and shutter ranges and a zoom of 10, but the remaining fields are still filled from
// the device.
DeviceDataPtr DeviceDataManager::deviceData(const capture::CaptureDevicePtr& device,
                                            const capture::PhotoOutputPtr& photoOutput) const {
    auto record = std::make_shared<DeviceData>();
    if (!device) return record;
    const auto format = device->activeFormat();
    if (format) {
        record->isoRange = isoIndexRange(format->minISO(), format->maxISO());
        record->shutterSpeedRange = shutterIndexRange(format->minExposureDuration().seconds(),
                                                      format->maxExposureDuration().seconds());
        record->maxZoom = maxZoomFor(format->videoMaxZoomFactor());
    }
    record->evBiasRange = {0, static_cast<int>(Constants::Manual::evBiasValues.size())};
    record->whiteBalanceRange =
        device->isLockingWhiteBalanceWithCustomDeviceGainsSupported()
            ? IndexRange{0, static_cast<int>(Constants::Manual::whiteBalanceValues.size())}
            : IndexRange{0, 0};
    // Asked once and used for both the focus range and isLockingFocusSupported, so the flag is
    // true exactly when the range has entries.
    const bool canLockLens = device->isLockingFocusWithCustomLensPositionSupported();
    record->focusDistanceRange = canLockLens
                                     ? IndexRange{0, static_cast<int>(Constants::Manual::focusValues.size())}
                                     : IndexRange{0, 0};
    record->hasFlash = device->hasFlash();
    record->hasTorch = device->hasTorch();
    record->formatTypes =
        recordFormatTypes(photoOutput ? supportedFormatTypes(*photoOutput) : std::vector<MediaType>{});
    record->flashTypes = supportedFlashTypes(*device, photoOutput.get());
    record->exposureModes = supportedExposureModes(*device);
    record->focusModes = supportedFocusModes(*device);
    record->whiteBalanceModes = supportedWhiteBalanceModes(*device);
    record->isLockingFocusSupported = canLockLens;
    // Decided by the custom exposure mode, not the locked one, and read from exposureModes, which
    // therefore has to be filled first.
    record->isLockingExposureSupported = record->hasExposureMode(ExposureMode::custom);
    return record;
}
