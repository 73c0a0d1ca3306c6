#pragma once
// The camera screen's root view: the main container with every control, and
// the viewfinder container with the viewfinder (above the bottom area on a
// phone, the whole screen on a pad), the histogram and the overlays. The
// root view controller calls it for every camera event and every binding;
// operations whose controls are not placed yet do nothing.
//
// Main queue only.

#include "controls/BottomToolbarDelegate.h"
#include "controls/CropDialog.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GestureRecognizerViewDelegate.h"
#include "controls/GridDialog.h"
#include "controls/LensSwitcher.h"
#include "controls/options/AreaType.h"
#include "controls/options/CropType.h"
#include "controls/options/ExternalLensType.h"
#include "controls/options/FaceBBoxType.h"
#include "controls/options/FlashType.h"
#include "controls/options/Geometry.h"
#include "controls/options/GridType.h"
#include "controls/options/ManualSettingType.h"
#include "controls/options/MediaType.h"
#include "controls/options/TimerType.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/PhotoReviewPresenter.h"
#include "controls/TimerDialog.h"
#include "controls/TopToolbarDelegate.h"
#include "controls/WeakAnchor.h"
#include "controls/WhiteBalanceDialog.h"
#include "controls/ZoomSliderViewDelegate.h"
#include "core/DeviceData.h"
#include "core/HistogramCalculating.h"
#include "core/ManualSettingsData.h"
#include "core/Settings.h"
#include "imaging/views/HistogramView.h"
#include "imaging/views/HistogramViewDelegate.h"
#include "imaging/views/RenderingController.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PhotoLibraryChangeObserver.h"
#include "platform/sensors/DeviceMotion.h"
#include "platform/ui/View.h"
#include "screen/UIControllerDelegate.h"

#include <QImage>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BottomToolbar;
class CropDialog;
class CustomButton;
class ExternalLensDialog;
class FlashDialog;
class GestureRecognizerView;
class GridDialog;
class GridView;
class MessageBox;
class PhotoFormatsDialog;
class TimerDialog;
class TimerView;
class TopToolbar;
class WhiteBalanceDialog;
class ZoomSliderView;
namespace ui {
class ImageView;
}
namespace photos {
class Asset;
}

