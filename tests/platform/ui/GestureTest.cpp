/*
 * Sends mouse, wheel and touch screen input to small view trees and checks which gesture
 * recognisers report, in which states and in which order. The recognisers' actions write names,
 * states or measurements into variables local to the test, which the test compares between input
 * steps. Cases that depend on time step the virtual clock with advance(), often to just before and
 * just after a limit. The cases go from one recogniser alone to several competing on one view or
 * on nested views, and then to views that let touches pass to what lies below them.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <string>
#include <vector>

using namespace ui;
using State = GestureRecognizer::State;

namespace {

// A view that records the touches it is sent.
class TouchLog : public View {
public:
    using View::View;
    // Holds the touches in the order they arrived, so a test can see both what was delivered and
    // what was held back.
    std::vector<std::string> events;
    void touchesBegan(const Touches&) override { events.push_back("began"); }
    void touchesMoved(const Touches&) override { events.push_back("moved"); }
    void touchesEnded(const Touches&) override { events.push_back("ended"); }
    void touchesCancelled(const Touches&) override { events.push_back("cancelled"); }
};

class GestureTest : public uitest::WidgetTest {
protected:
    // The cast to View is unchecked, so parent must really be one even though the parameter takes
    // a QWidget. The frame is in the parent's coordinates.
    template <class V = View> V* addView(QWidget* parent, QRectF frame) {
        auto* v = make<V>();
        static_cast<View*>(parent)->addSubview(v);
        v->setFrame(frame);
        return v;
    }

    // The action keeps a reference to log and a copy of name, so log must outlive every tap that
    // can still be reported, including one that waits for the clock.
    TapGestureRecognizer* addTap(View* view, std::vector<std::string>& log, const std::string& name,
                                 int taps = 1) {
        auto* tap = new TapGestureRecognizer([&log, name](GestureRecognizer&) { log.push_back(name); });
        tap->setNumberOfTapsRequired(taps);
        view->addGestureRecognizer(tap);
        return tap;
    }
};

TEST_F(GestureTest, TapRecognisesOnReleaseAndReportsItsLocation) {
    View* view = addView(window, QRectF(20, 100, 200, 100));
    QPointF location;
    // The location is asked for in the view's own coordinates, so it matches the point pressed and
    // not the view's place in the window.
    auto* tap = new TapGestureRecognizer([&](GestureRecognizer& r) { location = r.location(view); });
    view->addGestureRecognizer(tap);

    uitest::press(view, {30, 40});
    EXPECT_EQ(tap->state(), State::possible);
    uitest::release(view, {30, 40});
    EXPECT_EQ(tap->state(), State::ended);
    EXPECT_EQ(location, QPointF(30, 40));
}

TEST_F(GestureTest, TapFailsWhenTheFingerMovesMoreThanTenPoints) {
    View* view = addView(window, QRectF(0, 100, 300, 100));
    std::vector<std::string> log;
    addTap(view, log, "tap");
    // One distance on each side of the limit of 10: a move of 9 still counts as a tap, a move of
    // 11 does not.
    for (double distance : {9.0, 11.0}) {
        log.clear();
        uitest::press(view, {50, 50});
        uitest::move(view, {50 + distance, 50});
        uitest::release(view, {50 + distance, 50});
        EXPECT_EQ(log.size(), distance < 10 ? 1u : 0u) << "moved " << distance;
    }
}

TEST_F(GestureTest, SingleTapThatRequiresTheDoubleTapToFailWaitsForTheTapWindow) {
    View* view = addView(window, QRectF(0, 100, 200, 200));
    std::vector<std::string> log;
    auto* single = addTap(view, log, "single");
    auto* twice = addTap(view, log, "double", 2);
    single->requireToFail(twice);

    uitest::tapCentre(view);
    // The tap itself is complete, but it is held back until the double tap has either succeeded or
    // failed.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(single->isWaitingToRecognize());
    // The two steps stop at 0.34 and 0.36 seconds, so the time allowed for the second tap must run
    // out between them.
    advance(0.34);
    EXPECT_TRUE(log.empty());
    advance(0.02);
    EXPECT_EQ(log, std::vector<std::string>{"single"});

    log.clear();
    uitest::tapCentre(view);
    // A second tap after 0.2 seconds is in time. The double tap succeeds, which makes the waiting
    // single tap fail, and the further second shows that it does not turn up late.
    advance(0.2);
    uitest::tapCentre(view);
    advance(1.0);
    EXPECT_EQ(log, std::vector<std::string>{"double"});
}

TEST_F(GestureTest, WithoutAFailureRequirementADoubleTapReportsTheSingleTapFirstThenTheDoubleTapAlone) {
    // The gesture view's set: a long press, single, two-finger and double
    // taps and a pan on one view, none waiting for another.
    View* view = addView(window, QRectF(0, 100, 390, 500));
    std::vector<std::string> log;
    view->addGestureRecognizer(
        new LongPressGestureRecognizer([&](GestureRecognizer&) { log.push_back("long press"); }));
    addTap(view, log, "single");
    addTap(view, log, "two fingers")->setNumberOfTouchesRequired(2);
    addTap(view, log, "double", 2);
    view->addGestureRecognizer(new PanGestureRecognizer([&](GestureRecognizer&) { log.push_back("pan"); }));

    // The second round shows that the recognisers start afresh after a double tap. The second that
    // passes at the end of a round keeps its last tap from pairing with the next one.
    for (int round = 0; round < 2; ++round) {
        log.clear();
        uitest::tapCentre(view);
        EXPECT_EQ(log, std::vector<std::string>{"single"}) << "at the first lift, round " << round;
        advance(0.2);
        uitest::tapCentre(view);
        // The second lift adds "double" alone. The single tap recogniser does not report again,
        // although it saw a complete tap too.
        EXPECT_EQ(log, (std::vector<std::string>{"single", "double"})) << "round " << round;
        advance(1.0);
        EXPECT_EQ(log, (std::vector<std::string>{"single", "double"})) << "round " << round;
    }
    // Two taps too far apart in time are two single taps.
    log.clear();
    uitest::tapCentre(view);
    advance(0.5);
    uitest::tapCentre(view);
    EXPECT_EQ(log, (std::vector<std::string>{"single", "single"}));
}

TEST_F(GestureTest, ADisabledRecogniserCountsAsFailedForThoseWaitingOnIt) {
    View* view = addView(window, QRectF(0, 100, 200, 200));
    std::vector<std::string> log;
    auto* single = addTap(view, log, "single");
    auto* twice = addTap(view, log, "double", 2);
    single->requireToFail(twice);
    twice->setEnabled(false);

    uitest::tapCentre(view);
    // Reported at the lift with no advance(), since a disabled recogniser leaves nothing to wait
    // for.
    EXPECT_EQ(log, std::vector<std::string>{"single"});

    // Disabling it while the single tap waits releases the single tap at once.
    twice->setEnabled(true);
    log.clear();
    // The earlier tap was made while the double tap was disabled and does not count towards it.
    // Otherwise this one would complete a double tap, and the log would not be empty.
    uitest::tapCentre(view);
    EXPECT_TRUE(log.empty());
    twice->setEnabled(false);
    EXPECT_EQ(log, std::vector<std::string>{"single"});
}

TEST_F(GestureTest, ARecogniserOnADeeperViewWinsOverItsContainer) {
    View* panel = addView(window, QRectF(0, 100, 390, 140));
    View* button = addView(panel, QRectF(20, 20, 60, 60));
    std::vector<std::string> log;
    addTap(panel, log, "panel");
    addTap(button, log, "button");

    // The centre of the button lies inside the panel as well, so both recognisers could take this
    // tap and just the deeper one may report it.
    uitest::tapCentre(button);
    EXPECT_EQ(log, std::vector<std::string>{"button"});
    log.clear();
    // The button covers 20 to 80 across the panel, so 300 is clear of it and the panel's own
    // recogniser gets the tap.
    uitest::tap(panel, {300, 70});
    EXPECT_EQ(log, std::vector<std::string>{"panel"});
}

TEST_F(GestureTest, AContainerWaitsWhileADeeperRecogniserWaitsAndLosesToIt) {
    View* panel = addView(window, QRectF(0, 100, 390, 140));
    View* button = addView(panel, QRectF(20, 20, 60, 60));
    std::vector<std::string> log;
    addTap(panel, log, "panel");
    auto* single = addTap(button, log, "single");
    auto* twice = addTap(button, log, "double", 2);
    single->requireToFail(twice);

    uitest::tapCentre(button);
    // The panel's recogniser has no failure requirement of its own. It still must not report while
    // the button's single tap is undecided.
    EXPECT_TRUE(log.empty());
    advance(0.4);
    // Once the time for a second tap is over the button's single tap reports, and the panel's tap
    // is dropped rather than added after it.
    EXPECT_EQ(log, std::vector<std::string>{"single"});
}

TEST_F(GestureTest, ARecogniserOfADisabledWidgetTakesNoPart) {
    View* panel = addView(window, QRectF(0, 100, 390, 140));
    View* button = addView(panel, QRectF(20, 20, 60, 60));
    std::vector<std::string> log;
    addTap(panel, log, "panel");
    addTap(button, log, "button");
    button->setEnabled(false);

    // The touch is still made on the button, but with the button disabled its recogniser is passed
    // over and the panel's takes the tap.
    uitest::tapCentre(button);
    EXPECT_EQ(log, std::vector<std::string>{"panel"});
}

TEST_F(GestureTest, LongPressBeginsAfterHalfASecondOnTheVirtualClockAndBeatsTheTap) {
    View* view = addView(window, QRectF(0, 100, 200, 200));
    std::vector<State> states;
    auto* press = new LongPressGestureRecognizer([&](GestureRecognizer& r) { states.push_back(r.state()); });
    view->addGestureRecognizer(press);
    std::vector<std::string> log;
    addTap(view, log, "tap");

    uitest::press(view, {100, 100});
    // 0.49 seconds is just short of the half second, and the next 0.01 reaches it. No movement is
    // needed for the press to begin.
    advance(0.49);
    EXPECT_TRUE(states.empty());
    advance(0.01);
    EXPECT_EQ(states, std::vector<State>{State::began});
    // Holding on adds no further states. The move of 4 points gives the one "changed" and the lift
    // gives "ended".
    advance(3.0);
    uitest::move(view, {104, 100});
    uitest::release(view, {104, 100});
    EXPECT_EQ(states, (std::vector<State>{State::began, State::changed, State::ended}));
    // The lift after a long press is no tap, as the long press had already won the touch.
    EXPECT_TRUE(log.empty());

    // Lifted early: no long press, the tap wins.
    states.clear();
    uitest::press(view, {100, 100});
    // 0.3 seconds is too short for the long press. The second that follows the lift shows that its
    // timer does not fire afterwards.
    advance(0.3);
    uitest::release(view, {100, 100});
    advance(1.0);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(log, std::vector<std::string>{"tap"});
}

TEST_F(GestureTest, PanReportsTranslationAndVelocityOnTheVirtualClock) {
    View* view = addView(window, QRectF(0, 100, 390, 300));
    std::vector<State> states;
    QPointF translation;
    QPointF velocity;
    auto* pan = new PanGestureRecognizer([&](GestureRecognizer& r) {
        auto& p = static_cast<PanGestureRecognizer&>(r);
        states.push_back(p.state());
        translation = p.translation();
        velocity = p.velocity();
    });
    view->addGestureRecognizer(pan);

    uitest::press(view, {100, 100});
    advance(0.01);
    // 8 points are too few to begin the pan, so the action has not run yet.
    uitest::move(view, {108, 100});
    EXPECT_TRUE(states.empty()) << "within the hysteresis";
    for (int i = 2; i <= 5; ++i) {
        advance(0.01);
        uitest::move(view, {100 + 8.0 * i, 100});
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), State::began);
    // The finger ends at 100 + 8 * 5 = 140. The translation is counted from the press, so the 8
    // points moved before the pan began are included.
    EXPECT_EQ(translation, QPointF(40, 0));
    // Each step is 8 points in 0.01 seconds, which makes 800 points a second.
    EXPECT_NEAR(velocity.x(), 800, 1);
    uitest::release(view, {140, 100});
    EXPECT_EQ(states.back(), State::ended);
}

TEST_F(GestureTest, ABeganPanCancelsTheViewsTouchesUnlessToldNotTo) {
    for (bool cancels : {true, false}) {
        auto* view = addView<TouchLog>(window, QRectF(0, 100, 390, 300));
        auto* pan = new PanGestureRecognizer();
        pan->setCancelsTouchesInView(cancels);
        view->addGestureRecognizer(pan);
        uitest::press(view, {100, 100});
        // The first move of 50 points already begins the pan. With cancelling on, the view gets
        // "cancelled" in place of this move and nothing of what follows; with it off, it gets the
        // whole touch.
        uitest::move(view, {150, 100});
        uitest::move(view, {160, 100});
        uitest::release(view, {160, 100});
        if (cancels)
            EXPECT_EQ(view->events, (std::vector<std::string>{"began", "cancelled"}));
        else
            EXPECT_EQ(view->events, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
        // The next round puts a new view in the same place, so this one is removed first.
        delete view;
    }
}

TEST_F(GestureTest, TheRightButtonPutsDownTwoFingersMirroredThroughTheWindowCentre) {
    // The view fills the window, so view and window coordinates agree and the mirrored point can
    // be compared directly.
    View* view = addView(window, window->bounds());
    std::vector<std::string> log;
    addTap(view, log, "one finger");
    QPointF first, second;
    auto* two = new TapGestureRecognizer([&](GestureRecognizer& r) {
        log.push_back("two fingers");
        first = r.locationOfTouch(0, view);
        second = r.locationOfTouch(1, view);
    });
    two->setNumberOfTouchesRequired(2);
    view->addGestureRecognizer(two);

    uitest::tap(view, {100, 200}, Qt::RightButton);
    EXPECT_EQ(log, std::vector<std::string>{"two fingers"});
    EXPECT_EQ(first, QPointF(100, 200));
    // The second finger is the first one reflected through the centre: x becomes width - 100 and y
    // becomes height - 200.
    EXPECT_EQ(second, QPointF(window->width() - 100, window->height() - 200));

    log.clear();
    // Control with the left button puts down two fingers just as the right button does, and the
    // recogniser for one finger stays silent.
    uitest::tap(view, {100, 200}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(log, std::vector<std::string>{"two fingers"});
    log.clear();
    uitest::tap(view, {100, 200});
    EXPECT_EQ(log, std::vector<std::string>{"one finger"});
}

TEST_F(GestureTest, TheWheelPinchesAndLiftsTheFingersAfterAQuietSpell) {
    View* view = addView(window, QRectF(0, 100, 390, 400));
    std::vector<State> states;
    double scale = 0;
    int touches = 0;
    auto* pinch = new PinchGestureRecognizer([&](GestureRecognizer& r) {
        states.push_back(r.state());
        scale = static_cast<PinchGestureRecognizer&>(r).scale();
        touches = r.numberOfTouches();
    });
    view->addGestureRecognizer(pinch);
    std::vector<std::string> log;
    addTap(view, log, "tap");

    uitest::wheel(view, {200, 200}, 120);
    ASSERT_EQ(states, std::vector<State>{State::began});
    // A wheel step of 120 multiplies the scale by 1.1. The step of -240 below divides it by 1.1
    // twice, giving 1.1 / 1.21, or about 0.91.
    EXPECT_NEAR(scale, 1.1, 1e-9);
    EXPECT_EQ(touches, 2);
    uitest::wheel(view, {200, 200}, -240);
    EXPECT_NEAR(scale, 1.1 / 1.21, 1e-9);
    // The wheel has no lift of its own, so the pinch ends after a pause. The checks at 0.29 and
    // 0.31 seconds put that pause between them.
    advance(0.29);
    EXPECT_EQ(states.back(), State::changed);
    advance(0.02);
    EXPECT_EQ(states.back(), State::ended);
    EXPECT_TRUE(log.empty()) << "a wheel pinch is no tap";
}

TEST_F(GestureTest, ATouchScreenPinchesWithTwoFingers) {
    View* view = addView(window, QRectF(0, 100, 390, 400));
    std::vector<State> states;
    double scale = 0;
    auto* pinch = new PinchGestureRecognizer([&](GestureRecognizer& r) {
        states.push_back(r.state());
        scale = static_cast<PinchGestureRecognizer&>(r).scale();
    });
    view->addGestureRecognizer(pinch);
    QWindow* w = window->windowHandle();
    // Each statement sends one touch event for both fingers, as the sequence is sent when the
    // temporary is destroyed at the end of the line. Split over two statements, the fingers would
    // arrive one after the other.
    QTest::touchEvent(w, uitest::touchScreen()).press(0, QPoint(150, 300)).press(1, QPoint(250, 300));
    QTest::touchEvent(w, uitest::touchScreen()).move(0, QPoint(100, 300)).move(1, QPoint(300, 300));
    QTest::touchEvent(w, uitest::touchScreen()).release(0, QPoint(100, 300)).release(1, QPoint(300, 300));
    EXPECT_EQ(states, (std::vector<State>{State::began, State::ended}));
    // The fingers go from 100 apart to 200 apart. That single move begins the pinch, so no
    // "changed" comes between "began" and "ended".
    EXPECT_NEAR(scale, 2.0, 1e-9);
}

TEST_F(GestureTest, DisablingABeganRecogniserCancelsIt) {
    View* view = addView(window, QRectF(0, 100, 390, 300));
    std::vector<State> states;
    auto* pan = new PanGestureRecognizer([&](GestureRecognizer& r) { states.push_back(r.state()); });
    view->addGestureRecognizer(pan);
    uitest::press(view, {100, 100});
    uitest::move(view, {150, 100});
    // The cancellation is reported from within this call, and the move and lift that follow add
    // nothing.
    pan->setEnabled(false);
    uitest::move(view, {170, 100});
    uitest::release(view, {170, 100});
    EXPECT_EQ(states, (std::vector<State>{State::began, State::cancelled}));
}

TEST_F(GestureTest, AViewWithoutUserInteractionLetsTouchesThroughToTheViewBelow) {
    View* below = addView(window, QRectF(0, 100, 390, 300));
    // Added after the other view with the same frame, so it lies on top and would take the tap if
    // it accepted touches.
    View* cover = addView(window, QRectF(0, 100, 390, 300));
    std::vector<std::string> log;
    addTap(below, log, "below");
    addTap(cover, log, "cover");
    cover->setUserInteractionEnabled(false);
    uitest::tap(window, {100, 200});
    EXPECT_EQ(log, std::vector<std::string>{"below"});
}

TEST_F(GestureTest, ADragStartingOnAnImageOrALabelReachesTheViewBelow) {
    View* dial = addView(window, QRectF(0, 500, 390, 100));
    int pans = 0;
    dial->addGestureRecognizer(new PanGestureRecognizer([&](GestureRecognizer& r) {
        // Counts beginnings only, so one drag adds one however many moves it has.
        if (r.state() == State::began) ++pans;
    }));
    // Over the dial, not inside it.
    auto* image = addView<ImageView>(window, QRectF(100, 520, 60, 60));
    image->setImage(Image::named("iso"));
    auto* label = addView<Label>(window, QRectF(200, 520, 100, 60));
    label->setText("ISO");
    EXPECT_FALSE(image->isUserInteractionEnabled());
    EXPECT_FALSE(label->isUserInteractionEnabled());

    // Each drag starts on a view that is a sibling of the dial. The dial can get it only if the
    // touch passes through, not by way of a parent.
    for (View* start : std::vector<View*>{image, label}) {
        const QPointF centre = start->bounds().center();
        uitest::press(start, centre);
        uitest::move(start, centre + QPointF(20, 0));
        uitest::move(start, centre + QPointF(40, 0));
        uitest::release(start, centre + QPointF(40, 0));
    }
    EXPECT_EQ(pans, 2);

    // Made to, an image view takes the touch itself.
    image->setUserInteractionEnabled(true);
    auto* own = new TapGestureRecognizer();
    image->addGestureRecognizer(own);
    uitest::tapCentre(image);
    EXPECT_EQ(own->state(), State::ended);
}

TEST_F(GestureTest, AViewThatIsHiddenOrAlmostTransparentTakesNoTouches) {
    View* below = addView(window, QRectF(0, 100, 390, 300));
    View* cover = addView(window, QRectF(0, 100, 390, 300));
    // Fills the cover and has its own recogniser. As the deeper one wins, "inner" means the cover
    // was open to touches, and "below" means the cover was skipped together with what it contains.
    View* inner = addView(cover, QRectF(0, 0, 390, 300));
    std::vector<std::string> log;
    addTap(below, log, "below");
    addTap(cover, log, "cover");
    addTap(inner, log, "inner");
    struct Case {
        double alpha;
        bool hidden;
        const char* expected;
    };
    // An alpha of 0.01 still takes touches and 0.005 does not. A hidden view takes none even at
    // full alpha.
    for (const Case& c : {Case{1, false, "inner"}, Case{0.005, false, "below"}, Case{0, false, "below"},
                          Case{0.01, false, "inner"}, Case{1, true, "below"}}) {
        cover->setAlpha(c.alpha);
        cover->setHidden(c.hidden);
        log.clear();
        uitest::tap(window, {100, 200});
        EXPECT_EQ(log, std::vector<std::string>{c.expected}) << "alpha " << c.alpha << " hidden " << c.hidden;
    }
    // Its own choice survives a fade to nothing and back.
    cover->setHidden(false);
    cover->setUserInteractionEnabled(false);
    cover->setAlpha(0);
    cover->setAlpha(1);
    EXPECT_FALSE(cover->isUserInteractionEnabled());
    log.clear();
    // The inner view never had its own interaction switched off, yet the tap passes it by because
    // its parent takes no part.
    uitest::tap(window, {100, 200});
    EXPECT_EQ(log, std::vector<std::string>{"below"});
}

} // namespace
