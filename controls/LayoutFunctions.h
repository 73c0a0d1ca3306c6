#pragma once
// Layout and drawing helpers shared by the camera screen's controls, dialogs
// and interface controller. Main thread only: they read the window, the
// screen and the device orientation from the device environment.

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>

/// The height of the area below a full-width 4:3 viewfinder on a portrait
/// phone window (the bottom toolbar's and the bottom dialogs' height on a
/// phone); 0 while there is no program window.
double bottomAreaHeight();

/// The largest rectangle of the app's aspect that fits the screen: 9 by 16
/// on a phone, 1 by 3 on any other idiom.
QSizeF screenAspectSize();

/// The image redrawn at exactly `size` points (the aspect ratio is not kept),
/// at the screen's scale. A template image stays a template.
ui::Image resizedImage(const ui::Image& image, QSizeF size);

/// A shadow of `color` and `radius` around the view's content, offset zero,
/// fully opaque; the view stops clipping so that the shadow shows.
void addShadow(ui::View& view, const QColor& color, double radius);

/// The view's bounds inside its safe-area insets, with the top inset taken
/// off at the bottom as well unless the device is held in landscape (the
/// bottom inset is not used).
QRectF safeFrame(const QWidget& view);
