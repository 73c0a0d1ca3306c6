// Turning the overlays and icons to the way the device is held; the layout
// itself stays portrait.
#include "screen/UIController.h"

#include "controls/BottomToolbar.h"
#include "controls/CropDialog.h"
#include "controls/CustomButton.h"
#include "controls/ExternalLensDialog.h"
#include "controls/FlashDialog.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridDialog.h"
#include "controls/MessageBox.h"
#include "controls/PhotoFormatsDialog.h"
#include "controls/TimerDialog.h"
#include "controls/TimerView.h"
#include "controls/TopToolbar.h"
#include "controls/WhiteBalanceDialog.h"
#include "controls/ZoomSliderView.h"
#include "platform/ui/Animation.h"

#include <algorithm>
#include <numbers>

using capture::VideoOrientation;

namespace {

constexpr double pi = std::numbers::pi;

void applyMaybeAnimated(bool animated, double duration, const std::function<void()>& changes) {
    if (animated)
        ui::animate(duration, changes);
    else
        ui::performWithoutAnimation(changes);
}

// Uses bounds and centre because the view is turned: a view of 100 by 40 turned a quarter keeps
// those bounds but covers 40 by 100 around the same centre. A frame would describe the covered
// area instead.
void place(ui::View& view, QSizeF size, QPointF center, double turn) {
    view.setBoundsSize(size);
    view.setCenter(center);
    view.setTransform(ui::Transform::makeRotation(turn));
}

} // namespace

// The turn in radians that keeps an icon upright for the user. The two landscapes turn a quarter
// in opposite directions, and portrait gives 0.
double UIController::iconAngle(VideoOrientation orientation) {
    switch (orientation) {
    case VideoOrientation::portraitUpsideDown:
        return pi;
    case VideoOrientation::landscapeRight:
        return pi / 2;
    case VideoOrientation::landscapeLeft:
        return -pi / 2;
    case VideoOrientation::portrait:
        break;
    }
    return 0;
}

// Works in portrait coordinates whatever the orientation, so in landscape the histogram stands
// along the left or right side of the screen, turned a quarter. It is centred on the crop there,
// and on the screen in the portrait cases.
UIController::OverlayPlacement UIController::overlayPlacement(VideoOrientation placement,
                                                              const QRectF& screen, const QRectF& crop) {
    // Distance from the screen's edge to the histogram's centre. With a height of 60 and a margin
    // of 10 it is 40, so the near side lies 10 from the edge. It holds for the sides too, because
    // the quarter turn lays the height across the screen.
    const double histogramEdge = histogramHeight / 2 + edgeMargin;
    // In landscape the slider is turned as well and sits at the top, so half its width, plus the
    // margin, is its distance from the top edge.
    const double sliderEdge = edgeMargin + zoomSliderSize.width() / 2;
    OverlayPlacement p;
    switch (placement) {
    case VideoOrientation::landscapeLeft:
        p.histogramCenter = QPointF(histogramEdge, crop.center().y());
        p.histogramTurn = p.zoomSliderTurn = p.selectorsTurn = -pi / 2;
        p.zoomSliderCenter = QPointF(screen.center().x(), sliderEdge);
        return p;
    case VideoOrientation::landscapeRight:
        p.histogramCenter = QPointF(screen.right() - histogramEdge, crop.center().y());
        p.histogramTurn = p.zoomSliderTurn = p.selectorsTurn = pi / 2;
        p.zoomSliderCenter = QPointF(screen.center().x(), sliderEdge);
        return p;
    // Upside down keeps the portrait positions and turns the histogram and the selectors by half a
    // circle; the slider's turn is not set.
    case VideoOrientation::portraitUpsideDown:
        p.histogramTurn = p.selectorsTurn = pi;
        break;
    case VideoOrientation::portrait:
        break;
    }
    p.histogramCenter = QPointF(screen.center().x(), histogramEdge);
    p.zoomSliderCenter = QPointF(screen.right() - zoomSliderSize.width() / 2, crop.center().y());
    return p;
}

