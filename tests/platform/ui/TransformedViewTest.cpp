#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/Slider.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

using namespace ui;

namespace {

class TransformedViewTest : public uitest::WidgetTest {
protected:
    View* addView(View* parent, QRectF frame, QColor colour = Qt::red) {
        View* v = make<View>();
        parent->addSubview(v);
        v->setFrame(frame);
        v->setBackgroundColor(colour);
        return v;
    }

    QColor windowPixel(QPointF p) {
        const QImage image = window->renderImage(1);
        return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
    }

    // Taps at a point of the window.
    void tapWindow(QPointF p) { uitest::tap(window, p); }
};

// A view of 134 x 41 centred at (195, 300); turned a quarter it stands 41
// wide and 134 tall.
constexpr QRectF wideFrame(128, 279.5, 134, 41);
constexpr QPointF wideCentre(195, 300);

TEST_F(TransformedViewTest, AQuarterTurnedViewIsDrawnInItsTurnedRectangle) {
    View* wide = addView(window, wideFrame);
    wide->setTransform(Transform::makeRotation(M_PI / 2));
    settle();
    window->renderImage(2).save(
        QString::fromStdString((uitest::artifactDirectory() / "transformed-view-quarter-turn.png").string()));

    struct Case {
        QPointF offset;
        bool red;
    };
    for (const Case& c :
         {Case{{0, 0}, true}, Case{{0, -60}, true}, Case{{0, 60}, true}, Case{{15, -60}, true},
          Case{{60, 0}, false}, Case{{-60, 0}, false}, Case{{0, -70}, false}}) {
        EXPECT_EQ(windowPixel(wideCentre + c.offset) == QColor(Qt::red), c.red)
            << "at offset " << c.offset.x() << ", " << c.offset.y();
    }
    // Its frame, centre and bounds are still those it was given.
    EXPECT_EQ(wide->frame(), wideFrame);
}

TEST_F(TransformedViewTest, AQuarterTurnedViewTakesTouchesInItsTurnedRectangleInItsOwnCoordinates) {
    View* wide = addView(window, wideFrame);
    wide->setTransform(Transform::makeRotation(M_PI / 2));
    settle();
    int taps = 0;
    QPointF location;
    wide->addGestureRecognizer(new TapGestureRecognizer([&](GestureRecognizer& r) {
        ++taps;
        location = r.location(wide);
    }));

    // Turned clockwise, the view's left end points up.
    tapWindow(wideCentre + QPointF(0, -57));
    EXPECT_EQ(taps, 1);
    EXPECT_NEAR(location.x(), 10, 0.6);
    EXPECT_NEAR(location.y(), 20.5, 0.6);

    tapWindow(wideCentre + QPointF(57, 0));
    EXPECT_EQ(taps, 1) << "outside the turned rectangle, inside the unturned frame";

    // A view inside it turns with it: its left end is at the top (also when
    // given its frame before it is added).
    View* end = make<View>();
    end->setFrame(QRectF(0, 0, 20, 41));
    end->setBackgroundColor(Qt::green);
    wide->addSubview(end);
    int endTaps = 0;
    end->addGestureRecognizer(new TapGestureRecognizer([&](GestureRecognizer&) { ++endTaps; }));
    settle();
    tapWindow(wideCentre + QPointF(10, -55));
    EXPECT_EQ(endTaps, 1);
    EXPECT_EQ(windowPixel(wideCentre + QPointF(-15, -60)), QColor(Qt::green));
    EXPECT_EQ(windowPixel(wideCentre + QPointF(-15, 60)), QColor(Qt::red));
}

TEST_F(TransformedViewTest, ASliderTurnedUprightInANarrowViewIsDraggedUpward) {
    // The zoom slider's arrangement: a 30 x 134 view holds a 134 x 30 slider
    // turned a quarter back, so its minimum is at the bottom.
    View* column = addView(window, QRectF(300, 200, 30, 134), Qt::transparent);
    auto* slider = make<Slider>();
    column->addSubview(slider);
    slider->setMaximumValue(100);
    slider->setTransform(Transform::makeRotation(-M_PI / 2));
    slider->setCenter(QPointF(15, 67));
    slider->setBoundsSize(QSizeF(134, 30));
    settle();

    // Where a point of the slider shows in the window.
    auto shown = [&](QPointF local) {
        const QPointF fromCentre = local - QPointF(67, 15);
        return QPointF(300, 200) + QPointF(15, 67) + QPointF(fromCentre.y(), -fromCentre.x());
    };
    const QPointF thumb = shown(slider->thumbRect().center());
    EXPECT_GT(thumb.y(), 300) << "the minimum is at the bottom";
    uitest::press(window, thumb);
    uitest::move(window, thumb - QPointF(0, 30));
    uitest::move(window, thumb - QPointF(0, 60));
    uitest::release(window, thumb - QPointF(0, 60));
    EXPECT_GT(slider->value(), 40);
    EXPECT_LT(slider->value(), 80);
}

TEST_F(TransformedViewTest, AGrownViewIsDrawnBeyondItsSuperviewAndHidesWithIt) {
    // The countdown's pop: a number grown three times over its small box.
    View* box = addView(window, QRectF(100, 500, 60, 40), Qt::transparent);
    View* number = addView(box, QRectF(10, 10, 40, 20));
    View* above = addView(window, QRectF(175, 510, 10, 10), Qt::blue);
    number->setTransform(Transform::makeScale(3, 3));
    settle();
    // Grown about its centre (130, 520): 120 x 60.
    EXPECT_EQ(windowPixel({80, 520}), QColor(Qt::red)) << "left of the box";
    EXPECT_EQ(windowPixel({130, 495}), QColor(Qt::red)) << "above the box";
    EXPECT_EQ(windowPixel({130, 520}), QColor(Qt::red));
    EXPECT_EQ(windowPixel({65, 520}), QColor(Qt::black)) << "beyond the grown rectangle";
    EXPECT_EQ(windowPixel({180, 515}), QColor(Qt::blue)) << "a view added later stays above";

    box->hide();
    EXPECT_EQ(windowPixel({80, 520}), QColor(Qt::black));
    box->show();
    EXPECT_EQ(windowPixel({80, 520}), QColor(Qt::red));

    // A box that clips to its bounds cuts the number at its edge.
    box->setClipsToBounds(true);
    settle();
    EXPECT_EQ(windowPixel({80, 520}), QColor(Qt::black));
    EXPECT_EQ(windowPixel({105, 520}), QColor(Qt::red));
    box->setClipsToBounds(false);

    number->setTransform(Transform::identity());
    settle();
    EXPECT_EQ(windowPixel({80, 520}), QColor(Qt::black));
    EXPECT_EQ(windowPixel({130, 520}), QColor(Qt::red));
    (void)above;
}

} // namespace
