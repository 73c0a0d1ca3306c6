// Pictures of the toolbars for a person to look at, each upright and with
// its icons turned a quarter.

#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/LayoutFunctions.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"

#include <numbers>

using namespace ui;
using MST = ManualSettingType;
using SST = SettingStateType;

namespace {

// A quarter turn in radians, the unit the rotate calls and Transform::makeRotation() take here.
constexpr double quarter = std::numbers::pi / 2;

class ToolbarRenderTest : public toolbartest::ToolbarTest {
protected:
    /// A grey stand-in for the viewfinder behind a toolbar.
    View* backdrop(QRectF frame) {
        auto* v = make<View>();
        window->addSubview(v);
        v->setFrame(frame);
        // This grey comes to about 98 on the scale of savePicture(), which counts pixels above 140
        // as light. The backdrop alone therefore cannot pass the check for a blank picture; the
        // toolbar must have drawn something.
        v->setBackgroundColor(QColor(92, 100, 108));
        return v;
    }

    BottomToolbar* styledBottomToolbar(View* parent, QRectF frame) {
        auto* bottom = make<BottomToolbar>();
        parent->addSubview(bottom);
        bottom->setFrame(frame);
        // Settings go in before configure() below, which reads the saved aid modes from them.
        bottom->setSettings(settings);
        ManualSettingsToolbar* m = bottom->manualSettingsToolbar();
        // The states are set by hand so that one picture shows automatic, selected, disabled and
        // manual buttons side by side.
        m->styleButton(*m->wbButton(), MST::whiteBalance, SST::auto_);
        m->styleButton(*m->isoButton(), MST::iso, SST::selected);
        m->styleButton(*m->evButton(), MST::evBias, SST::disabled);
        m->styleButton(*m->shutterButton(), MST::shutterSpeed, SST::manual);
        m->styleButton(*m->focusButton(), MST::focus, SST::manual);
        m->wbButton()->textLabel()->setText("5600K");
        m->isoButton()->textLabel()->setText("400");
        m->evButton()->textLabel()->setText("0.0");
        m->shutterText(250);
        m->focusText(0.53f);
        bottom->selectorsToolbar()->configure(50, MST::iso, 12);
        return bottom;
    }

    void saveUprightAndTurned(View* picture, BottomToolbar* bottom, const std::string& name) {
        settle();
        savePicture(picture, name + ".png");
        // The toolbars stay turned afterwards; a caller that takes more upright pictures has to
        // turn them back to 0.
        bottom->rotateToolbars(quarter);
        settle();
        savePicture(picture, name + "-turned.png");
    }

    std::shared_ptr<fakes::MemorySettings> settings = std::make_shared<fakes::MemorySettings>();
};

TEST_F(ToolbarRenderTest, BottomToolbarOnAPhone) {
    const double height = bottomAreaHeight();
    // The height is computed, so a result too small for a useful picture stops the test here.
    ASSERT_GT(height, 100);
    View* back = backdrop({0, 0, 390, height});
    BottomToolbar* bottom = styledBottomToolbar(back, {0, 0, 390, height});
    saveUprightAndTurned(back, bottom, "bottom-toolbar-phone");
}

TEST_F(ToolbarRenderTest, BottomToolbarOnAPad) {
    // The idiom is set before the toolbar is built, so that building and layout both happen as on
    // a pad.
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::pad);
    // The backdrop is 200 high, leaving 10 points of grey above and below the 180-point panel so
    // its rounded corners can be seen.
    View* back = backdrop({0, 0, 390, 200});
    // 0.6 of a 650-point container, 180 high, rounded.
    BottomToolbar* bottom = styledBottomToolbar(back, {0, 10, 390, 180});
    saveUprightAndTurned(back, bottom, "bottom-toolbar-pad");
}

