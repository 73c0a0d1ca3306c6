/*
 * Feeds synthetic mouse and touch input to the zoom slider and the gesture view, and compares the
 * text log that the delegate called owner keeps of their reports. Both view fixtures put a fresh
 * view into the window of the shared toolbar fixture, name the owner as its delegate and settle
 * before the test body starts. Tests clear the log between phases, so an expectation covers only
 * the input since the last clear. The pauses made with advance() are part of the input, since
 * taps, long presses and pans are told apart by time as well as by movement.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/GestureRecognizerView.h"
#include "controls/ObjectTrackingSelector.h"
#include "controls/ZoomSliderView.h"
#include "platform/ui/SystemColors.h"

using namespace ui;

namespace {

// Hosts a slider view of 40 by 300 in the window. The height matters to the drag tests, because
// the distance dragged is turned into a value by its share of the slider's length.
class ZoomSliderTest : public toolbartest::ToolbarTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: window and owner, used just below, belong to the base
        // fixture.
        ToolbarTest::SetUp();
        zoom = make<ZoomSliderView>();
        window->addSubview(zoom);
        zoom->setFrame({340, 200, 40, 300});
        zoom->setDelegate(std::static_pointer_cast<ZoomSliderViewDelegate>(owner));
        settle();
    }

    // Presses the middle of the thumb, moves in four equal steps and lets go at the full offset. A
    // negative dy goes up: dragThumb(-120) passes through -30, -60, -90 and -120.
    void dragThumb(double dy) {
        Slider* s = zoom->slider();
        // Read once, before the press. The thumb moves during the drag, so asking for its
        // rectangle again in the loop would add its own movement to the path.
        const QPointF start = s->thumbRect().center();
        uitest::press(s, start);
        for (int i = 1; i <= 4; ++i) {
            advance(0.02);
            uitest::move(s, start + QPointF(0, dy * i / 4));
        }
        uitest::release(s, start + QPointF(0, dy));
    }

    ZoomSliderView* zoom = nullptr;
};

TEST_F(ZoomSliderTest, TheVerticalSliderFillsTheViewWithItsLook) {
    Slider* s = zoom->slider();
    EXPECT_EQ(s->frame(), QRectF(0, 0, 40, 300));
    EXPECT_TRUE(s->isVertical());
    // A horizontal slider turned by 90 degrees could look the same but would carry a rotation, so
    // the identity transform is checked besides isVertical().
    EXPECT_TRUE(s->transform().isIdentity()) << "no quarter turn";
    EXPECT_TRUE(s->isContinuous());
    EXPECT_EQ(s->thumbImage().name(), "torch-thumb");
    EXPECT_EQ(s->thumbImage(true).name(), "torch-thumb");
    EXPECT_EQ(s->minimumTrackTintColor(), SystemColors::lightGray());
    EXPECT_EQ(s->maximumTrackTintColor(), SystemColors::darkGray());
}

TEST_F(ZoomSliderTest, ADragUpSendsRisingValuesAndACodeSetSendsNothing) {
    Slider* s = zoom->slider();
    s->setMinimumValue(1);
    s->setMaximumValue(5);
    s->setValue(1);
    settle();
    EXPECT_TRUE(owner->log.empty());
    // 120 out of a view 300 high is at least two fifths of the way, so on a range of 1 to 5 the
    // value has to end well above the 1.5 asked for below.
    dragThumb(-120);
    // A continuous slider reports during the drag and not just at its end. Four moves are sent,
    // but the test asks for no exact number of reports, only for more than one.
    ASSERT_GE(owner->log.size(), 2u);
    EXPECT_GT(s->value(), 1.5);
    EXPECT_EQ(owner->log.back(), "zoom(" + fakes::number(s->value()) + ")");
    owner->log.clear();
    s->setValue(3.5);
    EXPECT_TRUE(owner->log.empty());
}

TEST_F(ZoomSliderTest, ARangeOfOneCannotMoveAndAGoneOwnerHearsNothing) {
    Slider* s = zoom->slider();
    s->setMinimumValue(1);
    s->setMaximumValue(1);
    s->setValue(1);
    settle();
    dragThumb(-120);
    EXPECT_DOUBLE_EQ(s->value(), 1);
    // Reports are allowed here but not required. With minimum and maximum both 1 the drag has no
    // span to cover, so a report that does come may only carry 1.
    for (const auto& entry : owner->log)
        EXPECT_EQ(entry, "zoom(1)");
    s->setMaximumValue(4);
    // Gives up the test's hold on the delegate while the view still has it set. The next drag must
    // move the slider with nobody left to tell.
    owner.reset();
    dragThumb(-100);
    EXPECT_GT(s->value(), 1) << "still moves";
}

class GestureViewTest : public toolbartest::ToolbarTest {
protected:
    void SetUp() override {
        ToolbarTest::SetUp();
        view = make<GestureRecognizerView>();
        window->addSubview(view);
        view->setFrame(window->bounds());
        // Reaches from x 0 to 390 and from y 100 to 620. Taps, pans and two-finger points are
        // clamped into it, which is where the 100 and 620 in the expectations below come from.
        view->setActiveRect({0, 100, 390, 520});
        view->setDelegate(std::static_pointer_cast<GestureRecognizerViewDelegate>(owner));
        settle();
    }
    GestureRecognizerView* view = nullptr;
};

// A recogniser made to wait until another one fails would hold its report back. The tests below
// count on a tap being reported at once, even though a double tap may still follow.
TEST_F(GestureViewTest, NoRecogniserWaitsForAnother) {
    EXPECT_EQ(view->gestureRecognizers().size(), 6u);
    for (GestureRecognizer* r : view->gestureRecognizers())
        EXPECT_FALSE(r->isWaitingToRecognize());
    EXPECT_EQ(view->singleTwoTouchTapGestureRecognizer()->numberOfTouchesRequired(), 2);
    EXPECT_EQ(view->doubleTapGestureRecognizer()->numberOfTapsRequired(), 2);
}

TEST_F(GestureViewTest, TapsAreReportedAtOnceAndClampedIntoTheImageArea) {
    // The first point lies inside the active area and stays as it is. In the second, y 40 is
    // raised to the top edge at 100; in the third, y 700 is lowered to the bottom edge at 620. The
    // x values all lie within 0 to 390.
    const std::pair<QPointF, const char*> cases[] = {
        {{200, 300}, "tap(200,300)"}, {{50, 40}, "tap(50,100)"}, {{380, 700}, "tap(380,620)"}};
    for (const auto& [at, report] : cases) {
        owner->log.clear();
        uitest::tap(view, at);
        EXPECT_EQ(owner->log, std::vector<std::string>{report}) << "no wait for a double tap";
        // Separates this tap from the next case, so that the two are not taken for one double tap.
        advance(0.5);
    }
    // An empty area has its only corner at the origin, so whatever point is tapped clamps to 0,0.
    // The tap is still reported and not swallowed.
    view->setActiveRect({});
    owner->log.clear();
    uitest::tap(view, {200, 300});
    EXPECT_EQ(owner->log, std::vector<std::string>{"tap(0,0)"}) << "no image area yet";
}

// The first tap is reported straight away and cannot be taken back when the second arrives. The
// second tap must then add the double tap alone, without another single tap report.
TEST_F(GestureViewTest, ADoubleTapReportsOneTapThenTheDoubleTap) {
    uitest::tap(view, {200, 300});
    advance(0.1);
    uitest::tap(view, {200, 300});
    advance(0.5);
    EXPECT_EQ(owner->log, (std::vector<std::string>{"tap(200,300)", "doubleTap"}));
}

TEST_F(GestureViewTest, TwoFingersReportBothPointsClamped) {
    // The right button puts a second finger down mirrored through the
    // window's centre.
    const QPointF centre = QRectF(window->rect()).center();
    const QPointF first(100, 300);
    // Mirroring a point through the centre is twice the centre minus the point: in a window 400
    // wide, x 100 would give x 300. It is worked out from the real window, so the test does not
    // depend on its size.
    const QPointF second = 2 * centre - first;
    // The bottom edge lies 20 below the second point, so both points are inside and come back
    // unchanged.
    view->setActiveRect({0, 100, 390, second.y() + 20});
    uitest::tap(view, first, Qt::RightButton);
    advance(0.5);
    EXPECT_EQ(owner->log,
              std::vector<std::string>{"twoPoint(" + fakes::point(first) + ";" + fakes::point(second) + ")"});
    owner->log.clear();
    // Now both points lie outside. The top edge at 320 is 20 below the first finger and the bottom
    // edge is 20 above the second; the height is bottom minus top, (second.y - 20) - 320. Each
    // point must be moved to its nearer edge.
    view->setActiveRect({0, 320, 390, second.y() - 20 - 320});
    uitest::tap(view, first, Qt::RightButton);
    advance(0.5);
    EXPECT_EQ(owner->log, std::vector<std::string>{"twoPoint(100,320;" +
                                                   fakes::point({second.x(), second.y() - 20}) + ")"});
}

TEST_F(GestureViewTest, APinchReportsThePairOnEveryMovement) {
    QWindow* w = uitest::windowOf(view);
    // The fingers start at x 150 and 250 and spread by 10 each per step, so the pairs are 140/260,
    // 130/270 and 120/280.
    QTest::touchEvent(w, uitest::touchScreen()).press(0, QPoint(150, 300)).press(1, QPoint(250, 300));
    for (int i = 1; i <= 3; ++i)
        QTest::touchEvent(w, uitest::touchScreen())
            .move(0, QPoint(150 - 10 * i, 300))
            .move(1, QPoint(250 + 10 * i, 300));
    // The second finger lifts where it last was and the first then moves on to x 100. That lone
    // movement must add no report, so the last pair stays 120 and 280.
    QTest::touchEvent(w, uitest::touchScreen()).stationary(0).release(1, QPoint(280, 300));
    QTest::touchEvent(w, uitest::touchScreen()).move(0, QPoint(100, 300));
    QTest::touchEvent(w, uitest::touchScreen()).release(0, QPoint(100, 300));
    advance(0.5);
    const auto pairs = owner->only("pinch");
    // Three movements are sent, but the first may be used up by recognising the pinch, so the
    // number is left loose and only the last pair is compared exactly.
    ASSERT_GE(pairs.size(), 2u);
    EXPECT_EQ(pairs.back(), "pinch(120,300;280,300)") << "nothing once a finger lifted";
    EXPECT_TRUE(owner->only("tap").empty());
    EXPECT_TRUE(owner->only("twoPoint").empty()) << "a pinch is no two-finger tap";

    // A pinch held back by a view inside (under the second finger) until that
    // finger has lifted begins, and ends, with one finger: it has no pair to
    // report (the second point would be the image area's corner).
    struct HoldBack : GestureRecognizer {
        bool asksToBegin = false;
        void touchesMoved(const Touches&) override {
            if (asksToBegin) setState(State::began);
        }
        // Failure comes only when a touch ends. Until then a recogniser of this kind stays
        // undecided and blocks whatever waits for it.
        void touchesEnded(const Touches&) override { setState(State::failed); }
        bool isDiscrete() const override { return false; }
    };
    auto* inside = make<View>();
    view->addSubview(inside);
    // Spans x 200 to 300 and y 250 to 350, so the finger at 250,300 lands in this view and the one
    // at 150,300 does not.
    inside->setFrame(QRectF(200, 250, 100, 100));
    auto* holding = new HoldBack;
    auto* undecided = new HoldBack;
    holding->asksToBegin = true;
    // holding asks to begin on the first movement but has to wait for undecided, which fails only
    // when the second finger lifts. That keeps the outer pinch waiting for the same time.
    holding->requireToFail(undecided);
    inside->addGestureRecognizer(holding);
    inside->addGestureRecognizer(undecided);
    owner->log.clear();
    QTest::touchEvent(w, uitest::touchScreen()).press(0, QPoint(150, 300)).press(1, QPoint(250, 300));
    QTest::touchEvent(w, uitest::touchScreen()).move(0, QPoint(130, 300)).move(1, QPoint(270, 300));
    QTest::touchEvent(w, uitest::touchScreen()).stationary(0).release(1, QPoint(270, 300));
    // Without this check the empty list at the end would prove little: it would also be empty if
    // the pinch had never begun.
    ASSERT_EQ(view->pinchGestureRecognizer()->state(), GestureRecognizer::State::began) << "begun late";
    QTest::touchEvent(w, uitest::touchScreen()).move(0, QPoint(120, 300));
    QTest::touchEvent(w, uitest::touchScreen()).release(0, QPoint(120, 300));
    advance(0.5);
    EXPECT_EQ(owner->only("pinch"), std::vector<std::string>{});
}

TEST_F(GestureViewTest, APinchDoesByDefaultWhatATwoPointTapDoes) {
    // Overrides no pinch handler, so a pinch runs the default of the interface, which is expected
    // to hand the pair on to handleTwoPointTap.
    struct TwoPointsOnly : GestureRecognizerViewDelegate {
        void handleSingleTap(QPointF) override {}
        void handleTwoPointTap(QPointF a, QPointF b) override { pairs.emplace_back(a, b); }
        void panBegan(QPointF) override {}
        void panChanged(QPointF) override {}
        void panEnded(QPointF) override {}
        void handleLongPress(QPointF) override {}
        void handleDoubleTap() override {}
        std::vector<std::pair<QPointF, QPointF>> pairs;
    };
    auto plain = std::make_shared<TwoPointsOnly>();
    view->setDelegate(plain);
    QWindow* w = uitest::windowOf(view);
    QTest::touchEvent(w, uitest::touchScreen()).press(0, QPoint(150, 300)).press(1, QPoint(250, 300));
    QTest::touchEvent(w, uitest::touchScreen()).move(0, QPoint(130, 300)).move(1, QPoint(270, 300));
    QTest::touchEvent(w, uitest::touchScreen()).release(0, QPoint(130, 300)).release(1, QPoint(270, 300));
    advance(0.5);
    ASSERT_FALSE(plain->pairs.empty());
    EXPECT_EQ(plain->pairs.back(), std::pair(QPointF(130, 300), QPointF(270, 300)));
}

TEST_F(GestureViewTest, ATwoFingerTapReportsTwoPointsOnlyWhileItHasTwoTouches) {
    // Fingers that lift one at a time leave the tap one touch: no second
    // point to report, and nothing sent to the image area's corner.
    QWindow* w = uitest::windowOf(view);
    // Performs one two-finger tap and returns a copy of the log. Unstaggered, both fingers lift in
    // a single event; staggered, the first is gone before the event that lifts the second.
    const auto twoFingerTap = [&](bool staggered) {
        owner->log.clear();
        QTest::touchEvent(w, uitest::touchScreen()).press(0, QPoint(150, 300)).press(1, QPoint(250, 400));
        if (staggered) {
            QTest::touchEvent(w, uitest::touchScreen()).release(0, QPoint(150, 300)).stationary(1);
            QTest::touchEvent(w, uitest::touchScreen()).release(1, QPoint(250, 400));
        } else {
            QTest::touchEvent(w, uitest::touchScreen())
                .release(0, QPoint(150, 300))
                .release(1, QPoint(250, 400));
        }
        advance(0.5);
        return owner->log;
    };
    EXPECT_EQ(twoFingerTap(false), std::vector<std::string>{"twoPoint(150,300;250,400)"});
    EXPECT_EQ(twoFingerTap(true), std::vector<std::string>{});
}

TEST_F(GestureViewTest, ACancelledPanReportsNothingAndTheNextPanIsHeard) {
    PanGestureRecognizer* pan = view->panGestureRecognizer();
    uitest::press(view, {200, 300});
    for (int i = 1; i <= 3; ++i) {
        advance(0.02);
        uitest::move(view, {200, 300.0 - 30 * i});
    }
    ASSERT_EQ(owner->only("panBegan").size(), 1u);
    // The log now holds only what the cancellation and the release after it might add.
    owner->log.clear();
    pan->setEnabled(false); // cancels the pan
    EXPECT_TRUE(pan->isEnabled()) << "enabled again at once";
    uitest::release(view, {200, 210});
    advance(0.5);
    EXPECT_TRUE(owner->only("pan").empty());
    // A pan from a new place shows that the cancelled one left nothing behind. It ends at 100,210,
    // inside the active area, so the end point is reported unclamped.
    uitest::press(view, {100, 300});
    for (int i = 1; i <= 3; ++i) {
        advance(0.02);
        uitest::move(view, {100, 300.0 - 30 * i});
    }
    uitest::release(view, {100, 210});
    advance(0.5);
    EXPECT_EQ(owner->only("panBegan").size(), 1u);
    EXPECT_EQ(owner->only("panEnded"), std::vector<std::string>{"panEnded(100,210)"});
}

TEST(ObjectTrackingSelectorTest, BothCornersStartAtTheOrigin) {
    ObjectTrackingSelector selector;
    EXPECT_EQ(selector.startPoint(), QPointF(0, 0));
    EXPECT_EQ(selector.endPoint(), QPointF(0, 0));
    selector.setStartPoint({10, 20});
    selector.setEndPoint({30, 40});
    EXPECT_EQ(selector.startPoint(), QPointF(10, 20));
    EXPECT_EQ(selector.endPoint(), QPointF(30, 40));
}

// The finger passes y 170, 140, 110 and 80. The last lies above the active area's top edge, so
// both the last change and the end are reported at y 100.
TEST_F(GestureViewTest, APanReportsBeganChangedEndedClamped) {
    uitest::press(view, {200, 200});
    for (int i = 1; i <= 4; ++i) {
        advance(0.02);
        uitest::move(view, {200, 200.0 - 30 * i});
    }
    uitest::release(view, {200, 80});
    advance(0.5);
    ASSERT_GE(owner->log.size(), 3u);
    // Searching backwards from position 0 matches only at the start of the text. The point itself
    // is left open, because a pan begins only after some movement.
    EXPECT_EQ(owner->log.front().rfind("panBegan(", 0), 0u);
    EXPECT_EQ(owner->log.back(), "panEnded(200,100)");
    EXPECT_EQ(owner->only("panChanged").back(), "panChanged(200,100)");
    EXPECT_TRUE(owner->only("tap").empty());
}

// The point 20,40 lies above the active area, where a tap would be moved to y 100. A long press
// must report the place really pressed.
TEST_F(GestureViewTest, ALongPressIsReportedOnceWhenItBeginsUnclamped) {
    uitest::press(view, {20, 40});
    advance(0.6);
    EXPECT_EQ(owner->log, std::vector<std::string>{"longPress(20,40)"});
    // Neither the small movement nor the release may repeat the report or turn it into a tap.
    uitest::move(view, {22, 42});
    uitest::release(view, {22, 42});
    advance(0.5);
    EXPECT_EQ(owner->log, std::vector<std::string>{"longPress(20,40)"});
}

TEST_F(GestureViewTest, AGoneOwnerDropsEveryReport) {
    // Watches the recognisers themselves. It shows that the input was recognised, so that silence
    // can only mean the reports were dropped on their way to the delegate.
    const toolbartest::RecognitionWatch watch{view->singleTapGestureRecognizer(),
                                              view->doubleTapGestureRecognizer(),
                                              view->singleTwoTouchTapGestureRecognizer()};
    owner.reset();
    uitest::tap(view, {200, 300});
    uitest::tap(view, {200, 300});
    uitest::tap(view, {100, 300}, Qt::RightButton);
    advance(1);
    EXPECT_EQ(watch.count(), 3u) << "each gesture was recognised";
    // Dropped, not kept: a new owner hears only what comes after it.
    auto next = std::make_shared<fakes::RecordingDelegate>();
    view->setDelegate(std::static_pointer_cast<GestureRecognizerViewDelegate>(next));
    // Gives a report that had been queued for the old delegate time to turn up at the new one.
    advance(1);
    EXPECT_TRUE(next->log.empty());
    uitest::tap(view, {200, 300});
    EXPECT_EQ(next->log, std::vector<std::string>{"tap(200,300)"});
}

} // namespace
