#pragma once
// Driving widgets the way a person would: real window events (mouse, wheel,
// touch screen) through the offscreen platform, on a window the size of the
// device's screen, with the manual scheduler's clock for timing.

#include "platform/dispatch/Scheduler.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/View.h"
#include "tests/TestFolders.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace uitest {

/// `local` is in the target's own coordinates (a turned view's turn counts).
inline QPoint windowPoint(QWidget* target, QPointF local) {
    QWidget* top = target->window();
    if (auto* view = qobject_cast<ui::View*>(target)) local = view->boundsToWidget().map(local);
    const QPointF p = target == top ? local : target->mapTo(top, local);
    return QPoint(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
}

inline QWindow* windowOf(QWidget* target) {
    return target->window()->windowHandle();
}

inline void press(QWidget* target, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(windowOf(target), button, modifiers, windowPoint(target, local));
}

inline void move(QWidget* target, QPointF local) {
    QTest::mouseMove(windowOf(target), windowPoint(target, local));
}

inline void release(QWidget* target, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseRelease(windowOf(target), button, modifiers, windowPoint(target, local));
}

inline void tap(QWidget* target, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                Qt::KeyboardModifiers modifiers = {}) {
    press(target, local, button, modifiers);
    release(target, local, button, modifiers);
}

inline void tapCentre(QWidget* target) {
    tap(target, QRectF(target->rect()).center());
}

/// One wheel notch is 120.
inline void wheel(QWidget* target, QPointF local, int angleDelta) {
    QWindow* window = windowOf(target);
    const QPointF p = windowPoint(target, local);
    QWheelEvent event(p, window->mapToGlobal(p), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
}

inline QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

/// The folder for pictures a person should look at.
inline std::filesystem::path artifactDirectory() {
    return testfolders::artifactRoot();
}

/// Animated mode on a clock the test advances: Qt's animation timer reads
/// this driver's time, so running animations step only in advance().
class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() : previous_(ui::animationMode()) {
        ui::setAnimationMode(ui::AnimationMode::animated);
        install();
    }
    ~ManualAnimationClock() override {
        uninstall();
        ui::setAnimationMode(previous_);
    }
    ManualAnimationClock(const ManualAnimationClock&) = delete;
    ManualAnimationClock& operator=(const ManualAnimationClock&) = delete;

    qint64 elapsed() const override { return milliseconds_; }

    /// Moves the clock on in 10 ms frames; before each, the posted events
    /// run, so that animations started so far (Qt starts them on a later
    /// turn of the event loop) take part from the first frame.
    void advance(double seconds) {
        const qint64 end = milliseconds_ + static_cast<qint64>(std::llround(seconds * 1000));
        while (milliseconds_ < end) {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            milliseconds_ = std::min(end, milliseconds_ + 10);
            advanceAnimation();
        }
    }

private:
    ui::AnimationMode previous_;
    qint64 milliseconds_ = 0;
};

/// A phone of 390 by 844 points at scale 3 with insets 47 at the top and 34
/// at the bottom, for tests whose numbers were worked out on it (the active
/// profile's screen is another).
inline void useWorkedExamplePhone(ui::DeviceEnvironment& device) {
    device.setIdiom(ui::UserInterfaceIdiom::phone);
    device.setScreenSize({390, 844});
    device.setScale(3);
    device.setSafeAreaInsets({47, 0, 34, 0});
}

/// A shown top-level view the size of the device's screen, with instant
/// animations, the manual scheduler and a saved device environment. The
/// device is the active profile's unless chooseDevice() sets another.
class WidgetTest : public ::testing::Test {
protected:
    virtual void chooseDevice(ui::DeviceEnvironment&) {}

    void SetUp() override {
        environment_ = std::make_unique<ui::ScopedDeviceEnvironment>();
        ui::DeviceEnvironment::current().useActiveProfile();
        chooseDevice(ui::DeviceEnvironment::current());
        ui::clearAnimationLog();
        window = ui::make<ui::View>();
        window->setFrame(QRectF(QPointF(0, 0), ui::DeviceEnvironment::current().screenSize()));
        window->setBackgroundColor(Qt::black);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ui::DeviceEnvironment::current().setWindow(window);
    }

    void TearDown() override {
        delete window;
        QCoreApplication::processEvents();
        environment_.reset();
    }

    void advance(double seconds) { scheduler->advance(dispatch::seconds(seconds)); }

    /// Processes posted layout requests and lays the window out.
    void settle() {
        QCoreApplication::processEvents();
        window->layoutIfNeeded();
        scheduler->runUntilIdle();
    }

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    ui::View* window = nullptr;

private:
    std::unique_ptr<ui::ScopedDeviceEnvironment> environment_;
};

} // namespace uitest
