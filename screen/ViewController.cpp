/*
 * Runs the camera screen by joining the camera controller, the location and motion sensors and the
 * interface view. Sensor and camera values reach the interface through subscriptions on the main
 * queue, user actions are passed down to the camera, and the camera's own reports are passed up to
 * the interface. Two flags carry the life cycle: isActive is set by activation and cleared by
 * pause when the app goes to the background, while isPaused marks a suspension under another
 * screen, which resume undoes. Suspend and resume run on the serial queue and share a mutex with
 * pause, so their stops and starts cannot interleave.
 */
#include "screen/ViewController.h"

#include "controls/LayoutFunctions.h"
#include "core/SettingsData.h"
#include "core/SharedQueues.h"
#include "imaging/HistogramCalculator.h"
#include "imaging/PhotoCaptureDelegateMaker.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/watch/WatchSession.h"
#include "screen/AppDelegate.h"

#include <cstdio>

namespace {

// The function-local static is built on first use, so a setter may run before any screen exists.
// Returning a reference lets the setter and showPhotoReview work on the same object, which stays
// empty until set.
ViewController::ScreenFactory& photoReviewFactory() {
    static ViewController::ScreenFactory factory;
    return factory;
}

ViewController::ScreenFactory& settingsFactory() {
    static ViewController::ScreenFactory factory;
    return factory;
}

constexpr const char* kLaunchCountKey = "appLaunchCount";

} // namespace

void ViewController::setPhotoReviewFactory(ScreenFactory factory) {
    photoReviewFactory() = std::move(factory);
}

void ViewController::setSettingsFactory(ScreenFactory factory) {
    settingsFactory() = std::move(factory);
}

// Construction ---------------------------------------------------------------

ViewController::ViewController() {
    // The sensor, interface and camera controllers must all exist before bindPublishers, which
    // subscribes to them and uses them in its handlers.
    locationController = std::make_unique<LocationController>();
    motionContoller = std::make_unique<MotionController>();
    uiController = ui::make<UIController>();
    ownedUIController_ = uiController;
    cameraController_ = CameraController::create();
    cameraController_->setHistogramCalculator(HistogramCalculator::shared());
    // A photo that does not reach the library is said in the message box,
    // long enough to be read. The report comes on the camera's queue at the
    // press, or on the photo output's or the library's queue.
    PhotoCaptureDelegate::Services services;
    // The QPointer turns null when the interface view is destroyed, so a failure reported late is
    // dropped. The check sits inside the main queue block because the view can go away between the
    // report and the block's turn.
    services.reportFailure = [ui = QPointer<UIController>(uiController)](const std::string& message) {
        dispatch::mainQueue()->async([ui, message] {
            if (ui) ui->showRefusalMessage(message);
        });
    };
    cameraController_->setPhotoCaptureDelegateFactory(std::make_shared<PhotoCaptureDelegateMaker>(services));

    std::printf("View controller init\n");
    std::fflush(stdout);
    // Subscriptions come before the cameras are set and the session is configured, so values
    // published by those steps already have a receiver.
    bindPublishers();
    cameraController_->bindCaptureObservers();
    cameraController_->setCamera(CameraType::front, std::make_shared<Camera>(capture::DevicePosition::front));
    cameraController_->setCamera(CameraType::back, std::make_shared<Camera>(capture::DevicePosition::back));
    cameraController_->configureSession();
}

// The subscriptions go first because their handlers hold a plain pointer to this object. The
// volume button handler is dropped next, and only then is a session that is still running stopped.
ViewController::~ViewController() {
    notificationTokens_.clear();
    connections.clear();
    volumeButtonHandler.reset();
    if (cameraController_ && cameraController_->videoSession->isRunning.value())
        cameraController_->videoSession->stopRunning();
    // Not yet in the view: this controller still owns it.
    if (ownedUIController_ && !ownedUIController_->parent()) delete ownedUIController_.data();
}

// Needs a shared_ptr to own this object already: shared_from_this throws std::bad_weak_ptr when
// called from the constructor. That rules it out in bindPublishers, which the constructor calls.
std::shared_ptr<ViewController> ViewController::self() {
    return std::static_pointer_cast<ViewController>(shared_from_this());
}

