/*
 * Puts two small dialogs, a top one with option buttons and a bottom one with a slider, through
 * set-up, showing, tapping, hiding and layout. A dialog joins the window hidden and deaf to
 * touches; show then uncovers it, lets it take touches and starts the slide. A panel's frame gives
 * its destination as soon as a slide starts, while the hidden flag changes only when the slide out
 * has ended, so tests check frames at once and advance the time before they expect a hidden
 * dialog. Choices run from a button's tap through the option buttons' states to the dialog's own
 * list.
 */
#include "tests/platform/ui/UiTestSupport.h"

#include "controls/BottomToolbarDialog.h"
#include "controls/DialogButtons.h"
#include "controls/LayoutFunctions.h"
#include "controls/options/CropType.h"
#include "controls/TopToolbarDialog.h"
#include "platform/ui/Slider.h"
#include "platform/ui/StackView.h"

#include <vector>

using namespace ui;

namespace {

// A top dialog built the way the option dialogs are: a row of option
// buttons in the panel.
class CropLikeDialog : public TopToolbarDialog {
public:
    // The panel is 30 points higher than the row of buttons, which leaves a bare strip from y 60
    // to 90 for the tap that must do nothing.
    double containerHeight() const override { return 90; }

    void setUpDialog() override {
        TopToolbarDialog::setUpDialog();
        row = make<StackView>();
        row->setDistribution(StackView::Distribution::fillEqually);
        mainContainer()->addSubview(row);
        for (CropType type :
             {CropType::crop_4x3, CropType::crop_16x9, CropType::crop_3x2, CropType::crop_1x1}) {
            auto* button = make<CustomButton>();
            button->setMaxContentViewSize({60, 60});
            button->setLabelPosition(CustomButton::LabelPosition::bottom);
            // The type is kept both as the tag and as the key in options.buttons; the two must
            // name the same option.
            button->setTag(rawValue(type));
            button->imageView()->setImage(Image::named(type == CropType::crop_4x3    ? "crop-4x3"
                                                       : type == CropType::crop_16x9 ? "crop-16x9"
                                                       : type == CropType::crop_3x2  ? "crop-3x2"
                                                                                     : "crop-1x1"));
            button->textLabel()->setText(title(type));
            // The action holds a bare pointer to the dialog, so it must not run after the dialog
            // is deleted.
            button->setSingleTapAction([this](CustomButton& b) { onButtonTap(b); });
            row->addArrangedSubview(button);
            options.buttons[type] = button;
        }
    }

    // The base layout goes first, because the row takes its width from the panel that this layout
    // has placed.
    void layoutSubviews() override {
        TopToolbarDialog::layoutSubviews();
        // The buttons take the upper 60 points; the rest is bare panel.
        row->setFrame(QRectF(0, 0, mainContainer()->bounds().width(), 60));
    }

    // For an option that is not offered, choose returns nothing: no entry is recorded and the
    // dialog stays open. Otherwise the choice is noted before the slide out begins.
    void onButtonTap(CustomButton& button) {
        if (auto type = options.choose(button)) {
            chosen.push_back(*type);
            hideDialog();
        }
    }

    StackView* row = nullptr;
    DialogButtons<CropType> options;
    // Accepted options in the order of the taps; still empty when no tap got through.
    std::vector<CropType> chosen;
};

// It gives no height of its own, so the panel has the one that BottomToolbarDialog works out.
class PanelWithSlider : public BottomToolbarDialog {
public:
    void setUpDialog() override {
        BottomToolbarDialog::setUpDialog();
        slider = make<Slider>();
        slider->setMaximumValue(100);
        mainContainer()->addSubview(slider);
    }
    void layoutSubviews() override {
        BottomToolbarDialog::layoutSubviews();
        slider->setFrame(QRectF(20, 20, mainContainer()->bounds().width() - 40, 40));
    }
    // Null until setUpDialog has run, and layoutSubviews uses it without a check.
    Slider* slider = nullptr;
};

class DialogTest : public uitest::WidgetTest {
protected:
    // The expected frames below rest on this phone: 390 by 844 points with a bottom area of 180.
    void chooseDevice(DeviceEnvironment& device) override { uitest::useWorkedExamplePhone(device); }
    // Touches stay off until show turns them on. The dialog gets the window's full bounds, not
    // just the panel's, since it must also catch the taps outside the panel.
    template <class D> D* makeDialog() {
        auto* dialog = make<D>();
        window->addSubview(dialog);
        dialog->setUserInteractionEnabled(false);
        dialog->setFrame(window->bounds());
        settle();
        return dialog;
    }

