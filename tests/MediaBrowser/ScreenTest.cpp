// The review's frame: the bar's height over the safe area, the portrait
// item's state per photo, the panels' resting places and the turn that keeps
// the photo in view.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <QIcon>
#include <QLabel>
#include <QToolButton>

using namespace review::test;

namespace {

class Screen : public ReviewTest {};

TEST_F(Screen, TheBarCoversTheBottomInsetAndIsReplacedOnlyWhenItsHeightChanges) {
    grant();
    addPhoto(shadedJpeg(100), 1);
    show();
    // 34 is the bottom inset the fixture's SetUp gives the device; 49 is the bar without any
    // inset, so 83 in all.
    EXPECT_DOUBLE_EQ(controller->tabBar()->frame().height(), 49 + 34);
    EXPECT_DOUBLE_EQ(controller->tabBar()->frame().bottom(), controller->view()->bounds().height());
    // Counted after the first layout, so only replacements caused by the forced layout pass and
    // the key press below would show.
    const int replaced = controller->tabBarHeightReplacements();
    controller->view()->setNeedsLayout();
    settle();
    pageRight();
    EXPECT_EQ(controller->tabBarHeightReplacements(), replaced) << "same height, same constraint";
    // The depth panel waits behind the bar; the info panel above the screen.
    EXPECT_DOUBLE_EQ(controller->depthControlsView()->frame().top(), controller->tabBar()->frame().top());
    EXPECT_DOUBLE_EQ(controller->infoView()->frame().top(), -300);
}

TEST_F(Screen, WithoutAHomeIndicatorTheBarIs49PointsHigh) {
    // Set before show(), so that the first layout already sees no bottom inset instead of the
    // fixture's 34.
    ui::DeviceEnvironment::current().setSafeAreaInsets({20, 0, 0, 0});
    show();
    EXPECT_DOUBLE_EQ(controller->tabBar()->frame().height(), 49);
}

TEST_F(Screen, ThePortraitItemIsActiveOnlyForAPhotoWithDepthOrMatte) {
    grant();
    addPhoto(shadedJpeg(100), 1);
    addPhoto(taggedPhoto(false, true), 2);
    addPhoto(taggedPhoto(true, false), 3);
    show();
    ui::TabBarButton* portrait = controller->tabBar()->buttonWithTag(PreviewController::portraitTag);
    // Pages run from the newest photo to the oldest: page 0 is the one with depth (second 3), page
    // 1 the one with a matte, page 2 the plain JPEG.
    const std::pair<double, bool> expected[] = {{1.0, true}, {1.0, true}, {0.2, false}};
    for (int page = 0; page < 3; ++page) {
        EXPECT_DOUBLE_EQ(portrait->alpha(), expected[page].first) << "page " << page;
        EXPECT_EQ(portrait->isUserInteractionEnabled(), expected[page].second) << "page " << page;
        pageRight();
    }
}

/// Notes the portrait item's state as the serial queue sees it right after
/// each favourite update, behind the page decodes queued so far.
class ProbingController : public TestPreviewController {
public:
    using TestPreviewController::TestPreviewController;
    // The base class runs first, so the probe is queued behind whatever that call has queued
    // itself. shared_from_this needs a controller owned by a shared_ptr, as make_shared in the
    // test provides.
    void updateFavoriteButton(const photos::Asset& asset) override {
        TestPreviewController::updateFavoriteButton(asset);
        std::weak_ptr<ProbingController> weak =
            std::static_pointer_cast<ProbingController>(shared_from_this());
        // The weak pointer keeps a waiting probe from prolonging the controller's life; a probe
        // that outlives it notes nothing.
        serialQueue()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            ui::TabBarButton* portrait = self->tabBar()->buttonWithTag(portraitTag);
            // Lit means both tappable and fully opaque; a half-updated item counts as unlit.
            self->lit.push_back(portrait->isUserInteractionEnabled() && portrait->alpha() == 1.0);
        });
    }
    // One entry per favourite update, in the order the probes ran.
    std::vector<bool> lit;
};

TEST_F(Screen, ThePortraitItemFollowsThePageWithTheFavouriteNotBehindTheDecodes) {
    grant();
    addPhoto(image::test::makeDngWithPreview(60, 40, 10, 20, 180), 1);
    addPhoto(taggedPhoto(true, true), 2);
    addPhoto(shadedJpeg(100), 3);
    auto probing = std::make_shared<ProbingController>(environment());
    show(probing);
    // Two turns after the first page make three favourite updates. Comparing the whole vector also
    // fails on a surplus or missing update, not just on a wrong state.
    for (int i = 0; i < 2; ++i)
        pageRight();
    EXPECT_EQ(probing->lit, (std::vector<bool>{false, true, false}))
        << "plain JPEG, portrait, DNG: each state there with the favourite";
}