// Each handler is delivered on the main queue, where the interface may be touched. The connections
// are kept in a member so that the destructor can end them before the rest of the object goes.
void ViewController::bindPublishers() {
    const auto main = dispatch::mainQueue();
    auto& camera = *cameraController_;
    // Builds a handler for one setting. The inner lambda is generic, so sources with different
    // value types share it, each converted to double: an ISO of 200 arrives as
    // setManualValueText(iso, 200.0).
    auto text = [this](ManualSettingType type) {
        return [this, type](const auto& value) { uiController->setManualValueText(type, double(value)); };
    };
    connections.push_back(camera.isoValue.sinkOn(main, text(ManualSettingType::iso)));
    connections.push_back(camera.shutterSpeedValue.sinkOn(main, text(ManualSettingType::shutterSpeed)));
    connections.push_back(camera.exposureBiasValue.sinkOn(main, text(ManualSettingType::evBias)));
    connections.push_back(camera.lensPositionValue.sinkOn(main, text(ManualSettingType::focus)));
    connections.push_back(camera.whiteBalanceValue.sinkOn(main, text(ManualSettingType::whiteBalance)));
    connections.push_back(camera.availableFormats.sinkOn(main, [this](const std::vector<MediaType>& formats) {
        uiController->availableFormatTypes = formats;
    }));
    connections.push_back(camera.currentFormat.sinkOn(
        main, [this](const MediaType& format) { uiController->setFormatIcon(format); }));
    connections.push_back(
        locationController->location.sinkOn(main, [this](const std::optional<sensors::Location>& location) {
            // The optional is handed on as it is, so the camera also hears when there is no
            // location.
            cameraController_->setLocation(location);
        }));
    connections.push_back(
        locationController->heading.sinkOn(main, [this](const std::optional<sensors::Heading>& heading) {
            cameraController_->setHeading(heading);
        }));
    connections.push_back(
        motionContoller->gravity.sinkOn(main, [this](const std::optional<sensors::Acceleration>& g) {
            // Without a reading the level keeps its last position.
            if (g) uiController->updateLevel(*g);
        }));
    connections.push_back(motionContoller->videoOrientation.sinkOn(
        main, [this](const std::optional<capture::VideoOrientation>& orientation) {
            // An unknown orientation leaves both the interface and the camera at the last known
            // one.
            if (!orientation) return;
            uiController->rotateInterface(*orientation);
            cameraController_->deviceOrientation.setIfChanged(*orientation);
        }));
}

// Life cycle -----------------------------------------------------------------

void ViewController::viewDidLoad() {
    auto& defaults = foundation::UserDefaults::standard();
    // Counts loads of this view: a stored 4 becomes 5.
    defaults.set(kLaunchCountKey, foundation::Value(defaults.integerForKey(kLaunchCountKey) + 1));
    // From here the view tree owns the interface view. The destructor sees that it has a parent
    // and leaves the deletion to it.
    view()->addSubview(uiController);
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The observers hold a weak pointer, so the notification center does not keep this screen
    // alive. A notification that comes after its end does nothing.
    const std::weak_ptr<ViewController> weak = self();
    const auto handler = [weak](const foundation::Notification& notification) {
        if (auto strong = weak.lock()) strong->applicationDidChangeActive(notification);
    };
    notificationTokens_.push_back(
        center.addObserver(ui::Application::didEnterBackgroundNotification, nullptr, handler));
    notificationTokens_.push_back(
        center.addObserver(ui::Application::didBecomeActiveNotification, nullptr, handler));
}

// False without a navigation controller, so callers that get true may use navigationController()
// without a null check.
bool ViewController::isTopScreen() const {
    auto* nav = navigationController();
    return nav && nav->topViewController().get() == this;
}

