// Pictures of the whole camera screen, a simulated frame in the viewfinder,
// in every crop, held upright and in landscape left, on a phone and a pad.

#include "CameraScreenSupport.h"

#include "controls/GridView.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SettingsData.h"
#include "platform/capture/VirtualSensor.h"

namespace {

using foundation::Value;

class CameraScreenPictures : public CameraScreenTest, public ::testing::WithParamInterface<std::string> {
protected:
    /// One frame of the simulated camera, through the screen's frame road.
    void showFrame(CropType crop) {
        // The frame is asked of the sensor directly, so the picture does not wait for a running
        // session to deliver one.
        auto frame = camera().captureDevice.value()->sensor().renderFrame({});
        // A failed assertion here returns from showFrame() only; the calling test carries on.
        ASSERT_TRUE(frame.sampleBuffer);
        RenderData data;
        data.sampleBuffer = frame.sampleBuffer;
        data.cropType = crop;
        screen().renderFrame(data);
    }
};

TEST_P(CameraScreenPictures, EveryCropUprightAndInLandscapeLeft) {
    launchOn(GetParam());
    const auto store = sharedSettings();
    // The old values are kept because the test changes shared settings. A key that had no value is
    // held as nullopt.
    std::vector<std::pair<std::string, std::optional<Value>>> saved;
    for (const char* key : {"grid", "zoom", "histogram"})
        saved.emplace_back(key, store->object(key));
    store->set("grid", Value(std::int64_t{static_cast<int>(GridType::thirds)}));
    store->set("zoom", Value(true));
    store->set("histogram", Value(true));
    // The settings are written straight to the store, so the screen is told to read them again
    // before any picture is taken.
    screen().refresh();
    advance(1);
    for (auto [orientation, name] : {std::pair{capture::VideoOrientation::portrait, "portrait"},
                                     {capture::VideoOrientation::landscapeLeft, "landscape-left"}}) {
        for (CropType crop :
             {CropType::crop_4x3, CropType::crop_16x9, CropType::crop_3x2, CropType::crop_1x1}) {
            // The order matters: crop and rotation settle the geometry, the frame is then drawn
            // for that crop, and half a second passes before the screen is saved.
            setCrop(crop);
            ui().rotateInterface(orientation, false);
            showFrame(crop);
            advance(0.5);
            // The name joins device, orientation and crop, as in "pad-landscape-left-" and the
            // crop's icon name, so no picture overwrites another.
            const QImage picture = saveScreen(GetParam() + "-" + name + "-" + iconName(crop));
            ASSERT_FALSE(picture.isNull());
            // The viewfinder shows a frame: the middle of the crop is not black.
            const QPointF middle = ui().mapTo(delegate->window.get(), ui().gridView->geometry().center());
            // The middle is in window points while the picture is in device pixels. At a ratio of
            // 2, the point (100, 200) is read from pixel (200, 400).
            const QColor c = picture.pixelColor(static_cast<int>(middle.x() * picture.devicePixelRatio()),
                                                static_cast<int>(middle.y() * picture.devicePixelRatio()));
            // Lightness runs from 0 to 255; the margin of 20 keeps a nearly black view from
            // passing as a frame.
            EXPECT_GT(c.lightness(), 20) << name << " " << iconName(crop);
        }
    }
    EXPECT_FALSE(ui().zoomSliderView->isHidden());
    for (auto& [key, value] : saved)
        if (value) store->set(key, *value);
}

INSTANTIATE_TEST_SUITE_P(Devices, CameraScreenPictures, ::testing::Values("three-lens-phone", "pad"),
                         [](const auto& info) {
                             // GoogleTest does not accept hyphens in test names, so
                             // "three-lens-phone" becomes "threelensphone".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
