// Exposure: ISO, shutter and bias by hand, automatic exposure, and the ISO-
// and shutter-priority steps that compute the automatic half from the
// device's metering.

#include "core/CameraController.h"

#include "core/Constants.h"
#include "core/ManualValueRules.h"

#include <cmath>
#include <optional>

namespace {
constexpr std::int32_t kNanosecondTimescale = 1000000000;
using S = SettingStateType;

// What both priority modes read of the device's metering before computing
// their automatic half; nothing while the device is adjusting or reports a
// value outside its own format's ranges.
struct Metering {
    double minDuration = 0;
    double maxDuration = 0;
    double minIso = 0;
    double maxIso = 0;
    double iso = 0;
    double duration = 0;
    double offset = 0;
};

std::optional<Metering> readMetering(const std::shared_ptr<capture::CaptureDevice>& device) {
    if (!device || device->isAdjustingExposure.value()) return std::nullopt;
    const auto format = device->activeFormat();
    if (!format) return std::nullopt;
    Metering m;
    m.minDuration = format->minExposureDuration().seconds();
    m.maxDuration = format->maxExposureDuration().seconds();
    m.minIso = format->minISO();
    m.maxIso = format->maxISO();
    m.iso = device->iso.value();
    if (!(m.minIso <= m.iso && m.iso <= m.maxIso)) return std::nullopt;
    m.duration = device->exposureDuration.value().seconds();
    if (!(m.minDuration <= m.duration && m.duration <= m.maxDuration)) return std::nullopt;
    m.offset = device->exposureTargetOffset.value();
    return m;
}
} // namespace

media::MediaTime CameraController::customExposureDuration(const capture::CaptureDeviceFormat& format,
                                                          double seconds) {
    const media::MediaTime lo = format.minExposureDuration();
    const media::MediaTime hi = format.maxExposureDuration();
    const double limited = ManualRules::clampValue(seconds, lo.seconds(), hi.seconds());
    const media::MediaTime time = media::MediaTime::makeWithSeconds(limited, kNanosecondTimescale);
    // Rounding to whole nanoseconds may step just past a limit.
    if (!time.isValid() || time < lo) return lo;
    if (time > hi) return hi;
    return time;
}

double CameraController::isoPriorityDuration(double seconds, double offset) {
    return seconds * std::exp2(-offset);
}

double CameraController::shutterPriorityIso(double iso, double offset) {
    return iso * std::exp2(-offset);
}

bool CameraController::isPriorityOn() const {
    const auto store = settings();
    return store && store->boolValue("isoShutterPriority", false);
}

double CameraController::clampExposureDuration(double seconds) const {
    const auto device = captureDevice.value();
    const auto format = device ? device->activeFormat() : nullptr;
    if (!format) return seconds;
    return ManualRules::clampValue(seconds, format->minExposureDuration().seconds(),
                                   format->maxExposureDuration().seconds());
}

bool CameraController::setCustomExposure(media::MediaTime duration, float iso) {
    return runDeviceWorkAndWait([this, duration, iso] {
        const auto device = captureDevice.value();
        if (!device || !device->isExposureModeSupported(capture::ExposureMode::custom)) return false;
        const auto format = device->activeFormat();
        if (!format) return false;
        const auto lock = lockDevice(*device);
        if (!lock) return false;
        const auto time = customExposureDuration(*format, clampExposureDuration(duration.seconds()));
        // Entering custom mode from an automatic one starts from no bias, as
        // the automatic mode's bias no longer applies.
        if (device->exposureMode() != capture::ExposureMode::custom) device->setExposureTargetBias(0.0f);
        device->setExposureModeCustom(time, ManualRules::clampValue(iso, format->minISO(), format->maxISO()));
        const auto side = currentSide();
        const float bias = side ? side->manualSettingsData->evBiasValue.value() : 0.0f;
        device->setExposureTargetBias(clampTargetBias(*device, bias));
        return true;
    });
}

bool CameraController::applyIso(int index, float durationSeconds) {
    const auto device = captureDevice.value();
    const auto side = currentSide();
    if (!device || !side) return false;
    const auto format = device->activeFormat();
    if (!format) return false;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    const int entry = Constants::Manual::isoValues.at(ManualRules::tableIndex(index, record->isoRange));
    const float iso = ManualRules::clampValue(static_cast<float>(entry), format->minISO(), format->maxISO());
    const auto duration =
        media::MediaTime::makeWithSeconds(static_cast<double>(durationSeconds), kNanosecondTimescale);
    // Stored only once the device has it: a refused lock or a device without
    // custom exposure must not leave a value the device lacks.
    if (!setCustomExposure(duration, iso)) return false;
    auto& m = *side->manualSettingsData;
    m.isoValue.setIfChanged(ManualRules::truncateToInt(iso).value_or(0));
    m.exposureDurationValue.setIfChanged(durationSeconds);
    return true;
}

