// The camera screen's controls driven as a person would: mouse events sent
// to the window over the real toolbar buttons, the gesture view and the
// dialogs, with the simulated three-lens phone behind them.
#include "ScreenTestSupport.h"

#include "../platform/ui/UiTestSupport.h"
#include "controls/BottomToolbar.h"
#include "controls/CustomButton.h"
#include "controls/GestureRecognizerView.h"
#include "controls/GridDialog.h"
#include "controls/GridView.h"
#include "controls/LevelsView.h"
#include "controls/MessageBox.h"
#include "controls/QtColor.h"
#include "controls/TopToolbar.h"
#include "controls/ZoomSliderView.h"
#include "core/CameraController.h"
#include "core/SettingsData.h"
#include "imaging/Renderer.h"
#include "platform/capture/DeviceProfile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sensors/Haptics.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"

#include <QApplication>

#include <fstream>
#include <regex>

namespace {

using S = SettingStateType;

// Launches the camera screen for a test and wraps its controls in short helpers. The helpers that
// simulate a touch advance the time afterwards, so that what the touch started has run before the
// test looks at states, markers or messages.
class Interactions : public ScreenFixture {
protected:
    /// Another device than the three-lens phone.
    virtual std::optional<std::string> profileJson() const { return std::nullopt; }
    // Gives the profile as raw text, so that a subclass can edit the JSON before it is parsed. A
    // file that cannot be opened gives an empty string.
    static std::string profileText(const char* name) {
        std::ifstream in(capture::DeviceProfile::directory() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A profile from profileJson() has to be in force before launch(), because the screen is built
    // for the active device. Without one, the profile left by ScreenFixture::SetUp stays. The
    // steps after the launch bring the window to rest: exposed, events handled, laid out, queue
    // drained.
    void SetUp() override {
        ScreenFixture::SetUp();
        if (const auto json = profileJson()) {
            std::string error;
            const auto profile = capture::DeviceProfile::parse(*json, "test-profile.json", &error);
            // A fatal failure in SetUp keeps the test body from running, so a profile that does
            // not parse is reported here with the parser's message and not as odd results later.
            ASSERT_TRUE(profile) << error;
            capture::DeviceRegistry::shared().useProfile(*profile);
            ui::DeviceEnvironment::current().useActiveProfile();
        }
        launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui().window()->windowHandle()));
        QCoreApplication::processEvents();
        ui().layoutIfNeeded();
        drain();
        // Haptics played during the launch would otherwise be counted by the tests, which expect
        // exact numbers.
        sensors::Haptics::clearRecord();
    }

    UIController& ui() const { return *screen().uiController; }
    ManualSettingsToolbar& manualBar() const { return *ui().bottomToolbar->manualSettingsToolbar(); }
    ManualSettingsData& states() const { return *ui().manualSettings; }
    GestureRecognizerView& gestures() const { return *ui().gestureRecognizerView; }

    // Writes through the interface's own store, so one has to be attached; a test that detaches
    // the store must call this first.
    void setPriority(bool on) { ui().settings()->set("isoShutterPriority", foundation::Value(on)); }
    // The wait is four times the gap that doubleTapButton leaves between its taps, so two calls in
    // a row act as two single taps.
    void tapButton(QWidget* button) {
        uitest::tapCentre(button);
        advance(0.4);
    }
    void doubleTapButton(QWidget* button) {
        uitest::tapCentre(button);
        advance(0.1);
        uitest::tapCentre(button);
        advance(0.4);
    }
    // The press is held for 0.6 seconds without moving, which the long-press tests rely on to have
    // the gesture recognised before the release.
    void longPress(QWidget* target, QPointF local) {
        uitest::press(target, local);
        advance(0.6);
        uitest::release(target, local);
        advance(0.4);
    }
    void longPressButton(QWidget* button) { longPress(button, QRectF(button->rect()).center()); }

    /// A whole-point spot of the visible region, fractions across and down.
    QPointF viewfinderPoint(double across, double down) const {
        // Rounding lets the spot pass through a mouse event's whole coordinates unchanged, so
        // tests can compare marker centres with it exactly. In a region starting at 0 and 390
        // wide, 0.25 across is 97.5 and becomes 98.
        const QRectF r = gestures().activeRect();
        return QPointF(std::round(r.left() + across * r.width()), std::round(r.top() + down * r.height()));
    }
    void tapViewfinder(QPointF at) {
        uitest::tap(&gestures(), at);
        advance(0.5);
    }
    // The conversion can come back without a point, and the dereference needs one, so use this
    // only while the visible region is not empty.
    Point devicePoint(QPointF view) const { return *ui().viewPointToDevicePoint(view); }
    /// The simulated device's points of interest once the serial queue ran.
    void expectPoints(QPointF focus, QPointF exposure) {
        drain();
        const auto device = camera().captureDevice.value();
        // A failed ASSERT leaves this helper but not the calling test; it is here to guard the
        // dereferences below.
        ASSERT_TRUE(device);
        // The expected values go through the controller's own conversion. The check is therefore
        // that the right spots reached the device, not that the conversion itself is right.
        const Point f = devicePoint(focus), e = devicePoint(exposure);
        EXPECT_NEAR(device->focusPointOfInterest().x, f.x, 1e-9);
        EXPECT_NEAR(device->focusPointOfInterest().y, f.y, 1e-9);
        EXPECT_NEAR(device->exposurePointOfInterest().x, e.x, 1e-9);
        EXPECT_NEAR(device->exposurePointOfInterest().y, e.y, 1e-9);
    }
    // Writes the starting states straight into the records instead of going through taps, so a
    // test can begin from any combination. The toolbar is redrawn once at the end, when the five
    // values are in place.
    void setStates(S iso, S shutter, S ev, S wb, S focus) {
        states().isoState.setIfChanged(iso);
        states().shutterState.setIfChanged(shutter);
        states().evBiasState.setIfChanged(ev);
        states().whiteBalanceState.setIfChanged(wb);
        states().focusState.setIfChanged(focus);
        ui().updateManualSettingsToolbar();
    }
    void store(const std::string& key, foundation::Value value) {
        ui().settings()->set(key, std::move(value));
    }

    /// The exposure-mode message on screen, empty when none shows.
    std::string message() const {
        // A hidden box counts as no message, whatever text its label still holds from the last
        // one.
        MessageBox& box = *ui().exposureModeBox;
        return box.isHidden() ? std::string() : box.label()->text().toStdString();
    }
    // Call this before the action under test, so that a message read afterwards must come from
    // that action and not from the setup.
    void clearMessage() const { ui().exposureModeBox->setHidden(true); }

public:
    // Public and static because BeforeActivation, which is not derived from this class, counts
    // with it too. It counts from the last clearRecord(), so taps made as setup count unless the
    // record is cleared after them.
    static int haptics(sensors::HapticFeedback kind) {
        int n = 0;
        for (const auto& played : sensors::Haptics::record())
            n += played.feedback == kind;
        return n;
    }
};

// Without priority there is no half-manual exposure: the tap on ISO takes the shutter with it, and
// the bias is disabled because nothing automatic is left for it to steer.
TEST_F(Interactions, IsoTapWithoutPriorityMakesExposureFullyManual) {
    setPriority(false);
    tapButton(manualBar().isoButton());
    EXPECT_EQ(states().isoState.value(), S::manual);
    EXPECT_EQ(states().shutterState.value(), S::manual);
    EXPECT_EQ(states().evBiasState.value(), S::disabled);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::iso);
    EXPECT_EQ(manualBar().currentSetting(), ManualSettingType::iso);
    EXPECT_EQ(haptics(sensors::HapticFeedback::selection), 1);
    EXPECT_EQ(message(), "Manual exposure");
    // The bias button stays usable though drawn disabled.
    EXPECT_TRUE(manualBar().evButton()->isEnabled());
}

