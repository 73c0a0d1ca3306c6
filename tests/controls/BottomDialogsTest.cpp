// The flash, timer and white-balance dialogs over the bottom toolbar, driven
// by taps and slider drags.

#include "tests/controls/DialogFixture.h"

#include "controls/LayoutFunctions.h"
#include "platform/ui/DeviceEnvironment.h"

#include <cmath>

using namespace ui;

namespace {

using S = StateType;

// Adds the pad setup, the slow drag and the flash opening that several tests share. The usual
// course of a test is to set the button states, show the dialog, tap or drag, and compare
// delegate.calls. That list holds the reports in order as text such as tint(-1), so comparing it
// whole also catches extra, repeated and misplaced reports.
class BottomDialogsTest : public DialogFixture {
protected:
    // Gives the environment and the window the same size. Call it before building a dialog, as the
    // tests here do, so that the dialog is laid out for the pad from the start.
    void usePad() {
        DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::pad);
        DeviceEnvironment::current().setScreenSize({1024, 1366});
        DeviceEnvironment::current().setSafeAreaInsets({24, 0, 20, 0});
        window->setFrame({0, 0, 1024, 1366});
        settle();
    }

    /// A slow drag of the thumb, one point at a time, to `to` (a slider
    /// value); the slider's own values along the way are returned.
    std::vector<double> drag(Slider* slider, double to) {
        std::vector<double> seen;
        // Presses on the middle of the thumb, so the drag begins on the handle and not on the
        // track.
        QPointF p = slider->thumbRect().center();
        uitest::press(slider, p);
        // The direction is fixed once from the value at the press; the drag does not turn back if
        // it passes the target.
        const double step = to < slider->value() ? -1 : 1;
        // Ends when the value meets the target. If the one-point steps jump over it, the cap of
        // 2000 moves ends the loop instead of letting it run for ever.
        for (int i = 0; i < 2000 && std::abs(slider->value() - to) > 1e-9; ++i) {
            p += QPointF(step, 0);
            uitest::move(slider, p);
            seen.push_back(slider->value());
        }
        uitest::release(slider, p);
        return seen;
    }

    // Opens the dialog from a known state: the reset comes first so that nothing from an earlier
    // opening remains, and updateStates() comes after the states and the level so that the look
    // reflects both. The map is taken by value because a caller may pass the dialog's own
    // buttonStates(), which the reset could otherwise change before it is used.
    void showFlash(FlashDialog* dialog, std::map<FlashType, StateType> states, int level) {
        dialog->resetStates();
        dialog->setButtonStates(std::move(states));
        dialog->enableButtons();
        dialog->setTorchLevelCurrent(level);
        dialog->updateStates();
        show(dialog);
    }
};

// --- flash -------------------------------------------------------------------

TEST_F(BottomDialogsTest, FlashOffersEnableTheModesAndTheTorchRowFollowsTheTorch) {
    struct Case {
        const char* name;
        std::map<FlashType, StateType> states;
        std::vector<FlashType> enabled;
        // The mode expected in the selected tint; unknown stands for no selection, so the buttons
        // should all have the normal tint.
        FlashType current;
        // True only where torchOn is selected. Being offered is not enough, as the last case
        // shows.
        bool torchRowLive;
    };
    const Case cases[] = {
        {"no torch",
         {{FlashType::flashAuto, S::selected},
          {FlashType::flashOn, S::normal},
          {FlashType::flashOff, S::normal}},
         {FlashType::flashAuto, FlashType::flashOn, FlashType::flashOff},
         FlashType::flashAuto,
         false},
        {"manual ISO, torch on",
         {{FlashType::flashOff, S::normal}, {FlashType::torchOn, S::selected}},
         {FlashType::flashOff, FlashType::torchOn},
         FlashType::torchOn,
         true},
        // Nothing chosen: the level has nothing to apply to.
        {"none selected",
         {{FlashType::flashOff, S::normal}, {FlashType::torchOn, S::normal}},
         {FlashType::flashOff, FlashType::torchOn},
         FlashType::unknown,
         false},
    };
    for (const Case& c : cases) {
        auto* dialog = makeDialog<FlashDialog>();
        showFlash(dialog, c.states, 100);
        // Goes through the dialog's own buttons and not the offered states, so modes left out of
        // the map are checked too: they must be disabled and dimmed to 0.3.
        for (const auto& [type, button] : dialog->buttons()) {
            const bool on = std::count(c.enabled.begin(), c.enabled.end(), type) > 0;
            EXPECT_EQ(button->isEnabled(), on) << c.name << " " << rawValue(type);
            EXPECT_DOUBLE_EQ(button->alpha(), on ? 1.0 : 0.3) << c.name;
            EXPECT_EQ(tint(button), type == c.current ? CustomButton::selectedTintColor()
                                                      : CustomButton::normalTintColor());
        }
        EXPECT_DOUBLE_EQ(dialog->torchLevelPanel()->alpha(), c.torchRowLive ? 1.0 : 0.3) << c.name;
        EXPECT_EQ(dialog->torchLevelPanel()->isUserInteractionEnabled(), c.torchRowLive) << c.name;
        delete dialog;
    }
}