std::pair<QPointF, double> UIController::messagePlacement(VideoOrientation orientation, QPointF histogram,
                                                          double histogramHeight, bool histogramShown) {
    // Centre to centre distance between histogram and box. With heights 60 and 30 and a gap of 8
    // it is 53: 30 to the histogram's edge, 8 of gap, 15 to the box's middle. With the histogram
    // hidden it is 0 and the box takes its place.
    const double d = histogramShown ? (histogramHeight + messageBoxSize.height()) / 2 + messageGap : 0;
    // The box stands off the histogram the way a wrapped one grows.
    const QPointF at = histogram + messageGrowth(orientation) * d;
    switch (orientation) {
    case VideoOrientation::portraitUpsideDown:
        return {at, pi};
    case VideoOrientation::landscapeRight:
        return {at, pi / 2};
    case VideoOrientation::landscapeLeft:
        return {at, -pi / 2};
    case VideoOrientation::portrait:
        break;
    }
    return {at, 0};
}

// A unit step pointing away from the histogram, in the screen's own unturned coordinates. In
// landscapeRight the histogram is at the right edge, so the step goes left; in landscapeLeft it
// goes right. Both portrait cases have the histogram at the top, so the step goes down.
QPointF UIController::messageGrowth(VideoOrientation orientation) {
    switch (orientation) {
    case VideoOrientation::landscapeRight:
        return {-1, 0};
    case VideoOrientation::landscapeLeft:
        return {1, 0};
    case VideoOrientation::portraitUpsideDown:
    case VideoOrientation::portrait:
        break;
    }
    return {0, 1};
}

void UIController::rotateInterface(VideoOrientation orientation) {
    rotateInterface(orientation, true);
}

// Keeps two orientations apart. The device's own is stored and turns icons, dialogs and messages;
// placement, which the uiLock setting can pin, governs the histogram, the slider and the
// selectors. With uiLock 2 and the device held upright, those overlays lie as in landscapeLeft
// while the icons stay upright.
void UIController::rotateInterface(VideoOrientation orientation, bool animated) {
    currentOrientation = orientation;
    VideoOrientation placement = orientation;
    if (const auto store = settings()) {
        // Other values, like a missing store, let the overlays follow the device.
        switch (store->integerValue("uiLock", 0)) {
        case 1:
            placement = VideoOrientation::portrait;
            break;
        case 2:
            placement = VideoOrientation::landscapeLeft;
            break;
        case 3:
            placement = VideoOrientation::landscapeRight;
            break;
        default:
            break;
        }
    }
    const QSizeF size = mainContainer->bounds().size();
    // The shorter side becomes the width, so bounds of 800 by 400 still give a 400 by 800 portrait
    // screen, as overlayPlacement expects.
    const QRectF screen(0, 0, std::min(size.width(), size.height()), std::max(size.width(), size.height()));
    const OverlayPlacement p = overlayPlacement(placement, screen, gestureRecognizerView->activeRect());
    // The animated flag applies to this block; the icon and message turns below are animated
    // regardless.
    applyMaybeAnimated(animated, rotationDuration, [&] {
        place(*histogramView, QSizeF(histogramWidth, histogramHeight), p.histogramCenter, p.histogramTurn);
        place(*zoomSliderView, zoomSliderSize, p.zoomSliderCenter, p.zoomSliderTurn);
        for (ui::View* view :
             std::initializer_list<ui::View*>{depthSelector, externalLensSelector, timerView})
            view->setTransform(ui::Transform::makeRotation(p.selectorsTurn));
    });

    const double angle = iconAngle(orientation);
    ui::animate(rotationDuration, [&] { topToolbar->rotateButtons(angle); });
    bottomToolbar->rotateToolbars(angle);
    ui::animate(rotationDuration, [&] { lensSwitcher->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { cropDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { photoFormatsDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { gridDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { timerDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { flashDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { whiteBalanceDialog->rotateButtons(angle); });
    ui::animate(rotationDuration, [&] { externalLensDialog->rotateCells(angle); });

    // Goes after the overlays are placed, because the message position is derived from the
    // histogram's centre.
    rotateOverlays(orientation, true);
}

void UIController::rotateOverlays(VideoOrientation orientation, bool animated) {
    // Takes the height from the bounds, which a quarter turn does not swap with the width as it
    // would in a frame.
    const auto [center, turn] = messagePlacement(
        orientation, histogramView->center(), histogramView->bounds().height(), !histogramView->isHidden());
    applyMaybeAnimated(animated, rotationDuration, [&, center = center, turn = turn] {
        // A wrapped text keeps the box's edge by the histogram where a
        // one-line box has it, so the box never covers the histogram.
        for (MessageBox* box : {trackingMessageDisplay, exposureModeBox}) {
            box->setTransform(ui::Transform::makeRotation(turn));
            box->place(messageBoxSize, center, messageGrowth(orientation));
        }
    });
}