bool CameraController::applyShutterSpeed(int index, int iso) {
    const auto device = captureDevice.value();
    const auto side = currentSide();
    if (!device || !side) return false;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    const double entry =
        Constants::Manual::shutterDenominators.at(ManualRules::tableIndex(index, record->shutterSpeedRange));
    const double seconds = 1.0 / entry;
    if (!setCustomExposure(media::MediaTime::makeWithSeconds(seconds, kNanosecondTimescale),
                           static_cast<float>(iso)))
        return false;
    auto& m = *side->manualSettingsData;
    m.exposureDurationValue.setIfChanged(static_cast<float>(seconds));
    m.isoValue.setIfChanged(iso);
    return true;
}

bool CameraController::applyExposureBias(int index) {
    const auto device = captureDevice.value();
    const auto side = currentSide();
    if (!device || !side) return false;
    const auto record = deviceDataManager.deviceData(device, photoOutput_);
    const int entry = Constants::Manual::evBiasValues.at(ManualRules::tableIndex(index, record->evBiasRange));
    // The table reaches +-6 stops; the device may reach less. The stored
    // value is what the device gets, and only once it has it.
    const float bias = clampTargetBias(*device, static_cast<float>(entry) / 10.0f);
    const auto lock = lockDevice(*device);
    if (!lock) return false;
    device->setExposureTargetBias(bias);
    side->manualSettingsData->evBiasValue.setIfChanged(bias);
    return true;
}

void CameraController::setIso(int index) {
    runDeviceWork([this, index] {
        const auto side = currentSide();
        if (side) applyIso(index, side->manualSettingsData->exposureDurationValue.value());
    });
}

void CameraController::setShutterSpeed(int index) {
    runDeviceWork([this, index] {
        const auto side = currentSide();
        if (side) applyShutterSpeed(index, side->manualSettingsData->isoValue.value());
    });
}

void CameraController::setExposureBias(int index) {
    runDeviceWork([this, index] { applyExposureBias(index); });
}

// Manual ISO or shutter from the device's present exposure. The lock is held
// across the whole step, so the device takes all of it or none: a refused
// lock leaves the states, the values and the flash choice as they were.
void CameraController::beginManualIso() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        auto& m = *side->manualSettingsData;
        if (m.isoState.value() == S::manual) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        if (!record->hasExposureMode(capture::ExposureMode::custom)) return;
        const auto lock = lockDevice(*device);
        if (!lock) return;
        // Full manual from now on: the bias goes back to 0.
        if (m.shutterState.value() == S::manual && !applyExposureBias(record->evBiasRange.count / 2)) return;
        const float duration = static_cast<float>(device->exposureDuration.value().seconds());
        const int present = ManualRules::truncateToInt(device->iso.value()).value_or(0);
        const int k = static_cast<int>(ManualRules::nearestIsoIndex(present));
        if (!applyIso(k - record->isoRange.min, duration)) return;
        m.isoState.setIfChanged(S::manual);
        turnFlashOffForManualExposure();
    });
}

void CameraController::beginManualShutter() {
    runDeviceWork([this] {
        const auto device = captureDevice.value();
        const auto side = currentSide();
        if (!device || !side) return;
        auto& m = *side->manualSettingsData;
        if (m.shutterState.value() == S::manual) return;
        const auto record = deviceDataManager.deviceData(device, photoOutput_);
        if (!record->hasExposureMode(capture::ExposureMode::custom)) return;
        const auto lock = lockDevice(*device);
        if (!lock) return;
        if (m.isoState.value() == S::manual && !applyExposureBias(record->evBiasRange.count / 2)) return;
        const int iso = ManualRules::truncateToInt(device->iso.value()).value_or(0);
        const double seconds = device->exposureDuration.value().seconds();
        const int k = static_cast<int>(ManualRules::nearestShutterIndex(1.0 / seconds));
        if (!applyShutterSpeed(k - record->shutterSpeedRange.min, iso)) return;
        m.shutterState.setIfChanged(S::manual);
        turnFlashOffForManualExposure();
    });
}

void CameraController::turnFlashOffForManualExposure() {
    // The flash's own metering would override a hand-set exposure.
    const FlashType flash = currentFlashType();
    if (flash == FlashType::flashAuto || flash == FlashType::flashOn) setFlashType(FlashType::flashOff);
    updateFlashTypes();
}

