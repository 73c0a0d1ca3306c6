// The depth panel in the real review: the portrait item opens it over a photo
// with depth and matte, the dial previews the effect on the page, apply saves
// the edit, and a swipe closes the panel and brings the library's version back.

#include "MediaBrowser/MediaBrowserConstants.h"
#include "MediaBrowser/PortraitEffect.h"
#include "MediaBrowser/PreviewControllerPortraitView.h"
#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <fstream>

using namespace review::test;
using photos::AssetResourceType;

namespace {

class DepthPanel : public ReviewTest {
protected:
    void SetUp() override {
        ReviewTest::SetUp();
        grant();
        plain = addPhoto(shadedJpeg(90), 1);
        portrait = addPhoto(taggedPhoto(true, true), 2);
        show();
        panel = dynamic_cast<PreviewControllerPortraitView*>(controller->depthControlsView());
        ASSERT_TRUE(panel);
    }

    photos::AssetPtr asset(const std::string& id) const {
        return library->fetchAssets(std::vector<std::string>{id}).firstObject();
    }

    QImage pageImage(int item) const {
        PreviewControllerCell* cell = cellAt(item);
        if (!cell || cell->imageView()->zoomView()->image().isNull()) return {};
        return cell->imageView()->zoomView()->image().render();
    }

    void tapButton(ui::View* button) {
        const QPoint centre = button->mapTo(window.get(), button->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, centre);
        settle();
    }

    /// The dial turned to an aperture, as a drag ending on its step does.
    void turnDial(double aperture) {
        panel->pickerViewDidSelectItem(*panel->slider(), *PreviewControllerPortraitView::position(aperture));
        settle();
    }

    const char* portraitIcon() const {
        return controller->tabBar()
                           ->buttonWithTag(PreviewController::portraitTag)
                           ->iconView()
                           ->image()
                           .name() == "person.fill"
                   ? "person.fill"
                   : "person";
    }

    /// Opens the panel over the current page and turns the dial; the preview.
    QImage openAt(double aperture) {
        tapTab(PreviewController::portraitTag);
        EXPECT_EQ(panel->tag(), PreviewControllerPortraitView::shownTag);
        turnDial(aperture);
        return pageImage(0);
    }

