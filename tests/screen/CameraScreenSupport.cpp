/*
 * Puts a named device profile in force for a test: the profile is read, its photo sizes may be
 * divided down, and the result goes to both the capture registry and the screen's environment
 * before the launch.
 */
#include "CameraScreenSupport.h"

#include "platform/capture/DeviceProfile.h"
#include "tests/TestFolders.h"

void CameraScreenTest::useDevice(const std::string& name, int photoReduction) {
    std::string error;
    auto profile =
        capture::DeviceProfile::load(capture::DeviceProfile::directory() / (name + ".json"), &error);
    ASSERT_TRUE(profile) << error;
    for (auto& camera : profile->cameras)
        for (auto& format : camera.formats)
            for (auto& size : format.supportedMaxPhotoDimensions) {
                // Halving and doubling rounds down to an even size: 3024 at a reduction of 16
                // gives 189, then 188.
                size.width = size.width / photoReduction / 2 * 2;
                size.height = size.height / photoReduction / 2 * 2;
            }
    capture::DeviceRegistry::shared().useProfile(*profile);
    ui::DeviceEnvironment::current().useProfile(*profile);
}

void CameraScreenTest::launchOn(const std::string& name, int photoReduction) {
    useDevice(name, photoReduction);
    launch();
    advance(1);
}

void CameraScreenTest::setCrop(CropType crop) {
    camera().setCurrentCropType(crop);
    ui().updateCropIcon(ui().availableCropTypes, crop);
}

QRectF CameraScreenTest::frameInContainer(const ui::View& view, const UIController& controller) {
    QRectF frame = view.frame();
    // Each frame is relative to its own superview, so the origins add up on the way; the
    // container's own origin is left out.
    for (const ui::View* parent = view.superview(); parent && parent != controller.mainContainer;
         parent = parent->superview())
        frame.translate(parent->frame().topLeft());
    return frame;
}

QImage CameraScreenTest::saveScreen(const std::string& name) {
    QWidget& window = *delegate->window;
    const QImage image = window.grab().toImage();
    image.save(
        QString::fromStdString((testfolders::artifactFolder("camera-screen") / (name + ".png")).string()));
    return image;
}
