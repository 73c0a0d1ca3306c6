// Where the histogram and the message boxes stand, read from the view tree:
// a message that wraps keeps clear of the histogram in every orientation,
// and on the pad the histogram keeps its place in the main container.

#include "CameraScreenSupport.h"

#include "controls/GestureRecognizerView.h"
#include "controls/MessageBox.h"
#include "controls/TopToolbar.h"

#include <cmath>

namespace {

using capture::VideoOrientation;

// A view's rectangle on its parent, its turn applied (the turns here are
// quarter and half turns about the centre).
QRectF onParent(const ui::View& view) {
    const QSizeF size = view.bounds().size();
    const bool across = std::abs(std::sin(view.transform().rotation)) > 0.5;
    const QSizeF shown = across ? size.transposed() : size;
    return QRectF(view.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

// The gap between two rectangles that do not meet (negative when they overlap).
double gapBetween(const QRectF& a, const QRectF& b) {
    const double dx = std::max(a.left() - b.right(), b.left() - a.right());
    const double dy = std::max(a.top() - b.bottom(), b.top() - a.bottom());
    return std::max(dx, dy);
}

const std::string longMessage =
    "Photo not saved: allow full access to the photo library in the settings, then take it again.";

class OverlayPlacement : public CameraScreenTest {};

// A wrapped message grew about its centre, over the histogram's lower edge;
// it keeps the one-line box's edge by the histogram and grows away from it.
TEST_F(OverlayPlacement, AWrappedMessageKeepsClearOfTheHistogramInEveryOrientation) {
    launchOn("three-lens-phone");
    setCrop(CropType::crop_4x3);
    UIController& c = ui();
    struct Case {
        VideoOrientation orientation;
        const char* name;
    };
    for (const Case& o : {Case{VideoOrientation::portrait, "portrait"},
                          Case{VideoOrientation::portraitUpsideDown, "upside down"},
                          Case{VideoOrientation::landscapeLeft, "landscape left"},
                          Case{VideoOrientation::landscapeRight, "landscape right"}}) {
        c.rotateInterface(o.orientation, false);
        c.showExposureModeMessage(longMessage);
        c.trackingMessageDisplay->show(QString::fromStdString(longMessage));
        const QRectF histogram = onParent(*c.histogramView);
        for (MessageBox* box : {c.exposureModeBox, c.trackingMessageDisplay}) {
            EXPECT_GT(box->bounds().height(), 20) << o.name << ": the text wraps";
            EXPECT_DOUBLE_EQ(box->bounds().width(), 145) << o.name;
            EXPECT_NEAR(gapBetween(onParent(*box), histogram), 5, 1e-9) << o.name;
        }
        // Back to one line: the one-line box in its place again.
        c.showExposureModeMessage("ISO priority");
        EXPECT_EQ(c.exposureModeBox->bounds().size(), QSizeF(145, 20)) << o.name;
        EXPECT_NEAR(gapBetween(onParent(*c.exposureModeBox), histogram), 5, 1e-9) << o.name;
        c.trackingMessageDisplay->setHidden(true);
    }
    c.rotateInterface(VideoOrientation::portrait, false);
    c.showExposureModeMessage(longMessage);
    const QRectF box = onParent(*c.exposureModeBox);
    EXPECT_DOUBLE_EQ(box.top(), 49) << "5 under the histogram's bottom at 44";
    saveScreen("message-box-long-under-histogram");
}

// A message shown before the device turns takes its place at the turn.
TEST_F(OverlayPlacement, AWrappedMessageFollowsATurn) {
    launchOn("three-lens-phone");
    UIController& c = ui();
    c.showExposureModeMessage(longMessage);
    c.rotateInterface(VideoOrientation::landscapeLeft, false);
    EXPECT_NEAR(gapBetween(onParent(*c.exposureModeBox), onParent(*c.histogramView)), 5, 1e-9);
    EXPECT_GT(onParent(*c.exposureModeBox).left(), onParent(*c.histogramView).right())
        << "beside it, towards the screen's middle";
}

// On the pad the main container is the safe frame (820 by 1132 under a
// 24-point top inset), the viewfinder container fills it, and the histogram
// stands centred at y 23.5 in it, over the top toolbar; the 4:3 picture,
// on the container's bottom edge, begins at y 38.67, so the histogram's
// lowest 5.33 points lie over the picture, as those rules place them.
TEST_F(OverlayPlacement, ThePadHistogramStandsAtTheTopOfTheMainContainer) {
    launchOn("pad");
    setCrop(CropType::crop_4x3);
    UIController& c = ui();
    EXPECT_EQ(c.frame(), QRectF(0, 24, 820, 1132));
    EXPECT_EQ(c.mainContainer->frame(), QRectF(0, 0, 820, 1132));
    EXPECT_EQ(c.viewfinderContainer->frame(), c.mainContainer->bounds());
    EXPECT_EQ(c.topToolbar->frame(), QRectF(0, 0, 820, 40));
    EXPECT_EQ(c.histogramView->center(), QPointF(410, 23.5));
    EXPECT_EQ(c.histogramView->bounds().size(), QSizeF(134, 41));
    EXPECT_EQ(c.histogramView->parentWidget(), c.mainContainer);
    const QRectF picture = c.gestureRecognizerView->activeRect();
    EXPECT_NEAR(picture.top(), 1132 - 820 * 4.0 / 3, 1e-9);
    EXPECT_NEAR(picture.bottom(), 1132, 1e-9);
    saveScreen("pad-histogram");
}

} // namespace
