// Whether the device's screen is scaled down to fit the desktop's, and by
// how much; and what a scaled window is still drawn as.
#include "platform/ui/ScreenFit.h"
#include "tests/PrivateXvfb.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
         {"xcb", phone, none, {1366, 768}},
         768.0 / 852},
        {"with a window manager's frame", {"xcb", phone, frame, {1366, 768}}, 724.0 / 852},
        {"a panel takes part of the screen", {"xcb", phone, frame, {1366, 740}}, 696.0 / 852},
        {"full HD holds the phone 1:1", {"xcb", phone, frame, {1920, 1080}}, 1},
        {"exactly fits", {"xcb", phone, none, {393, 852}}, 1},
        {"full HD does not hold the pad", {"xcb", pad, frame, {1920, 1080}}, 1036.0 / 1180},
        {"a narrow screen: the width decides", {"xcb", phone, none, {300, 2000}}, 300.0 / 393},
        {"never below a quarter", {"xcb", phone, none, {60, 100}}, 0.25},
        {"offscreen stays 1:1", {"offscreen", phone, none, {800, 800}}, 1},
        {"minimal stays 1:1", {"minimal", phone, none, {640, 480}}, 1},
        {"the user's own scale variable: the laptop at twice, in its logical pixels",
         {"xcb", phone, none, {1366 / 2.0, 768 / 2.0}},
         384.0 / 852},
        {"no area known", {"xcb", phone, frame, {0, 0}}, 1},
        {"no window", {"xcb", {}, none, {1366, 768}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ui::fitScale(c.input), c.scale, 1e-9);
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

// Takes the key presses that reach a window's widgets, as the keys that
// stand in for the phone's body are taken there.
class KeysReaching : public QObject {
public:
    explicit KeysReaching(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    std::vector<int> keys;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() != QEvent::KeyPress || !widget || widget->window() != &window_) return false;
        keys.push_back(static_cast<QKeyEvent*>(event)->key());
        return true;
    }

private:
    QWidget& window_;
};