TEST_F(Interactions, SingleTapOnViewfinderMovesMarkersAndPoints) {
    const QRectF active = gestures().activeRect();
    ASSERT_FALSE(active.isEmpty());
    // Off the centre, and with different fractions across and down, so a marker that stayed in the
    // middle or had its axes swapped would fail.
    const QPointF at = viewfinderPoint(0.25, 0.75);
    tapViewfinder(at);
    EXPECT_EQ(ui().focusArea->center(), at);
    EXPECT_FALSE(ui().focusArea->isHidden());
    EXPECT_TRUE(ui().exposureArea->isHidden());
    EXPECT_EQ(ui().focusArea->alpha(), 1);
    // One tap sets both device points to the same spot, though only the focus marker is shown for
    // them.
    expectPoints(at, at);
}

// Manual-setting selection -------------------------------------------------------

TEST_F(Interactions, PriorityOnIsoThenShutterReachFullManual) {
    // With priority on, manual exposure is reached in two steps. The first tap fixes ISO alone and
    // leaves the bias usable; the second fixes the shutter too and so disables the bias.
    setPriority(true);
    setStates(S::auto_, S::auto_, S::manual, S::auto_, S::auto_);
    tapButton(manualBar().isoButton());
    EXPECT_EQ(states().isoState.value(), S::manual);
    EXPECT_EQ(states().shutterState.value(), S::auto_);
    EXPECT_EQ(states().evBiasState.value(), S::manual);
    EXPECT_EQ(message(), "ISO priority");
    tapButton(manualBar().shutterButton());
    EXPECT_EQ(message(), "Manual exposure");
    EXPECT_EQ(states().isoState.value(), S::manual);
    EXPECT_EQ(states().shutterState.value(), S::manual);
    EXPECT_EQ(states().evBiasState.value(), S::disabled);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::shutterSpeed);
    // The picker serves the shutter.
    EXPECT_EQ(ui().bottomToolbar->selectorsToolbar()->sliderController().type(),
              ManualSettingType::shutterSpeed);
}

// The two buttons do their work in a different order, which this test pins down: ISO shows its
// message while the toolbar still draws the old selection, the shutter redraws the toolbar first.
// An event filter on the message box records the toolbar at the moment the box is shown.
TEST_F(Interactions, IsoSpeaksBeforeTheToolbarAndTheShutterAfterIt) {
    // What the toolbar draws as selected at the moment the message appears.
    struct AtMessage : QObject {
        ManualSettingsToolbar* bar;
        std::optional<ManualSettingType> drawn;
        // Returning false passes the event on, so the box behaves as it would without the watcher.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) drawn = bar->currentSetting();
            return false;
        }
    };
    struct Case {
        CustomButton* button;
        ManualSettingType type;
        // Whether the toolbar already draws this button as selected when the message appears.
        bool restyledFirst;
    };
    setPriority(false);
    for (const Case& c : {Case{manualBar().isoButton(), ManualSettingType::iso, false},
                          Case{manualBar().shutterButton(), ManualSettingType::shutterSpeed, true}}) {
        setStates(S::auto_, S::auto_, S::manual, S::auto_, S::auto_);
        // The bias is selected first, so the toolbar can draw the tapped type only if that tap has
        // already restyled it.
        tapButton(manualBar().evButton());
        // A box that is already visible gets no new Show event, so the message of the previous
        // round has to be hidden before the watcher is installed.
        clearMessage();
        AtMessage watch;
        watch.bar = &manualBar();
        ui().exposureModeBox->installEventFilter(&watch);
        tapButton(c.button);
        ui().exposureModeBox->removeEventFilter(&watch);
        ASSERT_TRUE(watch.drawn) << static_cast<int>(c.type);
        // For ISO the toolbar still draws the bias, so the comparison is false and matches
        // restyledFirst; for the shutter it draws the shutter speed and the comparison is true.
        EXPECT_EQ(*watch.drawn == c.type, c.restyledFirst) << static_cast<int>(c.type);
        EXPECT_EQ(message(), "Manual exposure");
        EXPECT_EQ(manualBar().currentSetting(), c.type);
    }
}

TEST_F(Interactions, FullManualBiasTapDoesNothing) {
    setPriority(false);
    tapButton(manualBar().isoButton());
    // The ISO tap plays a selection haptic of its own. With the record cleared, the 0 expected
    // below speaks for the bias tap alone.
    sensors::Haptics::clearRecord();
    tapButton(manualBar().evButton());
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::iso);
    EXPECT_EQ(states().evBiasState.value(), S::disabled);
    EXPECT_EQ(haptics(sensors::HapticFeedback::selection), 0);
}

TEST_F(Interactions, SelectionWithoutTypeFallsBackToBias) {
    tapButton(manualBar().focusButton());
    ASSERT_EQ(ui().currentManualSetting, ManualSettingType::focus);
    // Focus is still the current setting but no longer manual. A selection without a type must
    // leave it and go to the bias.
    states().focusState.setIfChanged(S::auto_);
    ui().selectManualSetting(ui().manualSettings, std::nullopt);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::evBias);
}

TEST_F(Interactions, BiasLabelShowsTheCurrentBias) {
    tapButton(manualBar().evButton());
    EXPECT_EQ(manualBar().evButton()->textLabel()->text().toStdString(), "0.0");
}

// Toolbar gestures -----------------------------------------------------------------

TEST_F(Interactions, PriorityLongPressesFollowTheTable) {
    // A row gives the two exposure states before the gesture and what must hold after it. The bias
    // starts manual in each row, so only its result is listed.
    struct Case {
        const char* name;
        bool priority;
        bool detached; // the interface without a settings store
        bool iso;      // long press on ISO, else shutter
        S isoBefore, shutterBefore;
        S isoAfter, shutterAfter, evAfter;
        // Error haptics expected. The rows with priority off expect one, as the gesture is refused
        // audibly there; the disabled shutter is refused without one.
        int errors;
        ManualSettingType selected;
        const char* message;
    };
    // A long press hands priority to the pressed control: it turns manual and its partner
    // automatic. In the first row ISO and shutter go from automatic and manual to manual and
    // automatic. With priority off both states stay as they were and the bias stays selected.
    const Case cases[] = {
        {"ISO priority", true, false, true, S::auto_, S::manual, S::manual, S::auto_, S::manual, 0,
         ManualSettingType::iso, "ISO priority"},
        {"shutter priority", true, false, false, S::manual, S::auto_, S::auto_, S::manual, S::manual, 0,
         ManualSettingType::shutterSpeed, "Shutter priority"},
        {"priority off, ISO", false, false, true, S::auto_, S::manual, S::auto_, S::manual, S::manual, 1,
         ManualSettingType::evBias, ""},
        {"priority off, shutter", false, false, false, S::auto_, S::auto_, S::auto_, S::auto_, S::manual, 1,
         ManualSettingType::evBias, ""},
        {"no store", false, true, true, S::auto_, S::manual, S::manual, S::auto_, S::manual, 0,
         ManualSettingType::iso, "ISO priority"},
        {"disabled shutter", true, false, true, S::auto_, S::disabled, S::auto_, S::disabled, S::manual, 0,
         ManualSettingType::evBias, ""},
    };
    // Held for the whole loop, because a row may detach the store and the next row needs it back
    // before setPriority writes to it.
    const auto keep = ui().settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui().setSettings(keep);
        // Without its own store the interface proceeds as with priority
        // (the camera, which keeps its store, has it on).
        setPriority(c.priority || c.detached);
        // The bias is current at the start of each row, so a refused gesture shows in the
        // selection staying there.
        tapButton(manualBar().evButton());
        setStates(c.isoBefore, c.shutterBefore, S::manual, S::auto_, S::auto_);
        // Detached only after the preparation above, since setPriority needs the store.
        if (c.detached) ui().setSettings({});
        sensors::Haptics::clearRecord();
        clearMessage();
        if (c.shutterBefore == S::disabled) {
            // A disabled partner blocks the gesture; the ISO button stays usable.
            ui().manualIsoGesture();
        } else {
            longPressButton(c.iso ? manualBar().isoButton() : manualBar().shutterButton());
        }
        EXPECT_EQ(states().isoState.value(), c.isoAfter);
        EXPECT_EQ(states().shutterState.value(), c.shutterAfter);
        EXPECT_EQ(states().evBiasState.value(), c.evAfter);
        EXPECT_EQ(haptics(sensors::HapticFeedback::error), c.errors);
        EXPECT_EQ(ui().currentManualSetting, c.selected);
        EXPECT_EQ(message(), c.message);
        // Lets work that the gesture queued for the camera finish before the next row rewrites the
        // states.
        drain();
    }
    ui().setSettings(keep);
}

