// The capture session: first configuration, input swap, synchronizer, start
// and stop, and the notifications that show and hide the viewfinder.

#include "core/CameraController.h"

#include "core/SharedQueues.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace {
// Seconds hopToMain waits before it shows the viewfinder; hiding it has no such wait.
constexpr double kViewfinderShowDelay = 0.3;
}

// Sets up the session for the current side's camera. A running session is stopped for the change
// and started again afterwards; one that was not running stays stopped.
void CameraController::configureSession() {
    const auto side = currentSide();
    const auto input = side ? side->currentDeviceInput() : nullptr;
    if (!input) return;
    input->setUnifiedAutoExposureDefaultsEnabled(true);

    const bool wasRunning = videoSession->isRunning.value();
    if (wasRunning) videoSession->stopRunning();
    // Everything up to the commit is applied as one change, so the session never works with half
    // of its inputs and outputs.
    videoSession->beginConfiguration();
    configureSessionInputsOutputs(input);
    videoSession->commitConfiguration();
    if (wasRunning) videoSession->startRunning();
}

// Expects an open configuration, as configureSession provides. Each input or output is offered
// with a canAdd call first, because adding one the session cannot take is an error; a refused one
// is skipped along with its settings. The camera goes in before the outputs, since what they
// support depends on it.
void CameraController::configureSessionInputsOutputs(const capture::CaptureDeviceInputPtr& input) {
    auto& session = *videoSession;
    if (session.canSetSessionPreset(capture::SessionPreset::photo))
        session.setSessionPreset(capture::SessionPreset::photo);
    session.setAutomaticallyConfiguresCaptureDeviceForWideColor(true);
    session.setAutomaticallyConfiguresApplicationAudioSession(false);

    if (session.canAddInput(input)) session.addInput(input);

    if (session.canAddOutput(videoOutput)) {
        session.addOutput(videoOutput);
        // Default pixel format (bi-planar 8-bit luma and chroma), which the
        // renderer expects; frames reach us only through the synchronizer.
        videoOutput->setAlwaysDiscardsLateVideoFrames(true);
    }

    if (session.canAddOutput(depthOutput)) {
        session.addOutput(depthOutput);
        depthOutput->setFilteringEnabled(true);
        // Late depth maps are dropped, as late video frames are, so that a slow consumer does not
        // build up a backlog.
        depthOutput->setAlwaysDiscardsLateDepthData(true);
    }

    if (session.canAddOutput(metaOutput)) {
        session.addOutput(metaOutput);
        // The available types are known only once the output belongs to a session with a camera,
        // and requesting an unavailable type is an error, hence the order and the search.
        const auto types = metaOutput->availableMetadataObjectTypes();
        if (std::find(types.begin(), types.end(), capture::MetadataObjectType::face) != types.end()) {
            metaOutput->setMetadataObjectTypes({capture::MetadataObjectType::face});
            // Face results arrive on the serial queue. The weak reference keeps the output from
            // holding the controller alive.
            metaOutput->setMetadataObjectsDelegate(weak_from_this(), serialQueue());
        }
    }

    if (!session.canAddOutput(photoOutput_)) return;
    session.addOutput(photoOutput_);
    photoOutput_->setMaxPhotoQualityPrioritization(capture::QualityPrioritization::quality);
    photoOutput_->setHighResolutionCaptureEnabled(true);
    // Must come before updateAvailableFormats, which reads the offered formats from this output.
    photoOutput_->setLinearRAWEnabled(photoOutput_->isLinearRAWSupported.value());
    // The linear RAW kind is offered only once enabled, which nothing observes.
    updateAvailableFormats();
}

// Returns true only when the new camera is in the session. On false the photo settings, the depth
// connection and the synchronizer are left as they were. The caller opens and commits the
// configuration around this call, as switchLensNow does.
bool CameraController::replaceInput(const capture::CaptureDeviceInputPtr& input) {
    if (!input) return false;
    auto& session = *videoSession;
    const auto inputs = session.inputs.value();
    const capture::CaptureInputPtr previous = inputs.empty() ? nullptr : inputs.front();
    // The session takes one camera at a time, so the old input must leave
    // before the new one can be offered; a refused new input puts the old one
    // back, so the session is never left without a camera while
    // captureDevice still names the old one.
    if (previous) session.removeInput(previous);
    if (!session.canAddInput(input)) {
        if (previous && session.canAddInput(previous)) session.addInput(previous);
        return false;
    }
    session.addInput(input);

    // What the photo output supports depends on the connected camera, so these switches are read
    // and set again after each successful swap.
    auto& photo = *photoOutput_;
    photo.setDepthDataDeliveryEnabled(photo.isDepthDataDeliverySupported());
    photo.setPortraitEffectsMatteDeliveryEnabled(photo.isPortraitEffectsMatteDeliverySupported());
    photo.setMaxPhotoQualityPrioritization(capture::QualityPrioritization::quality);
    photo.setLinearRAWEnabled(photo.isLinearRAWSupported.value());
    updateAvailableFormats();

    if (const auto format = input->device()->activeFormat()) {
        const auto& dimensions = format->supportedMaxPhotoDimensions();
        if (!dimensions.empty()) photo.setMaxPhotoDimensions(dimensions.back());
    }

    // Done before configureSynchronizer, which looks at this connection to decide whether depth is
    // delivered along with the video.
    if (const auto depthConnection = depthOutput->connection(capture::MediaType::depthData))
        depthConnection->setEnabled(photo.isDepthDataDeliverySupported());

    configureSynchronizer();
    return true;
}

