// The shutter, the self-timer and the start of each photo capture.
//
// The countdown lives on the main queue and counts whole tenths of a second
// (countdownTimerValue only ever holds a multiple of 0.1, re-derived from an
// integer on each tick), so a 3 s timer captures on its 30th tick and no tenth
// beeps twice. The capture itself runs on the serial queue.

#include "core/CameraController.h"

#include "core/CountdownSchedule.h"
#include "core/PhotoSettingsRecipe.h"
#include "core/SharedQueues.h"
#include "platform/sensors/SystemSound.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kWatchIconKey = "icon";
constexpr const char* kWatchCaptureIcon = "capture-icon";
constexpr const char* kWatchStopIcon = "capture-stop-icon";

foundation::Dictionary watchIcon(const char* icon) {
    return foundation::Dictionary{{kWatchIconKey, icon}};
}

int tenthsOf(float seconds) {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<int>(std::lround(static_cast<double>(seconds) * 10.0));
}

float secondsOf(int tenths) {
    return static_cast<float>(tenths) / 10.0f;
}

std::optional<std::int64_t> storedInteger(const std::shared_ptr<Settings>& store, const char* key) {
    if (!store) return std::nullopt;
    const auto value = store->object(key);
    if (!value || !value->ifInteger()) return std::nullopt;
    return *value->ifInteger();
}

} // namespace

void CameraController::cancelCountdown() {
    if (!isCountdownRunning()) return;
    countdownTimer->invalidate();
    if (const auto screen = delegate()) {
        screen->hideCountdown();
        screen->sendToWatch(watchIcon(kWatchCaptureIcon));
    }
}

void CameraController::shutterPressed() {
    const auto screen = delegate();
    if (isCountdownRunning()) {
        cancelCountdown();
        return;
    }

    const auto timer = storedInteger(settings(), "timer");
    std::optional<int> seconds = timer ? selfTimerSeconds(*timer) : std::nullopt;
    if (!seconds) {
        countdownTimerValue = 0;
        performOnSerialQueue([](CameraController& controller) { controller.capturePhoto(); });
        return;
    }

    countdownTimerValue = secondsOf(*seconds * 10);
    if (screen) {
        screen->showCountdown(countdownShownSecondsAtStart(*seconds * 10));
        screen->sendToWatch(watchIcon(kWatchStopIcon));
    }
    countdownTimer = dispatch::Timer::scheduled(
        dispatch::seconds(0.1), true,
        [weak = weak_from_this()](dispatch::Timer& timer) {
            if (const auto self = weak.lock())
                self->countdownTick();
            else
                timer.invalidate();
        },
        dispatch::mainQueue());
}

void CameraController::countdownTick() {
    const CountdownStep step = countdownStep(tenthsOf(countdownTimerValue));
    countdownTimerValue = secondsOf(step.tenthsLeft);
    if (step.playsSound) sensors::playSystemSound(sensors::kSystemSoundCountdownTick);

    const auto screen = delegate();
    if (screen) screen->updateCountdown(step.shownSeconds);
    if (!step.captures) return;

    if (countdownTimer) countdownTimer->invalidate();
    if (screen) {
        screen->hideCountdown();
        screen->sendToWatch(watchIcon(kWatchCaptureIcon));
    }
    performOnSerialQueue([](CameraController& controller) { controller.capturePhoto(); });
}

std::optional<capture::ProcessedFormat> CameraController::processedFormatSettings(MediaType format) const {
    const auto store = settings();
    return ::processedFormatSettings(format, store != nullptr, storedInteger(store, "imageQuality"));
}