TEST_F(Interactions, DoubleTapsReturnControlsToAutomatic) {
    setPriority(true);
    // Starts from full manual exposure, the state in which both a partial and a complete return to
    // automatic can be told apart.
    setStates(S::manual, S::manual, S::disabled, S::auto_, S::auto_);
    // Priority on: the shutter stays manual, the bias comes back.
    doubleTapButton(manualBar().isoButton());
    EXPECT_EQ(message(), "Shutter priority");
    EXPECT_EQ(states().isoState.value(), S::auto_);
    EXPECT_EQ(states().shutterState.value(), S::manual);
    EXPECT_EQ(states().evBiasState.value(), S::manual);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::evBias);

    setPriority(false);
    // The same start with priority off: the double tap on the shutter now returns ISO as well, and
    // the bias becomes usable again.
    setStates(S::manual, S::manual, S::disabled, S::auto_, S::auto_);
    doubleTapButton(manualBar().shutterButton());
    EXPECT_EQ(message(), "Auto exposure");
    EXPECT_EQ(states().isoState.value(), S::auto_);
    EXPECT_EQ(states().shutterState.value(), S::auto_);
    EXPECT_EQ(states().evBiasState.value(), S::manual);
}

TEST_F(Interactions, BiasDoubleTapSetsZeroOnTheDevice) {
    tapButton(manualBar().evButton());
    // The argument is not the bias itself: 75 arrives on the device as 1.5. A start away from zero
    // gives the double tap something to reset.
    camera().setExposureBias(75);
    drain();
    const auto device = camera().captureDevice.value();
    ASSERT_TRUE(device);
    ASSERT_NEAR(device->exposureTargetBias.value(), 1.5, 1e-6);
    doubleTapButton(manualBar().evButton());
    drain();
    EXPECT_NEAR(device->exposureTargetBias.value(), 0.0, 1e-6);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::evBias);
}

TEST_F(Interactions, BiasLongPressEndsFullManual) {
    setPriority(false);
    // With priority off a single tap on ISO is enough for full manual exposure, which the next
    // line makes sure of before the long press is tried.
    tapButton(manualBar().isoButton());
    ASSERT_EQ(states().evBiasState.value(), S::disabled);
    clearMessage();
    longPressButton(manualBar().evButton());
    EXPECT_EQ(message(), "Auto exposure");
    EXPECT_EQ(states().isoState.value(), S::auto_);
    EXPECT_EQ(states().shutterState.value(), S::auto_);
    EXPECT_EQ(states().evBiasState.value(), S::manual);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::evBias);

    // Already automatic: no message, no exposure change.
    drain();
    clearMessage();
    // A second long press finds nothing left to end, so it must stay silent and not repeat the
    // message.
    longPressButton(manualBar().evButton());
    EXPECT_EQ(message(), "");
    EXPECT_EQ(states().isoState.value(), S::auto_);
}

// The focus button has no long press of its own. Holding it must not end as a tap on release
// either, so neither the selection nor the focus state may change.
TEST_F(Interactions, HoldingAButtonWithoutLongPressSelectsNothing) {
    ASSERT_NE(ui().currentManualSetting, ManualSettingType::focus);
    longPressButton(manualBar().focusButton());
    EXPECT_NE(ui().currentManualSetting, ManualSettingType::focus);
    EXPECT_EQ(states().focusState.value(), S::auto_);
}

TEST_F(Interactions, WhiteBalanceLongPressSelectsAndOpensTheDialog) {
    longPressButton(manualBar().wbButton());
    EXPECT_EQ(states().whiteBalanceState.value(), S::manual);
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::whiteBalance);
    EXPECT_FALSE(ui().whiteBalanceDialog->isHidden());
}

// Being disabled blocks the selection, not the dialog, which still opens. A preset chosen there
// does turn white balance manual, as the last assertions expect.
TEST_F(Interactions, DisabledWhiteBalanceIsNotSelectedByALongPress) {
    setStates(S::auto_, S::auto_, S::manual, S::disabled, S::auto_);
    // The gesture reaches the controller: the selection is refused, the
    // dialog opens after it.
    longPressButton(manualBar().wbButton());
    EXPECT_NE(ui().currentManualSetting, ManualSettingType::whiteBalance);
    EXPECT_EQ(states().whiteBalanceState.value(), S::disabled);
    EXPECT_FALSE(ui().whiteBalanceDialog->isHidden());
    // No preset turns it manual either.
    ui().whiteBalanceTypeSelected(5200);
    EXPECT_EQ(states().whiteBalanceState.value(), S::manual);
}

TEST_F(Interactions, ToolbarButtonsAreEnabledExactlyWhenNotDrawnDisabled) {
    tapButton(manualBar().evButton());
    ASSERT_EQ(ui().currentManualSetting, ManualSettingType::evBias);
    // Four of the five states are disabled and white balance alone is manual, which leaves one
    // ordinary button to tap and lets the bias show its special case.
    setStates(S::disabled, S::disabled, S::disabled, S::manual, S::disabled);
    // The bias is drawn selected as the current setting; once another one
    // is current it is drawn disabled but stays enabled.
    EXPECT_FALSE(manualBar().isoButton()->isEnabled());
    EXPECT_FALSE(manualBar().shutterButton()->isEnabled());
    EXPECT_FALSE(manualBar().focusButton()->isEnabled());
    EXPECT_TRUE(manualBar().wbButton()->isEnabled());
    EXPECT_TRUE(manualBar().evButton()->isEnabled());
    tapButton(manualBar().wbButton());
    ASSERT_EQ(ui().currentManualSetting, ManualSettingType::whiteBalance);
    EXPECT_TRUE(manualBar().evButton()->isEnabled());
    // The text colour proves that the bias is drawn as disabled, while the line before proves that
    // it can still be tapped.
    EXPECT_EQ(manualBar().evButton()->textLabel()->textColor(),
              qColor(iconColor(ManualSettingType::evBias, S::disabled)));
    // A disabled button's gestures still reach the controller: with the
    // priority modes off a long press on ISO earns the error haptic.
    setPriority(false);
    // Cleared so that the single error haptic expected below comes from this long press.
    sensors::Haptics::clearRecord();
    longPressButton(manualBar().isoButton());
    EXPECT_EQ(haptics(sensors::HapticFeedback::error), 1);
    EXPECT_EQ(states().isoState.value(), S::disabled);
    // Back to automatic, the buttons are enabled again.
    setStates(S::auto_, S::auto_, S::manual, S::auto_, S::auto_);
    // The three buttons that were disabled above; white balance and bias were enabled throughout.
    for (CustomButton* b : {manualBar().isoButton(), manualBar().shutterButton(), manualBar().focusButton()})
        EXPECT_TRUE(b->isEnabled());
}

