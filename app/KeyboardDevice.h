#pragma once
// Keys stand in for the phone's body while the camera screen is on top and
// no text field has focus: Volume Up/Down (and + / -) step the program's
// volume as the side buttons do, so the volume-button shutter works; Up and
// Down tilt the simulated device, Left and Right turn it. Elsewhere the keys
// go to the focused view.
//
// Main thread only.

#include <QObject>

#include <functional>

class QWidget;
class QKeyEvent;

class KeyboardDevice : public QObject {
public:
    KeyboardDevice(QWidget& window, std::function<bool()> isCameraScreenOnTop);

    /// What a key does; false when it is not one of the device's keys.
    bool handleKey(int key);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QWidget& window_;
    std::function<bool()> isCameraScreenOnTop_;
};
