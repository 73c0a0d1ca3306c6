/*
 * Checks the frames, look, rotation and taps of the bottom panel and the top button row. A test
 * builds its view, adds it to the fixture's window, sets a frame and calls settle() before it
 * reads results, because the child frames depend on that layout pass. The two layout tests also
 * set the idiom in the shared DeviceEnvironment before they build the view. Taps on the top row
 * travel through the delegate to the fixture's owner, whose log the test compares.
 */
#include "tests/controls/ToolbarTestSupport.h"

#include "controls/BottomToolbar.h"
#include "controls/TopToolbar.h"

#include <numbers>

using namespace ui;

namespace {

class BottomAndTopToolbarTest : public toolbartest::ToolbarTest {};

TEST_F(BottomAndTopToolbarTest, TheBottomPanelStacksItsBarsOnPhoneAndPad) {
    for (const auto idiom : {UserInterfaceIdiom::phone, UserInterfaceIdiom::pad}) {
        DeviceEnvironment::current().setIdiom(idiom);
        auto* bottom = make<BottomToolbar>();
        window->addSubview(bottom);
        bottom->setFrame({0, 600, 390, 200});
        settle();
        // The heights 60, 50 and 90 add up to the panel's 200, so the bars start at 0, 60 and 110
        // and leave no gap.
        EXPECT_EQ(bottom->manualSettingsToolbar()->frame(), QRectF(0, 0, 390, 60));
        EXPECT_EQ(bottom->selectorsToolbar()->frame(), QRectF(0, 60, 390, 50));
        EXPECT_EQ(bottom->captureControlsToolbar()->frame(), QRectF(0, 110, 390, 90));
        EXPECT_EQ(bottom->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.5f));
        EXPECT_TRUE(bottom->clipsToBounds());
        EXPECT_DOUBLE_EQ(bottom->cornerRadius(), idiom == UserInterfaceIdiom::pad ? 20 : 0);
        // The window still holds this panel, so it goes before the pad pass adds its own.
        delete bottom;
    }
}

TEST_F(BottomAndTopToolbarTest, TurningTheBottomPanelTurnsTheIconsButNotTheDial) {
    auto* bottom = make<BottomToolbar>();
    window->addSubview(bottom);
    bottom->setFrame({0, 600, 390, 200});
    settle();
    // Drops what building and layout may have logged, so that the count below covers the turn
    // alone.
    clearAnimationLog();
    bottom->rotateToolbars(-std::numbers::pi / 2);
    const auto log = animationLog();
    // Ten buttons turn, but two animations are expected, so the turns must be grouped and not run
    // button by button.
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_DOUBLE_EQ(r.duration, 0.25);
        EXPECT_TRUE(r.changed("transform"));
    }
    const auto* manual = bottom->manualSettingsToolbar();
    const auto* capture = bottom->captureControlsToolbar();
    for (CustomButton* b : {manual->wbButton(), manual->isoButton(), manual->evButton(),
                            manual->shutterButton(), manual->focusButton(), capture->previewButton(),
                            capture->timerButton(), capture->flashButton(), capture->switchCameraButton()})
        EXPECT_DOUBLE_EQ(b->contentView()->transform().rotation, -std::numbers::pi / 2);
    // The capture button turns its image view, while the nine buttons above turn their content
    // view.
    EXPECT_DOUBLE_EQ(capture->captureButton()->imageView()->transform().rotation, -std::numbers::pi / 2);
    EXPECT_TRUE(bottom->selectorsToolbar()->transform().isIdentity());
    EXPECT_TRUE(bottom->selectorsToolbar()->slider()->transform().isIdentity());
    bottom->rotateToolbars(std::numbers::pi / 2);
    bottom->rotateToolbars(0);
    EXPECT_TRUE(manual->isoButton()->contentView()->transform().isIdentity()) << "each turn sets, never adds";
    EXPECT_TRUE(capture->captureButton()->imageView()->transform().isIdentity());
}