// Marking white balance manual must not wait for the camera, or an automatic state could still be
// drawn after the user has chosen a value. A preset and a tint are two ways in and must behave
// alike.
TEST_F(Interactions, WhiteBalanceChoicesGoManualBeforeTheyReachTheCamera) {
    const auto preset = [this] { ui().whiteBalanceTypeSelected(5200); };
    const auto tint = [this] { ui().tintChanged(37); };
    for (const auto& [name, choose] :
         {std::pair<const char*, std::function<void()>>{"preset", preset}, {"tint", tint}}) {
        // Back to automatic before each way in, so the tint cannot pass on the manual state that
        // the preset left behind.
        setStates(S::auto_, S::auto_, S::manual, S::auto_, S::auto_);
        tapButton(manualBar().evButton());
        choose();
        // Marked and drawn before the serial queue has sent anything.
        EXPECT_EQ(states().whiteBalanceState.value(), S::manual) << name;
        EXPECT_EQ(manualBar().wbButton()->imageView()->image().name(), "white-balance-manual") << name;
        // Once the queue has run, nothing reported by the camera may have put the state back to
        // automatic.
        drain();
        EXPECT_EQ(states().whiteBalanceState.value(), S::manual) << name;
    }
    // The tint round runs second and leaves the preset's 5200 in place, so both values can be
    // checked together here.
    EXPECT_EQ(states().whiteBalanceValue.value(), 5200);
    EXPECT_EQ(states().whiteBalanceTintValue.value(), 37);
}

// Markers -------------------------------------------------------------------------

TEST_F(Interactions, ResetPopsInAtTheCentreAndFadesTwoSecondsLater) {
    ui().resetFocusAndExposureAreas();
    EXPECT_EQ(ui().focusArea->center(), gestures().activeRect().center());
    EXPECT_FALSE(ui().focusArea->isHidden());
    EXPECT_TRUE(ui().exposureArea->isHidden());
    EXPECT_EQ(ui().focusArea->alpha(), 1);
    // The two waits bracket the timer: after 1.9 seconds the marker is untouched, after 2.1 the
    // fade has begun.
    advance(1.9);
    EXPECT_EQ(ui().focusArea->alpha(), 1);
    advance(0.2);
    // The fade has only just started, yet alpha already reads its final 0, while the scale stays
    // in place until the fade duration has passed. It then returns to identity, so the next
    // showing is not drawn scaled.
    EXPECT_EQ(ui().focusArea->alpha(), 0);
    EXPECT_EQ(ui().focusArea->transform().scaleX, UIController::markerFadeScale);
    advance(UIController::markerFadeDuration);
    EXPECT_TRUE(ui().focusArea->transform().isIdentity());
    // Faded, not hidden; the toolbar's visibility pass does not bring it back.
    EXPECT_FALSE(ui().focusArea->isHidden());
    ui().updateManualSettingsToolbar();
    EXPECT_EQ(ui().focusArea->alpha(), 0);

    // A tap within the two seconds cancels the fade.
    ui().resetFocusAndExposureAreas();
    advance(1);
    // The tap comes one second after the reset. With the waits of the tap and the next line, 4.5
    // seconds pass in total, so a fade that was still pending would have run.
    tapViewfinder(viewfinderPoint(0.5, 0.25));
    advance(3);
    EXPECT_EQ(ui().focusArea->alpha(), 1);
}

TEST_F(Interactions, ResetVisibilityFollowsTheControls) {
    // Focus, ISO and shutter are manual, so the reset has no marker to show for any of them.
    setStates(S::manual, S::manual, S::disabled, S::auto_, S::manual);
    // One marker shown and the other hidden: if the reset set both flags alike, one of the two
    // checks below would fail.
    ui().focusArea->setHidden(false);
    ui().exposureArea->setHidden(true);
    ui().resetFocusAndExposureAreas();
    // Neither control automatic: the flags stay.
    EXPECT_FALSE(ui().focusArea->isHidden());
    EXPECT_TRUE(ui().exposureArea->isHidden());
    // Exposure is automatic and focus manual, so the two flags must change places.
    setStates(S::auto_, S::auto_, S::manual, S::auto_, S::manual);
    ui().resetFocusAndExposureAreas();
    EXPECT_TRUE(ui().focusArea->isHidden());
    EXPECT_FALSE(ui().exposureArea->isHidden());
}

TEST_F(Interactions, MoveFromTheCameraGoesToTheConvertedPoint) {
    // The middle of the camera's picture converts to the centre of the visible region, so both
    // markers can be compared with it exactly.
    ui().moveFocusAndExposureAreas(Point{0.5, 0.5});
    EXPECT_EQ(ui().focusArea->center(), gestures().activeRect().center());
    EXPECT_EQ(ui().exposureArea->center(), gestures().activeRect().center());
    // Longer than the two seconds after which a reset fades its marker, so a move from the camera
    // must not start that fade.
    advance(3);
    EXPECT_EQ(ui().focusArea->alpha(), 1);
}

TEST_F(Interactions, TwoPointTapSetsFocusAndExposureApart) {
    // Touch 1 is mirrored through the window's centre: both stay over the
    // viewfinder near the middle.
    QWidget* window = ui().window();
    // The spot lies 60 points left of and 90 above the window's centre. In a window of 400 by 800
    // that is (140, 310), and the mirrored touch falls on (260, 490).
    const QPointF pressed =
        gestures().mapFrom(window, QPoint(window->width() / 2 - 60, window->height() / 2 - 90));
    const QPointF focus = gestures().clamped(pressed);
    const QPointF inWindow = gestures().mapTo(window, pressed.toPoint());
    const QPointF mirrored = QPointF(window->width(), window->height()) - inWindow;
    // A tap with the right button acts as the two-finger tap: the pressed spot sets the focus, its
    // mirror image the exposure.
    uitest::tap(&gestures(), pressed, Qt::RightButton);
    advance(0.5);
    // The expected spot is clamped as the focus spot is, so the comparison also holds where the
    // mirrored touch falls outside the visible region.
    const QPointF exposure = gestures().clamped(gestures().mapFrom(window, mirrored.toPoint()));
    EXPECT_FALSE(ui().focusAndExposureInOnePoint.value());
    EXPECT_FALSE(ui().focusArea->isHidden());
    EXPECT_FALSE(ui().exposureArea->isHidden());
    EXPECT_EQ(ui().focusArea->center(), focus);
    EXPECT_EQ(ui().exposureArea->center(), exposure);
    expectPoints(focus, exposure);
}

TEST_F(Interactions, FocusingModeGuardsTwoPointsAndPans) {
    struct Case {
        // Without a value the setting is left unstored, which must act like mode 1.
        std::optional<std::int64_t> mode;
        bool twoPoints, pan;
    };
    // Mode 2 takes away the second point but still lets the marker be dragged; mode 3 takes away
    // both. The row without a mode has to stay first, as the loop does not remove a stored value
    // again.
    const Case cases[] = {{std::nullopt, true, true}, {1, true, true}, {2, false, true}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? *c.mode : -1);
        if (c.mode) store("focusingMode", foundation::Value(*c.mode));
        // Joins focus and exposure in one point first, so the flag read below tells whether this
        // round's two-point tap was accepted.
        ui().handleSingleTap(viewfinderPoint(0.5, 0.5));
        ui().handleTwoPointTap(viewfinderPoint(0.2, 0.2), viewfinderPoint(0.8, 0.8));
        EXPECT_EQ(!ui().focusAndExposureInOnePoint.value(), c.twoPoints);
        // Brings the focus marker back to the middle, so the pan starts on it and has a real
        // distance to cover.
        ui().handleSingleTap(viewfinderPoint(0.5, 0.5));
        const QPointF from = ui().focusArea->center();
        // The pan handlers are called directly here, so the check concerns the mode's guard and
        // not how mouse moves are recognised as a pan.
        ui().panBegan(from);
        ui().panChanged(viewfinderPoint(0.3, 0.6));
        ui().panEnded(viewfinderPoint(0.3, 0.6));
        EXPECT_EQ(ui().focusArea->center() == viewfinderPoint(0.3, 0.6), c.pan);
    }
}