    // What the interface controller does to show a dialog.
    template <class D> void show(D* dialog, double duration) {
        // The dialog has to be visible before the slide starts, or the panel would move unseen.
        dialog->setHidden(false);
        dialog->setUserInteractionEnabled(true);
        animate(duration, [dialog] { dialog->slideIn(); });
        settle();
    }
};

TEST_F(DialogTest, ATopDialogIsSetUpHiddenWithItsPanelParkedAbove) {
    auto* dialog = makeDialog<CropLikeDialog>();
    EXPECT_TRUE(dialog->isHidden());
    // The lower edge is at -135 + 90 = -45, well clear of the window. A slide out stops nearer, at
    // -90, with the lower edge just at the top of the window.
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, -135, 390, 90));
    EXPECT_FALSE(dialog->mainContainer()->backgroundPattern().isNull()) << "the texture";
}

TEST_F(DialogTest, ATopDialogSlidesInUnderTheToolbarOnPhoneAndPadAlike) {
    // Only the idiom changes here. The window stays 390 points wide, so one expected frame serves
    // both rounds.
    for (auto idiom : {UserInterfaceIdiom::phone, UserInterfaceIdiom::pad}) {
        DeviceEnvironment::current().setIdiom(idiom);
        auto* dialog = makeDialog<CropLikeDialog>();
        show(dialog, TopToolbarDialog::showAnimationDuration);
        EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 0, 390, 90));
        EXPECT_DOUBLE_EQ(lastAnimationChanging("frame")->duration, 0.25);
        delete dialog;
    }
}

TEST_F(DialogTest, ATapOutsideThePanelHidesTheDialogAfterItSlidesOut) {
    auto* dialog = makeDialog<CropLikeDialog>();
    show(dialog, 0.25);
    // The panel ends at y 90, so y 400 is in the dialog but outside the panel.
    uitest::tap(dialog, {195, 400});
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, -90, 390, 90));
    EXPECT_FALSE(dialog->isHidden());
    // The two steps add up to the 0.25 seconds of the slide. They show that the dialog is hidden
    // at its end and not a moment before.
    advance(0.24);
    EXPECT_FALSE(dialog->isHidden());
    advance(0.01);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_FALSE(dialog->isUserInteractionEnabled());
}

TEST_F(DialogTest, ATapOnThePanelBesideTheButtonsDoesNothing) {
    auto* dialog = makeDialog<CropLikeDialog>();
    show(dialog, 0.25);
    // The point is in the panel's coordinates: y 80 is below the buttons, which end at 60, and
    // above the panel's edge at 90.
    uitest::tap(dialog->mainContainer(), {195, 80});
    advance(1.0);
    EXPECT_FALSE(dialog->isHidden());
    EXPECT_TRUE(dialog->chosen.empty());
}

TEST_F(DialogTest, AnOptionButtonBeatsThePanelAndTheOutsideTap) {
    auto* dialog = makeDialog<CropLikeDialog>();
    dialog->options.buttonStates = {{CropType::crop_4x3, StateType::selected},
                                    {CropType::crop_1x1, StateType::normal}};
    dialog->options.resetStates();
    dialog->options.enableButtons();
    dialog->options.updateStates();
    show(dialog, 0.25);
    uitest::tapCentre(dialog->options.buttons[CropType::crop_1x1]);
    // Exactly one entry shows that the tap was handled once, by the button, though the button lies
    // in the panel and the panel in the dialog.
    EXPECT_EQ(dialog->chosen, std::vector<CropType>{CropType::crop_1x1});
    EXPECT_EQ(dialog->options.buttonStates[CropType::crop_1x1], StateType::selected);
    EXPECT_EQ(dialog->options.buttonStates[CropType::crop_4x3], StateType::normal);
    EXPECT_EQ(dialog->options.buttons[CropType::crop_1x1]->imageView()->tintColor(),
              CustomButton::selectedTintColor());
    EXPECT_EQ(dialog->options.buttons[CropType::crop_4x3]->imageView()->tintColor(),
              CustomButton::normalTintColor());
    // The tint takes 0.5 seconds but the slide only 0.25, so the dialog is hidden while the colour
    // change is still under way.
    EXPECT_DOUBLE_EQ(lastAnimationChanging("tintColor")->duration, 0.5);
    advance(0.25);
    EXPECT_TRUE(dialog->isHidden());
}

