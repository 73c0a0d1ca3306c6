#pragma once
// The device the interface runs on: idiom, screen, safe area, orientations
// and the program's window. It starts as the active device profile
// (capture::DeviceRegistry) describes it; after choosing another profile the
// program, or a test, calls useActiveProfile(). Tests may set whatever device
// they need (ScopedDeviceEnvironment puts the previous one back). The window
// is the screen: a portrait window the size of the screen in points.

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace capture {
struct DeviceProfile;
}

namespace ui {

enum class UserInterfaceIdiom { phone, pad };

enum class DeviceOrientation {
    unknown,
    portrait,
    portraitUpsideDown,
    landscapeLeft,
    landscapeRight,
    faceUp,
    faceDown
};

enum class InterfaceOrientation { unknown, portrait, portraitUpsideDown, landscapeLeft, landscapeRight };

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

bool isLandscape(DeviceOrientation orientation);

class DeviceEnvironment {
public:
    /// The one environment of the process (main thread).
    static DeviceEnvironment& current();

    UserInterfaceIdiom idiom() const { return idiom_; }
    void setIdiom(UserInterfaceIdiom idiom) { idiom_ = idiom; }
    bool isPhone() const { return idiom_ == UserInterfaceIdiom::phone; }

    /// The screen in points, portrait (width < height for a phone).
    QSizeF screenSize() const { return screenSize_; }
    void setScreenSize(QSizeF size) { screenSize_ = size; }
    QRectF screenBounds() const { return QRectF(QPointF(0, 0), screenSize_); }

    /// Pixels per point.
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }

    /// The window's safe-area insets in the interface orientation.
    EdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
    void setSafeAreaInsets(EdgeInsets insets) { safeAreaInsets_ = insets; }

    /// How the device is held (the physical orientation).
    DeviceOrientation deviceOrientation() const { return deviceOrientation_; }
    void setDeviceOrientation(DeviceOrientation orientation) { deviceOrientation_ = orientation; }

    /// The orientation the interface is laid out in (the camera screen stays
    /// in portrait).
    InterfaceOrientation interfaceOrientation() const { return interfaceOrientation_; }
    void setInterfaceOrientation(InterfaceOrientation orientation) { interfaceOrientation_ = orientation; }

    /// The program's window, or null before it exists.
    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }

    /// Idiom, screen size, scale and the portrait safe-area insets of
    /// `profile`; orientations and window stay.
    void useProfile(const capture::DeviceProfile& profile);
    /// The same for the profile the device registry has active.
    void useActiveProfile();

    /// The active profile's device, held and shown in portrait, no window.
    void reset();

private:
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::phone;
    QSizeF screenSize_{390, 844};
    double scale_ = 3;
    EdgeInsets safeAreaInsets_{47, 0, 34, 0};
    DeviceOrientation deviceOrientation_ = DeviceOrientation::portrait;
    InterfaceOrientation interfaceOrientation_ = InterfaceOrientation::portrait;
    QPointer<QWidget> window_;
};

/// Saves the environment and restores it on destruction (tests).
class ScopedDeviceEnvironment {
public:
    ScopedDeviceEnvironment();
    ~ScopedDeviceEnvironment();
    ScopedDeviceEnvironment(const ScopedDeviceEnvironment&) = delete;
    ScopedDeviceEnvironment& operator=(const ScopedDeviceEnvironment&) = delete;

    DeviceEnvironment* operator->() { return &DeviceEnvironment::current(); }

private:
    DeviceEnvironment saved_;
};

/// The safe-area insets of `view`: how far the window's safe area lies
/// inside each edge of the view (0 where the view lies within it). The
/// view's top-level widget stands for the screen.
EdgeInsets safeAreaInsets(const QWidget* view);

} // namespace ui
