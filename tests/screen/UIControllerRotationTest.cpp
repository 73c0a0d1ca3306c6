// Turning the overlays and icons with the device, and the interface lock.

#include "CameraScreenSupport.h"

#include "../platform/ui/UiTestSupport.h"
#include "controls/BottomToolbar.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/CropDialog.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridDialog.h"
#include "controls/LensSwitcher.h"
#include "controls/ManualSettingsToolbar.h"
#include "controls/MessageBox.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/TimerDialog.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/WhiteBalanceDialog.h"
#include "controls/ZoomSliderView.h"
#include "core/SettingsData.h"
#include "platform/ui/CollectionView.h"

#include <numbers>

namespace {

using capture::VideoOrientation;
constexpr double pi = std::numbers::pi;

// Where the overlays should stand for one orientation: centres in the parent's coordinates and
// turns in radians. The depth selector, external lens selector and timer share selectorsTurn, and
// both message boxes share one centre and turn.
struct Placement {
    VideoOrientation orientation;
    QPointF histogram;
    double histogramTurn;
    QPointF slider;
    double sliderTurn;
    double selectorsTurn;
    QPointF boxes;
    double boxesTurn;
};

// The tolerance of 1e-9 absorbs floating-point rounding and nothing more, so a shift of half a
// point still fails.
void expectPoint(QPointF actual, QPointF expected, const std::string& what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
}

class RotationTest : public CameraScreenTest {
protected:
    void SetUp() override {
        CameraScreenTest::SetUp();
        launchOn("three-lens-phone");
        // The overlays are placed by the crop region, so the expected centres below hold for 4:3
        // alone.
        setCrop(CropType::crop_4x3);
    }
    void expectPlacement(const Placement& p, const std::string& what) {
        UIController& c = ui();
        expectPoint(c.histogramView->center(), p.histogram, what + " histogram");
        // Bounds are measured in the view's own coordinates, so the size stays 134 by 41 however
        // the view is turned.
        EXPECT_EQ(c.histogramView->bounds().size(), QSizeF(134, 41));
        EXPECT_DOUBLE_EQ(c.histogramView->transform().rotation, p.histogramTurn) << what;
        expectPoint(c.zoomSliderView->center(), p.slider, what + " slider");
        EXPECT_EQ(c.zoomSliderView->bounds().size(), QSizeF(30, 134));
        EXPECT_DOUBLE_EQ(c.zoomSliderView->transform().rotation, p.sliderTurn) << what;
        // The list names its element type because the views are of different classes and a plain
        // braced list could not deduce a common one.
        for (ui::View* view :
             std::initializer_list<ui::View*>{c.depthSelector, c.externalLensSelector, c.timerView})
            EXPECT_DOUBLE_EQ(view->transform().rotation, p.selectorsTurn) << what;
        for (MessageBox* box : {c.trackingMessageDisplay, c.exposureModeBox}) {
            expectPoint(box->center(), p.boxes, what + " boxes");
            EXPECT_EQ(box->bounds().size(), QSizeF(145, 20));
            EXPECT_DOUBLE_EQ(box->transform().rotation, p.boxesTurn) << what;
        }
    }
};

TEST_F(RotationTest, OverlaysMoveAndTurnWithTheDevice) {
    // The parent is 393 wide, twice 196.5. The histogram's centre keeps 23.5 from an edge: the top
    // in both portraits, the left at 23.5, the right at 393 - 23.5 = 369.5. The boxes lie 35.5
    // further in: 23.5 + 35.5 = 59, and on the right 369.5 - 35.5 = 334. The slider stands upright
    // at the right in both portraits, even upside down, and lies along the top in both landscapes.
    const std::vector<Placement> table{
        {VideoOrientation::portrait, {196.5, 23.5}, 0, {378, 312}, 0, 0, {196.5, 59}, 0},
        {VideoOrientation::portraitUpsideDown, {196.5, 23.5}, pi, {378, 312}, 0, pi, {196.5, 59}, pi},
        {VideoOrientation::landscapeLeft,
         {23.5, 312},
         -pi / 2,
         {196.5, 18},
         -pi / 2,
         -pi / 2,
         {59, 312},
         -pi / 2},
        {VideoOrientation::landscapeRight,
         {369.5, 312},
         pi / 2,
         {196.5, 18},
         pi / 2,
         pi / 2,
         {334, 312},
         pi / 2},
    };
    for (const Placement& row : table) {
        // Without animation. The centres and transforms read afterwards are the final ones in
        // either case, as an animation shows only in the presentation values.
        ui().rotateInterface(row.orientation, false);
        expectPlacement(row, std::to_string(static_cast<int>(row.orientation)));
        EXPECT_EQ(ui().currentOrientation, row.orientation);
    }
}

// The lock decides where the histogram, slider and selectors stand and how they turn. The boxes
// keep the device's turn and take their offset from the histogram in the device's direction, while
// the icons ignore the lock.
TEST_F(RotationTest, TheInterfaceLockPinsThePlacementButNotTheIconsOrBoxes) {
    const auto settings = sharedSettings();
    struct Row {
        std::int64_t lock;
        Placement expected;
    };
    // Held in landscape right throughout.
    const Placement followsTheDevice{VideoOrientation::landscapeRight,
                                     {369.5, 312},
                                     pi / 2,
                                     {196.5, 18},
                                     pi / 2,
                                     pi / 2,
                                     {334, 312},
                                     pi / 2};
    // Lock 1 gives the portrait placement and lock 2 that of landscape left; 3, 0 and 7 give the
    // device's own. The boxes stay 35.5 to the left of the histogram, as for landscape right:
    // 196.5 - 35.5 = 161 under lock 1 and 23.5 - 35.5 = -12 under lock 2.
    const std::vector<Row> rows{
        {1, {VideoOrientation::landscapeRight, {196.5, 23.5}, 0, {378, 312}, 0, 0, {161, 23.5}, pi / 2}},
        {2,
         {VideoOrientation::landscapeRight,
          {23.5, 312},
          -pi / 2,
          {196.5, 18},
          -pi / 2,
          -pi / 2,
          {-12, 312},
          pi / 2}},
        {3, followsTheDevice},
        {0, followsTheDevice},
        {7, followsTheDevice},
    };
    for (const Row& row : rows) {
        settings->set("uiLock", foundation::Value(row.lock));
        // The orientation is the same for each row, so the call has to place the overlays anew
        // even when the device has not turned.
        ui().rotateInterface(VideoOrientation::landscapeRight, false);
        expectPlacement(row.expected, "uiLock " + std::to_string(row.lock));
        EXPECT_DOUBLE_EQ(ui().topToolbar->cropButton()->contentView()->transform().rotation, pi / 2);
    }
    // Of another type: follows the device.
    settings->set("uiLock", foundation::Value(std::string("1")));
    // A lock of 1 read from the text would have put the histogram at (196.5, 23.5), its portrait
    // place.
    ui().rotateInterface(VideoOrientation::landscapeLeft, false);
    expectPoint(ui().histogramView->center(), {23.5, 312}, "text lock");
    // Zero leaves the placement following the device, as the table shows.
    settings->set("uiLock", foundation::Value(std::int64_t{0}));
}

TEST_F(RotationTest, AHiddenHistogramLendsTheBoxesItsOwnCentre) {
    ui().histogramView->setHidden(true);
    ui().rotateInterface(VideoOrientation::landscapeLeft, false);
    // With the histogram shown the box would stand at (59, 312), 35.5 further in. Hidden, it
    // leaves its place free and the box takes it.
    expectPoint(ui().exposureModeBox->center(), {23.5, 312}, "hidden");
    ui().histogramView->setHidden(false);
    ui().rotateInterface(VideoOrientation::portrait, false);
    expectPoint(ui().exposureModeBox->center(), {196.5, 59}, "shown");
}

// Collects the icons first, then turns the interface once without animation and follows the icons
// on a hand-driven clock.
TEST_F(RotationTest, EveryIconTurnsInItsOwnQuarterSecondAnimation) {
    UIController& c = ui();
    // Every icon that turns: the toolbars', the lens switcher's and every
    // dialog's option buttons.
    std::vector<std::pair<std::string, ui::View*>> icons;
    // The content view inside the button is what turns, so that is the view to watch.
    const auto addButton = [&](const std::string& name, CustomButton* button) {
        icons.emplace_back(name, button->contentView());
    };
    for (CustomButton* b : {c.topToolbar->settingsButton(), c.topToolbar->cropButton(),
                            c.topToolbar->formatButton(), c.topToolbar->gridButton()})
        addButton("top toolbar", b);
    ManualSettingsToolbar& manual = *c.bottomToolbar->manualSettingsToolbar();
    for (ManualSettingType type :
         {ManualSettingType::whiteBalance, ManualSettingType::iso, ManualSettingType::evBias,
          ManualSettingType::shutterSpeed, ManualSettingType::focus})
        addButton("manual settings", manual.button(type));
    CaptureControlsToolbar& capture = *c.bottomToolbar->captureControlsToolbar();
    for (CustomButton* b : {capture.previewButton(), capture.timerButton(), capture.flashButton(),
                            capture.switchCameraButton()})
        addButton("capture controls", b);
    addButton("lens switcher", c.lensSwitcher->wideLensButton());
    const auto addDialog = [&](const std::string& name, const auto& buttons) {
        // An empty dialog would otherwise pass with nothing checked. The assertion leaves this
        // lambda only; the test goes on with the other dialogs.
        ASSERT_FALSE(buttons.empty()) << name;
        for (const auto& [option, button] : buttons)
            addButton(name, button);
    };
    addDialog("crop", c.cropDialog->buttons());
    addDialog("formats", c.photoFormatsDialog->buttons());
    addDialog("grid", c.gridDialog->buttons());
    addDialog("timer", c.timerDialog->buttons());
    addDialog("flash", c.flashDialog->buttons());
    addDialog("white balance", c.whiteBalanceDialog->buttons());
    addButton("grey card", c.whiteBalanceDialog->grayCardButton());
    // The cells come from the layout, so it has to run before the visible ones are listed.
    c.externalLensDialog->lensSelector()->layoutIfNeeded();
    for (ui::CollectionViewCell* cell : c.externalLensDialog->lensSelector()->visibleCells())
        icons.emplace_back("lens cell", cell->contentView());

    // Made before the turn, so that the icons' animations run on this clock and not on real time.
    uitest::ManualAnimationClock clock;
    c.rotateInterface(VideoOrientation::landscapeLeft, false);
    // Not animated: the overlays stand in their new places at once.
    EXPECT_DOUBLE_EQ(c.histogramView->presentationTransform().rotation, -pi / 2);
    // The icons turn anyway, a quarter second each.
    clock.advance(0.125);
    // Halfway, the transform already holds its final -pi/2, about -1.571, while the presented one
    // has to lie between -0.1 and -1.471. The bounds are wide enough for different timing curves.
    for (const auto& [name, view] : icons) {
        EXPECT_DOUBLE_EQ(view->transform().rotation, -pi / 2) << name;
        EXPECT_LT(view->presentationTransform().rotation, -0.1) << name << " has begun";
        EXPECT_GT(view->presentationTransform().rotation, -pi / 2 + 0.1) << name << " has not ended";
    }
    // 0.125 + 0.13 = 0.255 s, just past the quarter second.
    clock.advance(0.13);
    for (const auto& [name, view] : icons)
        EXPECT_DOUBLE_EQ(view->presentationTransform().rotation, -pi / 2) << name;
}

// The overlay beside the region is the one that has to move: the slider in portrait, the histogram
// in landscape.
TEST_F(RotationTest, ACropChangeCentresTheSliderOrTheHistogramOnTheNewRegion) {
    ui().rotateInterface(VideoOrientation::portrait, true);
    setCrop(CropType::crop_1x1);
    // The square region starts at 90.5 and is as high as it is wide, 393, so its middle is 90.5 +
    // 196.5 = 287. For 4:3 it was 312, and the slider must follow with its x unchanged.
    expectPoint(ui().zoomSliderView->center(), {378, 90.5 + 196.5}, "portrait square");
    ui().rotateInterface(VideoOrientation::landscapeLeft, true);
    setCrop(CropType::crop_16x9);
    expectPoint(ui().histogramView->center(), {23.5, 287}, "landscape 16:9");
}

} // namespace