    std::string plain, portrait;
    PreviewControllerPortraitView* panel = nullptr;
};

TEST_F(DepthPanel, OpensOverThePortraitPreviewsTheApertureAndASwipeBringsTheOriginalBack) {
    EXPECT_TRUE(panel->hasDepth());
    EXPECT_TRUE(panel->hasMatte());
    EXPECT_TRUE(panel->depthButton()->isEnabled());
    EXPECT_TRUE(panel->portraitButton()->isEnabled());
    const QImage original = pageImage(0);
    ASSERT_FALSE(original.isNull());

    tapTab(PreviewController::portraitTag);
    ASSERT_EQ(panel->tag(), PreviewControllerPortraitView::shownTag);
    EXPECT_DOUBLE_EQ(panel->frame().bottom(), controller->tabBar()->frame().top());
    EXPECT_DOUBLE_EQ(panel->frame().height(), 80);
    EXPECT_STREQ(portraitIcon(), "person.fill");
    const auto slide = ui::lastAnimationChanging("frame");
    ASSERT_TRUE(slide);
    EXPECT_DOUBLE_EQ(slide->duration, 0.3);
    EXPECT_DOUBLE_EQ(panel->aperture(), 4.5) << "no edit yet: the defaults";
    EXPECT_FALSE(panel->useMatte()) << "the photo has depth";

    turnDial(1.4);
    EXPECT_EQ(panel->apertureLabel()->text(), "f / 1.4");
    const QImage preview = pageImage(0);
    ASSERT_FALSE(preview.isNull());
    EXPECT_NE(preview, original) << "the page shows the blurred preview";
    window->grab().toImage().save(
        QString::fromStdString((artifactDirectory() / "review-depth-panel.png").string()));

    // Closed by its item: the page shows the library's version in place.
    tapTab(PreviewController::portraitTag);
    EXPECT_EQ(panel->tag(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_EQ(pageImage(0), original);

    tapTab(PreviewController::portraitTag);
    EXPECT_NE(pageImage(0), original) << "opening previews at once";
    pageRight();
    EXPECT_EQ(panel->tag(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_DOUBLE_EQ(panel->frame().top(), controller->tabBar()->frame().top()) << "behind the bar";
    EXPECT_STREQ(portraitIcon(), "person");
    EXPECT_FALSE(asset(portrait)->resource(AssetResourceType::fullSizePhoto)) << "nothing saved";
    EXPECT_FALSE(panel->depthButton()->isEnabled()) << "the plain photo";
    // Back on the portrait: the library's version again, not the preview.
    QTest::keyClick(controller->collectionView(), Qt::Key_Left);
    advance(0.5);
    EXPECT_EQ(pageImage(0), original);
}

TEST_F(DepthPanel, ApplySavesARenderingAndTheAdjustmentAndShowsIt) {
    const QImage original = pageImage(0);
    tapTab(PreviewController::portraitTag);
    turnDial(2.0);
    tapButton(panel->applyButton());

    const photos::AssetPtr edited = asset(portrait);
    const photos::AssetResource* rendering = edited->resource(AssetResourceType::fullSizePhoto);
    ASSERT_TRUE(rendering);
    EXPECT_EQ(rendering->uniformTypeIdentifier(), image::kUTTypeJPEG);
    const photos::AssetResource* data = edited->resource(AssetResourceType::adjustmentData);
    ASSERT_TRUE(data);
    std::ifstream file(data->filePath(), std::ios::binary);
    const Bytes stored{std::istreambuf_iterator<char>(file), {}};
    const auto adjustment = photos::AdjustmentData::decode(stored);
    ASSERT_TRUE(adjustment);
    EXPECT_EQ(adjustment->formatIdentifier, MediaBrowser::Constants::adjustmentFormatIdentifier());
    EXPECT_EQ(panel->tag(), PreviewControllerPortraitView::hiddenTag);
    const QImage shown = pageImage(0);
    EXPECT_FALSE(shown.isNull());
    EXPECT_NE(shown, original) << "the page shows the saved rendering";

    // The next opening reads the saved aperture back.
    tapTab(PreviewController::portraitTag);
    EXPECT_DOUBLE_EQ(panel->aperture(), 2.0);
    EXPECT_FALSE(asset(plain)->resource(AssetResourceType::fullSizePhoto));
}

TEST_F(DepthPanel, EveryZoomOfAPreviewShowsThePreview) {
    // Large enough that zooming in asks for a sharper decode of the file.
    addPhoto(taggedPhoto(true, true, image::kUTTypeJPEG, 2400, 1800), 3);
    const QImage original = pageImage(0);
    const QImage preview = openAt(1.4);
    ASSERT_FALSE(preview.isNull());
    ASSERT_NE(preview, original);
    PreviewControllerImageView* page = cellAt(0)->imageView();
    const QPointF centre(page->zoomViewSize().width() / 2, page->zoomViewSize().height() / 2);
    page->zoomToPoint(centre, false);
    settle();
    ASSERT_GT(page->zoomScale(), page->minimumZoomScale());
    const QImage zoomed = pageImage(0);
    EXPECT_GT(zoomed.width(), preview.width()) << "zoomed in: rendered at the zoomed scale";
    EXPECT_LE(zoomed.width(), 2400);
    page->zoomToPoint(centre, false);
    settle();
    ASSERT_DOUBLE_EQ(page->zoomScale(), page->minimumZoomScale());
    EXPECT_EQ(pageImage(0), preview) << "zoomed out";
    // The portrait item's close brings the library's version back, zoomable again.
    tapTab(PreviewController::portraitTag);
    EXPECT_EQ(pageImage(0), original);
    page = cellAt(0)->imageView();
    page->zoomToPoint(centre, false);
    settle();
    EXPECT_GT(pageImage(0).width(), original.width()) << "sharper when zoomed in";
}

// The largest difference of a colour channel between two pictures in `area`.
int largestDifference(const QImage& a, const QImage& b, const QRect& area) {
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// Zoomed in, the preview was the screen-size render enlarged, blocky where a
// photographer judges the blur: it is rendered at the zoomed scale, here the
// full size, pixel for pixel what the save renders.
TEST_F(DepthPanel, AZoomedPreviewIsRenderedAtTheZoomedScale) {
    const std::string id = addPhoto(taggedPhoto(true, true, image::kUTTypeJPEG, 2400, 1800), 3);
    const QImage preview = openAt(0.5);
    ASSERT_LT(preview.width(), 2400);
    PreviewControllerImageView* page = cellAt(0)->imageView();
    // The left of the photo lies far behind the focus plane: the edge
    // between its quadrants at mid height is blurred there.
    const QRect blurredEdge(100, 780, 400, 240);
    page->zoomToPoint(QPointF(blurredEdge.center()), false);
    settle();
    ASSERT_DOUBLE_EQ(page->zoomScale(), page->maximumZoomScale());
    const QImage zoomed = pageImage(0);
    ASSERT_EQ(zoomed.size(), QSize(2400, 1800)) << "0.7 points a pixel on a 3x screen: the full size";

    const photos::AssetPtr shown = asset(id);
    const photos::AssetResource* photo = shown->resource(AssetResourceType::photo);
    ASSERT_TRUE(photo);
    const MediaBrowser::PortraitEffect effect(photo->filePath(), false);
    ASSERT_TRUE(effect.hasImage());
    const cv::Mat full = effect.fullSizeRender(0.5);
    QImage saved(full.cols, full.rows, QImage::Format_RGB32);
    for (int y = 0; y < full.rows; ++y)
        std::copy_n(full.ptr<std::uint8_t>(y), full.cols * 4, saved.scanLine(y));
    // Where the sharp subject (the matte's disc) meets the blur, and the
    // sharp edge inside it, an enlarged screen-size render is soft or blocky.
    const QRect subjectEdge(1190, 560, 20, 300);
    const QImage enlarged = preview.scaled(zoomed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const QRect& area : {blurredEdge, subjectEdge})
        EXPECT_EQ(largestDifference(zoomed, saved, area), 0);
    EXPECT_GT(largestDifference(enlarged, saved, blurredEdge), 0) << "not the screen-size render enlarged";
    EXPECT_GT(largestDifference(enlarged, saved, subjectEdge), 8) << "not the screen-size render enlarged";

    // The dial keeps the zoom and renders at it.
    turnDial(2.8);
    EXPECT_DOUBLE_EQ(page->zoomScale(), page->maximumZoomScale());
    EXPECT_EQ(pageImage(0).size(), QSize(2400, 1800));
    EXPECT_NE(pageImage(0), zoomed);
    // Closed by a refused deletion, the page keeps its zoomed preview; opened
    // again over it, the preview comes at the zoom at once.
    prompt->setDeletionAnswer(false);
    controller->deleteCurrentAsset();
    settle();
    ASSERT_EQ(panel->tag(), PreviewControllerPortraitView::hiddenTag);
    tapTab(PreviewController::portraitTag);
    ASSERT_EQ(panel->tag(), PreviewControllerPortraitView::shownTag);
    EXPECT_DOUBLE_EQ(page->zoomScale(), page->maximumZoomScale());
    EXPECT_EQ(pageImage(0).size(), QSize(2400, 1800));
    // Fitted again: the screen-size preview.
    page->zoomToPoint(QPointF(blurredEdge.center()), false);
    settle();
    EXPECT_EQ(pageImage(0).width(), preview.width());
}

struct CloseCase {
    const char* name;
    void (PreviewController::*action)();
    /// Whether the library changes the photo, so that its item reloads.
    bool photoChanges;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class DepthPanelCloses : public DepthPanel, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(DepthPanelCloses, TheActionHidesThePanelAndThePageKeepsItsPreview) {
    const CloseCase& c = GetParam();
    prompt->setDeletionAnswer(false);
    const QImage preview = openAt(1.4);
    ASSERT_FALSE(preview.isNull());
    ((*controller).*c.action)();
    EXPECT_EQ(panel->tag(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_STREQ(portraitIcon(), "person");
    EXPECT_EQ(pageImage(0), preview) << "the close reloads nothing";
    settle();
    if (auto sheet = std::dynamic_pointer_cast<ui::ShareSheet>(navigation->presentedViewController())) {
        sheet->cancel();
        settle();
    }
    EXPECT_DOUBLE_EQ(panel->frame().top(), controller->tabBar()->frame().top()) << "behind the bar";
    if (!c.photoChanges) {
        EXPECT_EQ(pageImage(0), preview);
    }
    EXPECT_FALSE(asset(portrait)->resource(AssetResourceType::fullSizePhoto)) << "nothing saved";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DepthPanelCloses,
    ::testing::Values(CloseCase{"Share", &PreviewController::shareCurrentAsset, false},
                      CloseCase{"Favourite", &PreviewController::toggleFavorite, true},
                      CloseCase{"RefusedDelete", &PreviewController::deleteCurrentAsset, false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Apply with a favourite and another photo's deletion around it, each started
// before the library has answered the one before: the edit is saved and
// reaches the review's assets and the page.
class DepthPanelInterleaved : public DepthPanel, public ::testing::WithParamInterface<const char*> {};

TEST_P(DepthPanelInterleaved, TheEditReachesTheReviewWhateverLandsAroundIt) {
    const QImage original = pageImage(0);
    openAt(2.0);
    for (const char* step = GetParam(); *step; ++step) {
        switch (*step) {
        case 'A':
            panel->applyButton()->sendActions(ui::ControlEvent::touchUpInside);
            break;
        case 'F':
            controller->toggleFavorite();
            break;
        case 'D':
            library->performChanges([&](photos::ChangeRequests& r) { r.deleteAsset(*asset(plain)); });
            break;
        }
        QCoreApplication::processEvents(); // no queue runs in between
    }
    settle();
    const photos::AssetPtr stored = asset(portrait);
    ASSERT_TRUE(stored->resource(AssetResourceType::fullSizePhoto)) << "the edit is saved";
    EXPECT_TRUE(stored->isFavorite());
    EXPECT_FALSE(asset(plain));
    ASSERT_EQ(controller->assets().count(), 1u);
    const photos::AssetPtr reviewed = controller->assetForItem(0);
    EXPECT_TRUE(reviewed->resource(AssetResourceType::fullSizePhoto)) << "the review's asset has the edit";
    EXPECT_TRUE(reviewed->isFavorite());
    const QImage shown = pageImage(0);
    ASSERT_FALSE(shown.isNull());
    EXPECT_NE(shown, original) << "the page shows the saved rendering";
    QTest::keyClick(controller->collectionView(), Qt::Key_Left);
    advance(0.5);
    EXPECT_NE(pageImage(0), original) << "and still does";
}

INSTANTIATE_TEST_SUITE_P(Orders, DepthPanelInterleaved, ::testing::Values("AFD", "ADF", "DAF"));

TEST_F(DepthPanel, AfterTheShareSheetTheReviewStillFollowsTheLibrary) {
    const QImage original = pageImage(0);
    // The sheet slides in over the review, which is out of view meanwhile.
    controller->shareCurrentAsset();
    advance(0.5);
    auto sheet = std::dynamic_pointer_cast<ui::ShareSheet>(navigation->presentedViewController());
    ASSERT_TRUE(sheet);
    sheet->done();
    advance(0.5);
    ASSERT_FALSE(navigation->presentedViewController());

    openAt(2.0);
    panel->applyButton()->sendActions(ui::ControlEvent::touchUpInside);
    settle();
    ASSERT_TRUE(asset(portrait)->resource(AssetResourceType::fullSizePhoto)) << "the edit is saved";
    EXPECT_TRUE(controller->assetForItem(0)->resource(AssetResourceType::fullSizePhoto))
        << "and reaches the review";
    EXPECT_NE(pageImage(0), original);
    addPhoto(shadedJpeg(200), 5);
    EXPECT_EQ(controller->assets().count(), 3u) << "a new photo too";
    // Leaving the screen ends it.
    navigation->popViewController(false);
    settle();
    addPhoto(shadedJpeg(210), 6);
    EXPECT_EQ(controller->assets().count(), 3u);
}

} // namespace
