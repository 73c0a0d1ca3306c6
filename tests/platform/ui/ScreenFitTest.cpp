// Whether the device's screen is scaled down to fit the desktop's, and by
// how much; and what a scaled window is still drawn as.
#include "platform/ui/ScreenFit.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(ScreenFitTest, ScalesDownOnlyWhereTheWindowWithItsFrameDoesNotFit) {
    const QSizeF phone(393, 852), pad(820, 1180);
    const QMarginsF none, frame(4, 40, 4, 4);
    struct Case {
        const char* name;
        ui::ScreenFitInput input;
        double scale;
    };
    const std::vector<Case> cases = {
        {"a laptop's screen: the phone's height decides",
         {"xcb", false, phone, none, {1366, 768}},
         768.0 / 852},
        {"with a window manager's frame", {"xcb", false, phone, frame, {1366, 768}}, 724.0 / 852},
        {"a panel takes part of the screen", {"xcb", false, phone, frame, {1366, 740}}, 696.0 / 852},
        {"full HD holds the phone 1:1", {"xcb", false, phone, frame, {1920, 1080}}, 1},
        {"exactly fits", {"xcb", false, phone, none, {393, 852}}, 1},
        {"full HD does not hold the pad", {"xcb", false, pad, frame, {1920, 1080}}, 1036.0 / 1180},
        {"a narrow screen: the width decides", {"xcb", false, phone, none, {300, 2000}}, 300.0 / 393},
        {"never below a quarter", {"xcb", false, phone, none, {60, 100}}, 0.25},
        {"offscreen stays 1:1", {"offscreen", false, phone, none, {800, 800}}, 1},
        {"minimal stays 1:1", {"minimal", false, phone, none, {640, 480}}, 1},
        {"the user's own scale variable", {"xcb", true, phone, none, {1366, 768}}, 1},
        {"no area known", {"xcb", false, phone, frame, {0, 0}}, 1},
        {"no window", {"xcb", false, {}, none, {1366, 768}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ui::fitScale(c.input), c.scale, 1e-9);
    }
}

TEST(ScreenFitTest, EachOfQtsScaleVariablesCounts) {
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_USE_PHYSICAL_DPI"}) {
        SCOPED_TRACE(name);
        const char* before = std::getenv(name);
        const std::string saved = before ? before : "";
        ::unsetenv(name);
        const bool others = ui::userSetsQtScale();
        ::setenv(name, "1", 1);
        EXPECT_TRUE(ui::userSetsQtScale());
        if (before)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
        EXPECT_EQ(ui::userSetsQtScale(), others || before);
    }
}

// A window shown scaled keeps its size in points, the view the size it is
// shown at, and the arena's view of it is the window at that scale; its
// screenshot is the window at one pixel a point.
TEST(ScreenFitTest, AScaledWindowKeepsItsPointsAndIsShotAtThem) {
    QWidget window;
    window.setFixedSize(393, 852);
    window.setWindowTitle("Vantorelle");
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto view = ui::showScaled(window, 0.5);
    ASSERT_TRUE(view);
    EXPECT_EQ(window.size(), QSize(393, 852));
    EXPECT_EQ(view->size(), QSize(196, 426));
    EXPECT_EQ(view->windowTitle(), QString("Vantorelle"));
    const auto [shown, scale] = ui::shownWindow(view.get());
    EXPECT_EQ(shown, &window);
    EXPECT_DOUBLE_EQ(scale, 0.5);
    EXPECT_EQ(ui::shownWindow(&window).first, &window);
    const QImage shot = ui::renderAtPointSize(window);
    EXPECT_EQ(shot.size(), QSize(393, 852));
    EXPECT_EQ(shot.pixelColor(390, 849), QColor(Qt::red));

    // The window's new size is followed; closing the window hides the view.
    window.setFixedSize(400, 800);
    EXPECT_EQ(view->size(), QSize(200, 400));
    window.close();
    EXPECT_FALSE(view->isVisible());
    view.reset();
    EXPECT_EQ(window.size(), QSize(400, 800)) << "the window outlives its view";
}

} // namespace