TEST_F(BottomDialogsTest, TheTorchKeepsTheDialogOpenAndAnyOtherModeClosesIt) {
    auto* dialog = makeDialog<FlashDialog>();
    const std::map<FlashType, StateType> offered{{FlashType::flashAuto, S::selected},
                                                 {FlashType::flashOff, S::normal},
                                                 {FlashType::torchOn, S::normal}};
    showFlash(dialog, offered, 100);
    // The torch has a level to adjust, so choosing it must leave the dialog open and bring the row
    // to life.
    uitest::tapCentre(dialog->buttons().at(FlashType::torchOn));
    EXPECT_TRUE(isOpen(dialog));
    EXPECT_DOUBLE_EQ(dialog->torchLevelPanel()->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(lastAnimationChanging("alpha")->duration, 0.25);
    EXPECT_TRUE(dialog->torchLevelPanel()->isUserInteractionEnabled());
    uitest::tapCentre(dialog->buttons().at(FlashType::flashOff));
    // Closing takes 0.15 s: the dialog is still visible after 0.14 and hidden once another 0.01
    // has passed.
    advance(0.14);
    EXPECT_FALSE(dialog->isHidden());
    advance(0.01);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_DOUBLE_EQ(dialog->torchLevelPanel()->alpha(), 0.3);
    // Again, the same mode: reported again and closed again.
    showFlash(dialog, dialog->buttonStates(), 100);
    uitest::tapCentre(dialog->buttons().at(FlashType::flashOff));
    EXPECT_FALSE(isOpen(dialog));
    // A mode not offered cannot be chosen.
    showFlash(dialog, {{FlashType::flashOff, S::selected}}, 100);
    // The reset in showFlash() dropped the earlier offer, so flashAuto is disabled now and the tap
    // must neither close the dialog nor add a report.
    uitest::tapCentre(dialog->buttons().at(FlashType::flashAuto));
    EXPECT_TRUE(isOpen(dialog));
    // torchOn is reported as 5 and flashOff as 3, twice; the tap on flashAuto left no entry.
    EXPECT_EQ(delegate.calls, (Calls{"flash(5)", "flash(3)", "flash(3)"}));
}

TEST_F(BottomDialogsTest, TheRowsShareThePanelOnPhoneAndPad) {
    struct Case {
        bool pad;
        // The panel is 180 high and sits on the bottom edge: 664 + 180 = 844 on the phone, 1186 +
        // 180 = 1366 on the pad. The pad's panel takes 0.6 of the width, 614.4 of 1024, and is
        // centred with 204.8 on either side.
        QRectF panel;
        double row;
    };
    for (const Case& c :
         {Case{false, QRectF(0, 664, 390, 180), 90}, Case{true, QRectF(204.8, 1186, 614.4, 180), 90}}) {
        // Nothing in the loop switches back to the phone, so the phone case has to come first.
        if (c.pad) usePad();
        auto* flash = makeDialog<FlashDialog>();
        auto* timer = makeDialog<TimerDialog>();
        auto* wb = makeDialog<WhiteBalanceDialog>();
        show(flash);
        show(timer);
        show(wb);
        const double w = c.panel.width();
        EXPECT_EQ(flash->mainContainer()->frame(), c.panel);
        EXPECT_EQ(flash->torchLevelPanel()->frame(), QRectF(0, 180 - c.row, w, c.row));
        SliderPanel* torch = flash->torchLevelPanel();
        // The 30-point icons are centred in the row, 90 / 2 - 15 = 30 from its top, and stand 25
        // from the sides. The slider starts another 25 further in: 25 + 30 + 25 = 80.
        EXPECT_EQ(torch->minIcon()->frame(), QRectF(25, c.row / 2 - 15, 30, 30));
        EXPECT_EQ(torch->maxIcon()->frame(), QRectF(w - 55, c.row / 2 - 15, 30, 30));
        EXPECT_DOUBLE_EQ(torch->slider()->frame().left(), 80);
        EXPECT_DOUBLE_EQ(torch->slider()->frame().right(), w - 80);
        // Four buttons share the width less 9, which fits three gaps of 3: (390 - 9) / 4 = 95.25
        // on the phone.
        EXPECT_NEAR(flash->buttons().at(FlashType::flashOn)->frame().width(), (w - 9) / 4, 0.01);
        EXPECT_DOUBLE_EQ(flash->buttons().at(FlashType::flashOn)->frame().height(), c.row);
        // Timer: two rows of three with the divider on the lower one.
        EXPECT_DOUBLE_EQ(timer->buttons().at(TimerType::sec1)->mapTo(timer->mainContainer(), QPoint()).y(),
                         0);
        // Mapped into the panel, because a button's own frame is relative to its parent and would
        // not tell which row it is in.
        EXPECT_NEAR(timer->buttons().at(TimerType::sec10)->mapTo(timer->mainContainer(), QPoint()).y(), 90,
                    0.5);
        // Three columns leave two such gaps: (390 - 6) / 3 = 128 on the phone.
        EXPECT_NEAR(timer->buttons().at(TimerType::sec30)->frame().width(), (w - 6) / 3, 0.01);
        // White balance: presets without gaps, the grey card a fifth wide.
        EXPECT_NEAR(wb->buttons().at(WhiteBalanceType::cloudy)->frame().width(), w / 5, 0.01);
        // On the phone the card is 0.2 * 390 = 78 wide and the tint row takes the other 312, so
        // the two fill the lower half.
        EXPECT_EQ(wb->grayCardButton()->frame(), QRectF(0, 90, 0.2 * w, 90));
        EXPECT_EQ(wb->tintPanel()->frame(), QRectF(0.2 * w, 90, 0.8 * w, 90));
        delete flash;
        delete timer;
        delete wb;
    }
}

TEST_F(BottomDialogsTest, SlowDragsReportEveryNewWholeValueOnceAndNothingElse) {
    usePad(); // a slider long enough for a point per step
    struct Case {
        const char* name;
        int start;
        double to;
        // The first report expected is one step away from the start, since the starting value
        // itself is no change.
        int first;
        int last;
    };
    for (const Case& c : {Case{"tint", 0, -150, -1, -150}, Case{"torch", 100, 0, 99, 0}}) {
        delegate.calls.clear();
        auto* wb = makeDialog<WhiteBalanceDialog>();
        auto* flash = makeDialog<FlashDialog>();
        Slider* slider = nullptr;
        std::string key;
        // Compared as a string, because == on two char pointers would compare addresses and not
        // text.
        if (std::string(c.name) == "tint") {
            wb->setButtonStates({{WhiteBalanceType::shade, S::normal}});
            wb->setTintCurrent(c.start);
            wb->updateStates();
            show(wb);
            slider = wb->tintSlider();
            key = "tint(";
        } else {
            showFlash(flash, {{FlashType::torchOn, S::selected}}, c.start);
            slider = flash->torchLevelSlider();
            key = "torch(";
        }
        drag(slider, c.to);
        Calls expected;
        const int step = c.last < c.first ? -1 : 1;
        // Stopping at last + step keeps the last value in the list. The torch case runs from 99 to
        // 0 and ends at -1, which gives 100 reports; the tint case gives 150.
        for (int v = c.first; v != c.last + step; v += step)
            expected.push_back(key + std::to_string(v) + ")");
        EXPECT_EQ(delegate.calls, expected) << c.name;
        delete wb;
        delete flash;
    }
}

TEST_F(BottomDialogsTest, SliderValuesTruncateTowardZeroAndValuesFromCodeAreSilentAndClamped) {
    auto* wb = makeDialog<WhiteBalanceDialog>();
    auto* flash = makeDialog<FlashDialog>();
    // The order matters, because a value is reported only when its whole part differs from the one
    // before. -0.9 becomes 0 and is no change, -1.0 is reported, -1.99 becomes -1 again and stays
    // silent, and 0.5 goes back to 0. Rounding would instead turn -0.9 into -1 and -1.99 into -2.
    const std::pair<double, const char*> tints[] = {{-0.9, nullptr},  {-1.0, "tint(-1)"}, {-1.99, nullptr},
                                                    {0.5, "tint(0)"}, {1.2, "tint(1)"},   {150, "tint(150)"}};
    for (const auto& [value, call] : tints) {
        delegate.calls.clear();
        wb->tintSlider()->setValue(value);
        // Sends the event a user's drag would cause, which lets the test pick exact fractions that
        // a drag might skip.
        wb->tintSlider()->sendActions(ControlEvent::valueChanged);
        EXPECT_EQ(delegate.calls, call ? Calls{call} : Calls{}) << value;
    }
    delegate.calls.clear();
    // Out-of-range values are clamped in both the stored number and the slider: 500 becomes 150
    // and -20 becomes 0.
    wb->setTintCurrent(500);
    flash->setTorchLevelCurrent(-20);
    EXPECT_EQ(wb->tintCurrent(), 150);
    EXPECT_DOUBLE_EQ(wb->tintSlider()->value(), 150);
    EXPECT_EQ(flash->torchLevelCurrent(), 0);
    EXPECT_DOUBLE_EQ(flash->torchLevelSlider()->value(), 0);
    flash->setTorchLevelCurrent(40);
    EXPECT_DOUBLE_EQ(flash->torchLevelSlider()->value(), 40);
    EXPECT_TRUE(delegate.calls.empty());
    // A new dialog is needed here, since the other one has already been given a level.
    std::unique_ptr<FlashDialog> fresh(make<FlashDialog>());
    EXPECT_EQ(fresh->torchLevelCurrent(), 100) << "never stored: full";
}

// --- timer -------------------------------------------------------------------

TEST_F(BottomDialogsTest, EveryTimerChoiceIsReportedAndClosesTheDialog) {
    auto* dialog = makeDialog<TimerDialog>();
    // sec30 comes twice to show that repeating the last choice is reported and closes the dialog
    // just as a new one does.
    for (TimerType choice : {TimerType::sec30, TimerType::sec30, TimerType::off}) {
        std::map<TimerType, StateType> states;
        for (const auto& [type, button] : dialog->buttons())
            states[type] = type == TimerType::sec3 ? S::selected : S::normal;
        // Puts the mark back on sec3 in each round, so the tint check after the tap proves that
        // the mark moved.
        dialog->setButtonStates(states);
        dialog->updateStates();
        show(dialog);
        EXPECT_EQ(tint(dialog->buttons().at(TimerType::sec3)), CustomButton::selectedTintColor());
        uitest::tapCentre(dialog->buttons().at(choice));
        EXPECT_FALSE(isOpen(dialog));
        for (const auto& [type, button] : dialog->buttons())
            EXPECT_EQ(tint(button),
                      type == choice ? CustomButton::selectedTintColor() : CustomButton::normalTintColor());
    }
    // sec30 is reported as 6 and off as 1.
    EXPECT_EQ(delegate.calls, (Calls{"timer(6)", "timer(6)", "timer(1)"}));
    EXPECT_EQ(dialog->buttons().size(), 6u);
}

// --- white balance -----------------------------------------------------------

TEST_F(BottomDialogsTest, PresetsStayOpenAndTheGreyCardCloses) {
    auto* dialog = makeDialog<WhiteBalanceDialog>();
    std::map<WhiteBalanceType, StateType> states;
    for (WhiteBalanceType type : dialog->availableTypes)
        states[type] = S::normal;
    dialog->setButtonStates(states);
    dialog->setTintCurrent(12);
    dialog->updateStates();
    show(dialog);
    for (const auto& [type, button] : dialog->buttons())
        EXPECT_EQ(tint(button), CustomButton::normalTintColor()) << "none marked at opening";
    EXPECT_DOUBLE_EQ(dialog->tintSlider()->value(), 12);

    uitest::tapCentre(dialog->buttons().at(WhiteBalanceType::cloudy));
    EXPECT_TRUE(isOpen(dialog));
    EXPECT_EQ(tint(dialog->buttons().at(WhiteBalanceType::cloudy)), CustomButton::selectedTintColor());
    // A second preset must take the mark from the first, without closing the dialog in between.
    uitest::tapCentre(dialog->buttons().at(WhiteBalanceType::tungsten));
    EXPECT_TRUE(isOpen(dialog));
    EXPECT_EQ(tint(dialog->buttons().at(WhiteBalanceType::cloudy)), CustomButton::normalTintColor());
    EXPECT_EQ(tint(dialog->buttons().at(WhiteBalanceType::tungsten)), CustomButton::selectedTintColor());
    EXPECT_EQ(dialog->currentWhiteBalanceType(), WhiteBalanceType::tungsten);

    // Read before the tap, so that the look afterwards can be compared with it and not with a
    // fixed colour.
    const QColor card = tint(dialog->grayCardButton());
    uitest::tapCentre(dialog->grayCardButton());
    EXPECT_FALSE(isOpen(dialog));
    for (const auto& [type, button] : dialog->buttons())
        EXPECT_EQ(tint(button), CustomButton::normalTintColor());
    EXPECT_EQ(tint(dialog->grayCardButton()), card) << "the grey card keeps its look";
    // The card becomes the current type although no button shows it, so the tints alone do not
    // tell what is chosen.
    EXPECT_EQ(dialog->currentWhiteBalanceType(), WhiteBalanceType::grayCard);
    // The presets are reported as 6000 and 3200, the grey card as -1.
    EXPECT_EQ(delegate.calls, (Calls{"wb(6000)", "wb(3200)", "wb(-1)"}));
}

TEST_F(BottomDialogsTest, AnOutsideTapClosesABottomDialogWithoutAReport) {
    auto* wb = makeDialog<WhiteBalanceDialog>();
    auto* flash = makeDialog<FlashDialog>();
    wb->setButtonStates({{WhiteBalanceType::shade, S::normal}});
    show(wb);
    // The point at y = 300 lies well above the panel, which starts at 664 on the phone.
    uitest::tap(wb, {195, 300});
    EXPECT_FALSE(isOpen(wb));
    showFlash(flash, {{FlashType::torchOn, S::selected}}, 50);
    uitest::tap(flash, {195, 300});
    EXPECT_FALSE(isOpen(flash));
    // Closing this way leaves the selection as it was.
    EXPECT_EQ(flash->buttonStates().at(FlashType::torchOn), S::selected);
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(BottomDialogsTest, BottomDialogsTurnTheirButtonsButNotTheirSliders) {
    auto* wb = makeDialog<WhiteBalanceDialog>();
    auto* flash = makeDialog<FlashDialog>();
    auto* timer = makeDialog<TimerDialog>();
    // None of the dialogs has been shown yet, so the turn must reach the buttons without waiting
    // for an opening.
    wb->rotateButtons(M_PI_2);
    flash->rotateButtons(M_PI_2);
    timer->rotateButtons(M_PI_2);
    EXPECT_DOUBLE_EQ(wb->grayCardButton()->contentView()->transform().rotation, M_PI_2);
    EXPECT_DOUBLE_EQ(wb->buttons().at(WhiteBalanceType::daylight)->contentView()->transform().rotation,
                     M_PI_2);
    EXPECT_DOUBLE_EQ(flash->buttons().at(FlashType::torchOn)->contentView()->transform().rotation, M_PI_2);
    EXPECT_DOUBLE_EQ(timer->buttons().at(TimerType::sec5)->contentView()->transform().rotation, M_PI_2);
    EXPECT_TRUE(wb->tintPanel()->minIcon()->transform().isIdentity());
    EXPECT_TRUE(flash->torchLevelSlider()->transform().isIdentity());
}

} // namespace

namespace {

TEST_F(BottomDialogsTest, AnOpenBottomDialogKeepsItsPanelThroughALayoutPassAndStillAnswers) {
    auto* timer = makeDialog<TimerDialog>();
    timer->setButtonStates({{TimerType::off, S::selected}, {TimerType::sec5, S::normal}});
    timer->updateStates();
    show(timer);
    // Shortens the open dialog. The panel must follow the new bottom edge, 700 - 180 = 520, and
    // not stay at 664 or slide out of view.
    timer->setFrame({0, 0, 390, 700});
    settle();
    EXPECT_EQ(timer->mainContainer()->frame(), QRectF(0, 520, 390, 180));
    // The tap lands on the moved button, which shows that touches follow the new layout as well as
    // the frames do.
    uitest::tapCentre(timer->buttons().at(TimerType::sec5));
    EXPECT_EQ(delegate.calls, (Calls{"timer(4)"}));
    EXPECT_FALSE(isOpen(timer));
}

} // namespace