TEST_F(ToolbarRenderTest, TheDialOnFocusWithItsAidTints) {
    // Saved before the dial is configured for focus, since that is when the modes are read: pale
    // red for peaking, full red for the loupe.
    settings->set("focusPeakingState", 1);
    settings->set("focusLoupeState", 2);
    View* back = backdrop({0, 0, 390, 220});
    BottomToolbar* bottom = styledBottomToolbar(back, {0, 0, 390, 220});
    ManualSettingsToolbar* m = bottom->manualSettingsToolbar();
    // Takes the selected look away from ISO, so that focus is the one button shown as selected.
    m->styleButton(*m->isoButton(), MST::iso, SST::manual);
    m->styleButton(*m->focusButton(), MST::focus, SST::selected);
    // Step 53 of 0 to 100 agrees with the 0.53 shown on the focus button.
    bottom->selectorsToolbar()->configure(101, MST::focus, 53);
    saveUprightAndTurned(back, bottom, "selectors-focus-aids");
}

TEST_F(ToolbarRenderTest, TheCaptureRowNormalPressedAndCountingDown) {
    View* back = backdrop({0, 300, 390, 100});
    auto* bottom = make<BottomToolbar>();
    back->addSubview(bottom);
    // Only the capture row shows: the bar is 0.45 of the panel.
    bottom->setFrame({0, 100 - 180, 390, 180});
    bottom->selectorsToolbar()->setHidden(true);
    settle();
    CaptureControlsToolbar* row = bottom->captureControlsToolbar();
    saveUprightAndTurned(back, bottom, "capture-row");
    // The pictures just taken left the icons turned; the pressed picture is meant to be upright.
    bottom->rotateToolbars(0);
    CaptureButton* capture = row->captureButton();
    // The finger stays down while the picture is taken, because the pressed look would go with the
    // release.
    uitest::press(capture, capture->bounds().center());
    settle();
    savePicture(back, "capture-row-pressed.png");
    uitest::release(capture, capture->bounds().center());
    advance(1);
    // The countdown look is made by swapping the image by hand; no timer runs.
    capture->imageView()->setImage(Image::systemNamed("square.fill"));
    saveUprightAndTurned(back, bottom, "capture-row-countdown");
}

TEST_F(ToolbarRenderTest, TopToolbarOnPhoneAndPad) {
    for (const auto idiom : {UserInterfaceIdiom::phone, UserInterfaceIdiom::pad}) {
        DeviceEnvironment::current().setIdiom(idiom);
        View* back = backdrop({0, 0, 390, 40});
        auto* top = make<TopToolbar>();
        back->addSubview(top);
        top->setFrame(back->bounds());
        settle();
        const std::string name = idiom == UserInterfaceIdiom::phone ? "top-toolbar-phone" : "top-toolbar-pad";
        savePicture(back, name + ".png");
        top->rotateButtons(quarter);
        settle();
        savePicture(back, name + "-turned.png");
        // Removes the phone's views, toolbar included, before the pad's are put in the same place.
        delete back;
    }
}

TEST_F(ToolbarRenderTest, TheZoomSlider) {
    View* back = backdrop({0, 0, 60, 300});
    auto* zoom = make<ZoomSliderView>();
    back->addSubview(zoom);
    zoom->setFrame({10, 0, 40, 300});
    // The range goes in before the value, so that 2 is judged against 1 to 5 and not against the
    // slider's initial limits.
    zoom->slider()->setMinimumValue(1);
    zoom->slider()->setMaximumValue(5);
    zoom->slider()->setValue(2);
    settle();
    savePicture(back, "zoom-slider.png");
    // Turned with the device, as the interface controller does it.
    View* square = backdrop({0, 400, 300, 300});
    auto* turned = make<ZoomSliderView>();
    square->addSubview(turned);
    // The view is square because a square covers the same area after a quarter turn about its
    // centre, so nothing leaves the backdrop.
    turned->setFrame({0, 0, 300, 300});
    turned->slider()->setMinimumValue(1);
    turned->slider()->setMaximumValue(5);
    turned->slider()->setValue(2);
    turned->setTransform(Transform::makeRotation(quarter));
    settle();
    savePicture(square, "zoom-slider-turned.png");
}

} // namespace
