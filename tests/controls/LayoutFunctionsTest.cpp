/*
 * Checks the layout helpers against screen numbers worked out by hand. The tests start from the
 * example phone, then change the shared DeviceEnvironment and the window's frame. bottomAreaHeight
 * takes no arguments, so its answer depends on that shared state.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "controls/LayoutFunctions.h"

using namespace ui;

namespace {

class LayoutFunctionsTest : public uitest::WidgetTest {
    void chooseDevice(DeviceEnvironment& device) override { uitest::useWorkedExamplePhone(device); }
};

TEST_F(LayoutFunctionsTest, TheBottomAreaIsWhatA43ViewfinderLeavesOfTheSafeHeight) {
    // 390 by 844 with a 47-point top inset: safe frame 390 by 750; the 9:16
    // rectangle (693.3) is shorter, so 50 more points go.
    EXPECT_EQ(safeFrame(*window), QRectF(0, 47, 390, 750));
    // At 4:3 a width of 390 needs 520, so 750 - 520 = 230 is left, and the 50 points bring it to
    // 180.
    EXPECT_DOUBLE_EQ(bottomAreaHeight(), 180);

    // A 375 by 667 phone with a 20-point status bar: safe height 627 is below
    // the 9:16 height (666.7).
    DeviceEnvironment::current().setScreenSize({375, 667});
    DeviceEnvironment::current().setSafeAreaInsets({20, 0, 0, 0});
    window->setFrame({0, 0, 375, 667});
    // A width of 375 needs 500 at 4:3, and no 50 points go because the 9:16 rectangle does not
    // fit.
    EXPECT_DOUBLE_EQ(bottomAreaHeight(), 627 - 500);

    DeviceEnvironment::current().setWindow(nullptr);
    EXPECT_DOUBLE_EQ(bottomAreaHeight(), 0);
}

TEST_F(LayoutFunctionsTest, TheScreenAspectIsNineBySixteenOnAPhoneAndOneByThreeOnAPad) {
    QSizeF phone = screenAspectSize();
    EXPECT_DOUBLE_EQ(phone.width(), 390);
    EXPECT_NEAR(phone.height(), 693.333, 1e-3);
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::pad);
    // The pad's width follows from its height, 1366 / 3 = 455.33; the phone's height follows from
    // its width, 390 * 16 / 9 = 693.33.
    DeviceEnvironment::current().setScreenSize({1024, 1366});
    QSizeF pad = screenAspectSize();
    EXPECT_NEAR(pad.width(), 455.333, 1e-3);
    EXPECT_DOUBLE_EQ(pad.height(), 1366);
}

TEST_F(LayoutFunctionsTest, TheSafeFrameTakesTheTopInsetTwiceUnlessTheInterfaceIsLandscape) {
    DeviceEnvironment::current().setSafeAreaInsets({0, 47, 21, 47});
    DeviceEnvironment::current().setInterfaceOrientation(InterfaceOrientation::landscapeLeft);
    window->setFrame({0, 0, 844, 390});
    // Landscape takes off the side insets, 844 - 47 - 47 = 750, and leaves the bottom 21 inside
    // the frame.
    EXPECT_EQ(safeFrame(*window), QRectF(47, 0, 750, 390));
    // The portrait camera screen held sideways keeps its portrait frame, so
    // the bottom area does not change when the phone turns.
    DeviceEnvironment::current().setInterfaceOrientation(InterfaceOrientation::portrait);
    DeviceEnvironment::current().setSafeAreaInsets({47, 0, 34, 0});
    window->setFrame({0, 0, 390, 844});
    EXPECT_EQ(safeFrame(*window), QRectF(0, 47, 390, 750));
    const double portraitBottom = bottomAreaHeight();
    // The interface orientation stays portrait, and that is the one the frame follows.
    DeviceEnvironment::current().setDeviceOrientation(DeviceOrientation::landscapeLeft);
    EXPECT_EQ(safeFrame(*window), QRectF(0, 47, 390, 750));
    EXPECT_DOUBLE_EQ(bottomAreaHeight(), portraitBottom);
}

TEST_F(LayoutFunctionsTest, AResizedImageIsStretchedToExactlyTheSize) {
    QImage source(100, 50, QImage::Format_ARGB32);
    source.fill(Qt::blue);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            source.setPixelColor(x, y, Qt::red);
    const Image resized = resizedImage(Image::fromQImage(source), {40, 40});
    EXPECT_EQ(resized.size(), QSizeF(40, 40));
    const QImage pixels = resized.render({40, 40}, 1);
    // Keeping the 2:1 shape inside 40 by 40 would give an image 20 high, which could not colour
    // both row 35 and row 5.
    EXPECT_EQ(pixels.pixelColor(5, 35).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(pixels.pixelColor(35, 5).rgb(), QColor(Qt::blue).rgb());
    EXPECT_TRUE(resizedImage(Image::named("ext-lens-macro10x"), {30, 30}).isTemplate());
    EXPECT_TRUE(resizedImage(Image(), {30, 30}).isNull());
}

TEST_F(LayoutFunctionsTest, AShadowTurnsClippingOff) {
    View* view = make<View>();
    window->addSubview(view);
    // Set beforehand so that the false below comes from addShadow; clipping would cut off a shadow
    // drawn outside the bounds.
    view->setClipsToBounds(true);
    addShadow(*view, Qt::black, 1);
    EXPECT_FALSE(view->clipsToBounds());
    EXPECT_EQ(view->shadowColor(), QColor(Qt::black));
    EXPECT_EQ(view->shadowOffset(), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(view->shadowOpacity(), 1);
    EXPECT_DOUBLE_EQ(view->shadowRadius(), 1);
}

} // namespace
