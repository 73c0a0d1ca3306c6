#pragma once
// The camera controller's link to the screen (the root view controller).
// Every call comes on the main queue, except renderFrame, which comes on the
// video queue for every frame. The controller holds its delegate weakly.

#include "controls/options/CropType.h"
#include "controls/options/FaceBBoxType.h"
#include "controls/options/FlashType.h"
#include "controls/options/Geometry.h"
#include "controls/options/ManualSettingType.h"
#include "core/DeviceData.h"
#include "core/HistogramCalculating.h"
#include "core/ManualSettingsData.h"
#include "core/RenderData.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/PropertyList.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CameraControllerDelegate {
public:
    virtual ~CameraControllerDelegate() = default;

    // Viewfinder.
    virtual void showViewfinder() = 0;
    virtual void hideViewfinder() = 0;
    /// The shutter moment.
    virtual void blinkViewfinder() = 0;
    /// A photo's preview JPEG for the gallery button, or none (the screen
    /// decodes it and shows nothing for data that does not decode).
    virtual void showPreviewImage(const std::optional<foundation::Data>& previewJPEG) = 0;

    // Self-timer and watch.
    virtual void showCountdown(int seconds) = 0;
    virtual void updateCountdown(int seconds) = 0;
    virtual void hideCountdown() = 0;
    virtual void sendToWatch(const foundation::Dictionary& applicationContext) = 0;

    // Lens switcher: the side's device types in discovery order and the one in use.
    virtual void updateLensSwitcher(const std::vector<capture::DeviceType>& types,
                                    capture::DeviceType current) = 0;

    // Focus and exposure markers, in device point-of-interest space.
    virtual void resetFocusAndExposureAreas() = 0;
    virtual void moveFocusAndExposureAreas(Point point) = 0;

    /// A short message in the exposure-mode message box.
    virtual void showMessage(const std::string& text) = 0;

    // Option lists and state.
    virtual void updateCropIcon(const std::vector<CropType>& allowed, CropType current) = 0;
    virtual void updateFlashTypes(const std::vector<FlashType>& allowed, FlashType current) = 0;
    virtual void setDeviceData(DeviceDataPtr record) = 0;
    /// The side's record; `select` is the manual setting to select for the
    /// picker (evBias after a reset to automatic), or none to keep the current one.
    virtual void updateManualSettings(std::shared_ptr<ManualSettingsData> settings,
                                      std::optional<ManualSettingType> select) = 0;
    /// The zoom slider's range 1 ... sliderMaxZoom (1 hides it): the device's
    /// own float zoom factor, at most 10, not the capability record's whole
    /// maxZoom. `resetSlider` puts the thumb back to 1.
    virtual void updateZoomRange(float sliderMaxZoom, bool resetSlider) = 0;
    virtual void showTrackingMessage(bool tracking) = 0;

    // Frame road.
    virtual void updateHistogram(const Histogram& histogram) = 0;
    virtual void updateTrackedFaces(const std::vector<FaceBBoxType>& faces) = 0;
    /// Video queue; the record is only valid during the call.
    virtual void renderFrame(RenderData& frame) = 0;
};
