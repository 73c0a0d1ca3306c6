/*
 * Checks how view changes made inside animation blocks reach the value a view holds and the value
 * it presents. In instant mode both take the end state at once, while completions wait for the
 * virtual clock and a log records what was animated. Other tests let an animation run, on real
 * time or on a manual clock, and look at the two values while they differ. The spring and easing
 * curves and the blending of transforms are checked as plain functions.
 */
#include "tests/platform/ui/UiTestSupport.h"

using namespace ui;

namespace {

class AnimationTest : public uitest::WidgetTest {};

TEST_F(AnimationTest, InstantModeAppliesTheEndStateAtOnceAndCompletesOnTheVirtualClock) {
    View* view = make<View>();
    window->addSubview(view);
    std::vector<bool> completions;
    animate(
        0.25, 0.1, [&] { view->setAlpha(0.3); }, [&](bool finished) { completions.push_back(finished); });
    EXPECT_DOUBLE_EQ(view->alpha(), 0.3);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.3);
    // The two times add up to 0.35 seconds: nothing may complete at 0.34, and the next hundredth
    // reaches the end.
    advance(0.34);
    EXPECT_TRUE(completions.empty());
    advance(0.01);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(AnimationTest, TheLogKeepsDurationsSpringsAndTheChangedProperties) {
    View* view = make<View>();
    window->addSubview(view);
    animateSpring(0.5, 0, 0.6, 0, [&] { view->setBackgroundColor(Qt::red); });
    animate(0.15, [&] { view->setCenter({10, 10}); });
    const auto log = animationLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_DOUBLE_EQ(log[0].duration, 0.5);
    ASSERT_TRUE(log[0].spring);
    EXPECT_EQ(*log[0].spring, (SpringParameters{0.6, 0}));
    EXPECT_TRUE(log[0].changed("backgroundColor"));
    EXPECT_FALSE(log[1].spring);
    // Moving the centre is logged as a change of the frame.
    EXPECT_TRUE(log[1].changed("frame"));
    // The search passes over the newer record of 0.15 seconds, which did not change the colour.
    EXPECT_DOUBLE_EQ(lastAnimationChanging("backgroundColor")->duration, 0.5);
}

TEST_F(AnimationTest, ChangesWithoutAnimationAreNotLoggedAsAnimated) {
    View* view = make<View>();
    window->addSubview(view);
    animate(0.25, [&] {
        view->setAlpha(0.5);
        // The inner block suspends animation for its own changes only: alpha, set just before it,
        // is still logged.
        performWithoutAnimation([&] { view->setTransform(Transform::makeRotation(1)); });
    });
    const auto record = animationLog().back();
    EXPECT_TRUE(record.changed("alpha"));
    EXPECT_FALSE(record.changed("transform"));
    EXPECT_DOUBLE_EQ(view->presentationTransform().rotation, 1);
}

TEST(AnimationCurves, SpringOvershootsOnlyWhenUnderdampedAndEndsAtOne) {
    double peak06 = 0, peak1 = 0;
    for (int i = 0; i <= 100; ++i) {
        peak06 = std::max(peak06, springCurve(i / 100.0, 0.6, 0, 0.5));
        peak1 = std::max(peak1, springCurve(i / 100.0, 1.0, 0, 0.5));
    }
    // A damping of 0.6 must overshoot by more than a hundredth, while a damping of 1 may pass the
    // target only by rounding.
    EXPECT_GT(peak06, 1.01);
    EXPECT_LE(peak1, 1.0 + 1e-9);
    // A damped spring only approaches its target, so the curve has to be fitted to land on 1 at
    // the end. Otherwise a view would jump when its animation finishes.
    EXPECT_DOUBLE_EQ(springCurve(0, 0.6, 0, 0.5), 0);
    EXPECT_DOUBLE_EQ(springCurve(1, 0.6, 0, 0.5), 1);
    EXPECT_DOUBLE_EQ(easeInOutCurve(0.5), 0.5);
    EXPECT_LT(easeInOutCurve(0.1), 0.1);
}

TEST_F(AnimationTest, AnAnimatedChangeShowsTheModelValueAtOnceAndADirectChangeTakesOver) {
    setAnimationMode(AnimationMode::animated);
    View* view = make<View>();
    View* witness = make<View>();
    window->addSubview(view);
    window->addSubview(witness);
    // The witness moves only when the animation has ticked, which would carry
    // the view along too unless its direct change took the view out.
    animate(10, [&] {
        view->setAlpha(0);
        witness->setAlpha(0);
    });
    // Before the first tick the view already holds the new value but still presents the old one.
    EXPECT_DOUBLE_EQ(view->alpha(), 0);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 1);
    view->setAlpha(0.5);
    // Real time passes here. The loop gives up after 1000 waits of 5 milliseconds, about half of
    // the 10 second animation.
    for (int i = 0; i < 1000 && witness->presentationAlpha() == 1; ++i)
        QTest::qWait(5);
    // Restored before the assertion below, which leaves the test at once if it fails.
    setAnimationMode(AnimationMode::instant);
    ASSERT_LT(witness->presentationAlpha(), 1);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.5);
}

TEST_F(AnimationTest, AChangeBehindARunningAnimationShowsWhenItEnds) {
    View* view = make<View>();
    window->addSubview(view);
    uitest::ManualAnimationClock clock;
    view->setBackgroundColor(Qt::white);
    animate(0.5, [&] { view->setBackgroundColor(Qt::black); });
    // The view holds red from now on, but the running fade to black keeps what is presented.
    performBehindRunningAnimations([&] { view->setBackgroundColor(Qt::red); });
    EXPECT_EQ(view->backgroundColor(), QColor(Qt::red));
    // Half of the 0.5 seconds. Had the fade been redirected to red, the red channel would exceed
    // the green one.
    clock.advance(0.25);
    const QColor middle = view->presentationBackgroundColor();
    EXPECT_GT(middle.redF(), 0.1);
    EXPECT_LT(middle.redF(), 0.9);
    EXPECT_EQ(middle.redF(), middle.greenF()) << "still grey, between white and black";
    // 0.25 + 0.3 passes the end at 0.5, and the colour set behind the animation appears.
    clock.advance(0.3);
    EXPECT_EQ(view->presentationBackgroundColor(), QColor(Qt::red));
    // With nothing running it lands at once.
    performBehindRunningAnimations([&] { view->setBackgroundColor(Qt::blue); });
    EXPECT_EQ(view->presentationBackgroundColor(), QColor(Qt::blue));
}

TEST(TransformTest, InterpolatesTheAngleRatherThanTheMatrix) {
    // Averaging the matrices of no turn and a half turn would give zero, and the view would vanish
    // midway. Blending the angle keeps the scale at 1.
    const Transform half = interpolate(Transform::identity(), Transform::makeRotation(M_PI), 0.5);
    EXPECT_DOUBLE_EQ(half.rotation, M_PI / 2);
    EXPECT_DOUBLE_EQ(half.scaleX, 1);
    // Turns about the point (10, 10). A point 10 to its right ends 10 below it, as y grows
    // downwards.
    const QPointF p = Transform::makeRotation(M_PI / 2).matrix(QPointF(10, 10)).map(QPointF(20, 10));
    EXPECT_NEAR(p.x(), 10, 1e-9);
    EXPECT_NEAR(p.y(), 20, 1e-9);
}

} // namespace
