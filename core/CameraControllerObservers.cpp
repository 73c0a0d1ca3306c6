// The device observers' handlers, which snap what the device does to the
// value tables for the manual controls, and the offered photo formats.

#include "core/CameraController.h"

#include "core/Constants.h"
#include "core/ManualValueRules.h"

#include <algorithm>
#include <cfloat>

using SettingState = SettingStateType;

// Device values ----------------------------------------------------------------

void CameraController::isoChanged(float iso) {
    performOnSerialQueue([iso](CameraController& self) {
        const auto whole = ManualRules::truncateToInt(iso);
        if (!whole) return;
        self.isoValue.set(Constants::Manual::isoValues[ManualRules::nearestIsoIndex(*whole)]);
    });
}

void CameraController::exposureDurationChanged(media::MediaTime duration) {
    performOnSerialQueue([duration](CameraController& self) {
        const double seconds = duration.seconds();
        // Zero, negative, invalid or denormal durations have no denominator.
        if (!(seconds > DBL_MIN)) return;
        const double denominator = 1.0 / seconds;
        self.shutterSpeedValue.set(static_cast<float>(
            Constants::Manual::shutterDenominators[ManualRules::nearestShutterIndex(denominator)]));
    });
}

void CameraController::exposureTargetBiasChanged(float bias) {
    performOnSerialQueue([bias](CameraController& self) {
        const auto tenths = ManualRules::roundToInt(static_cast<double>(bias * 10.0f));
        if (!tenths) return;
        const int entry = Constants::Manual::evBiasValues[ManualRules::nearestEvBiasIndex(*tenths)];
        self.exposureBiasValue.set(static_cast<float>(entry) / 10.0f);
    });
}

void CameraController::exposureTargetOffsetChanged() {
    performOnSerialQueue([](CameraController& self) {
        if (!self.isPriorityOn()) return;
        const auto side = self.currentSide();
        if (!side) return;
        const auto iso = side->manualSettingsData->isoState.value();
        const auto shutter = side->manualSettingsData->shutterState.value();
        if (iso == SettingState::manual && shutter != SettingState::manual)
            self.applyIsoPriority();
        else if (shutter == SettingState::manual && iso != SettingState::manual)
            self.applyShutterPriority();
    });
}

void CameraController::lensPositionChanged(float position) {
    performOnSerialQueue([position](CameraController& self) { self.lensPositionValue.set(position); });
}

void CameraController::whiteBalanceGainsChanged(capture::WhiteBalanceGains gains) {
    performOnSerialQueue([gains](CameraController& self) {
        const auto device = self.captureDevice.value();
        if (!device) return;
        const auto values = device->temperatureAndTintValuesFor(self.clampWhiteBalanceGains(gains));
        const auto kelvin = ManualRules::truncateToInt(values.temperature);
        if (!kelvin) return;
        self.whiteBalanceValue.set(
            Constants::Manual::whiteBalanceValues[ManualRules::nearestWhiteBalanceIndex(*kelvin)]);
    });
}

// Offered formats ----------------------------------------------------------------

std::vector<MediaType> CameraController::formatsFromPhotoOutput() const {
    return DeviceDataManager::supportedFormatTypes(*photoOutput_);
}

MediaType CameraController::fallbackFormat(MediaType chosen, const std::vector<MediaType>& offered) {
    const auto offers = [&offered](MediaType f) {
        return std::find(offered.begin(), offered.end(), f) != offered.end();
    };
    // unknown and png are never offered or written, whatever the list says.
    const bool writable = chosen != MediaType::unknown && chosen != MediaType::png;
    if (writable && (offered.empty() || offers(chosen))) return chosen;
    // A RAW choice that came with a JPEG keeps the JPEG; everything else
    // takes HEIC where it is offered.
    if (chosen == MediaType::dng_jpg || chosen == MediaType::ldng_jpg) return MediaType::jpg;
    return offers(MediaType::heic) ? MediaType::heic : MediaType::jpg;
}

void CameraController::updateAvailableFormats() {
    // One step with the other choices of the format: a recomputation on the
    // photo output's thread and a choice on the main queue never interleave.
    std::lock_guard lock(formatMutex_);
    const auto formats = formatsFromPhotoOutput();
    availableFormats.set(formats);
    const auto store = settings();
    if (!store) return;
    // The stored choice when it is an integer, else the format in force; an
    // integer that is no format leaves everything as it is.
    std::optional<MediaType> chosen = currentFormat.value();
    if (const auto stored = store->object("format")) {
        if (const std::int64_t* raw = stored->ifInteger())
            chosen = *raw >= 0 && *raw <= 255 ? fromRaw<MediaType>(static_cast<int>(*raw)) : std::nullopt;
    }
    if (!chosen) return;
    takeFormat(fallbackFormat(*chosen, formats));
}