// Going to the background pauses whichever screen is on top, but coming back activates only when
// this one is. Otherwise isActive stays false and viewWillAppear does the activation once the user
// returns here.
void ViewController::applicationDidChangeActive(const foundation::Notification& notification) {
    if (!isViewLoaded()) return;
    auto* application = ui::Application::shared();
    if (notification.name == ui::Application::didBecomeActiveNotification) {
        // Keeps the display from dimming and locking while the app is in front. The background
        // branch gives the system its timer back.
        if (application) application->setIdleTimerDisabled(true);
        if (isTopScreen()) activate();
    } else if (notification.name == ui::Application::didEnterBackgroundNotification) {
        if (application) application->setIdleTimerDisabled(false);
        pause();
    }
}

void ViewController::forcePortrait() {
    ui::requestInterfaceOrientation(ui::InterfaceOrientation::portrait);
}

void ViewController::viewWillAppear(bool animated) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, true);
    forcePortrait();
    const std::weak_ptr<ViewController> weak = self();
    // Chooses between a full activation and a lighter resume. Coming back from the settings screen
    // finds isActive still true, since suspend leaves it alone, and resumes. If the app went to
    // the background meanwhile, pause has cleared isActive and everything is configured again.
    if (!isActive.value()) {
        dispatch::mainQueue()->async([weak] {
            if (auto strong = weak.lock()) strong->activateBody();
        });
    } else {
        // Uses the queue that viewDidDisappear uses for suspend, so a suspend queued earlier
        // finishes before this resume looks at isPaused.
        serialQueue()->async([weak] {
            if (auto strong = weak.lock()) strong->resume();
        });
    }
}

void ViewController::viewDidAppear(bool animated) {
    refresh();
}

void ViewController::viewDidDisappear(bool animated) {
    // A countdown must not fire into the session the suspend stops.
    if (cameraController_->isCountdownRunning()) cameraController_->cancelCountdown();
    const std::weak_ptr<ViewController> weak = self();
    // Stopping the session can take a while, so it is kept off the main thread.
    serialQueue()->async([weak] {
        if (auto strong = weak.lock()) strong->suspend();
    });
}

void ViewController::viewWillLayoutSubviews() {
    layoutUIController();
}

void ViewController::viewWillTransitionToSize(QSizeF size, ui::TransitionCoordinator& coordinator) {
    const std::weak_ptr<ViewController> weak = self();
    // Nothing is animated alongside the rotation; the layout is done at its end. Animations are
    // enabled again outside the weak pointer check, because the switch is global and would
    // otherwise stay off if this screen were gone.
    coordinator.animateAlongsideTransition({}, [weak] {
        if (auto strong = weak.lock()) strong->layoutUIController();
        ui::setAnimationsEnabled(true);
    });
    if (isTopScreen()) ui::setAnimationsEnabled(false);
}

void ViewController::layoutUIController() {
    const QRectF safe = safeFrame(*view());
    // The center minus half the size gives the top left corner of the safe area. For a safe area
    // at (0, 44) of 390 by 800, the center is (195, 444) and the corner comes out as (0, 44).
    uiController->setFrame(QRectF(safe.center() - QPointF(safe.width() / 2, safe.height() / 2), safe.size()));
    uiController->setNeedsLayout();
    uiController->layoutIfNeeded();
}

void ViewController::activate() {
    activateBody();
}

void ViewController::activateBody() {
    // Both viewWillAppear and the app becoming active can ask for activation around the same time.
    // The first call sets the flag and does the work; a later one finds it set and returns until
    // pause clears it.
    if (!isActive.setIfChanged(true)) return;
    forcePortrait();
    enableVolumeButtons(true);
    const std::shared_ptr<Settings> settings = sharedSettings();
    // The interface and the camera get the same settings object, and refresh comes last because it
    // applies the saved settings to a camera that must already have them.
    configureUIController(settings, *uiController);
    configureCameraController(settings, *cameraController_);
    motionContoller->startMotionUpdates();
    refresh();
}

