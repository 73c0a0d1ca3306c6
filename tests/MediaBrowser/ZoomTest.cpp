// The photo pages' zoom: the limits table, centring, double taps, and a
// sharper decode while zoomed past the screen-size one.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <QWheelEvent>

using namespace review::test;

namespace {

struct ZoomCase {
    QSizeF photo;
    double minimum;
    double maximum;
};

TEST(ZoomScales, FollowThePhotoAgainstThePage) {
    const QSizeF page(390, 700);
    // The minimum is the smaller of the two page-to-photo ratios, so the whole photo fits: 1000 by
    // 750 gives 390/1000 = 0.39, not 700/750 = 0.93. A 100 by 100 photo has 3.9 for both limits,
    // which leaves it no room to zoom.
    const ZoomCase table[] = {
        {{4032, 3024}, 390.0 / 4032, 0.3},
        {{780, 1400}, 0.5, 1},
        {{1000, 750}, 0.39, 0.7},
        {{100, 100}, 3.9, 3.9},
        {{0, 0}, 1, 1},
    };
    for (const auto& c : table) {
        const auto scales = PreviewControllerImageView::zoomScales(page, c.photo);
        EXPECT_NEAR(scales.minimum, c.minimum, 1e-9) << c.photo.width();
        EXPECT_NEAR(scales.maximum, c.maximum, 1e-9) << c.photo.width();
    }
    // A page without area must give a plain 1, not a scale of 0.
    EXPECT_EQ(PreviewControllerImageView::zoomScales({0, 0}, {100, 100}).maximum, 1);
}

class Zoom : public ReviewTest {};

TEST_F(Zoom, ADoubleTapZoomsInAtTheSpotAndASecondReturnsAndASmallPhotoStays) {
    show();
    auto* view = ui::make<PreviewControllerImageView>();
    controller->view()->addSubview(view);
    view->setFrame({0, 0, 390, 700});
    // The bitmap has a tenth of the photo's width, and the limits must follow the size passed
    // beside it: 390/4032, not 390/403.
    view->display(ui::Image::fromQImage(QImage(403, 302, QImage::Format_RGB32)), QSizeF(4032, 3024));
    EXPECT_NEAR(view->zoomScale(), 390.0 / 4032, 1e-9);
    const QRectF fitted = view->zoomViewFrame();
    // The fitted photo is 292.5 high, which leaves 203.75 above it.
    EXPECT_NEAR(fitted.top(), (700 - 3024 * 390.0 / 4032) / 2, 1e-6) << "centred vertically";
    EXPECT_DOUBLE_EQ(fitted.left(), 0);

    // At 0.3 the photo measures 1209.6 by 907.2 and this spot lies at (900, 453.6), far enough
    // from every edge for the page to centre on it.
    view->zoomToPoint({3000, 1512}, false);
    EXPECT_DOUBLE_EQ(view->zoomScale(), 0.3);
    // The tapped spot is in the middle of the view afterwards.
    const QPointF spot = view->zoomViewFrame().topLeft() + QPointF(3000, 1512) * 0.3 - view->contentOffset();
    EXPECT_NEAR(spot.x(), 195, 1);
    EXPECT_NEAR(spot.y(), 350, 1);
    view->zoomToPoint({3000, 1512}, false);
    EXPECT_NEAR(view->zoomScale(), 390.0 / 4032, 1e-9);

    // With no size given, the bitmap's own counts: 390/100 = 3.9.
    view->display(ui::Image::fromQImage(QImage(100, 100, QImage::Format_RGB32)));
    EXPECT_DOUBLE_EQ(view->zoomScale(), 3.9);
    view->zoomToPoint({50, 50}, false);
    EXPECT_DOUBLE_EQ(view->zoomScale(), 3.9) << "cannot be zoomed";

    view->display(ui::Image());
    EXPECT_EQ(view->minimumZoomScale(), 1);
    EXPECT_EQ(view->maximumZoomScale(), 1);
    delete view;
}

TEST_F(Zoom, ZoomingPastTheDecodeDecodesSharperAndZoomingOutDropsIt) {
    grant();
    addPhoto(shadedJpeg(100, 4032, 3024), 1);
    show();
    PreviewControllerCell* cell = cellAt(0);
    ASSERT_TRUE(cell);
    // Taken before the zoom, as the width that the sharper decode must exceed and the zoom out
    // must restore.
    const double fittedWidth = cell->imageView()->zoomView()->image().size().width();
    cell->imageView()->zoomToPoint({2016, 1512}, false);
    settle();
    EXPECT_GT(cell->imageView()->zoomView()->image().size().width(), fittedWidth);
    EXPECT_LE(cell->imageView()->zoomView()->image().size().width(), 4032);
    cell->imageView()->zoomToPoint({2016, 1512}, false);
    settle();
    EXPECT_DOUBLE_EQ(cell->imageView()->zoomView()->image().size().width(), fittedWidth);
    // The bound is two images of 1170 by 880 at 4 bytes a pixel, 8,236,800 bytes; a full 4032 by
    // 3024 decode alone would take 48,771,072.
    EXPECT_LE(controller->imageCache().decodedBytes(), 2u * 1170 * 880 * 4) << "the large decode is gone";
}

TEST_F(Zoom, TheWheelZoomsAroundThePointerAndTheFingersLiftWhenItRests) {
    grant();
    addPhoto(shadedJpeg(100, 4032, 3024), 1);
    show();
    PreviewControllerCell* cell = cellAt(0);
    ASSERT_TRUE(cell);
    PreviewControllerImageView* view = cell->imageView();
    const double fitted = view->zoomScale();
    // The event goes to the native window, so Qt has to route it to the view under the pointer; an
    // angle delta of 120 is one notch of a usual wheel.
    auto wheel = [&](int angleDelta) {
        const QPointF p = view->mapTo(window.get(), view->bounds().center());
        QWheelEvent event(p, window->mapToGlobal(p), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    };
    for (int i = 0; i < 4; ++i)
        wheel(120);
    const double zoomed = view->zoomScale();
    EXPECT_GT(zoomed, fitted * 1.3);
    EXPECT_LE(zoomed, view->maximumZoomScale());
    // Resting ends the pinch; the next turn starts a new one from here.
    advance(0.5);
    wheel(-120);
    EXPECT_LT(view->zoomScale(), zoomed);
    EXPECT_GT(view->zoomScale(), fitted);
    advance(0.5);
    // Nothing of the pinch is left: a double tap still zooms back to fit.
    view->zoomToPoint({2016, 1512}, false);
    // The scale was strictly between the limits here, so a double tap must return to fit from
    // there too, not just from the maximum.
    EXPECT_NEAR(view->zoomScale(), fitted, 1e-9);
    settle();
}

} // namespace