TEST_F(BottomAndTopToolbarTest, TheTopToolbarPlacesFourSquaresByIdiom) {
    struct Case {
        UserInterfaceIdiom idiom;
        // Expected left edges of the 40-point squares. On the phone the margins and gaps are 5: 5
        // + 40 + 5 = 50, and 345 + 40 leaves 5 of the 390. On the pad the margins are 10 and the
        // gaps 20: 10 + 40 + 20 = 70, and 280 + 40 + 20 = 340.
        double settingsX, cropX, formatX, gridX;
    };
    // 390 wide, 40 high.
    const Case cases[] = {{UserInterfaceIdiom::phone, 5, 50, 300, 345},
                          {UserInterfaceIdiom::pad, 10, 70, 280, 340}};
    for (const Case& c : cases) {
        DeviceEnvironment::current().setIdiom(c.idiom);
        auto* top = make<TopToolbar>();
        window->addSubview(top);
        top->setFrame({0, 0, 390, 40});
        settle();
        // No setter runs before the check, so these are the icons a new toolbar starts with.
        const std::tuple<CustomButton*, double, const char*> buttons[] = {
            {top->settingsButton(), c.settingsX, "settings"},
            {top->cropButton(), c.cropX, "crop-4x3"},
            {top->formatButton(), c.formatX, "format-dng"},
            {top->gridButton(), c.gridX, "grid"}};
        for (const auto& [button, x, icon] : buttons) {
            EXPECT_EQ(button->frame(), QRectF(x, 0, 40, 40)) << icon;
            EXPECT_EQ(button->imageView()->image().name(), icon);
            EXPECT_EQ(button->imageView()->contentMode(), ContentMode::center);
            EXPECT_TRUE(button->highlightContentView());
            EXPECT_FALSE(button->textLabel()->hasText());
            EXPECT_EQ(button->contentView()->frame().size(), QSizeF(40, 40));
        }
        EXPECT_EQ(top->backgroundColor().alpha(), 0);
        delete top;
    }
}

TEST_F(BottomAndTopToolbarTest, TopButtonsAskTheOwnerAndTurnsSetTheRotation) {
    auto* top = make<TopToolbar>();
    window->addSubview(top);
    top->setFrame({0, 0, 390, 40});
    top->setDelegate(std::static_pointer_cast<TopToolbarDelegate>(owner));
    settle();
    const std::pair<CustomButton*, const char*> taps[] = {{top->settingsButton(), "showSettings"},
                                                          {top->cropButton(), "showCropDialog"},
                                                          {top->formatButton(), "showPhotoFormatsDialog"},
                                                          {top->gridButton(), "showGridDialog"}};
    for (const auto& [button, call] : taps) {
        // Cleared per button, so that a call left over from the previous one cannot fill in for a
        // missing one.
        owner->log.clear();
        tapAndWait(button);
        doubleTap(button);
        EXPECT_EQ(owner->log, (std::vector<std::string>{call, call, call})) << "no double tap: three taps";
    }
    top->rotateButtons(std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(top->gridButton()->contentView()->transform().rotation, std::numbers::pi / 2);
    top->rotateButtons(0);
    for (CustomButton* b : {top->settingsButton(), top->cropButton(), top->formatButton(), top->gridButton()})
        EXPECT_TRUE(b->contentView()->transform().isIdentity());
    // Counts recognitions apart from the owner's log, which is gone once the owner is reset.
    const toolbartest::RecognitionWatch watch{top->settingsButton()->singleTapGestureRecognizer()};
    owner.reset();
    tapAndWait(top->settingsButton());
    // Called directly and not through the recogniser, so the count stays at 1; the call must also
    // cope with the missing owner.
    top->openSettings();
    EXPECT_EQ(watch.count(), 1u) << "the tap was recognised and dropped";
}

} // namespace
