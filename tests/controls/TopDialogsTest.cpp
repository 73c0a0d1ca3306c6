// The crop, photo formats and grid dialogs under the top toolbar, driven by
// taps.

#include "tests/controls/DialogFixture.h"

#include <algorithm>

using namespace ui;

namespace {

using S = StateType;

// Adds nothing of its own but a suite name. The helpers makeDialog(), show(), isOpen() and tint()
// and the recording delegate come with the included fixture.
class TopDialogsTest : public DialogFixture {};

// --- crop --------------------------------------------------------------------

void showCrop(TopDialogsTest&, CropDialog* dialog, std::map<CropType, StateType> states) {
    // The old states go first, so that a crop missing from the new map ends up disabled even if an
    // earlier case had offered it. Enabling and tinting come last because both follow from the new
    // map.
    dialog->resetStates();
    dialog->setButtonStates(std::move(states));
    dialog->enableButtons();
    dialog->updateStates();
}

TEST_F(TopDialogsTest, CropOffersEnableDimAndTintTheButtons) {
    struct Case {
        const char* name;
        std::map<CropType, StateType> states;
        CropType current;
    };
    const Case cases[] = {
        {"RAW: only 4:3", {{CropType::crop_4x3, S::selected}}, CropType::crop_4x3},
        {"HEIC: all four",
         {{CropType::crop_4x3, S::normal},
          {CropType::crop_16x9, S::selected},
          {CropType::crop_1x1, S::normal},
          {CropType::crop_3x2, S::normal}},
         CropType::crop_16x9},
    };
    // One dialog serves both cases, so the second also shows that buttons dimmed by the first
    // become usable again.
    auto* dialog = makeDialog<CropDialog>();
    for (const Case& c : cases) {
        showCrop(*this, dialog, c.states);
        show(dialog);
        for (const auto& [type, button] : dialog->buttons()) {
            // Being in the map at all means offered; the state value decides just the tint. In the
            // RAW case 16:9, 1:1 and 3:2 are missing, so they are disabled and drawn at 0.3.
            const bool offered = c.states.count(type) > 0;
            EXPECT_EQ(button->isEnabled(), offered) << c.name << " " << rawValue(type);
            EXPECT_DOUBLE_EQ(button->alpha(), offered ? 1.0 : 0.3) << c.name;
            EXPECT_EQ(tint(button),
                      type == c.current ? CustomButton::selectedTintColor() : CustomButton::normalTintColor())
                << c.name << " " << rawValue(type);
        }
    }
}

TEST_F(TopDialogsTest, CropRowReadsFourThreeSixteenNineOneOneThreeTwoAndFillsTheNinetyPointPanel) {
    auto* dialog = makeDialog<CropDialog>();
    show(dialog);
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 0, 390, 90));
    std::vector<std::pair<double, CropType>> byX;
    for (const auto& [type, button] : dialog->buttons()) {
        // Positions are mapped into the dialog so they share one origin, whatever containers the
        // buttons sit in. The map's own order says nothing about the order on screen.
        byX.emplace_back(button->mapTo(dialog, QPoint(0, 0)).x(), type);
        EXPECT_DOUBLE_EQ(button->frame().height(), 90);
        // Three gaps of 3 points lie between four buttons: (390 - 9) / 4 = 95.25.
        EXPECT_NEAR(button->frame().width(), (390 - 9) / 4.0, 0.01);
        EXPECT_EQ(button->labelPosition(), CustomButton::LabelPosition::bottom);
        EXPECT_EQ(button->contentView()->frame().size(), QSizeF(60, 60));
    }
    std::sort(byX.begin(), byX.end());
    const std::vector<CropType> order{CropType::crop_4x3, CropType::crop_16x9, CropType::crop_1x1,
                                      CropType::crop_3x2};
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(byX[i].second, order[i]);
}

