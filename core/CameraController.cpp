// Construction, links, guarded state and the observer bindings.

#include "core/CameraController.h"

#include "core/SharedQueues.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

// Registration waits until a shared_ptr owns the controller. Inside the constructor
// weak_from_this() would still be empty and shared_from_this() would throw.
std::shared_ptr<CameraController> CameraController::create() {
    auto controller = std::make_shared<CameraController>(Passkey{});
    controller->registerSessionNotifications();
    return controller;
}

CameraController::CameraController(Passkey) {}

// The sinks made in bindCaptureObservers() capture a bare `this`, so none may outlive the
// controller. Clearing them here makes that independent of the order in which the members are
// declared.
CameraController::~CameraController() {
    // End the subscriptions before the values they feed go away.
    connections_.clear();
    notificationTokens_.clear();
}

// Links ----------------------------------------------------------------------

std::shared_ptr<CameraControllerDelegate> CameraController::delegate() const {
    std::lock_guard lock(linksMutex_);
    // The caller gets a shared_ptr, so the delegate stays alive while it is used after the mutex
    // is released. The result is null once the delegate is gone.
    return delegate_.lock();
}

void CameraController::setDelegate(std::weak_ptr<CameraControllerDelegate> delegate) {
    std::lock_guard lock(linksMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<Settings> CameraController::settings() const {
    std::lock_guard lock(linksMutex_);
    return settings_.lock();
}

void CameraController::setSettings(std::weak_ptr<Settings> settings) {
    std::lock_guard lock(linksMutex_);
    // Held weakly like the delegate: someone else must keep the settings alive, and settings()
    // returns null after they end.
    settings_ = std::move(settings);
}

void CameraController::setHistogramCalculator(std::shared_ptr<const HistogramCalculating> calculator) {
    std::lock_guard lock(linksMutex_);
    // The calculator is held strongly, unlike the delegate and the settings, so the controller
    // keeps it alive until it is replaced.
    histogramCalculator_ = std::move(calculator);
}

std::shared_ptr<const HistogramCalculating> CameraController::histogramCalculator() const {
    std::lock_guard lock(linksMutex_);
    return histogramCalculator_;
}

void CameraController::setPhotoCaptureDelegateFactory(std::shared_ptr<PhotoCaptureDelegateFactory> factory) {
    std::lock_guard lock(linksMutex_);
    photoCaptureDelegateFactory_ = std::move(factory);
}

std::shared_ptr<PhotoCaptureDelegateFactory> CameraController::photoCaptureDelegateFactory() const {
    std::lock_guard lock(linksMutex_);
    return photoCaptureDelegateFactory_;
}

capture::DataOutputSynchronizerPtr CameraController::synchronizerOutput() const {
    std::lock_guard lock(synchronizerMutex_);
    return synchronizerOutput_;
}

// Camera sides ---------------------------------------------------------------

void CameraController::setCamera(CameraType type, std::shared_ptr<Camera> camera) {
    std::lock_guard lock(camerasMutex_);
    // A side set again replaces the earlier one. A null camera is stored as it is, and camera()
    // then answers the same as for a side never set.
    cameras_[static_cast<int>(type)] = std::move(camera);
}

std::shared_ptr<Camera> CameraController::camera(int key) const {
    std::lock_guard lock(camerasMutex_);
    // find() is used because operator[] would add an empty entry for an unknown key.
    const auto found = cameras_.find(key);
    return found == cameras_.end() ? nullptr : found->second;
}

// Guarded state --------------------------------------------------------------

void CameraController::setCurrentCropType(CropType type) {
    currentCropType_.setIfChanged(type);
}

void CameraController::setCurrentFlashType(FlashType type) {
    currentFlashType_.setIfChanged(type);
}

void CameraController::setCurrentTimerType(TimerType type) {
    currentTimerType_.setIfChanged(type);
}

void CameraController::setCurrentTorchLevel(int level) {
    // Clamped before the comparison, so 130 after 100 counts as no change, and -5 is stored as 0.
    currentTorchLevel_.setIfChanged(std::clamp(level, 0, 100));
}

MediaType CameraController::setCurrentFormatType(MediaType chosen) {
    // The lock spans reading the available formats, choosing and storing, so two callers cannot
    // interleave and store a choice made from an older list.
    std::lock_guard lock(formatMutex_);
    const MediaType format = fallbackFormat(chosen, formatsFromPhotoOutput());
    takeFormat(format);
    // This may differ from what was asked for, so callers should go on with the returned format.
    return format;
}

// Takes no lock itself; setCurrentFormatType() calls it with formatMutex_ held. The format is kept
// in two values, and changing one without the other would let their readers disagree.
void CameraController::takeFormat(MediaType format) {
    currentFormatType_.setIfChanged(format);
    if (currentFormat.value() != format) currentFormat.set(format);
}

void CameraController::setLocation(std::optional<sensors::Location> location) {
    // An empty optional is a value like any other here and replaces the last known location.
    location_.setIfChanged(std::move(location));
}

void CameraController::setHeading(std::optional<sensors::Heading> heading) {
    heading_.setIfChanged(std::move(heading));
}

void CameraController::setLastObservation(ObservationPtr observation) {
    // One step with the tracker's compare-and-replace: a reset is never undone
    // by a tracking result computed before it.
    std::lock_guard lock(lastObservationMutex_);
    lastObservation_.setIfChanged(std::move(observation));
}

std::size_t CameraController::captureDelegateCount() const {
    std::lock_guard lock(captureDelegatesMutex_);
    return captureDelegates_.size();
}

std::shared_ptr<capture::PhotoCaptureDelegate>
CameraController::captureDelegate(std::int64_t uniqueID) const {
    std::lock_guard lock(captureDelegatesMutex_);
    const auto found = captureDelegates_.find(uniqueID);
    // The shared_ptr keeps the delegate usable even if another thread removes it from the map
    // right after this.
    return found == captureDelegates_.end() ? nullptr : found->second;
}

void CameraController::addCaptureDelegate(std::int64_t uniqueID,
                                          std::shared_ptr<capture::PhotoCaptureDelegate> delegate) {
    std::lock_guard lock(captureDelegatesMutex_);
    // A second delegate under the same ID replaces the first, so an ID must not be reused while
    // its capture is still running.
    captureDelegates_[uniqueID] = std::move(delegate);
}

void CameraController::removeCaptureDelegate(std::int64_t uniqueID) {
    // Declared outside the inner block so that it outlives the lock. If this is the last
    // reference, the delegate's destructor runs without the mutex and may call back into these
    // methods.
    std::shared_ptr<capture::PhotoCaptureDelegate> released;
    {
        std::lock_guard lock(captureDelegatesMutex_);
        const auto found = captureDelegates_.find(uniqueID);
        // An unknown ID, or one removed before, is ignored.
        if (found == captureDelegates_.end()) return;
        // Moved out first, so that erasing the entry destroys only an empty pointer.
        released = std::move(found->second);
        captureDelegates_.erase(found);
    }
    // The delegate ends here, outside the lock.
}

// Queues ---------------------------------------------------------------------

void CameraController::runDeviceWork(std::function<void()> work) {
    const auto serial = serialQueue();
    // Already on the serial queue the work runs directly, since waiting for the queue from within
    // it would deadlock.
    if (serial->isCurrent()) {
        work();
        return;
    }
    // On this route the call returns before the work has run, so a caller on the video queue
    // cannot rely on its effects. The captured shared_ptr keeps the controller alive until then.
    if (videoQueue()->isCurrent()) {
        // A frame must not wait for device work (a lens switch stops and
        // starts the session, which waits for the frame in hand).
        serial->async([self = shared_from_this(), work = std::move(work)] { work(); });
        return;
    }
    // From any other queue the call blocks, and the work is done when it returns.
    serial->sync(work);
}

bool CameraController::runDeviceWorkAndWait(const std::function<bool()>& work) {
    // There is no separate route for the video queue, because a result needs waiting. Work that
    // itself waits for the current frame must therefore not be started from that frame's callback.
    const auto serial = serialQueue();
    if (serial->isCurrent()) return work();
    bool result = false;
    // Capturing by reference is sound because sync() returns only after the block has finished.
    serial->sync([&] { result = work(); });
    return result;
}

DeviceConfigurationLock CameraController::lockDevice(capture::CaptureDevice& device) {
    return DeviceConfigurationLock(device, lockRefusalReported_);
}

void CameraController::toDelegate(std::function<void(CameraControllerDelegate&)> call) {
    // The weak pointer lets the controller end while the call is still queued; the call is then
    // dropped. It is queued even when the caller is already on the main queue, so it never runs
    // inside the caller.
    dispatch::mainQueue()->async([weak = weak_from_this(), call = std::move(call)] {
        const auto self = weak.lock();
        if (!self) return;
        // The delegate is looked up when the call runs, so one set in the meantime receives it.
        // delegate() has released its mutex by then, which leaves the callback free to use the
        // link accessors.
        if (const auto delegate = self->delegate()) call(*delegate);
    });
}

void CameraController::performOnSerialQueue(std::function<void(CameraController&)> operation) {
    // Unlike toDelegate(), this holds the controller strongly, so a queued operation still runs
    // after the last outside owner lets go.
    serialQueue()->async([self = shared_from_this(), operation = std::move(operation)] { operation(*self); });
}

// Observer bindings ----------------------------------------------------------

void CameraController::bindCaptureObservers() {
    // Binding again must not leave two sinks on one value. The sinks form a chain: the session's
    // first input sets captureDevice, that points the observer at the device, and the observer's
    // values reach the handlers.
    connections_.clear();

    connections_.push_back(
        videoSession->inputs.sink([this](const std::vector<capture::CaptureInputPtr>& inputs) {
            // Only a device input in first place names a device; anything else
            // (no input at all, another kind of input) keeps the device we have.
            if (inputs.empty()) return;
            // The cast gives null for any other kind of input, which the next line filters out.
            const auto deviceInput = std::dynamic_pointer_cast<capture::CaptureDeviceInput>(inputs.front());
            if (!deviceInput || !deviceInput->device()) return;
            captureDevice.set(deviceInput->device());
        }));

    connections_.push_back(captureDevice.sink([this](const capture::CaptureDevicePtr& device) {
        // The observer is given the device before it is told to observe. A null device is passed
        // on too; only the readouts below are skipped for it.
        captureDeviceObserver.setDevice(device);
        captureDeviceObserver.observe();
        // The observer hears only changes, and a camera switched back to may
        // have nothing to change: the readouts start from what it does now.
        if (!device) return;
        // These are the same handlers that the observer's sinks call, so a switch of camera and a
        // later change take the same path.
        isoChanged(device->iso.value());
        exposureDurationChanged(device->exposureDuration.value());
        exposureTargetBiasChanged(device->exposureTargetBias.value());
        lensPositionChanged(device->lensPosition.value());
        whiteBalanceGainsChanged(device->deviceWhiteBalanceGains.value());
    }));

    connections_.push_back(captureDeviceObserver.iso.sink([this](const float& v) { isoChanged(v); }));
    connections_.push_back(captureDeviceObserver.exposureDuration.sink(
        [this](const media::MediaTime& v) { exposureDurationChanged(v); }));
    connections_.push_back(captureDeviceObserver.exposureTargetBias.sink(
        [this](const float& v) { exposureTargetBiasChanged(v); }));
    // The delivered offset is dropped; this handler takes no argument, unlike its neighbours.
    connections_.push_back(captureDeviceObserver.exposureTargetOffset.sink(
        [this](const float&) { exposureTargetOffsetChanged(); }));
    connections_.push_back(
        captureDeviceObserver.lensPosition.sink([this](const float& v) { lensPositionChanged(v); }));
    connections_.push_back(captureDeviceObserver.whiteBalanceGains.sink(
        [this](const capture::WhiteBalanceGains& v) { whiteBalanceGainsChanged(v); }));

    // The output is set before attach(), in the same order as for the device observer above.
    photoOutputObserver.setPhotoOutput(photoOutput_);
    photoOutputObserver.attach();

    using FileTypes = std::vector<capture::FileType>;
    // Three properties of the photo output lead to one handler. It ignores the value delivered and
    // works the formats out afresh, so it does not matter which of them changes first.
    connections_.push_back(photoOutputObserver.availableRawPhotoFileTypes.sink(
        [this](const FileTypes&) { updateAvailableFormats(); }));
    connections_.push_back(photoOutputObserver.availablePhotoFileTypes.sink(
        [this](const FileTypes&) { updateAvailableFormats(); }));
    connections_.push_back(
        photoOutputObserver.isAppleProRAWSupported.sink([this](const bool&) { updateAvailableFormats(); }));
}