// The view stands on the screen for the window: the keys it is given go to
// the window, also right after a click on it, one after another, and also
// where the click gave one of the window's own widgets the focus.
TEST(ScreenFitTest, KeysGivenToTheViewReachTheWindowAlsoRightAfterAClick) {
    QWidget window;
    window.setFixedSize(393, 852);
    auto* button = new QPushButton("Button", &window);
    button->setGeometry(100, 700, 193, 100);
    KeysReaching reaching(window);
    auto view = ui::showScaled(window, 0.5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QWindow* shown = view->windowHandle();
    QTest::keyClick(shown, Qt::Key_Plus);
    for (const QPoint click : {QPoint(98, 375), QPoint(20, 20), QPoint(98, 375)}) {
        QTest::mouseClick(shown, Qt::LeftButton, {}, click);
        QTest::keyClick(shown, Qt::Key_Plus);
        QTest::keyClick(shown, Qt::Key_Up);
    }
    EXPECT_EQ(reaching.keys, (std::vector<int>{Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Up, Qt::Key_Plus, Qt::Key_Up,
                                               Qt::Key_Plus, Qt::Key_Up}));
}

// The desktop minimises the view; the window follows, and a window brought
// back (as a second start brings it) brings its view back with it.
TEST(ScreenFitTest, AWindowBroughtBackFromTheMinimisedStateBringsItsViewBack) {
    QWidget window;
    window.setFixedSize(393, 852);
    auto view = ui::showScaled(window, 0.5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->showMinimized();
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized) << "the window is minimised with its view";
    window.showNormal();
    EXPECT_FALSE(view->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

constexpr const char* kFitChild = "VANTORELLE_SCREEN_FIT_CHILD";

// Run by the test below in a process of its own, on its X server: what the
// fit makes of the screen, and the view the window is then shown in.
TEST(ScreenFitOnX, ReportsTheFitOfItsScreen) {
    if (!std::getenv(kFitChild)) GTEST_SKIP() << "run by ScreenFitOnX.AtEveryPixelRatioTheWindowFits";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    QWidget window;
    window.setFixedSize(393, 852);
    const double scale = ui::fitScaleOn(QSizeF(window.size()), screen);
    std::unique_ptr<QWidget> view;
    if (scale < 1)
        view = ui::showScaled(window, scale);
    else
        window.show();
    QWidget* shown = ui::windowOnScreen(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    const QPixmap drawn = shown->grab();
    const QRect area = screen->availableGeometry();
    std::printf("fit ratio=%.4f scale=%.9f available=%dx%d logical=%dx%d device=%dx%d drawn=%.4f\n",
                screen->devicePixelRatio(), scale, area.width(), area.height(), shown->width(), shown->height(),
                drawn.width(), drawn.height(), drawn.devicePixelRatio());
    // Moved to another screen, the view takes the scale that fits there.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2 || !view) return;
    shown->setScreen(screens.at(1));
    QTest::qWait(200);
    const QRect there = screens.at(1)->availableGeometry();
    std::printf("moved available=%dx%d logical=%dx%d\n", there.width(), there.height(), shown->width(),
                shown->height());
}

/// The child's report on `display`, with one of Qt's scale variables set
/// ("NAME=value") and the others unset.
std::string runFitChild(const std::string& display, const std::string& variable) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_ENABLE_HIGHDPI_SCALING"
        " -u QT_AUTO_SCREEN_SCALE_FACTOR -u QT_USE_PHYSICAL_DPI -u QT_SCALE_FACTOR_ROUNDING_POLICY"
        " QT_QPA_PLATFORM=xcb DISPLAY=" +
        display + " " + variable + " " + kFitChild + "=1 '" + self +
        "' --gtest_filter=ScreenFitOnX.ReportsTheFitOfItsScreen 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

bool hasXvfb() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

// Qt's own scale, set by its variables as a high-density desktop does, is
// taken as it is: the window is fitted in the logical pixels it is laid out
// in, so the whole of it is on the screen at every ratio, and the view is
// drawn at the screen's device pixels.
TEST(ScreenFitOnX, AtEveryPixelRatioTheWindowFits) {
    if (std::getenv(kFitChild)) GTEST_SKIP();
    if (!hasXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        std::string screen;
        std::string variable;
        double ratio; // 0: whatever the server's DPI makes it
    };
    const std::vector<Case> cases = {
        {"1366x768", "QT_SCALE_FACTOR=1", 1},
        {"1366x768", "QT_SCALE_FACTOR=1.25", 1.25},
        {"1366x768", "QT_SCALE_FACTOR=1.5", 1.5},
        {"2560x1600", "QT_SCALE_FACTOR=2", 2},
        {"1920x1080", "QT_SCALE_FACTOR=1.25", 1.25},
        {"2560x1600", "QT_SCREEN_SCALE_FACTORS=2", 2},
        {"1366x768", "QT_ENABLE_HIGHDPI_SCALING=0", 1},
        {"1366x768", "QT_AUTO_SCREEN_SCALE_FACTOR=0", 1},
        {"1366x768", "QT_USE_PHYSICAL_DPI=1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen + " " + c.variable);
        testx::PrivateXvfb x(c.screen);
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const std::string out = runFitChild(x.display(), c.variable);
        const auto at = out.find("fit ratio=");
        ASSERT_NE(at, std::string::npos) << out;
        double ratio = 0, scale = 0, drawnRatio = 0;
        int availableWidth = 0, availableHeight = 0, width = 0, height = 0, deviceWidth = 0, deviceHeight = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at,
                              "fit ratio=%lf scale=%lf available=%dx%d logical=%dx%d device=%dx%d drawn=%lf",
                              &ratio, &scale, &availableWidth, &availableHeight, &width, &height, &deviceWidth,
                              &deviceHeight, &drawnRatio),
                  9)
            << out;
        if (c.ratio > 0) {
            EXPECT_DOUBLE_EQ(ratio, c.ratio);
        }
        const int screenWidth = std::stoi(c.screen), screenHeight = std::stoi(c.screen.substr(c.screen.find('x') + 1));
        EXPECT_NEAR(availableHeight, screenHeight / ratio, 1) << "the area in logical pixels";
        const double fit = std::min({1.0, availableWidth / 393.0, availableHeight / 852.0});
        EXPECT_NEAR(scale, fit, 1e-9);
        // The whole window on the screen, in logical and in device pixels.
        EXPECT_LE(width, availableWidth);
        EXPECT_LE(height, availableHeight);
        EXPECT_EQ(height, fit < 1 ? int(std::floor(852 * fit)) : 852);
        EXPECT_LE(deviceHeight, screenHeight);
        EXPECT_LE(deviceWidth, screenWidth);
        // Drawn at the screen's own pixels, not at logical ones enlarged.
        EXPECT_DOUBLE_EQ(drawnRatio, ratio);
        EXPECT_NEAR(deviceHeight, height * ratio, 1);
    }
}

// A window moved to another screen takes the scale that fits there: here
// from the server's first screen, where it is scaled, to a smaller second.
TEST(ScreenFitOnX, MovedToAnotherScreenTheViewTakesTheScaleThatFitsThere) {
    if (std::getenv(kFitChild)) GTEST_SKIP();
    if (!hasXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testx::PrivateXvfb x(std::vector<std::string>{"1366x768", "1024x600"});
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::string out = runFitChild(x.display(), "QT_SCALE_FACTOR=1");
    const auto at = out.find("moved available=");
    ASSERT_NE(at, std::string::npos) << out;
    int availableWidth = 0, availableHeight = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "moved available=%dx%d logical=%dx%d", &availableWidth,
                          &availableHeight, &width, &height),
              4)
        << out;
    EXPECT_EQ(availableHeight, 600);
    EXPECT_EQ(height, 600) << "the second screen's fit, not the first's 768";
    EXPECT_EQ(width, int(std::floor(393 * 600.0 / 852)));
}

} // namespace