TEST_F(TopDialogsTest, CropChoiceIsReportedAndClosesTheDialogEvenWhenAlreadySelected) {
    auto* dialog = makeDialog<CropDialog>();
    // The same choice is made twice on one dialog. The states are loaded afresh in between with
    // 4:3 selected, so what the dialog remembers of the first choice must not swallow the second
    // report.
    for (CropType choice : {CropType::crop_1x1, CropType::crop_1x1}) {
        showCrop(*this, dialog,
                 {{CropType::crop_4x3, S::selected},
                  {CropType::crop_16x9, S::normal},
                  {CropType::crop_1x1, S::normal}});
        // 16:9 is tinted although its state is normal. The tap must repaint all the buttons, not
        // merely the old and the new choice, or this tint would stay.
        dialog->buttons().at(CropType::crop_16x9)->setSelectedTint(); // a stale look
        show(dialog);
        uitest::tapCentre(dialog->buttons().at(choice));
        // The slide takes 0.25 s: at 0.24 the dialog must still be visible, and 0.01 later it must
        // be hidden and deaf to touches.
        advance(0.24);
        EXPECT_FALSE(dialog->isHidden()) << "still sliding out";
        advance(0.01);
        EXPECT_TRUE(dialog->isHidden());
        EXPECT_FALSE(dialog->isUserInteractionEnabled());
        for (const auto& [type, button] : dialog->buttons())
            EXPECT_EQ(tint(button),
                      type == choice ? CustomButton::selectedTintColor() : CustomButton::normalTintColor());
    }
    // Both rounds report, and 4 is the number of the 1:1 crop.
    EXPECT_EQ(delegate.calls, (Calls{"crop(4)", "crop(4)"}));
}

TEST_F(TopDialogsTest, AnOutsideTapClosesWithoutReportingAndKeepsTheStates) {
    auto* dialog = makeDialog<CropDialog>();
    const std::map<CropType, StateType> states{{CropType::crop_4x3, S::selected},
                                               {CropType::crop_3x2, S::normal}};
    showCrop(*this, dialog, states);
    show(dialog);
    // The panel is 90 points high, so y = 500 is well outside it but still on the dialog, which
    // takes the tap as a wish to close.
    uitest::tap(dialog, {195, 500});
    EXPECT_FALSE(isOpen(dialog));
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(dialog->buttonStates(), states);
}

TEST_F(TopDialogsTest, ADisabledCropCannotBeChosenAndAnUnknownTagDoesNothing) {
    auto* dialog = makeDialog<CropDialog>();
    showCrop(*this, dialog, {{CropType::crop_4x3, S::selected}});
    show(dialog);
    // A disabled button does not take the tap. The panel behind it has to, or the tap would count
    // as one outside and close the dialog.
    uitest::tapCentre(dialog->buttons().at(CropType::crop_3x2));
    EXPECT_TRUE(isOpen(dialog)) << "the panel caught the tap";
    CustomButton* stray = dialog->buttons().at(CropType::crop_4x3);
    // The tag is how a tapped button is matched to its crop. 99 matches none, so the tap neither
    // reports nor closes, although the button is enabled.
    stray->setTag(99);
    uitest::tapCentre(stray);
    EXPECT_TRUE(isOpen(dialog));
    EXPECT_TRUE(delegate.calls.empty());
}

// --- photo formats -------------------------------------------------------------

void showFormats(PhotoFormatsDialog* dialog, std::vector<MediaType> offered,
                 std::vector<MediaType> selected) {
    // Builds states for the offered formats alone; a format without an entry gets its button
    // hidden by showButtons(). Keep `selected` within `offered`, since a selected format that is
    // not offered would get no state here.
    std::map<MediaType, StateType> states;
    for (MediaType type : offered)
        states[type] = std::count(selected.begin(), selected.end(), type) ? S::selected : S::normal;
    dialog->setSelectedFormats(selected);
    dialog->updateStates();
    dialog->setButtonStates(states);
    dialog->showButtons();
}

const std::vector<MediaType> allFormats{MediaType::jpg, MediaType::heic, MediaType::dng, MediaType::ldng};

