/*
 * Derives sizes in points from the screen, the window and its safe area, and holds two small
 * helpers for images and shadows. bottomAreaHeight combines the other two measurements: safeFrame
 * gives the usable window, screenAspectSize decides whether an extra strip is taken off.
 */
#include "controls/LayoutFunctions.h"

#include "platform/ui/DeviceEnvironment.h"

#include <algorithm>

// For a usable frame of 390 by 750 the 4:3 picture takes 390 / 0.75 = 520. With an aspect height
// of 693.3, below 750, another 50 goes, leaving 180.
double bottomAreaHeight() {
    QWidget* window = ui::DeviceEnvironment::current().window();
    if (!window) return 0;
    const QRectF frame = safeFrame(*window);
    const double longSide = std::max(frame.width(), frame.height());
    const double shortSide = std::min(frame.width(), frame.height());
    const double aspectHeight = screenAspectSize().height();
    return longSide - (shortSide / 0.75 + (aspectHeight < longSide ? 50 : 0));
}

QSizeF screenAspectSize() {
    const ui::DeviceEnvironment& env = ui::DeviceEnvironment::current();
    const QSizeF screen = env.screenSize();
    const double a = env.isPhone() ? 9 : 1;
    const double b = env.isPhone() ? 16 : 3;
    const double w = screen.width();
    const double h = screen.height();
    // The tighter side sets the unit: a 390 by 844 phone gives min(43.33, 52.75), hence 390 by
    // 693.3.
    const double unit = std::min(std::min(w, h) / a, std::max(w, h) / b);
    return QSizeF(a * unit, b * unit);
}

ui::Image resizedImage(const ui::Image& image, QSizeF size) {
    if (image.isNull() || size.isEmpty()) return {};
    const double scale = std::max(1.0, ui::DeviceEnvironment::current().scale());
    ui::Image resized = ui::Image::fromQImage(image.render(size, scale), scale);
    // The image rebuilt from pixels has its template mode set again here, so tinting still works.
    return image.isTemplate() ? resized.withRenderingMode(ui::Image::RenderingMode::alwaysTemplate) : resized;
}

void addShadow(ui::View& view, const QColor& color, double radius) {
    view.setShadowColor(color);
    view.setShadowOffset(QPointF(0, 0));
    view.setShadowOpacity(1);
    view.setShadowRadius(radius);
    view.setClipsToBounds(false);
}

QRectF safeFrame(const QWidget& view) {
    const ui::EdgeInsets insets = ui::safeAreaInsets(&view);
    QSizeF size(view.size());
    if (auto* v = qobject_cast<const ui::View*>(&view)) size = v->bounds().size();
    // The interface's orientation, not the device's: turning the phone under
    // the portrait camera screen must not change the bottom area.
    const ui::InterfaceOrientation orientation = ui::DeviceEnvironment::current().interfaceOrientation();
    const bool landscape = orientation == ui::InterfaceOrientation::landscapeLeft ||
                           orientation == ui::InterfaceOrientation::landscapeRight;
    // In portrait a height of 844 with a top inset of 47 becomes 844 - 47 - 47 = 750.
    return QRectF(insets.left, insets.top, size.width() - insets.left - insets.right,
                  size.height() - insets.top - (landscape ? 0 : insets.top));
}