class UIController : public ui::View,
                     public LensSwitcherDelegate,
                     public ZoomSliderViewDelegate,
                     // Interactions
                     public BottomToolbarDelegate,
                     public TopToolbarDelegate,
                     public PhotoReviewPresenter,
                     public GestureRecognizerViewDelegate,
                     public HistogramViewDelegate,
                     public CropDialogDelegate,
                     public PhotoFormatsDialogDelegate,
                     public GridDialogDelegate,
                     public FlashDialogDelegate,
                     public TimerDialogDelegate,
                     public WhiteBalanceDialogDelegate,
                     public ExternalLensDialogDelegate,
                     public photos::PhotoLibraryChangeObserver {
public:
    /// The viewfinder's fade in and out.
    static constexpr double viewfinderFadeDuration = 0.25;
    /// The histogram panel, placed by the rotation.
    static constexpr double histogramWidth = 134;
    static constexpr double histogramHeight = 41;

    explicit UIController(QWidget* parent = nullptr);
    ~UIController() override;

    // Links (weak) ------------------------------------------------------------
    std::shared_ptr<UIControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<Settings> settings() const { return settings_.lock(); }
    void setSettings(std::weak_ptr<Settings> settings);

    // Views and layout ----------------------------------------------------------
    static constexpr double toolbarHeight = 40;
    static constexpr double padBottomToolbarWidthShare = 0.6;
    static constexpr double padBottomToolbarHeight = 180;
    static constexpr double overlayMargin = 10;
    static constexpr double selectorSide = 46;
    static constexpr double selectorContentSide = 40;
    static constexpr double markerSide = 90;
    static constexpr QSizeF countdownSize{120, 80};
    static constexpr QSizeF zoomSliderSize{30, 134};
    static constexpr QSizeF messageBoxSize{145, 20};

    ui::View* mainContainer = nullptr;
    ui::View* viewfinderContainer = nullptr;
    TopToolbar* topToolbar = nullptr;
    BottomToolbar* bottomToolbar = nullptr;
    RenderingController* renderingController = nullptr;
    CropDialog* cropDialog = nullptr;
    PhotoFormatsDialog* photoFormatsDialog = nullptr;
    GridDialog* gridDialog = nullptr;
    FlashDialog* flashDialog = nullptr;
    TimerDialog* timerDialog = nullptr;
    WhiteBalanceDialog* whiteBalanceDialog = nullptr;
    ExternalLensDialog* externalLensDialog = nullptr;
    ui::ImageView* focusArea = nullptr;
    ui::ImageView* exposureArea = nullptr;
    HistogramView* histogramView = nullptr;
    ZoomSliderView* zoomSliderView = nullptr;
    GridView* gridView = nullptr;
    GestureRecognizerView* gestureRecognizerView = nullptr;
    TimerView* timerView = nullptr;
    MessageBox* trackingMessageDisplay = nullptr;
    MessageBox* exposureModeBox = nullptr;
    LensSwitcher* lensSwitcher = nullptr;
    CustomButton* depthSelector = nullptr;
    CustomButton* externalLensSelector = nullptr;

    /// The visible part of the viewfinder for a crop, in a container of
    /// `container`: the crop's portrait aspect fitted, on the bottom edge (the
    /// square centred). The unknown crop takes 4:3; an empty container gives
    /// an empty region.
    static QRectF cropRegion(CropType crop, QSizeF container);

    // State read by the controls ----------------------------------------------
    // Fresh records until the camera hands its own, so that the toolbar
    // answers taps before the first activation.
    ManualSettingType currentManualSetting = ManualSettingType::evBias;
    std::shared_ptr<ManualSettingsData> manualSettings = std::make_shared<ManualSettingsData>();
    DeviceDataPtr currentDeviceData = std::make_shared<const DeviceData>();
    std::vector<MediaType> availableFormatTypes;
    std::vector<CropType> availableCropTypes;
    std::vector<FlashType> availableFlashTypes;
    capture::VideoOrientation currentOrientation = capture::VideoOrientation::portrait;
    std::vector<FaceBBoxType> trackedFaces;

    void layoutSubviews() override;

    // LensSwitcherDelegate, ZoomSliderViewDelegate: straight to the camera.
    void lensSelected(capture::DeviceType deviceType) override;
    void zoomValueChanged(float value) override;

    // Viewfinder ----------------------------------------------------------------
    /// Fades the viewfinder in (0.25 s); the observer hears when it has.
    void showViewfinderBody();
    void hideViewfinderBody();
    void setViewfinderShownObserver(std::function<void()> observer) {
        viewfinderShown_ = std::move(observer);
    }
    void blinkViewfinder();
    /// Sizes the overlays to the current crop.
    void layoutViewfinder();

    // Refresh and camera-to-interface updates -----------------------------------
    void refreshControls();
    /// The gallery button's image; none asks for the newest photo's thumbnail.
    void updatePreviewImage(const std::optional<QImage>& image);
    void showCountdown(int seconds);
    void updateCountdown(int seconds);
    void hideCountdown();
    void updateLensSwitcher(const std::vector<capture::DeviceType>& types, capture::DeviceType current);
    void resetFocusAndExposureAreas();
    void moveFocusAndExposureAreas(Point point);
    void showExposureModeMessage(const std::string& text);
    /// A photo the library will not take, and why, in the same box as the
    /// status texts but up for as long as it takes to read; a later message
    /// of either kind replaces it.
    void showRefusalMessage(const std::string& text);
    void updateCropIcon(const std::vector<CropType>& allowed, CropType current);
    void updateFlashIcon(const std::vector<FlashType>& allowed, FlashType current);
    void selectManualSetting(std::shared_ptr<ManualSettingsData> settings,
                             std::optional<ManualSettingType> select);
    /// The zoom slider's range 1 ... sliderMaxZoom; `reset` puts it at 1.
    void updateZoomSlider(float sliderMaxZoom, bool reset);
    void showTrackingMessage(bool tracking);
    void updateHistogram(const Histogram& histogram);
    /// Watches the photo library until the first grant.
    void observePhotoLibrary();

    // Bindings: raw values -------------------------------------------------------
    /// The manual-settings toolbar's text for one setting from the camera's
    /// value (ISO, shutter denominator, bias, lens position 0 ... 1, kelvin).
    void setManualValueText(ManualSettingType type, double value);
    void setFormatIcon(MediaType format);
    /// A gravity value for the level (drawn only while grid and level show).
    void updateLevel(const sensors::Acceleration& gravity);
    /// Turns icons and overlays to the way the device is held, animated.
    void rotateInterface(capture::VideoOrientation orientation);

    // Rotation -------------------------------------------------------------------
    static constexpr double rotationDuration = 0.25;
    static constexpr double edgeMargin = 3;
    static constexpr double messageGap = 5;
    /// The angle icons turn by for the way the device is held.
    static double iconAngle(capture::VideoOrientation orientation);
    /// Where the histogram, the zoom slider and the selectors go for a
    /// placement orientation, in a container `screen` with the crop region
    /// `crop`.
    struct OverlayPlacement {
        QPointF histogramCenter;
        double histogramTurn = 0;
        QPointF zoomSliderCenter;
        double zoomSliderTurn = 0;
        double selectorsTurn = 0;
    };
    static OverlayPlacement overlayPlacement(capture::VideoOrientation placement, const QRectF& screen,
                                             const QRectF& crop);
    /// Where the message boxes go beside the histogram (its centre and
    /// whether it shows).
    static std::pair<QPointF, double> messagePlacement(capture::VideoOrientation orientation,
                                                       QPointF histogramCenter, double histogramHeight,
                                                       bool histogramShown);
    /// The way a message box taller than one line grows: away from the
    /// histogram (a unit vector in the main container's terms).
    static QPointF messageGrowth(capture::VideoOrientation orientation);
    void rotateInterface(capture::VideoOrientation orientation, bool animated);
    void rotateOverlays(capture::VideoOrientation orientation, bool animated);

    // Updates ------------------------------------------------------------------
    static constexpr double blinkDuration = 0.25;
    static constexpr double exposureMessageTimeout = 2.0;
    static constexpr double thumbnailSide = 40;
    static constexpr double externalLensIconSide = 30;
    /// The built-in lenses of `types` and the depth cameras of `types`.
    static std::vector<capture::DeviceType> singleLenses(const std::vector<capture::DeviceType>& types);
    static std::vector<capture::DeviceType> depthCameras(const std::vector<capture::DeviceType>& types);
    static bool isSingleLens(capture::DeviceType type);
    static bool isDepthCamera(capture::DeviceType type);
    /// The depth camera the selector switches to: the side's TrueDepth
    /// camera, else its dual, else its dual-wide camera.
    static std::optional<capture::DeviceType> depthTarget(const std::vector<capture::DeviceType>& depths);
    /// The format the top toolbar shows for a stored one: itself when
    /// offered, else HEIC, else JPEG when offered, else itself.
    static MediaType displayedFormat(MediaType stored, const std::vector<MediaType>& offered);
    void setDepthSelectorSelected(bool selected);
    void depthSelectorTapped();
    void updateExternalLensSelector();
    void showExternalLensDialog();
    void updateHistogramColor();
    /// The gallery button's thumbnail for the newest photo of the camera
    /// roll (cleared when it holds none), fetched off the main queue.
    void fetchLastPhoto();
    /// The asset's 40-point square thumbnail, asked for synchronously (on the
    /// serial queue) and shown on the main queue while the controller lives.
    static void requestThumbnail(QPointer<UIController> controller,
                                 const std::shared_ptr<const photos::Asset>& asset);

    // Interactions ---------------------------------------------------------------
    static constexpr double markerPopDuration = 0.25;
    static constexpr double markerFadeDelay = 2.0;
    static constexpr double markerFadeDuration = 0.25;
    static constexpr double markerFadeScale = 2.5;
    static constexpr double markerMoveDuration = 0.2;
    static constexpr double histogramFlashDuration = 0.5;

    /// One point serves focus and exposure (false after a two-point tap).
    SyncType<bool> focusAndExposureInOnePoint{true};
    /// The marker the current pan drags.
    AreaType currentArea = AreaType::unknown;
    /// The fade a reset starts; null or invalid while none runs.
    dispatch::TimerPtr areaFadeTimer;

    // Manual-setting selection.
    SettingStateType stateForManualSetting(ManualSettingType type) const;
    ManualSettingType resolveManualSetting(ManualSettingType type) const;
    void selectIsoSetting();
    void selectShutterSetting();
    void selectEvBiasSetting();
    void selectWhiteBalanceSetting();
    void selectFocusSetting();
    void updateManualSettingsToolbar();
    void selectNextManualSetting();

    // Manual-settings toolbar gestures.
    void autoIsoGesture();
    void autoShutterGesture();
    void autoWhiteBalanceGesture();
    void autoFocusGesture();
    void manualIsoGesture();
    void manualShutterGesture();
    void evBiasGesture();
    void autoExposureGesture();
    void focusPeakingGesture();

    // Markers and conversions.
    void showFocusArea(QPointF point);
    void showExposureArea(QPointF point);
    void updateAreasVisibility(SettingStateType focusState, SettingStateType isoState,
                               SettingStateType shutterState);
    void fadeOutAreas();
    /// Nothing while the visible region is empty.
    std::optional<Point> viewPointToDevicePoint(QPointF point) const;
    std::optional<QPointF> devicePointToViewPoint(Point point) const;

    // GestureRecognizerViewDelegate
    void handleSingleTap(QPointF point) override;
    void handleTwoPointTap(QPointF first, QPointF second) override;
    void panBegan(QPointF point) override;
    void panChanged(QPointF point) override;
    void panEnded(QPointF point) override;
    void handleLongPress(QPointF point) override;
    void handleDoubleTap() override;
    bool isPanAllowed() const;

    // Option dialogs (TopToolbarDelegate and the capture row).
    void showCropDialog() override;
    void showPhotoFormatsDialog() override;
    void showGridDialog() override;
    void showSettings() override;
    void showFlashDialog();
    void showTimerDialog();
    void showWhiteBalanceDialog();
    void cropTypeSelected(CropType type) override;
    void photoFormatSelected(MediaType type) override;
    void gridTypeSelected(GridType type) override;
    void levels3DChanged(bool isOn) override;
    void flashTypeSelected(FlashType type) override;
    void torchLevelChanged(int level) override;
    void timerTypeSelected(TimerType type) override;
    void whiteBalanceTypeSelected(int temperature) override;
    void tintChanged(int tint) override;
    void externalLensSelected(ExternalLensType lens) override;

    // Focus aids, histogram, photo library.
    void selectorTouchStateChanged(TouchStateType state) override;
    /// Always on a later turn of the main queue.
    void closeFocusAids();
    void histogramTapped(HistogramView& view) override;
    void photoLibraryDidChange(std::shared_ptr<const photos::PhotoLibraryChange> change) override;

    // BottomToolbarDelegate: the buttons' gestures.
    void whiteBalanceButtonTapped() override { selectWhiteBalanceSetting(); }
    void whiteBalanceButtonDoubleTapped() override { autoWhiteBalanceGesture(); }
    void whiteBalanceButtonLongPressed() override;
    void isoButtonTapped() override { selectIsoSetting(); }
    void isoButtonDoubleTapped() override { autoIsoGesture(); }
    void isoButtonLongPressed() override { manualIsoGesture(); }
    void evButtonTapped() override { selectEvBiasSetting(); }
    void evButtonDoubleTapped() override { evBiasGesture(); }
    void evButtonLongPressed() override { autoExposureGesture(); }
    void shutterButtonTapped() override { selectShutterSetting(); }
    void shutterButtonDoubleTapped() override { autoShutterGesture(); }
    void shutterButtonLongPressed() override { manualShutterGesture(); }
    void focusButtonTapped() override { selectFocusSetting(); }
    void focusButtonDoubleTapped() override { autoFocusGesture(); }
    void focusButtonLongPressed() override { focusPeakingGesture(); }
    void selectorValueSelected(int index, ManualSettingType type) override;
    void previewButtonTapped() override;
    void timerButtonTapped() override { showTimerDialog(); }
    void captureButtonTapped() override;
    void flashButtonTapped() override { showFlashDialog(); }
    void switchCameraButtonTapped() override;
    PhotoReviewPresenter* photoReviewPresenter() override { return this; }
    // PhotoReviewPresenter: the root view controller checks the top screen.
    bool isCameraScreenOnTop() const override { return true; }
    void showPhotoReview() override;

private:
    /// Links every control to its handler.
    void setupInteractions();
    std::shared_ptr<CameraController> cameraController() const;
    /// The settings store holds "isoShutterPriority" true (none counts as off).
    bool isPriorityOn() const;
    void configureSelectors(ManualSettingType type);
    /// ISO or shutter with its partner: the two mirror each other.
    struct ExposureSide {
        ManualSettingType type;
        SyncType<SettingStateType>& mine;
        SyncType<SettingStateType>& other;
        SyncType<SettingStateType>& bias;
        void (CameraController::*beginManual)();
        void (CameraController::*setAuto)();
        void (CameraController::*setOtherAuto)();
        const char* priorityKey;
        const char* otherPriorityKey;
        /// The shutter restyles the toolbar before its message, ISO after.
        bool toolbarBeforeMessage;
    };
    static ExposureSide isoSide(ManualSettingsData& settings);
    static ExposureSide shutterSide(ManualSettingsData& settings);
    void selectExposureSetting(const ExposureSide& side);
    void autoExposureSideGesture(const ExposureSide& side);
    void priorityGesture(const ExposureSide& side);
    void showExposureModeMessageForKey(const char* key);
    void applyResetVisibility();
    void setPointsOfInterest(std::optional<Point> focus, std::optional<Point> exposure) const;
    bool isFocusEffectivelyAutomatic() const;
    bool isExposureEffectivelyAutomatic() const;
    void stopTracking();
    void dragArea(QPointF point);
    void saveSetting(const std::string& key, foundation::Value value);
    /// A white-balance preset (table index) or tint from the dialog.
    void sendWhiteBalance(int value, ManualSettingType type);
    /// The photo library holds its observers as given: the registration
    /// ends at the first change or with the controller, whichever comes first.
    class LibraryObservation {
    public:
        explicit LibraryObservation(photos::PhotoLibraryChangeObserver* observer) : observer_(observer) {}
        LibraryObservation(const LibraryObservation&) = delete;
        LibraryObservation& operator=(const LibraryObservation&) = delete;
        ~LibraryObservation() { stop(); }
        void start();
        void stop();

    private:
        photos::PhotoLibraryChangeObserver* observer_;
        std::atomic<bool> registered_{false};
    };
    LibraryObservation libraryObservation_{this};
    void setupViews();
    void setupTopToolbar(ui::View& container);
    void setupBottomToolbar(ui::View& container);
    void setupRenderingController(ui::View& container);
    void setupTimerView(ui::View& container);
    void setupAreaMarkers(ui::View& container);
    void setupGestureRecognizerView(ui::View& container);
    void setupLensSwitcher(ui::View& container);
    void setupDepthSelector(ui::View& container);
    void setupExternalLensSelector(ui::View& container);
    void addDialog(ui::View& dialog, ui::View& container);
    /// The seven option dialogs, bottom to top.
    std::vector<ui::View*> dialogs() const;
    /// Frames of everything inside the upright container.
    void layoutMainContainer();
    /// Centred above the bottom edge (on a pad, above the bottom toolbar),
    /// as wide as its lenses.
    void placeLensSwitcher();
    /// Sets a button's icon by asset name; empty or unknown clears it.
    void setIcon(CustomButton& button, const std::string& name);
    /// The zoom slider's visibility rule, shared by refresh and update.
    bool zoomSliderAllowed() const;
    /// A weak handle for work that may outlive the controller.
    QPointer<UIController> guard() { return QPointer<UIController>(this); }

    std::weak_ptr<UIControllerDelegate> delegate_;
    std::weak_ptr<Settings> settings_;
    WeakAnchor<UIController> anchor_{this};
    capture::DeviceType depthSelectorTarget_ = capture::DeviceType::builtInDualCamera;
    std::function<void()> viewfinderShown_;
};