TEST_F(TopDialogsTest, FormatsTapSequencesFoldIntoOneFormatAndKeepTheDialogOpen) {
    // For each tap: the one message the delegate must get, and the whole selection afterwards, in
    // order.
    struct Step {
        MediaType tap;
        const char* reported;
        std::vector<MediaType> selected;
    };
    struct Case {
        std::vector<MediaType> start;
        std::vector<Step> steps;
    };
    // JPG and HEIC exclude each other, and so do DNG and LDNG, while one of each pair may be
    // combined. In the first case DNG joins JPG (5), LDNG replaces DNG (9), a tap on JPG takes it
    // out (7), and a tap on LDNG would leave nothing, so JPG comes back (2). In the last case LDNG
    // replaces DNG beside HEIC (8).
    const Case cases[] = {
        {{MediaType::jpg},
         {{MediaType::dng, "format(5)", {MediaType::jpg, MediaType::dng}},
          {MediaType::ldng, "format(9)", {MediaType::jpg, MediaType::ldng}},
          {MediaType::jpg, "format(7)", {MediaType::ldng}},
          {MediaType::ldng, "format(2)", {MediaType::jpg}}}},
        {{MediaType::heic}, {{MediaType::heic, "format(2)", {MediaType::jpg}}}},
        {{MediaType::heic}, {{MediaType::jpg, "format(2)", {MediaType::jpg}}}},
        {{MediaType::heic, MediaType::dng},
         {{MediaType::ldng, "format(8)", {MediaType::heic, MediaType::ldng}}}},
    };
    auto* dialog = makeDialog<PhotoFormatsDialog>();
    for (const Case& c : cases) {
        // Dialog and delegate are shared by the cases, so the calls of the previous one must go.
        delegate.calls.clear();
        showFormats(dialog, allFormats, c.start);
        show(dialog);
        Calls expected;
        for (const Step& step : c.steps) {
            uitest::tapCentre(dialog->buttons().at(step.tap));
            expected.push_back(step.reported);
            // Vectors are compared in order, so the processed format has to stay ahead of the raw
            // one.
            EXPECT_EQ(dialog->selectedFormats(), step.selected) << step.reported;
            for (const auto& [type, button] : dialog->buttons()) {
                const bool on = std::count(step.selected.begin(), step.selected.end(), type) > 0;
                EXPECT_EQ(tint(button),
                          on ? CustomButton::selectedTintColor() : CustomButton::normalTintColor());
            }
        }
        // One message for each tap, carrying the combined format and not the button that was
        // tapped.
        EXPECT_EQ(delegate.calls, expected);
        EXPECT_TRUE(isOpen(dialog));
    }
}