TEST_F(Screen, ATurnKeepsThePhotoUnderTheCentreAndShowsThePagerAgain) {
    grant();
    // Shades are 20, 60, 100, 140 and 180, so the third page shows 100. Neighbours differ by 40,
    // far more than the tolerance of 6 left for JPEG loss.
    for (int i = 0; i < 5; ++i)
        addPhoto(shadedJpeg(40 * i + 20), i);
    show();
    pageRight();
    pageRight();
    EXPECT_EQ(title(), "3 of 5");
    // Width and height of the fixture's 390x844 screen swapped; the half second after it lets the
    // turn finish before the page and the pager's opacity are checked.
    window->setScreenSize({844, 390});
    advance(0.5);
    EXPECT_EQ(controller->currentItem(), 2);
    EXPECT_DOUBLE_EQ(controller->collectionView()->alpha(), 1);
    EXPECT_NEAR(shadeOfItem(2), 100, 6);
}

TEST_F(Screen, TheNavigationBarHasTheDefaultStyleWithWhiteTitleAndItems) {
    grant();
    addPhoto(shadedJpeg(100), 1);
    show();
    ui::NavigationBar* bar = navigation->navigationBar();
    EXPECT_FALSE(bar->isBlackStyle());
    EXPECT_EQ(bar->titleLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(bar->titleLabel()->text().toStdString(), "1 of 1");
}

struct EmptyCase {
    const char* name;
    photos::AuthorizationStatus status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EmptyCase; it makes failures print the name instead of raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.name;
}

class EmptyReview : public ReviewTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyReview, TheActionsAreDimmedAndTakeNoTapsUntilThereIsAPage) {
    // The library opened in SetUp holds this same prompt, so the answer has to be set before
    // show() brings up the review.
    prompt->setAuthorizationAnswer(GetParam().status);
    show();
    ASSERT_EQ(controller->collectionView()->numberOfItems(), 0);
    // Checks every item from shareTag to deleteTag, which relies on the tags in between being
    // consecutive and each having a button.
    auto check = [this](bool enabled) {
        for (int tag = PreviewController::shareTag; tag <= PreviewController::deleteTag; ++tag) {
            ui::TabBarButton* button = controller->tabBar()->buttonWithTag(tag);
            EXPECT_EQ(button->isUserInteractionEnabled(), enabled) << "item " << tag;
            EXPECT_DOUBLE_EQ(button->alpha(), enabled ? 1.0 : 0.2) << "item " << tag;
        }
        // The hand-off button too: drawn at the same alpha, deaf to clicks.
        QToolButton* handOff = controller->handOffButton();
        // A failed ASSERT leaves only this lambda, not the test that calls it.
        ASSERT_TRUE(handOff);
        EXPECT_EQ(handOff->isEnabled(), enabled);
        // Both renderings are requested explicitly, so the dimming is compared whether or not the
        // button is enabled at the moment.
        const QImage icon = handOff->icon().pixmap(handOff->iconSize(), QIcon::Disabled).toImage();
        const QImage lit = handOff->icon().pixmap(handOff->iconSize(), QIcon::Normal).toImage();
        int mostDimmed = 0, mostLit = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                mostDimmed = std::max(mostDimmed, qAlpha(icon.pixel(x, y)));
                mostLit = std::max(mostLit, qAlpha(lit.pixel(x, y)));
            }
        // Without this an entirely transparent icon would pass the next check with 0 against 0. At
        // full opacity, 255, the dimmed peak has to be within 3 of 51.
        EXPECT_GT(mostLit, 200);
        EXPECT_NEAR(mostDimmed, mostLit * 0.2, 3);
    };
    check(false);
    for (int tag = PreviewController::shareTag; tag <= PreviewController::deleteTag; ++tag)
        tapTab(tag);
    // Gives the hand-off a page to open and a desktop entry for its scheme, so that an empty list
    // below comes from the disabled button and not from a missing target. The environment reads
    // companionPage when asked, so setting it after show() still counts.
    opener.asksTheDesktop = true;
    companionPage = "appstream://com.merrowfield.quorbelite";
    addDesktopEntry("store.desktop", "x-scheme-handler/appstream");
    controller->handOffButton()->click();
    EXPECT_TRUE(opener.opened.empty()) << "no store page without a photo";
    EXPECT_FALSE(navigation->presentedViewController()) << "no share sheet";
    EXPECT_EQ(controller->infoView()->tag(), PreviewController::panelHidden);
    EXPECT_EQ(controller->depthControlsView()->tag(), PreviewController::panelHidden);
    // With access refused the test ends here; the arrival and removal of a photo are followed only
    // with access.
    if (GetParam().status != photos::AuthorizationStatus::authorized) return;

    // A first photo (with depth) arrives: a page, and the actions with it;
    // it goes again: none.
    const std::string id = addPhoto(taggedPhoto(true, true), 1);
    ASSERT_EQ(controller->collectionView()->numberOfItems(), 1);
    check(true);
    library->performChanges([&](photos::ChangeRequests& r) {
        // The first object is dereferenced unchecked; the item count asserted above stands for its
        // presence.
        r.deleteAsset(*library->fetchAssets(std::vector<std::string>{id}).firstObject());
    });
    settle();
    ASSERT_EQ(controller->collectionView()->numberOfItems(), 0);
    // The same check as at the start, so the actions have to dim again after having been lit.
    check(false);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyReview,
                         ::testing::Values(EmptyCase{"NoPhotos", photos::AuthorizationStatus::authorized},
                                           EmptyCase{"AccessRefused", photos::AuthorizationStatus::denied}),
                         [](const ::testing::TestParamInfo<EmptyCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

} // namespace