TEST_F(Interactions, PanOnTheOverlapDragsFocusAndBothPoints) {
    const QPointF start = viewfinderPoint(0.5, 0.5);
    tapViewfinder(start);
    ui().exposureArea->setHidden(false); // both markers over the same spot
    const QPointF end = viewfinderPoint(0.7, 0.3);
    uitest::press(&gestures(), start);
    // The drag goes in two moves, a short one away from the press and then the jump to the end, so
    // that the gesture is under way before the final position arrives.
    uitest::move(&gestures(), start + QPointF(12, 0));
    uitest::move(&gestures(), end);
    uitest::release(&gestures(), end);
    advance(0.5);
    // Both markers lie under the press, and focus is the one that gets dragged.
    EXPECT_EQ(ui().currentArea, AreaType::focus);
    EXPECT_EQ(ui().focusArea->center(), end);
    EXPECT_EQ(ui().exposureArea->center(), start);
    // The exposure marker shows: only the focus point moved.
    expectPoints(end, start);

    // The second half repeats the drag after a plain tap, which hides the exposure marker. The
    // points are then joined, so exposure has to follow focus to the end.
    tapViewfinder(start);
    ASSERT_TRUE(ui().exposureArea->isHidden());
    uitest::press(&gestures(), start);
    uitest::move(&gestures(), start + QPointF(12, 0));
    uitest::move(&gestures(), end);
    uitest::release(&gestures(), end);
    advance(0.5);
    expectPoints(end, end);
}

TEST_F(Interactions, LongPressTracksAFaceOrTheSquareAroundThePress) {
    const QPointF onFace = viewfinderPoint(0.5, 0.5);
    const Point d = devicePoint(onFace);
    // A face box 0.1 wide and high around the pressed spot, in the device's coordinates, since
    // that is where the press is looked up. For a press at 0.5 it runs from 0.45 to 0.55. The 7 is
    // the ID that tracking must pick up.
    ui().trackedFaces = {FaceBBoxType{Rect{d.x - 0.05, d.y - 0.05, 0.1, 0.1}, 7, false}};
    longPress(&gestures(), onFace);
    EXPECT_EQ(camera().trackedFaceID.value(), 7);
    EXPECT_FALSE(camera().lastObservation());

    // Beside the face: object tracking on the marker-sized square.
    longPress(&gestures(), viewfinderPoint(0.2, 0.2));
    // -1 is the value while no face is followed; starting to track an object has to give up the
    // face of the previous press.
    EXPECT_EQ(camera().trackedFaceID.value(), -1);
    ASSERT_TRUE(camera().lastObservation());

    // A single tap only ends tracking.
    tapViewfinder(viewfinderPoint(0.5, 0.5));
    EXPECT_FALSE(camera().lastObservation());
    EXPECT_EQ(camera().trackedFaceID.value(), -1);

    // At the edge the square may reach outside the picture; wholly outside, nothing to follow.
    ui().handleLongPress(gestures().activeRect().topLeft());
    EXPECT_TRUE(camera().lastObservation());
    // Ends the tracking started at the corner, so the last check cannot see a left-over
    // observation.
    ui().handleSingleTap(viewfinderPoint(0.5, 0.5));
    ui().handleLongPress(gestures().activeRect().topLeft() - QPointF(200, 200));
    EXPECT_FALSE(camera().lastObservation());
}

TEST_F(Interactions, EmptyRegionMovesMarkersButSetsNoPoint) {
    // Sets a known point first, so that the device has something that must stay unchanged.
    tapViewfinder(viewfinderPoint(0.5, 0.5));
    drain();
    const auto device = camera().captureDevice.value();
    const Point before = device->focusPointOfInterest();
    // With an empty region no device point can be worked out. The marker still goes to the tapped
    // spot, as it lives in view coordinates, but the device keeps its old point and a long press
    // starts no tracking.
    gestures().setActiveRect(QRectF());
    ui().handleSingleTap(QPointF(10, 10));
    drain();
    EXPECT_EQ(ui().focusArea->center(), QPointF(10, 10));
    EXPECT_EQ(device->focusPointOfInterest(), before);
    ui().handleLongPress(QPointF(10, 10));
    EXPECT_FALSE(camera().lastObservation());
}

// Option dialogs --------------------------------------------------------------------

TEST_F(Interactions, CropChoiceResetsTrackingRecentresAndStores) {
    // Starts object tracking, so that the crop change has something to reset.
    longPress(&gestures(), viewfinderPoint(0.2, 0.2));
    ASSERT_TRUE(camera().lastObservation());
    tapButton(ui().topToolbar->cropButton());
    ASSERT_FALSE(ui().cropDialog->isHidden());
    EXPECT_EQ(ui().cropDialog->buttonStates(),
              (std::map<CropType, StateType>{{CropType::crop_4x3, StateType::selected},
                                             {CropType::crop_16x9, StateType::normal},
                                             {CropType::crop_3x2, StateType::normal},
                                             {CropType::crop_1x1, StateType::normal}}));
    // Checked before the lookup, because at() throws on a missing key and the test would end in an
    // exception.
    ASSERT_TRUE(ui().cropDialog->buttons().count(CropType::crop_16x9));
    tapButton(ui().cropDialog->buttons().at(CropType::crop_16x9));
    drain();
    EXPECT_EQ(camera().currentCropType(), CropType::crop_16x9);
    EXPECT_FALSE(camera().lastObservation());
    // The store holds the number of the crop type, which is 2 for 16x9.
    EXPECT_EQ(ui().settings()->integerValue("crop", 0), 2);
    EXPECT_EQ(ui().topToolbar->cropButton()->imageView()->image().name(), "crop-16x9");
    // The region is read again after the crop change, so the marker has to be at the centre of the
    // new region and not of the old one.
    EXPECT_EQ(ui().focusArea->center(), gestures().activeRect().center());
}

TEST_F(Interactions, FormatsDialogOpensWithTheFamiliesOfTheCurrentFormat) {
    using M = MediaType;
    const StateType on = StateType::selected, off = StateType::normal;
    struct Case {
        M current;
        std::map<M, StateType> states;
        // The dialog's printed form of the same states: 3 goes with selected and 1 with normal.
        const char* printedStates;
    };
    // A combined format marks both of its families: dng_heic selects dng and heic, ldng_jpg
    // selects ldng and jpg.
    const Case cases[] = {
        {M::jpg,
         {{M::jpg, on}, {M::heic, off}, {M::dng, off}, {M::ldng, off}},
         "GET: [heic: 1, jpg: 3, dng: 1, ldng: 1]"},
        {M::dng_heic,
         {{M::jpg, off}, {M::heic, on}, {M::dng, on}, {M::ldng, off}},
         "GET: [heic: 3, jpg: 1, dng: 3, ldng: 1]"},
        {M::ldng_jpg,
         {{M::jpg, on}, {M::heic, off}, {M::dng, off}, {M::ldng, on}},
         "GET: [heic: 1, jpg: 3, dng: 1, ldng: 3]"},
    };
    for (const Case& c : cases) {
        camera().setCurrentFormatType(c.current);
        // Captured around the tap alone. Keep ASSERT lines out from between the two calls: leaving
        // early would keep the output captured and the next capture would fail.
        testing::internal::CaptureStdout();
        tapButton(ui().topToolbar->formatButton());
        const std::string printed = testing::internal::GetCapturedStdout();
        const int raw = rawValue(c.current);
        ASSERT_FALSE(ui().photoFormatsDialog->isHidden()) << raw;
        EXPECT_EQ(ui().photoFormatsDialog->buttonStates(), c.states) << raw;
        std::vector<M> selected = ui().photoFormatsDialog->selectedFormats();
        std::vector<M> expected;
        for (const auto& [type, state] : c.states)
            if (state == on) expected.push_back(type);
        // The expected list comes out of a std::map and is already in key order, so only the
        // dialog's list needs sorting.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, expected) << raw;
        // The offered formats by name, then the states.
        EXPECT_EQ(printed,
                  std::string("GET: [jpg, heic, dng, dng_heic, dng_jpg, ldng, ldng_heic, ldng_jpg]\n") +
                      c.printedStates + "\n");
        // Closed again, so that the next row's check for a visible dialog proves a fresh opening.
        ui().photoFormatsDialog->hideDialog();
        advance(0.5);
    }
}