void CameraController::setAutoIso() {
    performOnSerialQueue([](CameraController& self) {
        const auto side = self.currentSide();
        if (!side) return;
        auto& m = *side->manualSettingsData;
        // Without priority ISO and shutter go automatic together; nothing
        // else would compute the automatic half of a priority mode. Without a
        // settings store there is no choice to follow: the shutter stays.
        if (self.settings() && !self.isPriorityOn()) m.shutterState.setIfChanged(S::auto_);
        m.isoState.setIfChanged(S::auto_);
        m.evBiasState.setIfChanged(S::manual);
        if (m.isoState.value() == S::auto_ && m.shutterState.value() == S::auto_) self.setAutoExposure();
        self.updateFlashTypes();
    });
}

void CameraController::setAutoShutter() {
    performOnSerialQueue([](CameraController& self) {
        const auto side = self.currentSide();
        if (!side) return;
        auto& m = *side->manualSettingsData;
        // The mirror of setAutoIso: without a settings store ISO stays.
        if (self.settings() && !self.isPriorityOn()) m.isoState.setIfChanged(S::auto_);
        m.shutterState.setIfChanged(S::auto_);
        m.evBiasState.setIfChanged(S::manual);
        if (m.isoState.value() == S::auto_ && m.shutterState.value() == S::auto_) self.setAutoExposure();
        self.updateFlashTypes();
    });
}

void CameraController::setAutoExposure() {
    performOnSerialQueue([](CameraController& self) {
        const auto device = self.captureDevice.value();
        if (!device) return;
        const auto lock = self.lockDevice(*device);
        if (!lock) return;
        if (device->isExposureModeSupported(capture::ExposureMode::continuousAutoExposure))
            device->setExposureMode(capture::ExposureMode::continuousAutoExposure);
        else if (device->isExposureModeSupported(capture::ExposureMode::autoExpose))
            device->setExposureMode(capture::ExposureMode::autoExpose);
        // Back to the active format's own frame rate.
        device->setActiveVideoMinFrameDuration(media::MediaTime::invalid());
        device->setActiveVideoMaxFrameDuration(media::MediaTime::invalid());
        if (const auto side = self.currentSide())
            device->setExposureTargetBias(
                clampTargetBias(*device, side->manualSettingsData->evBiasValue.value()));
        self.updateFlashTypes();
        self.updateManualSettingStates(false);
    });
}

void CameraController::applyIsoPriority() {
    runDeviceWork([this] {
        const auto metering = readMetering(captureDevice.value());
        const auto side = currentSide();
        if (!metering || !side) return;
        auto& m = *side->manualSettingsData;
        const double previous = m.exposureDurationValue.value();
        // A positive offset (too bright) shortens the exposure by that many stops.
        const double computed = isoPriorityDuration(metering->duration, metering->offset);
        if (!std::isfinite(computed)) return;
        const double limited =
            ManualRules::clampValue(computed, metering->minDuration, metering->maxDuration);
        m.exposureDurationValue.setIfChanged(static_cast<float>(limited));
        // The device follows only when the value crosses into another table entry.
        if (ManualRules::nearestShutterIndex(1.0 / previous) ==
            ManualRules::nearestShutterIndex(1.0 / limited))
            return;
        setCustomExposure(media::MediaTime::makeWithSeconds(limited, kNanosecondTimescale),
                          static_cast<float>(m.isoValue.value()));
    });
}

void CameraController::applyShutterPriority() {
    runDeviceWork([this] {
        const auto metering = readMetering(captureDevice.value());
        const auto side = currentSide();
        if (!metering || !side) return;
        auto& m = *side->manualSettingsData;
        const int previous = m.isoValue.value();
        // Computed directly and rounded, so an exact ISO 200 is stored as 200.
        const double computed = shutterPriorityIso(metering->iso, metering->offset);
        if (!std::isfinite(computed)) return;
        const double limited = ManualRules::clampValue(computed, metering->minIso, metering->maxIso);
        const auto whole = ManualRules::roundToInt(limited);
        if (!whole) return;
        m.isoValue.setIfChanged(*whole);
        if (ManualRules::nearestIsoIndex(previous) == ManualRules::nearestIsoIndex(*whole)) return;
        setCustomExposure(media::MediaTime::makeWithSeconds(
                              static_cast<double>(m.exposureDurationValue.value()), kNanosecondTimescale),
                          static_cast<float>(limited));
    });
}
