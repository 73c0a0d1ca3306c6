#pragma once
// The camera screen's root view controller: owner of the location, motion,
// interface and camera controllers, the link between the camera and the
// interface in both directions, and the camera's life cycle.
//
// Two latches follow the screen: isActive (the app in front with the camera
// configured) and isPaused (another screen pushed over it). Pause, suspend
// and resume take one life-cycle lock, never held while waiting on the main
// queue, so a suspend queued before a pause cannot leave the screen
// suspended while inactive, nor a resume outlive a pause.
//
// Main queue, except suspend and resume (serial queue) and renderFrame
// (video queue). Held by shared_ptr: the controllers hold it weakly.

#include "core/CameraController.h"
#include "core/CameraControllerDelegate.h"
#include "core/LocationController.h"
#include "core/MotionController.h"
#include "core/SyncType.h"
#include "core/VolumeButtonHandler.h"
#include "platform/foundation/Cancellable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "screen/UIController.h"
#include "screen/UIControllerDelegate.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class ViewController : public ui::ViewController,
                       public CameraControllerDelegate,
                       public UIControllerDelegate {
public:
    using ScreenFactory = std::function<std::shared_ptr<ui::ViewController>()>;

    /// Builds the screen's object graph and configures the capture session
    /// (not started).
    ViewController();
    ~ViewController() override;

    /// The screens the gallery and settings buttons open; registered at
    /// start-up by their subsystems. Without one the button does nothing.
    static void setPhotoReviewFactory(ScreenFactory factory);
    static void setSettingsFactory(ScreenFactory factory);

    std::unique_ptr<LocationController> locationController;
    std::unique_ptr<MotionController> motionContoller;
    /// Owned; a subview of the view once it has loaded.
    UIController* uiController = nullptr;
    std::shared_ptr<VolumeButtonHandler> volumeButtonHandler;
    SyncType<bool> isActive{false};
    SyncType<bool> isPaused{false};
    foundation::CancellableSet connections;

    bool prefersStatusBarHidden() const override { return true; }

    // Life cycle ---------------------------------------------------------------
    void bindPublishers();
    void applicationDidChangeActive(const foundation::Notification& notification);
    void layoutUIController();
    void activate();
    void pause();
    /// Serial queue.
    void suspend();
    /// Serial queue.
    void resume();
    void enableVolumeButtons(bool enable);
    void configureUIController(const std::shared_ptr<Settings>& settings, UIController& controller);
    void configureCameraController(const std::shared_ptr<Settings>& settings, CameraController& controller);
    /// Sets the interface orientation to portrait (the screen never turns).
    void forcePortrait();

    // UIControllerDelegate -------------------------------------------------------
    std::shared_ptr<CameraController> cameraController() const override { return cameraController_; }
    void shutterPressed() override;
    void switchCamera() override;
    void switchLens(capture::DeviceType type) override;
    void setManualValue(int index, ManualSettingType type) override;
    void setZoom(float value) override;
    void resetToAutomatic() override;
    void refresh() override;
    void showPhotoReview() override;
    void showSettings() override;

    // CameraControllerDelegate ---------------------------------------------------
    void showViewfinder() override;
    void hideViewfinder() override;
    void blinkViewfinder() override;
    void showPreviewImage(const std::optional<foundation::Data>& previewJPEG) override;
    void showCountdown(int seconds) override;
    void updateCountdown(int seconds) override;
    void hideCountdown() override;
    void sendToWatch(const foundation::Dictionary& applicationContext) override;
    void updateLensSwitcher(const std::vector<capture::DeviceType>& types,
                            capture::DeviceType current) override;
    void resetFocusAndExposureAreas() override;
    void moveFocusAndExposureAreas(Point point) override;
    void showMessage(const std::string& text) override;
    void updateCropIcon(const std::vector<CropType>& allowed, CropType current) override;
    void updateFlashTypes(const std::vector<FlashType>& allowed, FlashType current) override;
    void setDeviceData(DeviceDataPtr record) override;
    void updateManualSettings(std::shared_ptr<ManualSettingsData> settings,
                              std::optional<ManualSettingType> select) override;
    void updateZoomRange(float sliderMaxZoom, bool resetSlider) override;
    void showTrackingMessage(bool tracking) override;
    void updateHistogram(const Histogram& histogram) override;
    void updateTrackedFaces(const std::vector<FaceBBoxType>& faces) override;
    void renderFrame(RenderData& frame) override;
    /// Video queue: the main renderer, and the loupe's with a square crop.
    void forwardFrameToRenderers(RenderData& frame);

    /// True while this screen is the navigation controller's top screen.
    bool isTopScreen() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewWillTransitionToSize(QSizeF size, ui::TransitionCoordinator& coordinator) override;

private:
    /// The activation body (the latch, then the configuration).
    void activateBody();
    std::shared_ptr<ViewController> self();
    void pushScreen(const ScreenFactory& factory);

    std::shared_ptr<CameraController> cameraController_;
    QPointer<UIController> ownedUIController_;
    std::mutex lifecycleMutex_;
    foundation::CancellableSet notificationTokens_;
};