void ViewController::configureUIController(const std::shared_ptr<Settings>& settings,
                                           UIController& controller) {
    controller.refreshControls();
    controller.setDelegate(self());
    controller.setSettings(settings);
    controller.layoutViewfinder();
    controller.renderingController->setNeedsLayout();
    controller.renderingController->layoutIfNeeded();
    // The library is observed only while the user has not yet answered the permission request.
    // With an answer given, or no library, this step is skipped.
    if (auto library = photos::PhotoLibrary::shared();
        library && library->authorizationStatus() == photos::AuthorizationStatus::notDetermined)
        controller.observePhotoLibrary();
}

void ViewController::configureCameraController(const std::shared_ptr<Settings>& settings,
                                               CameraController& controller) {
    // Configures once per activation. Pause clears this flag, which lets the next activation go
    // through here again.
    if (!controller.isControllerActive.setIfChanged(true)) return;

    // A side asked for by a URL is switched to when it is not the current
    // one, and the request is cleared; the session keeps its input, so no
    // lens is forced then. Without a request the current lens is forced, so
    // that the session's input is set up again.
    bool sideRequested = false;
    auto* application = ui::Application::shared();
    // No application, or a delegate of another class, gives null here and counts as no request.
    if (auto* appDelegate = application ? dynamic_cast<AppDelegate*>(application->delegate()) : nullptr) {
        if (const auto requested = appDelegate->cameraToStart) {
            sideRequested = true;
            if (controller.currentCamera() != static_cast<int>(*requested)) controller.switchCamera();
            appDelegate->cameraToStart.reset();
        }
    }
    if (!sideRequested) {
        const auto side = controller.currentSide();
        const auto input = side ? side->currentDeviceInput() : nullptr;
        if (!input) return;
        controller.switchLens(side->currentInput.value(), true);
    }

    // Delegate and settings go in before the calls that apply and update, so that those find both
    // in place.
    controller.setDelegate(self());
    controller.setSettings(settings);
    controller.applySavedSettings();
    controller.updateZoomRange(true);
    controller.updateDeviceData();
    controller.updateManualSettingStates(false);
    controller.updateCropTypes();
    controller.updateFlashTypes();
    controller.resetTracking();
    controller.configureSynchronizer();

    // The block holds its own shared pointer to the camera, so the camera outlives a start that is
    // still running when this screen goes away.
    dispatch::globalQueue(dispatch::QoS::defaultQoS)->async([camera = cameraController_] {
        // Nothing may leave a queue's block: a start the session refuses is
        // said and dropped, and the next activation starts it again.
        try {
            camera->startVideoSession();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vantorelle: the camera did not start: %s\n", error.what());
        }
    });

    if (controller.delegate()) {
        if (const auto side = controller.currentSide())
            uiController->updateLensSwitcher(side->inputTypes(), side->currentInput.value());
    }
    // Pause and suspend put the torch out without changing the chosen flash type, so it is lit
    // again here from that choice.
    if (controller.currentFlashType() == FlashType::torchOn)
        controller.setTorch(true, controller.currentTorchLevel());
}

// Runs at activation and after each appearance, so changes made on the settings screen take effect
// on return.
void ViewController::refresh() {
    cameraController_->applySavedSettings();
    uiController->updatePreviewImage(std::nullopt);
    uiController->refreshControls();
    const auto settings = sharedSettings();
    // Location is off by default: a missing setting reads as false and stops the updates, as do
    // missing settings.
    if (settings && settings->boolValue("location", false))
        locationController->startLocationUpdates();
    else
        locationController->stopLocationUpdates();
}

// The full stop, for the background. It clears isActive, so the way back is activateBody and not
// resume. A second call finds the flag already cleared and changes nothing.
void ViewController::pause() {
    bool torchOff = false;
    {
        std::lock_guard lock(lifecycleMutex_);
        if (!isActive.setIfChanged(false)) return;
        // The paused mark must not survive into the next activation. If it did, the next suspend
        // would find isPaused already true, return early and leave the session running under
        // another screen.
        isPaused.setIfChanged(false);
        if (cameraController_->isCountdownRunning()) cameraController_->cancelCountdown();
        volumeButtonHandler.reset();
        if (cameraController_->isControllerActive.setIfChanged(false)) {
            cameraController_->videoSession->stopRunning();
            torchOff = true;
        }
    }
    // The torch waits for the serial queue, which may be waiting for the lock.
    if (torchOff) cameraController_->setTorch(false, 100);
    motionContoller->stopMotionUpdates();
}

