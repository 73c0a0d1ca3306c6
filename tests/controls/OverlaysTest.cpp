// The message box and the countdown on the manual clock, and the lens
// switcher for each phone model and set of lenses.

#include "tests/controls/RecordingDelegate.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "controls/LensSwitcher.h"
#include "controls/MessageBox.h"
#include "controls/TimerView.h"
#include "platform/sensors/HardwareIdentifier.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemColors.h"

#include <QPainter>

using namespace ui;
using capture::DeviceType;

namespace {

// Adds to the widget fixture a way to place a view in the window and a way to write a picture of
// it on a plain ground.
class OverlaysTest : public uitest::WidgetTest {
protected:
    // The phone model is set through a free function, so it would outlive the test that chose it.
    // It is reset here, before the base class takes its own state down.
    void TearDown() override {
        sensors::setHardwareIdentifierOverride("");
        uitest::WidgetTest::TearDown();
    }

    // Paints the view over an opaque colour, so that translucent fills and white text can be
    // judged in the saved file.
    void save(View* view, const std::string& name, QColor ground = QColor(70, 74, 80)) {
        QImage drawn = view->renderImage(3);
        // With a ratio above 1 the painter would draw the picture smaller than its pixel size, and
        // it would fill only a corner of the output, which is made from that pixel size.
        drawn.setDevicePixelRatio(1);
        QImage out(drawn.size(), QImage::Format_ARGB32);
        out.fill(ground);
        // The painter is a temporary, so it has finished with the image by the end of this
        // statement, before the image is saved.
        QPainter(&out).drawImage(0, 0, drawn);
        const auto path = uitest::artifactDirectory() / name;
        EXPECT_TRUE(out.save(QString::fromStdString(path.string()))) << path;
    }

