#pragma once
// Fitting the device's screen into the desktop's. The window is the device's
// screen at a fixed size in points; where that window with the window
// manager's frame is larger than its screen's available area, the whole
// interface is shown scaled down uniformly to fit: the same layout in
// points, drawn through a scaled view, so that text and pictures are drawn
// at the screen's real pixels and pointer positions are mapped back. Where
// it fits it stays 1:1.
//
// Qt's own per-screen factors below 1 do not hold for widgets (their painter
// never scales below 1), so the window is shown inside a scaled graphics
// view instead, and stays the same widget, of the same size in points, for
// everything else. Only under X: the offscreen and minimal platforms, on
// which the tests and their screenshots run, stay 1:1. Qt's own scale (its
// scale variables, a high-density screen) is taken as it is: the fit is
// worked out in the logical pixels the window is laid out in, and the view
// draws at the screen's device pixels (twice as many each way on a screen
// of ratio 2), never at logical ones enlarged.
//
// Windows over the window (its questions) are top-level windows over what
// is on the screen (windowOnScreen), so that Qt's modality holds the window
// beneath them as it does at 1:1.
//
// Main thread only.

#include <QImage>
#include <QMarginsF>
#include <QSizeF>

#include <memory>
#include <string>
#include <utility>

class QScreen;
class QWidget;

namespace ui {

struct ScreenFitInput {
    std::string platform; // Qt's platform ("xcb", "offscreen", ...)
    QSizeF window;        // the device's screen in points
    QMarginsF frame;      // the window manager's frame
    QSizeF available;     // the screen's available area, in logical pixels
};

/// The scale that shows the whole window with its frame in the available
/// area: 1 where it fits (or scaling is not ours to choose), else below 1.
double fitScale(const ScreenFitInput& input);

/// The scale for a window of `points` on `screen`, from what Qt knows of it.
double fitScaleOn(QSizeF points, const QScreen* screen);

/// Shows `window` scaled by `scale` (below 1) in a top-level view of its
/// own; the window keeps its size in points, its title and its close and
/// minimise requests, and the view takes the scale that fits each screen
/// it is moved to. The view does not own the window.
std::unique_ptr<QWidget> showScaled(QWidget& window, double scale);

/// The window a top-level widget shows and the scale it is shown at: a
/// scaled view's window, or the widget itself at 1.
std::pair<QWidget*, double> shownWindow(QWidget* top);

/// The inverse of shownWindow: the top-level widget that stands on the
/// screen for `window`, the scaled view that shows it or the window itself.
/// Windows over the window (dialogs, questions) take it as their parent:
/// a widget parented to the window itself would be drawn inside a scaled
/// view's scene, where no modality holds what is beneath it.
QWidget* windowOnScreen(QWidget* window);

/// Brings `window` to the front where it is on the screen (a second start,
/// a link): restored from the minimised state, raised and given the keys.
void bringToFront(QWidget& window);

/// The window drawn at its size in points, one pixel a point, whatever it
/// is shown at: what the device's own screenshot would hold.
QImage renderAtPointSize(QWidget& window);

} // namespace ui