TEST_F(TopDialogsTest, FormatsTheCameraDoesNotOfferAreHiddenAndTheRestShareTheRow) {
    auto* dialog = makeDialog<PhotoFormatsDialog>();
    showFormats(dialog, {MediaType::jpg, MediaType::heic, MediaType::dng}, {MediaType::heic, MediaType::dng});
    show(dialog);
    EXPECT_TRUE(dialog->buttons().at(MediaType::ldng)->isHidden());
    for (MediaType type : {MediaType::jpg, MediaType::heic, MediaType::dng}) {
        CustomButton* button = dialog->buttons().at(type);
        EXPECT_FALSE(button->isHidden());
        // A hidden button gives up its room: three buttons with two gaps of 3 points are (390 - 6)
        // / 3 = 128 wide.
        EXPECT_NEAR(button->frame().width(), (390 - 6) / 3.0, 0.01);
    }
    EXPECT_EQ(tint(dialog->buttons().at(MediaType::heic)), CustomButton::selectedTintColor());
    EXPECT_EQ(tint(dialog->buttons().at(MediaType::dng)), CustomButton::selectedTintColor());
    EXPECT_EQ(tint(dialog->buttons().at(MediaType::jpg)), CustomButton::normalTintColor());
    uitest::tap(dialog, {195, 500});
    EXPECT_FALSE(isOpen(dialog));
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(TopDialogsTest, TheCombinedFormatPrefersHeicAndIsUnknownOnlyForNothing) {
    auto* dialog = makeDialog<PhotoFormatsDialog>();
    // Some of these selections cannot arise from taps, which keep the pairs exclusive, but
    // setSelectedFormats() accepts them. HEIC then wins over JPG even when listed after it, and
    // DNG wins over LDNG.
    const std::pair<std::vector<MediaType>, MediaType> cases[] = {
        {{}, MediaType::unknown},
        {{MediaType::jpg, MediaType::heic}, MediaType::heic},
        {{MediaType::dng, MediaType::heic, MediaType::jpg}, MediaType::dng_heic},
        {{MediaType::ldng}, MediaType::ldng},
        {{MediaType::dng, MediaType::ldng, MediaType::jpg}, MediaType::dng_jpg},
    };
    for (const auto& [selected, combined] : cases) {
        dialog->setSelectedFormats(selected);
        EXPECT_EQ(dialog->combinedType(), combined) << rawValue(combined);
    }
}

// --- grid ----------------------------------------------------------------------

void showGrid(GridDialog* dialog, GridType current, bool levels) {
    std::map<GridType, StateType> states;
    for (GridType type : dialog->availableTypes)
        states[type] = type == current ? S::selected : S::normal;
    // GridType::unknown is not among the available types, so the loop leaves nothing selected for
    // it. The extra entry gives the dialog a current type that has no button.
    if (!states.count(current)) states[current] = S::selected; // a stored value naming no grid
    dialog->setButtonStates(states);
    if (levels)
        dialog->levels3DStateButton()->setOn();
    else
        dialog->levels3DStateButton()->setOff();
    dialog->updateStates();
}

TEST_F(TopDialogsTest, GridPanelIsARowADividerAndTheCheckboxRow) {
    auto* dialog = makeDialog<GridDialog>();
    show(dialog);
    // The height is 90 for the grid row plus 50 for the checkbox row. The divider begins at 90
    // like the checkbox row and lies over its top 3 points, so it adds nothing to the height.
    EXPECT_EQ(dialog->mainContainer()->frame(), QRectF(0, 0, 390, 140));
    EXPECT_EQ(dialog->divider()->frame(), QRectF(0, 90, 390, 3));
    EXPECT_EQ(dialog->levels3DPanel()->frame(), QRectF(0, 90, 390, 50));
    EXPECT_EQ(dialog->levels3DStateButton()->frame(), QRectF(0, 0, 390, 50));
    EXPECT_EQ(dialog->levels3DStateButton()->textLabel()->text(), "Show 3D Level");
    EXPECT_DOUBLE_EQ(dialog->buttons().at(GridType::phi)->frame().height(), 90);
}

TEST_F(TopDialogsTest, GridCheckboxRowIsDeadForNoneAndLiveForADrawnGrid) {
    struct Case {
        GridType current;
        double alpha;
        bool live;
    };
    // Only `none` makes the row dead. A stored value that names no grid still leaves it live.
    const Case cases[] = {{GridType::none, 0.3, false},
                          {GridType::thirds, 1.0, true},
                          {GridType::phi, 1.0, true},
                          {GridType::unknown, 1.0, true}};
    auto* dialog = makeDialog<GridDialog>();
    for (const Case& c : cases) {
        showGrid(dialog, c.current, false);
        show(dialog);
        EXPECT_DOUBLE_EQ(dialog->levels3DPanel()->alpha(), c.alpha) << rawValue(c.current);
        EXPECT_EQ(dialog->levels3DPanel()->isUserInteractionEnabled(), c.live);
        EXPECT_DOUBLE_EQ(lastAnimationChanging("alpha")->duration, 0.25);
        // There is no button for the unknown type, so at() would throw.
        if (c.current != GridType::unknown) {
            EXPECT_EQ(tint(dialog->buttons().at(c.current)), CustomButton::selectedTintColor());
        }
    }
    // A dead row does not take the tick.
    showGrid(dialog, GridType::none, false);
    // The tap must leave no tick and send no message, as there is no grid for the level to go
    // with.
    uitest::tapCentre(dialog->levels3DStateButton());
    EXPECT_FALSE(dialog->levels3DStateButton()->isSelected());
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(TopDialogsTest, ChoosingAGridKeepsTheDialogOpenAndTheCheckboxThenReports) {
    auto* dialog = makeDialog<GridDialog>();
    showGrid(dialog, GridType::none, false);
    show(dialog);
    uitest::tapCentre(dialog->buttons().at(GridType::thirds));
    // The row comes alive with the choice itself, without the dialog being shown again.
    EXPECT_DOUBLE_EQ(dialog->levels3DPanel()->alpha(), 1.0);
    uitest::tapCentre(dialog->levels3DStateButton());
    uitest::tapCentre(dialog->levels3DStateButton());
    uitest::tapCentre(dialog->buttons().at(GridType::thirds));
    EXPECT_TRUE(isOpen(dialog));
    // The order matters: the checkbox reports on and then off, and a second tap on the grid
    // already chosen is reported again.
    EXPECT_EQ(delegate.calls, (Calls{"grid(2)", "levels3D(1)", "levels3D(0)", "grid(2)"}));
    EXPECT_EQ(dialog->currentGridType(), GridType::thirds);
}

TEST_F(TopDialogsTest, ChoosingNoneSwitchesTheLevelOffAndCloses) {
    auto* dialog = makeDialog<GridDialog>();
    showGrid(dialog, GridType::grid, true);
    show(dialog);
    uitest::tapCentre(dialog->buttons().at(GridType::none));
    // The grid is reported before the level goes off. Of the grid choices tried in these tests,
    // `none` is the one that closes the dialog.
    EXPECT_EQ(delegate.calls, (Calls{"grid(1)", "levels3D(0)"}));
    EXPECT_FALSE(dialog->levels3DStateButton()->isSelected());
    EXPECT_FALSE(isOpen(dialog));
}

TEST_F(TopDialogsTest, EveryTopDialogTurnsItsButtonContentOnly) {
    auto* crop = makeDialog<CropDialog>();
    auto* grid = makeDialog<GridDialog>();
    auto* formats = makeDialog<PhotoFormatsDialog>();
    crop->rotateButtons(M_PI_2);
    grid->rotateButtons(-M_PI_2);
    formats->rotateButtons(M_PI);
    // The turn is applied to the content inside the button. The button keeps an identity
    // transform, so its place in the row and its touch area stay as laid out.
    EXPECT_DOUBLE_EQ(crop->buttons().at(CropType::crop_1x1)->contentView()->transform().rotation, M_PI_2);
    EXPECT_DOUBLE_EQ(grid->buttons().at(GridType::phi)->contentView()->transform().rotation, -M_PI_2);
    // The checkbox row is as wide as the panel and does not turn with the grid buttons.
    EXPECT_TRUE(grid->levels3DStateButton()->transform().isIdentity());
    EXPECT_DOUBLE_EQ(formats->buttons().at(MediaType::jpg)->contentView()->transform().rotation, M_PI);
    EXPECT_TRUE(crop->buttons().at(CropType::crop_1x1)->transform().isIdentity());
}

} // namespace

namespace {

TEST_F(TopDialogsTest, AnOpenDialogKeepsItsPanelThroughALayoutPassAndStillAnswers) {
    auto* grid = makeDialog<GridDialog>();
    showGrid(grid, GridType::none, false);
    show(grid);
    // The new height forces a layout pass on an open dialog. The panel must keep its open position
    // and its 140 points, and not return to where it waits while closed.
    grid->setFrame({0, 0, 390, 700}); // the camera area changes while it is open
    settle();
    EXPECT_EQ(grid->mainContainer()->frame(), QRectF(0, 0, 390, 140));
    // The tap shows that the buttons can still be hit where they are drawn, beyond the frame being
    // right.
    uitest::tapCentre(grid->buttons().at(GridType::phi));
    EXPECT_EQ(delegate.calls, (Calls{"grid(4)"}));
    EXPECT_TRUE(isOpen(grid));
}

} // namespace