    // Attaches the view before giving it a frame and then settles, so that a test can read the
    // frames of its subviews straight away.
    template <class V> V* add(QRectF frame) {
        auto* view = make<V>();
        window->addSubview(view);
        view->setFrame(frame);
        settle();
        return view;
    }
};

// --- message box -------------------------------------------------------------

TEST_F(OverlaysTest, TheMessageBoxIsAYellowBoxOfBlackMediumText) {
    // The expected label frame follows from this size: 5 points are kept free at each side, so the
    // text runs from 5 to 145 - 5 = 140, and its centre is at 20 / 2 = 10.
    auto* box = add<MessageBox>({120, 100, 145, 20});
    EXPECT_EQ(box->backgroundColor(), SystemColors::yellow());
    EXPECT_DOUBLE_EQ(box->cornerRadius(), 3);
    EXPECT_TRUE(box->clipsToBounds());
    EXPECT_EQ(box->label()->text(), "1 of 100");
    EXPECT_EQ(box->label()->textColor(), QColor(Qt::black));
    EXPECT_EQ(box->label()->font(), font("AvenirNext-Medium", 11));
    EXPECT_DOUBLE_EQ(box->label()->frame().left(), 5);
    EXPECT_DOUBLE_EQ(box->label()->frame().right(), 140);
    EXPECT_NEAR(box->label()->frame().center().y(), 10, 1e-9);
    box->show("Manual Exposure", 2.0);
    save(box, "message-box.png");
}

TEST_F(OverlaysTest, ASecondMessageRestartsTheTwoSeconds) {
    auto* box = add<MessageBox>({0, 0, 145, 20});
    // Starts hidden, so the later check that the box is visible also proves that show() reveals
    // it.
    box->setHidden(true);
    box->show("ISO priority", 2.0);
    advance(1.0);
    // The second message comes at 1.0 s and so lasts until 3.0 s. The check after the next advance
    // is at 2.9 s, when a timer left over from the first message would already have hidden the box
    // at 2.0 s.
    box->show("Shutter priority", 2.0);
    EXPECT_EQ(box->label()->text(), "Shutter priority");
    advance(1.9);
    EXPECT_FALSE(box->isHidden()) << "2 s after the first, not the second";
    advance(0.1);
    // The clock alone is not enough: the hiding may be queued for a later turn, so the queue is
    // drained before the box is checked.
    scheduler->runUntilIdle();
    EXPECT_TRUE(box->isHidden());
    EXPECT_FALSE(box->hasTimer());
}

// hide() is a request that takes effect on the next turn of the scheduler, and a show() made
// before that turn cancels it. Both halves check the state on each side of runUntilIdle().
TEST_F(OverlaysTest, HideWaitsForTheNextTurnAndSparesANewerMessage) {
    auto* box = add<MessageBox>({0, 0, 145, 20});
    // Without a timer: hidden in the next turn.
    box->show("Tracking", std::nullopt);
    box->hide();
    EXPECT_FALSE(box->isHidden());
    scheduler->runUntilIdle();
    EXPECT_TRUE(box->isHidden());
    EXPECT_FALSE(box->hasTimer());
    // A message that comes between the request and its turn stays.
    box->show("Auto", 2.0);
    box->hide();
    // This message replaces the one that hide() was meant for. The pending request must leave
    // alone both the box and the new timer.
    box->show("Manual", 2.0);
    scheduler->runUntilIdle();
    EXPECT_FALSE(box->isHidden());
    EXPECT_TRUE(box->hasTimer());
    // The surviving timer belongs to "Manual" and still has its full two seconds, so the box goes
    // away by itself after this.
    advance(2.0);
    scheduler->runUntilIdle();
    EXPECT_TRUE(box->isHidden());
}

// A text that does not fit one line (why a photo was not saved) was cut to
// "Photo not saved: allow ful…": it wraps, the box grows about its centre,
// and a short text gives the one-line box back.
TEST_F(OverlaysTest, ALongMessageWrapsAndTheBoxGrowsAboutItsCentre) {
    auto* ground = add<View>({0, 0, 300, 200});
    auto* box = make<MessageBox>();
    ground->addSubview(box);
    // Size and centre are given separately instead of as a frame, because the centre is what must
    // stay fixed when the height changes.
    box->setBoxSize({145, 20});
    box->setCenter({150, 100});
    const QString longText = "Photo not saved: allow full access to the photo library in the settings.";
    box->show(longText, 2.0);
    settle();
    // Only the height may grow. The width stays at 145, which is what forces the text to wrap.
    EXPECT_DOUBLE_EQ(box->bounds().width(), 145);
    EXPECT_GT(box->bounds().height(), 20);
    EXPECT_NEAR(box->center().x(), 150, 1e-9);
    EXPECT_NEAR(box->center().y(), 100, 1e-9);
    const QRectF text = box->label()->frame();
    // Asks the label how tall the text is when wrapped to the label's actual width, and requires
    // that height to fit its frame. The small tolerance absorbs floating-point rounding.
    EXPECT_LE(box->label()->sizeThatFits(QSizeF(text.width(), 0)).height(), text.height() + 1e-9)
        << "every line of the text is drawn";
    EXPECT_GE(text.top(), 0);
    EXPECT_LE(text.bottom(), box->bounds().height());
    save(ground, "message-box-long.png");

    // Showing a short text on the same box proves that the height is worked out afresh for each
    // message and does not keep the largest value so far.
    box->show("ISO priority", 2.0);
    settle();
    EXPECT_EQ(box->bounds().size(), QSizeF(145, 20));
    EXPECT_NEAR(box->center().y(), 100, 1e-9);
}

TEST_F(OverlaysTest, TurnedMessageBoxes) {
    auto* ground = add<View>({0, 0, 200, 200});
    auto* box = make<MessageBox>();
    ground->addSubview(box);
    // Bounds and centre are set, not the frame, so the size stays that of the unturned box. After
    // a quarter turn the 145 by 20 box covers an area 20 wide and 145 high about (100, 100).
    box->setBoundsSize({145, 20});
    box->setCenter({100, 100});
    box->setTransform(Transform::makeRotation(M_PI_2));
    box->show("Manual Exposure", 2.0);
    settle();
    save(ground, "message-box-turned.png");
}

// --- countdown ---------------------------------------------------------------

TimerView* countdown(OverlaysTest&, View* window) {
    // The frame, rounding, border and fill are all given from outside, so the countdown tests
    // share one appearance. The fill is 40 percent opaque, which is why the pictures need a ground
    // behind them.
    auto* view = make<TimerView>();
    window->addSubview(view);
    view->setFrame({135, 380, 120, 80});
    view->setCornerRadius(20);
    view->setBorderWidth(1);
    view->setBorderColor(Qt::white);
    view->setBackgroundColor(QColor::fromRgbF(1, 0.15f, 0, 0.4f));
    return view;
}

// A change of number animates the old text away first, and the new text is put in when that
// animation completes. The test checks the label before, during and after the 0.25 s.
TEST_F(OverlaysTest, TheCountdownPopsTheOldNumberOncePerChange) {
    TimerView* view = countdown(*this, window);
    settle();
    Label* label = view->timerLabel();
    EXPECT_EQ(label->font(), font("AvenirNext-Bold", 40));
    EXPECT_EQ(label->textColor(), QColor(Qt::white));
    // Setting up the view may have logged animations of its own; the log is emptied so that the
    // checks below see only what setValue() causes.
    clearAnimationLog();
    view->setValue(3);
    EXPECT_EQ(label->text(), "3");
    EXPECT_TRUE(animationLog().empty()) << "the first number shows at once";
    // Setting the same number again is not a change and must not start a pop.
    view->setValue(3);
    EXPECT_TRUE(animationLog().empty());
    view->setValue(2);
    ASSERT_TRUE(lastAnimationChanging("transform"));
    EXPECT_DOUBLE_EQ(lastAnimationChanging("transform")->duration, 0.25);
    EXPECT_EQ(label->text(), "3") << "the old number grows and fades";
    // These are the end values of the animation, readable as soon as it starts: the model already
    // holds scale 3 and alpha 0 while the clock has not moved.
    EXPECT_EQ(label->transform(), Transform::makeScale(3, 3));
    EXPECT_DOUBLE_EQ(label->alpha(), 0);
    advance(0.25);
    EXPECT_EQ(label->text(), "2");
    // The completion must undo the scale and the fade along with changing the text, or the new
    // number would be huge and invisible.
    EXPECT_TRUE(label->transform().isIdentity());
    EXPECT_DOUBLE_EQ(label->alpha(), 1);
}

// The completion reads the value at the time it runs, not the one that started the pop. Here 4
// starts the pop and 3 arrives during it, so 5 is followed directly by 3 and 4 is never shown.
TEST_F(OverlaysTest, TheCompletionShowsTheLatestNumberOrNothingWhenCleared) {
    TimerView* view = countdown(*this, window);
    settle();
    view->setValue(5);
    view->setValue(4);
    view->setValue(3); // during the pop
    EXPECT_EQ(view->value(), 3);
    advance(0.25);
    EXPECT_EQ(view->timerLabel()->text(), "3");
    view->setValue(2);
    // A value of -1 means no number. The pop begun by 2 is still running, and its completion must
    // leave the label empty.
    view->setValue(-1); // the countdown ended during the pop
    advance(0.25);
    EXPECT_EQ(view->timerLabel()->text(), "") << "never \"-1\"";
    clearAnimationLog();
    // After clearing there is no old number to pop, so 9 counts as a first number and appears
    // without animation.
    view->setValue(9);
    EXPECT_EQ(view->timerLabel()->text(), "9");
    EXPECT_TRUE(animationLog().empty());
}

// The middle of the pop is posed by hand instead of being reached by the clock, so the picture
// does not depend on how the animation interpolates.
TEST_F(OverlaysTest, PicturesOfTheCountdownMidPop) {
    TimerView* view = countdown(*this, window);
    view->setValue(3);
    settle();
    save(view, "countdown.png");
    // Halfway through the pop: twice the size, half faded.
    view->timerLabel()->setTransform(Transform::makeScale(2, 2));
    view->timerLabel()->setAlpha(0.5);
    save(window, "countdown-mid-pop.png", Qt::black);
    // The label is put back to rest first, so the last picture shows only the turn of the whole
    // view.
    view->timerLabel()->setTransform(Transform::identity());
    view->timerLabel()->setAlpha(1);
    view->setTransform(Transform::makeRotation(M_PI_2));
    save(window, "countdown-turned.png", Qt::black);
}

// --- lens switcher -------------------------------------------------------------

LensSwitcher* makeSwitcher(View* window, const char* identifier, RecordingDelegate* delegate = nullptr) {
    // The model is set before the switcher is made, so a label chosen from it during construction
    // is already the right one.
    sensors::setHardwareIdentifierOverride(identifier);
    auto* switcher = make<LensSwitcher>();
    window->addSubview(switcher);
    switcher->setDelegate(delegate);
    return switcher;
}

// Centres the pill on x = 195 with its lower edge at y = 590. At a width of 132 and a height of 46
// the frame starts at (129, 544). It has to be called again after setLenses(), because the
// requested width depends on the lenses shown.
void place(LensSwitcher* switcher) {
    const double w = switcher->requestedWidth();
    switcher->setFrame({195 - w / 2, 600 - 10 - LensSwitcher::height, w, LensSwitcher::height});
    // Lays out at once, so that the button frames can be read without waiting for a turn.
    switcher->layoutIfNeeded();
}

QString text(CustomButton* button) {
    return button->textLabel()->text();
}

// Checks the factor in two steps: from the hardware identifier through a real switcher, then from
// the marketing name through the static lookup.
TEST_F(OverlaysTest, TheTelephotoFactorFollowsThePhoneModel) {
    const std::pair<const char*, const char*> models[] = {
        {"iPhone13,4", "2.5"}, {"iPhone14,2", "3"}, {"iPhone15,3", "3"}, {"iPhone16,1", "3"},
        {"iPhone16,2", "5"},   {"iPhone17,1", "2"}, {"iPhone17,2", "2"}, {"iPhone17,3", "2"},
        {"iPhone12,3", "2"},   {"x86_64", "2"},
    };
    for (const auto& [identifier, label] : models) {
        LensSwitcher* switcher = makeSwitcher(window, identifier);
        EXPECT_EQ(switcher->teleLabel(), label) << identifier;
        // Each model gets a switcher of its own, and the old one is removed from the window before
        // the next identifier is set.
        delete switcher;
    }
    // Names are compared exactly; a name outside the table keeps 2.
    const std::pair<const char*, const char*> names[] = {
        {"iPhone 15 Pro Max", "5"},
        {"iPhone 16 Pro", "2"},
        {"iPhone 16 Pro Max", "2"},
        {"iPhone 15 pro", "2"},
        {"", "2"},
    };
    for (const auto& [name, label] : names)
        EXPECT_EQ(LensSwitcher::teleCameraLabel(name), label) << name;
}

// The widths follow from 40-point buttons with 3 points around and between them: three buttons
// need 3 * 40 + 4 * 3 = 132, and two need 2 * 40 + 3 * 3 = 89. With no button shown the pill keeps
// 46, the width for one.
TEST_F(OverlaysTest, SetLensesShowsTheOfferedButtonsMarksTheCurrentAndSizesThePill) {
    struct Case {
        std::vector<DeviceType> lenses;
        DeviceType current;
        std::vector<std::pair<DeviceType, QString>> texts; // shown buttons
        double width;
    };
    const DeviceType uw = DeviceType::builtInUltraWideCamera, w = DeviceType::builtInWideAngleCamera,
                     t = DeviceType::builtInTelephotoCamera, dw = DeviceType::builtInDualWideCamera,
                     d = DeviceType::builtInDualCamera;
    const Case cases[] = {
        {{uw, w, t}, w, {{uw, ".5"}, {w, "1\u00D7"}, {t, "5"}}, 132},
        {{uw, w}, w, {{uw, ".5"}, {w, "1\u00D7"}}, 89},
        {{uw, w}, uw, {{uw, "0.5\u00D7"}, {w, "1"}}, 89},
        {{dw, d}, d, {{dw, "1"}, {d, "5\u00D7"}}, 89},
        {{DeviceType::builtInTrueDepthCamera}, DeviceType::builtInTrueDepthCamera, {}, 46},
    };
    RecordingDelegate delegate;
    // This model has the factor 5, which is where the "5" in the expected texts comes from. One
    // switcher serves all the cases, so buttons shown by an earlier case must be hidden again by a
    // later one.
    LensSwitcher* switcher = makeSwitcher(window, "iPhone16,2", &delegate);
    for (const Case& c : cases) {
        switcher->setLenses(c.lenses, c.current);
        place(switcher);
        EXPECT_DOUBLE_EQ(switcher->frame().width(), c.width);
        EXPECT_DOUBLE_EQ(switcher->frame().height(), 46);
        // Goes through all five button types, not just those in the case, so that a button shown
        // by mistake is caught too.
        for (DeviceType type : {uw, w, t, dw, d}) {
            CustomButton* button = switcher->button(type);
            auto shown =
                std::find_if(c.texts.begin(), c.texts.end(), [&](const auto& p) { return p.first == type; });
            EXPECT_EQ(button->isHidden(), shown == c.texts.end()) << static_cast<int>(type);
            if (shown == c.texts.end()) continue;
            EXPECT_EQ(text(button), shown->second);
            const bool current = type == c.current;
            EXPECT_EQ(button->contentView()->backgroundColor(),
                      current ? QColor::fromRgbF(0, 0, 0, 0.6f) : QColor::fromRgbF(0, 0, 0, 0.1f));
            EXPECT_EQ(button->contentView()->borderColor(),
                      current ? QColor(Qt::white) : QColor(Qt::transparent));
            EXPECT_EQ(button->textLabel()->font(),
                      font(current ? "AvenirNext-Medium" : "AvenirNext-Regular", 12));
            // Round buttons of 40 points.
            EXPECT_EQ(button->frame().size(), QSizeF(40, 40));
        }
    }
    // The last case left no buttons visible, so the full set is restored before positions and taps
    // are checked.
    switcher->setLenses({uw, w, t}, w);
    place(switcher);
    // mapTo() gives positions within the switcher whatever containers the buttons sit in; their
    // own frames would be relative to their direct parent.
    const std::vector<int> xs{static_cast<int>(switcher->button(uw)->mapTo(switcher, QPoint()).x()),
                              static_cast<int>(switcher->button(w)->mapTo(switcher, QPoint()).x()),
                              static_cast<int>(switcher->button(t)->mapTo(switcher, QPoint()).x())};
    // Each button starts 43 points after the one before, 40 for the button and 3 for the gap: 3,
    // 46, 89. The radius below is half the height of 46, which makes the ends round.
    EXPECT_EQ(xs, (std::vector<int>{3, 46, 89}));
    EXPECT_DOUBLE_EQ(switcher->cornerRadius(), 23);
    uitest::tapCentre(switcher->button(t));
    advance(1.0);
    // The number is the enumerator of the telephoto type cast to int. Comparing the whole list
    // also proves that setLenses() itself reported nothing to the delegate.
    EXPECT_EQ(delegate.calls, (Calls{"switch(3)"}));
}

TEST_F(OverlaysTest, PicturesOfTheLensSwitcher) {
    window->setBackgroundColor(QColor(70, 74, 80));
    LensSwitcher* switcher = makeSwitcher(window, "iPhone16,2");
    const std::pair<std::vector<DeviceType>, const char*> sets[] = {
        {{DeviceType::builtInUltraWideCamera, DeviceType::builtInWideAngleCamera}, "lens-switcher-2.png"},
        {{DeviceType::builtInUltraWideCamera, DeviceType::builtInWideAngleCamera,
          DeviceType::builtInTelephotoCamera},
         "lens-switcher-3.png"},
    };
    for (const auto& [lenses, name] : sets) {
        switcher->setLenses(lenses, DeviceType::builtInWideAngleCamera);
        place(switcher);
        save(switcher, name);
    }
    // The loop ended with three lenses, so this turns that set. The angle is in radians and is
    // applied to the content of each button, while the pill keeps its place and shape.
    switcher->rotateButtons(M_PI_2);
    EXPECT_DOUBLE_EQ(switcher->wideLensButton()->contentView()->transform().rotation, M_PI_2);
    save(switcher, "lens-switcher-3-turned.png");
}

} // namespace