TEST_F(Interactions, UnknownFormatChangesNothing) {
    const MediaType before = camera().currentFormatType();
    // The current format is stored first, so a write caused by the unknown type would show up as a
    // different number.
    ui().settings()->set("format", foundation::Value(std::int64_t{rawValue(before)}));
    ui().photoFormatSelected(MediaType::unknown);
    EXPECT_EQ(camera().currentFormatType(), before);
    EXPECT_EQ(ui().settings()->integerValue("format", -1), rawValue(before));
}

TEST_F(Interactions, RawFormatLeavesOnlyTheFourByThreeCrop) {
    const auto device = camera().captureDevice.value();
    ui::Slider& slider = *ui().zoomSliderView->slider();
    store("zoom", foundation::Value(true));
    // ProRAW keeps the zoom; a Bayer RAW format has no zoom range, so its
    // choice takes the device's smallest factor and a range of 1 to 1.
    for (MediaType format : {MediaType::ldng, MediaType::dng}) {
        const bool zooms = format == MediaType::ldng;
        // Each round starts again from JPEG at zoom 2, so the second format does not inherit the
        // first one's zoom.
        ui().photoFormatSelected(MediaType::jpg);
        camera().setZoom(2);
        drain();
        // The device's factor is read back and not assumed, since it need not equal the 2 that the
        // slider shows.
        const double zoom = device->videoZoomFactor.value();
        ASSERT_GT(zoom, 1);
        ui().photoFormatSelected(format);
        drain();
        const int raw = rawValue(format);
        EXPECT_EQ(ui().settings()->integerValue("format", 0), raw);
        EXPECT_EQ(ui().availableCropTypes, std::vector<CropType>{CropType::crop_4x3}) << raw;
        EXPECT_DOUBLE_EQ(device->videoZoomFactor.value(),
                         zooms ? zoom : device->minAvailableVideoZoomFactor())
            << raw;
        // ProRAW keeps the slider at 2. For Bayer RAW it must fall to 1, with a maximum no greater
        // than that.
        EXPECT_NEAR(slider.value(), zooms ? 2 : 1, 1e-3) << raw;
        EXPECT_EQ(slider.maximumValue() > 1, zooms) << raw;
    }
}

TEST_F(Interactions, GridAndTimerDialogsOpenWithTheStoredChoice) {
    using G = GridType;
    const StateType on = StateType::selected, off = StateType::normal;
    GridDialog& dialog = *ui().gridDialog;
    ui::View& levelRow = *dialog.levels3DPanel();
    struct Case {
        foundation::Value stored;
        std::map<G, StateType> states;
        bool rowLive; // the level row at alpha 1 and touchable, else 0.3 and dead
    };
    // 0 is the unknown grid: no button selected and the level row as the
    // previous showing left it; 7 and a text name no grid and count as none.
    const Case cases[] = {
        {foundation::Value(std::int64_t{3}),
         {{G::none, off}, {G::thirds, off}, {G::grid, on}, {G::phi, off}},
         true},
        {foundation::Value(std::int64_t{0}),
         {{G::none, off}, {G::thirds, off}, {G::grid, off}, {G::phi, off}},
         true},
        {foundation::Value(std::int64_t{7}),
         {{G::none, on}, {G::thirds, off}, {G::grid, off}, {G::phi, off}},
         false},
        {foundation::Value(std::int64_t{0}),
         {{G::none, off}, {G::thirds, off}, {G::grid, off}, {G::phi, off}},
         false},
        {foundation::Value(std::string("2")),
         {{G::none, on}, {G::thirds, off}, {G::grid, off}, {G::phi, off}},
         false},
        {foundation::Value(std::int64_t{2}),
         {{G::none, off}, {G::thirds, on}, {G::grid, off}, {G::phi, off}},
         true},
    };
    int row = 0;
    // The rows depend on their order: 0 comes once after 3, which leaves the level row live, and
    // once after 7, which leaves it dead. Moving a row changes what 0 has to show.
    for (const Case& c : cases) {
        // The choice is read from the store when the dialog is shown, so it has to be written
        // first. The dialog is not hidden between rows; showing it again must refresh it.
        store("grid", c.stored);
        ui().showGridDialog();
        advance(0.6);
        EXPECT_EQ(dialog.buttonStates(), c.states) << "case " << row;
        EXPECT_DOUBLE_EQ(levelRow.alpha(), c.rowLive ? 1.0 : GridDialog::deadPanelAlpha) << "case " << row;
        EXPECT_EQ(levelRow.isUserInteractionEnabled(), c.rowLive) << "case " << row;
        ++row;
    }

    dialog.hideDialog();
    advance(0.5);
    // 6 is the stored number of the sec30 choice, not a count of seconds; the 3 checked further
    // down is likewise the number of the sec3 choice.
    store("timer", foundation::Value(std::int64_t{6}));
    tapButton(ui().bottomToolbar->captureControlsToolbar()->timerButton());
    ASSERT_FALSE(ui().timerDialog->isHidden());
    EXPECT_EQ(ui().timerDialog->buttonStates(),
              (std::map<TimerType, StateType>{{TimerType::off, StateType::normal},
                                              {TimerType::sec1, StateType::normal},
                                              {TimerType::sec3, StateType::normal},
                                              {TimerType::sec5, StateType::normal},
                                              {TimerType::sec10, StateType::normal},
                                              {TimerType::sec30, StateType::selected}}));
    tapButton(ui().timerDialog->buttons().at(TimerType::sec3));
    EXPECT_EQ(camera().currentTimerType(), TimerType::sec3);
    EXPECT_EQ(ui().settings()->integerValue("timer", 0), 3);
    EXPECT_EQ(ui().bottomToolbar->captureControlsToolbar()->timerButton()->imageView()->image().name(),
              "timer-sec3");
}

TEST_F(Interactions, GridChoicesReachTheGridViewAndTheStore) {
    ui().gridTypeSelected(GridType::phi);
    EXPECT_EQ(ui().gridView->gridType(), GridType::phi);
    // A grid choice reaches the view and the store together; phi is stored as 4.
    EXPECT_EQ(ui().settings()->integerValue("grid", 0), 4);
    ui().levels3DChanged(true);
    EXPECT_FALSE(ui().gridView->levelView()->isHidden());
    // The default passed here is false, so a true result can only come from the stored value.
    EXPECT_TRUE(ui().settings()->boolValue("levels3D", false));
    ui().levels3DChanged(false);
    EXPECT_TRUE(ui().gridView->levelView()->isHidden());
}