// The light stop, for a screen covered by another. It acts only when active and not yet paused,
// and leaves isActive set so that viewWillAppear picks resume.
void ViewController::suspend() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (!isActive.value()) return;
        if (!isPaused.setIfChanged(true)) return;
        motionContoller->stopMotionUpdates();
        cameraController_->stopSession();
        cameraController_->setTorch(false, 100);
    }
    const std::weak_ptr<ViewController> weak = self();
    // These parts belong to the main thread, so they are queued after the lock is released. Resume
    // does not restart location updates; refresh decides that from the setting.
    dispatch::mainQueue()->async([weak] {
        auto strong = weak.lock();
        if (!strong) return;
        strong->volumeButtonHandler.reset();
        if (strong->cameraController_->isCountdownRunning()) strong->cameraController_->cancelCountdown();
        strong->locationController->stopLocationUpdates();
    });
}

void ViewController::resume() {
    {
        std::lock_guard lock(lifecycleMutex_);
        if (!isActive.value()) return;
        // On an activation that was never suspended isPaused is already false, so nothing is
        // started twice.
        if (!isPaused.setIfChanged(false)) return;
        const std::weak_ptr<ViewController> weak = self();
        dispatch::mainQueue()->async([weak] {
            auto strong = weak.lock();
            if (!strong) return;
            // The state is checked again because a pause or another suspend may have come between
            // queueing this block and running it. The volume buttons must then stay released.
            if (strong->isActive.value() && !strong->isPaused.value()) strong->enableVolumeButtons(true);
            strong->forcePortrait();
        });
        motionContoller->startMotionUpdates();
        cameraController_->startSession();
        if (cameraController_->currentFlashType() == FlashType::torchOn)
            cameraController_->setTorch(true, cameraController_->currentTorchLevel());
    }
}

void ViewController::enableVolumeButtons(bool enable) {
    // Dropping the old handler first means there is at most one, however often this is called.
    volumeButtonHandler.reset();
    if (!enable) return;
    // The handler holds the camera weakly and so does not prolong its life. Both buttons get the
    // same action, a press of the shutter.
    const std::weak_ptr<CameraController> camera = cameraController_;
    auto press = [camera] {
        if (auto c = camera.lock()) c->shutterPressed();
    };
    volumeButtonHandler = VolumeButtonHandler::make(press, press);
    volumeButtonHandler->start();
}

// Interface to camera ----------------------------------------------------------

void ViewController::shutterPressed() {
    cameraController_->shutterPressed();
}

void ViewController::switchCamera() {
    // Shares the serial queue with suspend and resume, so a switch never overlaps them. The block
    // keeps the camera alive until it has run.
    serialQueue()->async([camera = cameraController_] { camera->switchCamera(); });
}

void ViewController::switchLens(capture::DeviceType type) {
    // Passes false, so the switch is not forced as it is during configuration.
    serialQueue()->async([camera = cameraController_, type] { camera->switchLens(type, false); });
}

void ViewController::setManualValue(int index, ManualSettingType type) {
    cameraController_->setManualValue(index, type);
}

void ViewController::setZoom(float value) {
    cameraController_->setZoom(value);
}

void ViewController::resetToAutomatic() {
    cameraController_->resetToAutomatic();
    cameraController_->resetTracking();
}

// Does nothing when no factory is set or another screen is on top, so a second tap after a push
// does not stack a second screen. A factory that returns null pushes nothing either.
void ViewController::pushScreen(const ScreenFactory& factory) {
    if (!factory || !isTopScreen()) return;
    if (auto screen = factory()) navigationController()->pushViewController(std::move(screen), true);
}

void ViewController::showPhotoReview() {
    pushScreen(photoReviewFactory());
}

void ViewController::showSettings() {
    pushScreen(settingsFactory());
}

// Camera to interface ------------------------------------------------------------

