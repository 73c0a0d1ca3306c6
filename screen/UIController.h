#pragma once
// The camera screen's root view: the main container with every control, and
// the viewfinder container with the viewfinder (above the bottom area on a
// phone, the whole screen on a pad), the histogram and the overlays. The
// root view controller calls it for every camera event and every binding;
// operations whose controls are not placed yet do nothing.
//
// Main queue only.

#include "controls/options/CropType.h"
#include "controls/options/FaceBBoxType.h"
#include "controls/options/FlashType.h"
#include "controls/options/Geometry.h"
#include "controls/options/ManualSettingType.h"
#include "controls/options/MediaType.h"
#include "core/DeviceData.h"
#include "core/HistogramCalculating.h"
#include "core/ManualSettingsData.h"
#include "core/Settings.h"
#include "imaging/views/HistogramView.h"
#include "imaging/views/RenderingController.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/sensors/DeviceMotion.h"
#include "platform/ui/View.h"
#include "screen/UIControllerDelegate.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIController : public ui::View {
public:
    /// The viewfinder's fade in and out.
    static constexpr double viewfinderFadeDuration = 0.25;
    /// The histogram panel: 134 by 41 points, 10 points inside the
    /// viewfinder's top left corner.
    static constexpr double histogramWidth = 134;
    static constexpr double histogramHeight = 41;
    static constexpr double histogramMargin = 10;

    explicit UIController(QWidget* parent = nullptr);
    ~UIController() override;

    // Links (weak) ------------------------------------------------------------
    std::shared_ptr<UIControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<Settings> settings() const { return settings_.lock(); }
    void setSettings(std::weak_ptr<Settings> settings);

    // Views -------------------------------------------------------------------
    ui::View* mainContainer = nullptr;
    ui::View* viewfinderContainer = nullptr;
    RenderingController* renderingController = nullptr;
    HistogramView* histogramView = nullptr;

    // State read by the controls ----------------------------------------------
    ManualSettingType currentManualSetting = ManualSettingType::iso;
    std::shared_ptr<ManualSettingsData> manualSettings;
    DeviceDataPtr currentDeviceData;
    std::vector<MediaType> availableFormatTypes;
    std::vector<FaceBBoxType> trackedFaces;

    void layoutSubviews() override;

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

private:
    std::weak_ptr<UIControllerDelegate> delegate_;
    std::weak_ptr<Settings> settings_;
    std::function<void()> viewfinderShown_;
};