TEST_F(Interactions, FlashDialogShowsTheStoredTorchLevelSilently) {
    store("torchLevel", foundation::Value(std::int64_t{35}));
    // Read before the dialog opens, as the reference for the check that opening it sends the
    // camera no new level.
    const int cameraLevel = camera().currentTorchLevel();
    tapButton(ui().bottomToolbar->captureControlsToolbar()->flashButton());
    ASSERT_FALSE(ui().flashDialog->isHidden());
    EXPECT_EQ(ui().flashDialog->torchLevelCurrent(), 35);
    EXPECT_EQ(ui().flashDialog->torchLevelSlider()->value(), 35);
    // The slider can be moved although the flash stands on automatic and not on torch, as the
    // button states below show.
    EXPECT_TRUE(ui().flashDialog->torchLevelSlider()->isUserInteractionEnabled());
    // No change was reported: the camera keeps its level.
    EXPECT_EQ(camera().currentTorchLevel(), cameraLevel);
    EXPECT_EQ(ui().flashDialog->buttonStates(),
              (std::map<FlashType, StateType>{{FlashType::flashAuto, StateType::selected},
                                              {FlashType::flashOn, StateType::normal},
                                              {FlashType::flashOff, StateType::normal},
                                              {FlashType::torchOn, StateType::normal}}));

    ui().flashTypeSelected(FlashType::torchOn);
    // A level chosen by the user, unlike the one loaded on opening, does go to the camera as well
    // as to the store.
    ui().torchLevelChanged(60);
    drain();
    EXPECT_EQ(camera().currentTorchLevel(), 60);
    EXPECT_EQ(ui().settings()->integerValue("torchLevel", 0), 60);
    EXPECT_EQ(ui().settings()->integerValue("flash", 0), rawValue(FlashType::torchOn));
    EXPECT_EQ(ui().bottomToolbar->captureControlsToolbar()->flashButton()->imageView()->image().name(),
              "torch-on");
}

TEST_F(Interactions, WhiteBalancePresetGoesManualAtTheNearestEntry) {
    // The dialog takes its tint from the records when it opens, so the value has to be there
    // beforehand.
    states().whiteBalanceTintValue.setIfChanged(-40);
    ui().showWhiteBalanceDialog();
    EXPECT_EQ(ui().whiteBalanceDialog->tintCurrent(), -40);
    // The five presets, none marked; the grey card has no button state.
    EXPECT_EQ(ui().whiteBalanceDialog->buttonStates(),
              (std::map<WhiteBalanceType, StateType>{{WhiteBalanceType::shade, StateType::normal},
                                                     {WhiteBalanceType::cloudy, StateType::normal},
                                                     {WhiteBalanceType::daylight, StateType::normal},
                                                     {WhiteBalanceType::fluorescent, StateType::normal},
                                                     {WhiteBalanceType::tungsten, StateType::normal}}));
    ui().whiteBalanceTypeSelected(5200);
    EXPECT_EQ(states().whiteBalanceState.value(), S::manual);
    drain();
    // The chosen temperature has to survive the queue's run unchanged; the mark as manual was
    // already checked before it.
    EXPECT_EQ(states().whiteBalanceValue.value(), 5200);
}

// Focus aids and histogram ---------------------------------------------------------

TEST_F(Interactions, FocusAidsFollowTheirModesAndTheFinger) {
    struct Case {
        // Modes of the two aids: 0 is off, 1 shows the aid while the finger is down, 2 shows it
        // permanently, and a number outside these counts as off. Each aid follows its own mode, as
        // the row with peaking 2 and loupe 0 shows.
        int peaking, loupe;
        TouchStateType touch;
        bool peakingOn, loupeShown;
    };
    using T = TouchStateType;
    const Case cases[] = {
        {1, 0, T::down, true, false},  {1, 0, T::up, false, false}, {0, 1, T::down, false, true},
        {0, 1, T::up, false, false},   {2, 2, T::up, true, true},   {2, 0, T::down, true, false},
        {7, 7, T::down, false, false},
    };
    RenderingController& rendering = *ui().renderingController;
    ASSERT_TRUE(rendering.renderer);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peaking << c.loupe << static_cast<int>(c.touch));
        store("focusPeakingState", foundation::Value(std::int64_t{c.peaking}));
        store("focusLoupeState", foundation::Value(std::int64_t{c.loupe}));
        ui().selectorTouchStateChanged(c.touch);
        EXPECT_EQ(rendering.renderer->isFocusPeakingActive.value(), c.peakingOn);
        EXPECT_EQ(!rendering.zoomViewContainer->isHidden(), c.loupeShown);
        // The atomic flag repeats the container's visibility, and the two must not drift apart.
        EXPECT_EQ(rendering.iszoomViewContainerVisible.load(), c.loupeShown);
    }
    // Another setting for the picker closes even permanent aids (on the next turn).
    tapButton(manualBar().isoButton());
    drain();
    EXPECT_FALSE(rendering.renderer->isFocusPeakingActive.value());
    EXPECT_TRUE(rendering.zoomViewContainer->isHidden());
    EXPECT_FALSE(rendering.iszoomViewContainerVisible.load());
}

TEST_F(Interactions, HistogramTapsFlipTheClippingWarnings) {
    RenderingController& rendering = *ui().renderingController;
    HistogramView& histogram = *ui().histogramView;
    ASSERT_FALSE(ui().settings()->boolValue("zebraPattern", false));
    {
        // The flash: white at once, half-way back to the old colour after a
        // quarter second, the new state's colour once the half second is up.
        uitest::ManualAnimationClock clock;
        tapButton(&histogram);
        // The wait inside tapButton does not move this animation, which runs on the manual clock,
        // so the flash is still at its first colour.
        EXPECT_EQ(histogram.presentationBackgroundColor(), QColor(Qt::white));
        clock.advance(0.25);
        const QColor fading = histogram.presentationBackgroundColor();
        // Bounds instead of exact values leave the curve of the fade open; they only ask that it
        // is clearly between the two colours.
        EXPECT_GT(fading.redF(), 0.2);
        EXPECT_LT(fading.redF(), 0.8);
        EXPECT_GT(fading.alphaF(), HistogramView::NonSelectedColor.alphaF());
        EXPECT_LT(fading.alphaF(), 1);
        // Together with the quarter second before, 0.55 seconds have passed, just beyond the half
        // second that the flash lasts.
        clock.advance(0.3);
        EXPECT_EQ(histogram.presentationBackgroundColor(), HistogramView::SelectedColor);
    }
    EXPECT_TRUE(ui().settings()->boolValue("zebraPattern", false));
    // The stored object has to be a boolean in its own right, not merely something that reads as
    // true. The first half guards the dereference in the second.
    EXPECT_TRUE(foundation::UserDefaults::standard().object("zebraPattern")->ifBool() &&
                *foundation::UserDefaults::standard().object("zebraPattern")->ifBool());
    EXPECT_TRUE(rendering.renderer->isClippingWarningActive.value());
    EXPECT_EQ(ui().histogramView->backgroundColor(), HistogramView::SelectedColor);
    {
        uitest::ManualAnimationClock clock;
        tapButton(&histogram);
        EXPECT_EQ(histogram.presentationBackgroundColor(), QColor(Qt::white));
        clock.advance(0.55);
        EXPECT_EQ(histogram.presentationBackgroundColor(), HistogramView::NonSelectedColor);
    }
    // The default is true this time, so false proves that the second tap stored its value and did
    // not just remove the key.
    EXPECT_FALSE(ui().settings()->boolValue("zebraPattern", true));
    EXPECT_FALSE(*foundation::UserDefaults::standard().object("zebraPattern")->ifBool());
    EXPECT_FALSE(rendering.renderer->isClippingWarningActive.value());
    EXPECT_EQ(ui().histogramView->backgroundColor(), HistogramView::NonSelectedColor);
    // One haptic for each of the two taps, counted over the whole test.
    EXPECT_EQ(haptics(sensors::HapticFeedback::selection), 2);
}

// Before the first activation ----------------------------------------------------------