void CameraController::capturePhoto() {
    const capture::CaptureDevicePtr device = captureDevice.value();
    if (!device) return;
    const auto factory = photoCaptureDelegateFactory();
    if (!factory) {
        std::fprintf(stderr, "Cannot capture: no photo capture delegate factory\n");
        return;
    }
    const auto store = settings();
    const capture::PhotoOutput& output = *photoOutput_;

    PhotoSettingsInputs inputs;
    inputs.format = currentFormatType();
    inputs.flashType = currentFlashType();
    inputs.hasSettingsStore = store != nullptr;
    inputs.imageQuality = storedInteger(store, "imageQuality");
    // The list the format icon and the crop and zoom rules follow.
    inputs.offeredFormats = formatsFromPhotoOutput();
    inputs.rawPixelFormats = output.availableRawPhotoPixelFormatTypes();
    inputs.supportedFlashModes = output.supportedFlashModes();
    inputs.isHighResolutionCaptureEnabled = output.isHighResolutionCaptureEnabled();
    inputs.isDepthDataDeliverySupported = output.isDepthDataDeliverySupported();
    inputs.isDepthDataDeliveryEnabled = output.isDepthDataDeliveryEnabled();
    inputs.isPortraitEffectsMatteDeliverySupported = output.isPortraitEffectsMatteDeliverySupported();
    inputs.isPortraitEffectsMatteDeliveryEnabled = output.isPortraitEffectsMatteDeliveryEnabled();
    if (const auto format = device->activeFormat(); format && !format->supportedMaxPhotoDimensions().empty())
        inputs.maxPhotoDimensions = output.maxPhotoDimensions();
    inputs.maxQualityPrioritization = output.maxPhotoQualityPrioritization();
    PhotoSettingsRecipe recipe = makePhotoSettingsRecipe(inputs);

    if (const auto connection = output.connection(capture::MediaType::video))
        connection->setVideoOrientation(deviceOrientation.value());

    CaptureData data;
    data.uniqueID = recipe.settings.uniqueID();
    data.crop = currentCropType();
    data.format = recipe.format;
    data.colorSpace = device->activeColorSpace() == capture::ColorSpace::p3D65 ? CaptureColorSpace::displayP3
                                                                               : CaptureColorSpace::deviceRGB;
    // Position and direction go into the photo only while location tagging
    // is on at the press; a fix kept from earlier must not leak into it.
    if (store && store->boolValue("location", false)) {
        data.location = location();
        data.heading = heading();
    }
    data.quality = recipe.captureQuality;
    data.isFrontCamera = device->position() == capture::DevicePosition::front;

    PhotoCaptureCallbacks callbacks;
    callbacks.willCapturePhoto = [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->toDelegate([](CameraControllerDelegate& d) { d.blinkViewfinder(); });
    };
    callbacks.didCapturePhoto = [weak = weak_from_this()](std::optional<foundation::Data> preview) {
        if (const auto self = weak.lock())
            self->toDelegate(
                [preview = std::move(preview)](CameraControllerDelegate& d) { d.showPreviewImage(preview); });
    };
    callbacks.didFinishCapturePhoto = [] {};
    callbacks.completed = [weak = weak_from_this()](std::int64_t uniqueID) {
        serialQueue()->async([weak, uniqueID] {
            if (const auto self = weak.lock()) self->removeCaptureDelegate(uniqueID);
        });
    };

    auto photoDelegate = factory->makePhotoCaptureDelegate(data, std::move(callbacks));
    if (!photoDelegate) return;
    addCaptureDelegate(data.uniqueID, photoDelegate);

    // Started in the same turn of the serial queue that read the camera's
    // state: a lens or camera switch queued meanwhile would otherwise run
    // first and leave the settings for a camera no longer in use (the photo
    // refused, or taken by the other lens the wrong way round).
    auto start = [weak = weak_from_this(), settings = std::move(recipe.settings), uniqueID = data.uniqueID,
                  delegate = std::weak_ptr<capture::PhotoCaptureDelegate>(photoDelegate)] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            self->photoOutput_->capturePhoto(settings, delegate);
        } catch (const capture::CaptureException& e) {
            // Nothing will call the delegate back: release it now.
            std::fprintf(stderr, "Cannot capture: %s\n", e.what());
            self->removeCaptureDelegate(uniqueID);
        }
    };
    if (serialQueue()->isCurrent())
        start();
    else
        serialQueue()->async(std::move(start));
}
