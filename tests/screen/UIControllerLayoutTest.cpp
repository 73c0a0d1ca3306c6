// The camera screen's view tree, its layout on each device and the upright
// container.

#include "CameraScreenSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridView.h"
#include "controls/LensSwitcher.h"
#include "controls/LevelsView.h"
#include "controls/MessageBox.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>
#include <numbers>

namespace {

// The tables give thirds to four decimals, such as 5.1667 for 5.16667, so an exact comparison
// would fail. The tolerance is wide enough for that rounding and far below one point.
void expectRect(const QRectF& actual, const QRectF& expected, const std::string& what) {
    constexpr double tolerance = 0.01;
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << what;
}

// One row of expected geometry, filled by position. The bottom toolbar is placed in the main
// container, while the crop regions are placed in the viewfinder.
struct DeviceLayout {
    std::string device;
    QSizeF controller;
    QRectF bottomToolbar;
    QSizeF viewfinder;
    QRectF crop4x3, crop16x9, crop3x2, crop1x1;
};

class LayoutTest : public CameraScreenTest, public ::testing::WithParamInterface<DeviceLayout> {};

// Runs once for each device row and compares the built screen with it. The grid and the active
// touch area must both equal the crop region, so that touches count exactly where the picture is
// framed.
TEST_P(LayoutTest, ToolbarsViewfinderAndCropRegionsFollowTheDevice) {
    const DeviceLayout& row = GetParam();
    launchOn(row.device);
    UIController& c = ui();
    EXPECT_EQ(c.bounds().size(), row.controller);
    expectRect(c.mainContainer->frame(), QRectF(QPointF(0, 0), row.controller), "container");
    expectRect(c.topToolbar->frame(), QRectF(0, 0, row.controller.width(), 40), "top toolbar");
    expectRect(c.bottomToolbar->frame(), row.bottomToolbar, "bottom toolbar");
    expectRect(c.viewfinderContainer->frame(), QRectF(QPointF(0, 0), row.viewfinder), "viewfinder");
    expectRect(c.renderingController->frame(), QRectF(QPointF(0, 0), row.viewfinder), "rendering");
    for (auto [crop, expected] : {std::pair{CropType::crop_4x3, row.crop4x3},
                                  {CropType::crop_16x9, row.crop16x9},
                                  {CropType::crop_3x2, row.crop3x2},
                                  {CropType::crop_1x1, row.crop1x1}}) {
        // The crop is changed on the running screen, so this also checks that the grid and the
        // touch area follow a change and not only the crop set at launch.
        setCrop(crop);
        expectRect(c.gridView->frame(), expected, "grid " + iconName(crop));
        expectRect(c.gestureRecognizerView->activeRect(), expected, "active " + iconName(crop));
    }
    // The selectors stand 10 points inside the viewfinder's bottom corners.
    const double w = row.viewfinder.width();
    // 56 is the 46-point selector plus its 10-point margin. On the three-lens phone, with a
    // viewfinder of 393 by 574, both selectors start at y 518 and the depth selector at x 337.
    const double h = row.viewfinder.height();
    expectRect(c.externalLensSelector->frame(), QRectF(10, h - 56, 46, 46), "external lens selector");
    expectRect(c.depthSelector->frame(), QRectF(w - 56, h - 56, 46, 46), "depth selector");
    for (ui::View* dialog : {static_cast<ui::View*>(c.externalLensDialog)})
        expectRect(dialog->frame(), QRectF(QPointF(0, 0), row.controller), "dialog");
}

// On the phones the viewfinder ends where the toolbar starts: 734 - 160 = 574. On the pad it fills
// the height and the toolbar lies over it, centred: (820 - 492) / 2 = 164. Crops are the largest
// upright fit. In 393 by 574, 16x9 is 574 * 9 / 16 = 322.875 wide and centred at x 35.0625; 1x1 is
// centred at y 90.5; but 4x3, 524 high, rests on the bottom edge at y 50.
INSTANTIATE_TEST_SUITE_P(Devices, LayoutTest,
                         ::testing::Values(DeviceLayout{"three-lens-phone",
                                                        {393, 734},
                                                        {0, 574, 393, 160},
                                                        {393, 574},
                                                        {0, 50, 393, 524},
                                                        {35.0625, 0, 322.875, 574},
                                                        {5.1667, 0, 382.6667, 574},
                                                        {0, 90.5, 393, 393}},
                                           DeviceLayout{"one-lens-phone",
                                                        {375, 627},
                                                        {0, 500, 375, 127},
                                                        {375, 500},
                                                        {0, 0, 375, 500},
                                                        {46.875, 0, 281.25, 500},
                                                        {20.8333, 0, 333.3333, 500},
                                                        {0, 62.5, 375, 375}},
                                           DeviceLayout{"pad",
                                                        {820, 1132},
                                                        {164, 952, 492, 180},
                                                        {820, 1132},
                                                        {0, 38.6667, 820, 1093.3333},
                                                        {91.625, 0, 636.75, 1132},
                                                        {32.6667, 0, 754.6667, 1132},
                                                        {0, 156, 820, 820}}),
                         [](const auto& info) {
                             std::string name = info.param.device;
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "three-lens-phone" becomes "threelensphone". The names
                             // must stay unique once the hyphens are gone.
                             std::erase(name, '-');
                             return name;
                         });

TEST(CropRegionTest, UnknownCropShowsAsFourByThreeAndAnEmptyContainerGivesNoRegion) {
    EXPECT_EQ(UIController::cropRegion(CropType::unknown, {393, 574}),
              UIController::cropRegion(CropType::crop_4x3, {393, 574}));
    // One side of zero, both, or a negative side must all give the null rectangle. isNull needs
    // width and height to be zero but says nothing about the position, so x is checked for NaN
    // separately, as a ratio taken from an empty container could produce it.
    for (QSizeF empty : {QSizeF(0, 0), QSizeF(393, 0), QSizeF(0, 574), QSizeF(-5, 100)}) {
        const QRectF region = UIController::cropRegion(CropType::crop_16x9, empty);
        EXPECT_TRUE(region.isNull()) << empty.width() << "x" << empty.height();
        EXPECT_FALSE(std::isnan(region.x()) || std::isnan(region.width()));
    }
}

// The pad's viewfinder runs on beneath the toolbar, so the switcher is placed from the toolbar's
// top instead: 952 - 10 = 942 for its bottom edge, and 46 points higher, 896, for its top. Its
// centre is half of the 820-point width.
TEST_F(CameraScreenTest, ThePadLensSwitcherStandsAboveTheBottomToolbar) {
    launchOn("pad");
    // Two lenses are passed so that the expected width is that of a switcher with two buttons.
    ui().updateLensSwitcher(
        {capture::DeviceType::builtInWideAngleCamera, capture::DeviceType::builtInUltraWideCamera},
        capture::DeviceType::builtInWideAngleCamera);
    ui().layoutIfNeeded();
    EXPECT_FALSE(ui().lensSwitcher->isHidden());
    EXPECT_DOUBLE_EQ(ui().lensSwitcher->frame().top(), 896);
    EXPECT_DOUBLE_EQ(ui().lensSwitcher->frame().bottom(), 942);
    EXPECT_DOUBLE_EQ(ui().lensSwitcher->frame().width(), LensSwitcher::width(2));
    EXPECT_DOUBLE_EQ(ui().lensSwitcher->center().x(), 410);
}

// No layout is requested between the launch and the reading of the frame, so the width must
// already be the one the switcher asks for. On the phone it stands 10 points above the
// viewfinder's bottom edge at 574, centred at 393 / 2 = 196.5.
TEST_F(CameraScreenTest, TheLensSwitcherTakesItsWidthAtTheUpdateWithoutWaitingForALayoutPass) {
    launchOn("three-lens-phone");
    const QRectF frame = ui().lensSwitcher->frame();
    EXPECT_GT(frame.width(), 0);
    EXPECT_DOUBLE_EQ(frame.width(), ui().lensSwitcher->requestedWidth());
    EXPECT_DOUBLE_EQ(frame.center().x(), 196.5);
    EXPECT_DOUBLE_EQ(frame.bottom(), 574 - 10);
}

// The order of subviews decides what covers what, so adding a view or moving one means changing
// the lists here as well. The second half pins the initial look and which views start hidden.
TEST_F(CameraScreenTest, TheViewTreeIsStackedAndStyledAsBuilt) {
    launchOn("three-lens-phone");
    UIController& c = ui();
    // Later views lie above earlier ones; the dialogs above all, the
    // external-lens dialog topmost.
    const std::vector<ui::View*> main = c.mainContainer->subviews();
    const std::vector<ui::View*> expectedMain{
        c.viewfinderContainer, c.bottomToolbar,          c.topToolbar,     c.histogramView,
        c.zoomSliderView,      c.trackingMessageDisplay, c.exposureModeBox};
    // This is an assertion and not an expectation because the loops below index the vector.
    ASSERT_EQ(main.size(), 14u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(main[i], expectedMain[i]) << i;
    EXPECT_EQ(main.back(), static_cast<ui::View*>(c.externalLensDialog));
    // The remaining seven views are closed at launch. They lie above the toolbars and the
    // viewfinder, so they must be hidden and also refuse interaction, or they could take touches
    // meant for the controls below.
    for (std::size_t i = 7; i < main.size(); ++i) {
        EXPECT_TRUE(main[i]->isHidden()) << i;
        EXPECT_FALSE(main[i]->isUserInteractionEnabled()) << i;
    }
    const std::vector<ui::View*> finder = c.viewfinderContainer->subviews();
    const std::vector<ui::View*> expectedFinder{
        c.renderingController,   c.gridView,     c.timerView,     c.focusArea,           c.exposureArea,
        c.gestureRecognizerView, c.lensSwitcher, c.depthSelector, c.externalLensSelector};
    ASSERT_EQ(finder.size(), expectedFinder.size());
    for (std::size_t i = 0; i < finder.size(); ++i)
        EXPECT_EQ(finder[i], expectedFinder[i]) << i;

    EXPECT_TRUE(c.timerView->isHidden());
    EXPECT_EQ(c.timerView->bounds().size(), QSizeF(120, 80));
    EXPECT_EQ(c.timerView->center(), c.viewfinderContainer->bounds().center());
    EXPECT_EQ(c.timerView->cornerRadius(), 20);
    EXPECT_EQ(c.timerView->borderColor(), QColor(Qt::white));
    EXPECT_EQ(c.timerView->backgroundColor(), QColor::fromRgbF(1, 0.15f, 0, 0.4f));
    EXPECT_EQ(c.histogramView->cornerRadius(), 5);
    EXPECT_TRUE(c.trackingMessageDisplay->isHidden());
    EXPECT_EQ(c.trackingMessageDisplay->label()->text(), "TRACKING");
    EXPECT_TRUE(c.exposureModeBox->isHidden());
    // 23 is half of the 46-point selector and 20 is half of its 40-point content, which makes both
    // of them circles.
    EXPECT_EQ(c.depthSelector->cornerRadius(), 23);
    EXPECT_EQ(c.depthSelector->maxContentViewSize(), QSizeF(40, 40));
    EXPECT_EQ(c.depthSelector->contentView()->cornerRadius(), 20);
    EXPECT_EQ(c.externalLensSelector->contentView()->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.3f));
    EXPECT_TRUE(c.gridView->levelView()->isHidden());
}

// The bounds stay portrait here, so no device orientation may move the toolbar, turn the container
// or close the dialog. The next test covers bounds that are themselves landscape.
TEST_F(CameraScreenTest, TurningThePhoneRelaysOutNothingAndKeepsAnOpenDialog) {
    launchOn("three-lens-phone");
    UIController& c = ui();
    c.showExternalLensDialog();
    // Time is run on before the panel's frame is recorded, so that the reference is the settled
    // position and not one on the way in.
    advance(1);
    const QRectF panel = c.externalLensDialog->mainContainer()->frame();
    const QRectF toolbar = c.bottomToolbar->frame();
    EXPECT_EQ(toolbar.height(), 160);
    for (auto orientation :
         {ui::DeviceOrientation::landscapeLeft, ui::DeviceOrientation::faceUp,
          ui::DeviceOrientation::portraitUpsideDown, ui::DeviceOrientation::landscapeRight}) {
        ui::DeviceEnvironment::current().setDeviceOrientation(orientation);
        // The size does not change in this test, so layout is requested explicitly for both the
        // screen's view and the controller's view; otherwise the comparison might run without any
        // layout having taken place.
        screen().view()->setNeedsLayout();
        screen().view()->layoutIfNeeded();
        c.setNeedsLayout();
        c.layoutIfNeeded();
        advance(1);
        EXPECT_EQ(c.bottomToolbar->frame(), toolbar);
        EXPECT_TRUE(c.mainContainer->transform().isIdentity());
        EXPECT_FALSE(c.externalLensDialog->isHidden());
        EXPECT_EQ(c.externalLensDialog->mainContainer()->frame(), panel);
    }
}

// With bounds of 734 by 393 the container keeps its upright size of 393 by 734 and is rotated a
// quarter turn about the middle: positive for landscapeRight, negative for landscapeLeft.
TEST_F(CameraScreenTest, LandscapeShapedBoundsTurnTheContainerOnlyForLandscapeDevices) {
    launchOn("three-lens-phone");
    UIController& c = ui();
    using ui::DeviceOrientation;
    c.setFrame(QRectF(0, 0, 734, 393));
    const QPointF middle(367, 196.5);
    // The order matters: landscapeLeft comes last, and its angle of minus a quarter turn is what
    // the second loop expects to find unchanged.
    for (auto [orientation, angle] : {std::pair{DeviceOrientation::landscapeRight, std::numbers::pi / 2},
                                      {DeviceOrientation::landscapeLeft, -std::numbers::pi / 2}}) {
        ui::DeviceEnvironment::current().setDeviceOrientation(orientation);
        c.setNeedsLayout();
        c.layoutIfNeeded();
        // Bounds and centre are compared because they do not depend on the rotation, whereas the
        // frame of a turned view is the box around it.
        EXPECT_EQ(c.mainContainer->bounds().size(), QSizeF(393, 734));
        EXPECT_EQ(c.mainContainer->center(), middle);
        EXPECT_DOUBLE_EQ(c.mainContainer->transform().rotation, angle);
    }
    // Flat or upside down: the container stays exactly as it was.
    for (auto orientation : {DeviceOrientation::faceUp, DeviceOrientation::faceDown,
                             DeviceOrientation::portraitUpsideDown, DeviceOrientation::unknown}) {
        ui::DeviceEnvironment::current().setDeviceOrientation(orientation);
        c.setNeedsLayout();
        c.layoutIfNeeded();
        // These orientations do not say which way the long side points, so the last landscape turn
        // is kept. Resetting to upright would put a 393 by 734 container into bounds only 393
        // high.
        EXPECT_DOUBLE_EQ(c.mainContainer->transform().rotation, -std::numbers::pi / 2);
        EXPECT_EQ(c.mainContainer->center(), middle);
    }
}

TEST_F(CameraScreenTest, AScreenLaunchedFlatIsLaidOutUpright) {
    useDevice("three-lens-phone");
    // The orientation is set before launch, so the first layout already sees a device lying flat.
    // There is no earlier turn to keep, and the container must come out upright and fill the 393
    // by 734 screen.
    ui::DeviceEnvironment::current().setDeviceOrientation(ui::DeviceOrientation::faceUp);
    launch();
    advance(1);
    EXPECT_TRUE(ui().mainContainer->transform().isIdentity());
    EXPECT_EQ(ui().mainContainer->frame(), QRectF(0, 0, 393, 734));
    EXPECT_EQ(ui().bottomToolbar->frame(), QRectF(0, 574, 393, 160));
}

} // namespace
