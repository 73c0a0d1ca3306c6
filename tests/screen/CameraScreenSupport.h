#pragma once
// The camera screen launched over a chosen device profile, with helpers to
// reach the interface controller's views and to save pictures of the screen.

#include "ScreenTestSupport.h"

#include "screen/UIController.h"

#include <QImage>

#include <string>

class CameraScreenTest : public ScreenFixture {
protected:
    /// Makes `name` the active device and the screen's environment.
    /// Uses a device profile, its photo sizes divided by `photoReduction`
    /// (a test that only needs a photo taken, not its size).
    void useDevice(const std::string& name, int photoReduction = 1);
    /// useDevice, launch and let the viewfinder fade in.
    void launchOn(const std::string& name, int photoReduction = 1);
    UIController& ui() const { return *screen().uiController; }
    /// The camera's crop as the crop update brings it.
    void setCrop(CropType crop);
    /// A view's frame in the main container's coordinates.
    static QRectF frameInContainer(const ui::View& view, const UIController& controller);
    /// Renders the window and writes it to the artefact folder.
    QImage saveScreen(const std::string& name);
};