TEST_F(DialogTest, AnOptionTheCameraDoesNotOfferIsDimmedAndCannotBeChosen) {
    auto* dialog = makeDialog<CropLikeDialog>();
    // Only 4:3 has an entry. enableButtons goes by the presence of an entry, so the other three
    // buttons are disabled and dimmed to 0.3.
    dialog->options.buttonStates = {{CropType::crop_4x3, StateType::selected}};
    dialog->options.enableButtons();
    show(dialog, 0.25);
    CustomButton* wide = dialog->options.buttons[CropType::crop_16x9];
    EXPECT_FALSE(wide->isEnabled());
    EXPECT_DOUBLE_EQ(wide->alpha(), 0.3);
    EXPECT_DOUBLE_EQ(dialog->options.buttons[CropType::crop_4x3]->alpha(), 1.0);
    uitest::tapCentre(wide);
    advance(1.0);
    EXPECT_TRUE(dialog->chosen.empty());
    EXPECT_FALSE(dialog->isHidden()) << "the panel caught the tap";
    // Calling choose directly passes by the disabled button, and the option is still refused.
    EXPECT_FALSE(dialog->options.choose(*wide));
}

TEST_F(DialogTest, ABottomDialogOnAPhoneIsAsWideAsTheScreenAndAsHighAsTheBottomArea) {
    auto* dialog = makeDialog<PanelWithSlider>();
    const double area = bottomAreaHeight();
    EXPECT_DOUBLE_EQ(area, 180);
    // Parked, the panel starts at 844, just below the screen. Shown, it starts at 844 - 180 = 664.
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 844, 390, 180));
    EXPECT_DOUBLE_EQ(dialog->mainContainer()->cornerRadius(), 0);
    show(dialog, BottomToolbarDialog::showAnimationDuration);
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 664, 390, 180));
    uitest::tap(dialog, {195, 300});
    advance(0.15);
    EXPECT_TRUE(dialog->isHidden());
}

TEST_F(DialogTest, ABottomDialogOnAPadIsARoundedPanelOfSixtyPercentWidth) {
    // The pad is set up before the dialog is made, so that its set-up and its first layout both
    // see it.
    DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::pad);
    DeviceEnvironment::current().setScreenSize({1024, 1366});
    DeviceEnvironment::current().setSafeAreaInsets({24, 0, 20, 0});
    window->setFrame({0, 0, 1024, 1366});
    auto* dialog = makeDialog<PanelWithSlider>();
    show(dialog, 0.15);
    // The width is 0.6 * 1024 = 614.4, the left edge (1024 - 614.4) / 2 = 204.8 and the top 1366 -
    // 180 = 1186.
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(204.8, 1186, 614.4, 180));
    EXPECT_DOUBLE_EQ(dialog->mainContainer()->cornerRadius(), 20);
}

TEST_F(DialogTest, TheBottomPanelsControlsKeepTheirTouches) {
    auto* dialog = makeDialog<PanelWithSlider>();
    show(dialog, 0.15);
    Slider* slider = dialog->slider;
    int changes = 0;
    slider->addAction(ControlEvent::valueChanged, [&](Control&) { ++changes; });
    const QPointF thumb = slider->thumbRect().center();
    // A tap on the thumb where it stands changes no value, so it must not count. The one change
    // comes from the drag of 100 points that follows.
    uitest::tap(slider, thumb);
    uitest::press(slider, thumb);
    uitest::move(slider, thumb + QPointF(100, 0));
    uitest::release(slider, thumb + QPointF(100, 0));
    advance(1.0);
    EXPECT_EQ(changes, 1);
    EXPECT_GT(slider->value(), 0);
    EXPECT_FALSE(dialog->isHidden());
}

TEST_F(DialogTest, AnOpenDialogSurvivesALayoutPassAndStillTakesTaps) {
    // Parking a shown panel would leave an invisible dialog over the camera
    // area that swallows the next tap.
    auto* top = makeDialog<CropLikeDialog>();
    top->options.buttonStates = {{CropType::crop_1x1, StateType::normal}};
    top->options.enableButtons();
    show(top, 0.25);
    // The lower height forces a new layout while the panel is open. The top panel stays at y 0,
    // whereas the bottom one below follows the edge to 800 - 180 = 620.
    top->setFrame({0, 0, 390, 800});
    settle();
    EXPECT_EQ(top->mainContainer()->frame(), QRectF(0, 0, 390, 90));
    uitest::tapCentre(top->options.buttons[CropType::crop_1x1]);
    EXPECT_EQ(top->chosen, std::vector<CropType>{CropType::crop_1x1});

    auto* bottom = makeDialog<PanelWithSlider>();
    show(bottom, 0.15);
    bottom->setFrame({0, 0, 390, 800});
    settle();
    EXPECT_EQ(bottom->mainContainer()->frame(), QRectF(0, 620, 390, 180));
}