/// The interface controller as the root view controller makes it, before
/// any camera or settings store is linked.
class BeforeActivation : public uitest::WidgetTest {
protected:
    // Sets up the interface controller by itself in the window, without launch(), so the tests see
    // its records as they are when newly made. Haptics are cleared last, for counts that start at
    // zero.
    void SetUp() override {
        uitest::WidgetTest::SetUp();
        controller = ui::make<UIController>();
        window->addSubview(controller);
        controller->setFrame(window->bounds());
        settle();
        sensors::Haptics::clearRecord();
    }
    ManualSettingsToolbar& bar() const { return *controller->bottomToolbar->manualSettingsToolbar(); }
    // The same wait as in Interactions, repeated because this fixture has another base class.
    void tapButton(QWidget* button) {
        uitest::tapCentre(button);
        advance(0.4);
    }
    UIController* controller = nullptr;
};

TEST_F(BeforeActivation, TheToolbarAnswersFromFreshRecords) {
    EXPECT_EQ(controller->currentManualSetting, ManualSettingType::evBias);
    // ISO is automatic, so it may be chosen; the empty device record has no
    // custom exposure, so the haptic is all that happens.
    tapButton(bar().isoButton());
    // The record is not cleared between the two taps, so the count is 1 here and 2 after the
    // second.
    EXPECT_EQ(Interactions::haptics(sensors::HapticFeedback::selection), 1);
    EXPECT_EQ(controller->manualSettings->isoState.value(), S::auto_);
    EXPECT_EQ(controller->currentManualSetting, ManualSettingType::evBias);
    // The bias starts manual: its tap selects it.
    tapButton(bar().evButton());
    EXPECT_EQ(Interactions::haptics(sensors::HapticFeedback::selection), 2);
    EXPECT_EQ(bar().currentSetting(), ManualSettingType::evBias);
}

// Choosing a tint marks white balance manual but does not make it the current setting, so the
// toolbar keeps the bias selected. The other icons stay automatic, as the plain ISO icon shows.
TEST_F(BeforeActivation, ATintDrawsTheBiasSelectedAndWhiteBalanceManual) {
    controller->tintChanged(12);
    EXPECT_EQ(controller->manualSettings->whiteBalanceState.value(), S::manual);
    EXPECT_EQ(bar().currentSetting(), ManualSettingType::evBias);
    EXPECT_EQ(bar().wbButton()->imageView()->image().name(), "white-balance-manual");
    EXPECT_EQ(bar().isoButton()->imageView()->image().name(), "iso");
}

// A device without custom exposure or lens locks --------------------------------------

class InteractionsWithoutLocks : public Interactions {
protected:
    std::optional<std::string> profileJson() const override {
        // Every camera: no custom exposure, no lens position of its own.
        return std::regex_replace(
            profileText("three-lens-phone.json"), std::regex(R"(("type": "\w+",))"),
            R"($1 "exposure": { "modes": ["locked", "auto", "continuous"] },)"
            R"( "focus": { "modes": ["locked", "continuous"], "customLensPosition": false },)");
    }
};

TEST_F(InteractionsWithoutLocks, IsoTapGivesOnlyTheHaptic) {
    // Makes sure that the edited profile took effect; otherwise the test would run against the
    // ordinary phone.
    ASSERT_FALSE(ui().currentDeviceData->isLockingExposureSupported);
    ASSERT_FALSE(ui().currentDeviceData->isLockingFocusSupported);
    // The state is compared with what it was before the tap, so the test does not depend on which
    // state such a device starts in.
    const S iso = states().isoState.value();
    tapButton(manualBar().isoButton());
    EXPECT_EQ(states().isoState.value(), iso);
    EXPECT_NE(ui().currentManualSetting, ManualSettingType::iso);
}

TEST_F(InteractionsWithoutLocks, DepthSelectedCountsDisabledControlsAsAutomatic) {
    // With depth selected, a disabled control counts like an automatic one when the markers are
    // shown or hidden; the end of the test switches depth off to show the difference.
    ui().depthSelector->setSelected(true);
    struct Case {
        S focus, iso, shutter;
        bool onePoint;
        bool focusHidden, exposureHidden;
    };
    const S a = S::auto_, m = S::manual, d = S::disabled;
    // With everything disabled, one point shows the focus marker alone and two points show both.
    // Manual focus hides the focus marker, and manual focus, ISO and shutter together hide both.
    // Automatic ISO beside a disabled shutter leaves the exposure marker hidden even with two
    // points.
    const Case cases[] = {
        {d, d, d, true, false, true},  {d, d, d, false, false, false}, {m, d, d, false, true, false},
        {d, a, d, false, false, true}, {m, m, m, true, true, true},
    };
    for (const Case& c : cases) {
        ui().focusAndExposureInOnePoint.setIfChanged(c.onePoint);
        ui().updateAreasVisibility(c.focus, c.iso, c.shutter);
        EXPECT_EQ(ui().focusArea->isHidden(), c.focusHidden);
        EXPECT_EQ(ui().exposureArea->isHidden(), c.exposureHidden);
    }
    ui().depthSelector->setSelected(false);
    // The same three disabled controls as in the first two rows, but without depth they no longer
    // count as automatic and neither marker shows.
    ui().updateAreasVisibility(d, d, d);
    EXPECT_TRUE(ui().focusArea->isHidden());
    EXPECT_TRUE(ui().exposureArea->isHidden());
}

// Pictures to look at -------------------------------------------------------------------

class InteractionsPictures : public Interactions, public testing::WithParamInterface<const char*> {
protected:
    std::optional<std::string> profileJson() const override { return profileText(GetParam()); }
    // Waits for animations to end and grabs the window. The device's file name without its
    // extension goes into the picture's name, so the devices do not overwrite each other: pad.json
    // and one-point give interactions-pad-one-point.png.
    void save(const std::string& what) {
        advance(0.5);
        QCoreApplication::processEvents();
        const std::string device = std::filesystem::path(GetParam()).stem().string();
        const auto file = uitest::artifactDirectory() / ("interactions-" + device + "-" + what + ".png");
        EXPECT_TRUE(ui().window()->grab().save(QString::fromStdString(file.string())));
    }
};

TEST_P(InteractionsPictures, MarkersAidsAndTracking) {
    tapViewfinder(viewfinderPoint(0.3, 0.35));
    save("one-point");
    QWidget* window = ui().window();
    const QPointF pressed =
        gestures().mapFrom(window, QPoint(window->width() / 2 - 80, window->height() / 2 - 120));
    uitest::tap(&gestures(), pressed, Qt::RightButton);
    save("two-points");
    EXPECT_FALSE(ui().focusAndExposureInOnePoint.value());

    // Mode 2 keeps both aids on without a finger on the picker, so they are still there when the
    // picture is taken.
    store("focusPeakingState", foundation::Value(std::int64_t{2}));
    store("focusLoupeState", foundation::Value(std::int64_t{2}));
    tapButton(manualBar().focusButton());
    // The aids are switched when the queue runs, after the tap has selected focus, so the checks
    // and the picture have to wait for it.
    drain();
    EXPECT_EQ(ui().currentManualSetting, ManualSettingType::focus);
    EXPECT_TRUE(ui().renderingController->renderer->isFocusPeakingActive.value());
    EXPECT_FALSE(ui().renderingController->zoomViewContainer->isHidden());
    save("focus-aids");

    // The press starts tracking, and its message has to be up before the picture is taken.
    longPress(&gestures(), viewfinderPoint(0.6, 0.5));
    drain();
    EXPECT_FALSE(ui().trackingMessageDisplay->isHidden());
    save("tracking");
}

// Test names may hold only letters, digits and underscores, so the file names cannot serve as they
// are. Names must also differ within the suite: a third profile needs its own branch here, since
// whatever does not begin with "pad" is called threeLensPhone.
INSTANTIATE_TEST_SUITE_P(Devices, InteractionsPictures, testing::Values("three-lens-phone.json", "pad.json"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("pad") == 0 ? "pad" : "threeLensPhone";
                         });

} // namespace