// The outer mutex lets one replacement run at a time from start to end. The inner one guards just
// the pointer and is held briefly, so code that reads the pointer does not wait while a
// synchronizer is built. Without an active video connection the pointer stays empty.
void CameraController::configureSynchronizer() {
    std::lock_guard replacing(synchronizerReplaceMutex_);
    capture::DataOutputSynchronizerPtr previous;
    {
        std::lock_guard lock(synchronizerMutex_);
        previous = std::move(synchronizerOutput_);
        synchronizerOutput_.reset();
    }
    // The old synchronizer is detached before a new one exists, so two of them never deliver to
    // this controller at once.
    if (previous) previous->setDelegate({}, nullptr);

    const auto videoConnection = videoOutput->connection(capture::MediaType::video);
    if (!videoConnection || !videoConnection->isActive()) return;

    // Video goes first because the synchronizer treats the first output as the leading one and
    // matches the others to its timing.
    std::vector<capture::CaptureOutputPtr> outputs{videoOutput};
    const auto depthConnection = depthOutput->connection(capture::MediaType::depthData);
    if (depthConnection && depthConnection->isActive()) outputs.push_back(depthOutput);

    auto synchronizer = capture::DataOutputSynchronizer::create(std::move(outputs));
    synchronizer->setDelegate(weak_from_this(), videoQueue());
    // Stored only once the delegate is set, so whoever reads the pointer finds a synchronizer that
    // is ready to deliver.
    std::lock_guard lock(synchronizerMutex_);
    synchronizerOutput_ = std::move(synchronizer);
}

void CameraController::startVideoSession() {
    videoSession->startRunning();
}

// Does nothing while the controller is inactive or the session already runs. The manual settings
// are applied again after the start, not before it.
void CameraController::startSession() {
    if (!isControllerActive.value() || videoSession->isRunning.value()) return;
    videoSession->startRunning();
    if (const auto device = captureDevice.value()) applyManualSettings(device);
}

void CameraController::stopSession() {
    if (!isControllerActive.value() || !videoSession->isRunning.value()) return;
    videoSession->stopRunning();
}

// Notifications --------------------------------------------------------------

void CameraController::registerSessionNotifications() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The notification center keeps the handlers, so they hold a weak reference; a strong one
    // would keep the controller alive for as long as it is registered.
    const std::weak_ptr<CameraController> weak = weak_from_this();
    const auto add = [&](const char* name, void (CameraController::*handler)()) {
        notificationTokens_.push_back(
            center.addObserver(name, nullptr, [weak, handler](const foundation::Notification&) {
                if (const auto self = weak.lock()) ((*self).*handler)();
            }));
    };
    // A start and the end of an interruption lead to showing the viewfinder; an error, a stop and
    // an interruption lead to hiding it.
    add(capture::CaptureSession::didStartRunningNotification, &CameraController::sessionStarted);
    add(capture::CaptureSession::runtimeErrorNotification, &CameraController::sessionError);
    add(capture::CaptureSession::didStopRunningNotification, &CameraController::sessionStopped);
    add(capture::CaptureSession::wasInterruptedNotification, &CameraController::sessionInterrupted);
    add(capture::CaptureSession::interruptionEndedNotification, &CameraController::sessionResumed);
}

void CameraController::sessionStarted() {
    hopToMain(true);
}
void CameraController::sessionError() {
    hopToMain(false);
}
void CameraController::sessionStopped() {
    hopToMain(false);
}
void CameraController::sessionInterrupted() {
    hopToMain(false);
}
void CameraController::sessionResumed() {
    hopToMain(true);
}

void CameraController::hopToMain(bool show) {
    // Never touch the interface on the posting thread: first a global queue,
    // then the main queue.
    dispatch::globalQueue(dispatch::QoS::userInitiated)->async([weak = weak_from_this(), show] {
        if (!show) {
            dispatch::mainQueue()->async([weak] {
                const auto self = weak.lock();
                if (!self) return;
                if (const auto delegate = self->delegate()) delegate->hideViewfinder();
            });
            return;
        }
        // For example, a session that starts at 0 s and stops at 0.1 s is hidden right after the
        // stop; the show block due at about 0.3 s then finds it not running and returns.
        dispatch::mainQueue()->asyncAfter(dispatch::seconds(kViewfinderShowDelay), [weak] {
            const auto self = weak.lock();
            if (!self) return;
            // A stop or interruption within the delay has already hidden the
            // viewfinder; showing it now would leave a dead picture up.
            if (!self->videoSession->isRunning.value() || self->videoSession->isInterrupted.value()) return;
            if (const auto delegate = self->delegate()) delegate->showViewfinder();
        });
    });
}