void ViewController::showViewfinder() {
    uiController->showViewfinderBody();
}

void ViewController::hideViewfinder() {
    uiController->hideViewfinderBody();
}

void ViewController::blinkViewfinder() {
    uiController->blinkViewfinder();
}

// No data is passed on as no image. Data that does not decode as JPEG returns early, so the
// preview already shown stays.
void ViewController::showPreviewImage(const std::optional<foundation::Data>& previewJPEG) {
    std::optional<QImage> image;
    if (previewJPEG) {
        QImage decoded = QImage::fromData(previewJPEG->data(), int(previewJPEG->size()), "JPEG");
        if (decoded.isNull()) return;
        image = std::move(decoded);
    }
    uiController->updatePreviewImage(image);
}

void ViewController::showCountdown(int seconds) {
    uiController->showCountdown(seconds);
}

void ViewController::updateCountdown(int seconds) {
    uiController->updateCountdown(seconds);
}

void ViewController::hideCountdown() {
    uiController->hideCountdown();
}

// Sends only when watch sessions are supported, a session exists and the watch app is installed. A
// failed update is printed and not tried again.
void ViewController::sendToWatch(const foundation::Dictionary& applicationContext) {
    if (!watch::WatchSession::isSupported()) return;
    const auto session = watch::WatchSession::defaultSession();
    if (!session || !session->isWatchAppInstalled()) return;
    std::string error;
    if (!session->updateApplicationContext(applicationContext, &error)) {
        std::printf("ERROR: %s\n", error.c_str());
        std::fflush(stdout);
    }
}

void ViewController::updateLensSwitcher(const std::vector<capture::DeviceType>& types,
                                        capture::DeviceType current) {
    uiController->updateLensSwitcher(types, current);
}

void ViewController::resetFocusAndExposureAreas() {
    uiController->resetFocusAndExposureAreas();
}

void ViewController::moveFocusAndExposureAreas(Point point) {
    uiController->moveFocusAndExposureAreas(point);
}

void ViewController::showMessage(const std::string& text) {
    uiController->showExposureModeMessage(text);
}

void ViewController::updateCropIcon(const std::vector<CropType>& allowed, CropType current) {
    uiController->updateCropIcon(allowed, current);
}

void ViewController::updateFlashTypes(const std::vector<FlashType>& allowed, FlashType current) {
    uiController->updateFlashIcon(allowed, current);
}

void ViewController::setDeviceData(DeviceDataPtr record) {
    uiController->currentDeviceData = std::move(record);
}

void ViewController::updateManualSettings(std::shared_ptr<ManualSettingsData> settings,
                                          std::optional<ManualSettingType> select) {
    uiController->selectManualSetting(std::move(settings), select);
}

void ViewController::updateZoomRange(float sliderMaxZoom, bool resetSlider) {
    uiController->updateZoomSlider(sliderMaxZoom, resetSlider);
}

void ViewController::showTrackingMessage(bool tracking) {
    uiController->showTrackingMessage(tracking);
}

void ViewController::updateHistogram(const Histogram& histogram) {
    uiController->updateHistogram(histogram);
}

void ViewController::updateTrackedFaces(const std::vector<FaceBBoxType>& faces) {
    // The list is replaced whole, so an empty one removes the faces of the frame before.
    uiController->trackedFaces = faces;
}

void ViewController::renderFrame(RenderData& frame) {
    forwardFrameToRenderers(frame);
}

void ViewController::forwardFrameToRenderers(RenderData& frame) {
    RenderingController* viewfinder = uiController->renderingController;
    if (!viewfinder) return;
    // The main renderer must come first, while the frame still has its own crop.
    if (viewfinder->renderer) viewfinder->renderer->renderFrame(frame);
    if (viewfinder->iszoomViewContainerVisible.load()) {
        // The zoom view is square. The frame is a reference, so this crop stays changed for the
        // caller after the call returns.
        frame.cropType = CropType::crop_1x1;
        if (viewfinder->zoomRenderer) viewfinder->zoomRenderer->renderFrame(frame);
    }
}
