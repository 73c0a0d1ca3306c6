/*
 * Keeps one process-wide description of the device, filled from the registry's active profile on
 * first use, and derives the safe-area insets of single widgets from it. useProfile() overwrites
 * only what a profile describes, while reset() first puts the other fields back to their defaults.
 */
#include "platform/ui/DeviceEnvironment.h"

#include "platform/capture/DeviceRegistry.h"

#include <algorithm>

namespace ui {

bool isLandscape(DeviceOrientation orientation) {
    return orientation == DeviceOrientation::landscapeLeft ||
           orientation == DeviceOrientation::landscapeRight;
}

DeviceEnvironment& DeviceEnvironment::current() {
    static DeviceEnvironment environment = [] {
        // Filled through a local object, since calling current() in here would re-enter the
        // static's own initialisation.
        DeviceEnvironment e;
        e.useActiveProfile();
        return e;
    }();
    return environment;
}

void DeviceEnvironment::useProfile(const capture::DeviceProfile& profile) {
    idiom_ = profile.idiom == "pad" ? UserInterfaceIdiom::pad : UserInterfaceIdiom::phone;
    screenSize_ = QSizeF(profile.screenSize.width, profile.screenSize.height);
    scale_ = profile.scale;
    const auto& insets = profile.safeAreaInsets;
    safeAreaInsets_ = EdgeInsets{insets.top, insets.left, insets.bottom, insets.right};
}

void DeviceEnvironment::useActiveProfile() {
    useProfile(capture::DeviceRegistry::shared().profile());
}

void DeviceEnvironment::reset() {
    *this = DeviceEnvironment();
    useActiveProfile();
}

ScopedDeviceEnvironment::ScopedDeviceEnvironment() : saved_(DeviceEnvironment::current()) {}
ScopedDeviceEnvironment::~ScopedDeviceEnvironment() {
    DeviceEnvironment::current() = saved_;
}

EdgeInsets safeAreaInsets(const QWidget* view) {
    if (!view) return {};
    const QWidget* top = view->window();
    const EdgeInsets window = DeviceEnvironment::current().safeAreaInsets();
    // Measured in the top-level widget's coordinates. In a 390 by 844 window with insets of 47 at
    // the top and 34 at the bottom, safe spans y 47 to 810. A view at y 20 with height 100 then
    // gets top 27, and its bottom, 120 - 810, clamps to 0.
    const QRectF safe(window.left, window.top, std::max(0.0, top->width() - window.left - window.right),
                      std::max(0.0, top->height() - window.top - window.bottom));
    const QPointF origin = view == top ? QPointF(0, 0) : QPointF(view->mapTo(top, QPoint(0, 0)));
    const QRectF rect(origin, QSizeF(view->size()));
    EdgeInsets insets;
    insets.top = std::clamp(safe.top() - rect.top(), 0.0, rect.height());
    insets.left = std::clamp(safe.left() - rect.left(), 0.0, rect.width());
    insets.bottom = std::clamp(rect.bottom() - safe.bottom(), 0.0, rect.height());
    insets.right = std::clamp(rect.right() - safe.right(), 0.0, rect.width());
    return insets;
}

} // namespace ui