TEST_F(DialogTest, AHiddenDialogIsParkedAgainOnLayout) {
    auto* dialog = makeDialog<PanelWithSlider>();
    show(dialog, 0.15);
    dialog->hideDialog();
    // The slide has to finish first, because a layout parks only a dialog that is already hidden.
    advance(0.15);
    dialog->setFrame({0, 0, 390, 800});
    settle();
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 800, 390, 180));
}

TEST_F(DialogTest, AResetBringsEveryButtonBackToNormalStateOrNot) {
    auto* dialog = makeDialog<CropLikeDialog>();
    // 16:9 has no state (not offered) but still wears a selected look.
    dialog->options.buttons[CropType::crop_16x9]->setSelectedTint();
    dialog->options.buttonStates = {{CropType::crop_4x3, StateType::selected}};
    dialog->options.updateStates();
    // Without this, the animation found below could be the one from updateStates.
    clearAnimationLog();
    dialog->options.resetStates();
    // at and count are used because operator[] would insert the missing 16:9 entry that the next
    // check must not find.
    EXPECT_EQ(dialog->options.buttonStates.at(CropType::crop_4x3), StateType::normal);
    EXPECT_EQ(dialog->options.buttonStates.count(CropType::crop_16x9), 0u);
    for (const auto& [type, button] : dialog->options.buttons)
        EXPECT_EQ(button->imageView()->tintColor(), CustomButton::normalTintColor()) << rawValue(type);
    ASSERT_TRUE(lastAnimationChanging("tintColor"));
    EXPECT_DOUBLE_EQ(lastAnimationChanging("tintColor")->duration, 0.5);
}

} // namespace

TEST_F(DialogTest, AShownPanelHidesWhatLiesUnderItOnPhoneAndPad) {
    // What shows through a panel: the picture over a white and over a black
    // camera area must be the same wherever the panel is.
    struct Case {
        UserInterfaceIdiom idiom;
        QSizeF screen;
    };
    const Case cases[] = {{UserInterfaceIdiom::phone, {390, 844}}, {UserInterfaceIdiom::pad, {1024, 1366}}};
    for (const Case& c : cases) {
        DeviceEnvironment::current().setIdiom(c.idiom);
        DeviceEnvironment::current().setScreenSize(c.screen);
        window->setFrame(QRectF(QPointF(0, 0), c.screen));
        auto* top = makeDialog<CropLikeDialog>();
        auto* bottom = makeDialog<PanelWithSlider>();
        show(top, 0.25);
        show(bottom, 0.15);
        std::vector<QImage> pictures;
        // The scene is drawn twice with nothing but the window's colour changed: pictures[0] is
        // over white and pictures[1] over black. A pixel that differs has let the ground through.
        for (QColor under : {QColor(Qt::white), QColor(Qt::black)}) {
            window->setBackgroundColor(under);
            settle();
            pictures.push_back(window->renderImage(1));
        }
        // The dialogs fill the window from its origin and the pictures have one pixel to a point,
        // so a panel's frame can be used as pixel positions.
        for (View* panel : {top->mainContainer(), bottom->mainContainer()}) {
            // Inside the pad's rounded corners.
            const QRect inside = panel->frame().adjusted(20, 20, -20, -20).toRect();
            int through = 0;
            // Every seventh pixel is enough. On the phone the top panel leaves 350 by 50 pixels
            // inside, which gives 50 columns and 8 rows. The bounds are inclusive because a
            // QRect's bottom and right are its last row and column.
            for (int y = inside.top(); y <= inside.bottom(); y += 7)
                for (int x = inside.left(); x <= inside.right(); x += 7)
                    through += pictures[0].pixel(x, y) != pictures[1].pixel(x, y);
            EXPECT_EQ(through, 0) << (c.idiom == UserInterfaceIdiom::pad ? "pad " : "phone ")
                                  << panel->frame().y();
            const QColor dark = pictures[1].pixelColor(inside.center());
            EXPECT_LT(dark.lightnessF(), 0.25) << "a dark panel";
        }
        // Both go before the next case, which makes its own pair for another window size.
        delete top;
        delete bottom;
    }
}
