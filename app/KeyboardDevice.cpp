/*
 * Lets the keyboard stand in for a device's volume buttons and motion. An application-wide event
 * filter picks out key presses meant for one window while the camera screen is on top, and
 * handleKey() turns them into steps of the shared volume control or simulated motion.
 */
#include "app/KeyboardDevice.h"

#include "platform/sensors/SimulatedMotion.h"
#include "platform/sensors/VolumeControl.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

KeyboardDevice::KeyboardDevice(QWidget& window, std::function<bool()> isCameraScreenOnTop)
    : QObject(&window), window_(window), isCameraScreenOnTop_(std::move(isCameraScreenOnTop)) {
    // Installed on the application, so presses are seen before whichever child widget has the
    // focus.
    qApp->installEventFilter(this);
}

// Returns true for a key it used; the filter passes that on, and Qt then delivers the event no
// further.
bool KeyboardDevice::handleKey(int key) {
    auto motion = sensors::SimulatedMotion::shared();
    switch (key) {
    case Qt::Key_VolumeUp:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        sensors::VolumeControl::shared().stepUp();
        return true;
    case Qt::Key_VolumeDown:
    case Qt::Key_Minus:
        sensors::VolumeControl::shared().stepDown();
        return true;
    case Qt::Key_Up:
        motion->stepTilt(1);
        return true;
    case Qt::Key_Down:
        motion->stepTilt(-1);
        return true;
    case Qt::Key_Right:
        motion->stepTurn(1);
        return true;
    case Qt::Key_Left:
        motion->stepTurn(-1);
        return true;
    default:
        return false;
    }
}

bool KeyboardDevice::eventFilter(QObject* object, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(object);
    // Qt also sends presses to window objects that are not widgets; those pass through, as do
    // other top-level windows such as dialogs.
    if (!widget || widget->window() != &window_) return false;
    QWidget* focus = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
    if (typing || !isCameraScreenOnTop_ || !isCameraScreenOnTop_()) return false;
    return handleKey(static_cast<QKeyEvent*>(event)->key());
}
