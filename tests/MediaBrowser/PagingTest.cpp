// The review's fetch and pages: images only, newest first, the title, paging
// by keys and drags, and the pages' decodes.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <QLabel>

using namespace review::test;

namespace {

// Drives the review screen from outside: a test fills the library, show() puts the screen up, and
// the checks read the page count, the title and the shade of the pages. Every test but the one
// with a refused library calls grant() before it adds photos. The number passed after a photo's
// bytes sets its place in time, so the highest one becomes item 0. Time moves by the scheduler
// that the tests advance, which is why the drag steps it between mouse events.
class Paging : public ReviewTest {};

TEST_F(Paging, ThreeImagesAndTwoVideosGiveThreePagesNewestFirst) {
    grant();
    addPhoto(shadedJpeg(40), 1);
    addPhoto(image::test::makeMp4(), 2, {}, true);
    addPhoto(shadedJpeg(120), 3);
    addPhoto(image::test::makeMp4(), 4, {}, true);
    addPhoto(shadedJpeg(200), 5);
    show();
    EXPECT_EQ(controller->collectionView()->numberOfItems(), 3);
    EXPECT_EQ(title(), "1 of 3");
    EXPECT_NEAR(shadeOfItem(0), 200, 6) << "item 0 is the newest photo";
    pageRight();
    EXPECT_EQ(title(), "2 of 3");
    EXPECT_NEAR(shadeOfItem(1), 120, 6);
    pageRight();
    // The second of these two turns starts on the last page, item 2 of three, and must change
    // nothing.
    pageRight();
    EXPECT_EQ(title(), "3 of 3") << "the last page stays the last";
    EXPECT_NEAR(shadeOfItem(2), 40, 6);
}

TEST_F(Paging, AnEmptyOrUnreadableLibraryHasAnEmptyPagerAndNoTitle) {
    // The answer is set before show(), because showing the screen is what asks the question.
    prompt->setAuthorizationAnswer(photos::AuthorizationStatus::denied);
    show();
    EXPECT_EQ(prompt->authorizationQuestions(), 1) << "asked while nobody had answered";
    EXPECT_EQ(controller->collectionView()->numberOfItems(), 0);
    EXPECT_EQ(title(), "");
    controller->toggleInfo();
    EXPECT_EQ(controller->infoView()->tag(), PreviewController::panelHidden) << "no page, no panel";
}

TEST_F(Paging, AnEditShowsItsRenderingAnUnreadableFileAnEmptyPageAndARawFileItsPreview) {
    grant();
    addPhoto(image::test::makeDngWithPreview(60, 40, 10, 20, 180), 0);
    addPhoto(shadedJpeg(30), 1);
    Bytes broken = shadedJpeg(90);
    // A third of the bytes keeps the start of the JPEG but loses most of its picture data.
    broken.resize(broken.size() / 3);
    addPhoto(broken, 2);
    // The original has shade 60 and the edit 220, so the shade alone tells which of the two the
    // page shows.
    addPhoto(shadedJpeg(60), 3, shadedJpeg(220));
    show();
    EXPECT_NEAR(shadeOfItem(0), 220, 6) << "the edit's rendering";
    pageRight();
    EXPECT_EQ(shadeOfItem(1), -1) << "a truncated file is an empty page";
    pageRight();
    EXPECT_NEAR(shadeOfItem(2), 30, 6);
    pageRight();
    EXPECT_NEAR(shadeOfItem(3), 180, 6) << "the DNG's preview";
    PreviewControllerCell* raw = cellAt(3);
    ASSERT_TRUE(raw);
    const QSizeF zoom = raw->imageView()->zoomViewSize();
    // The preview is made 60 by 40, and 60 / 40 = 1.5.
    EXPECT_NEAR(zoom.width() / zoom.height(), 1.5, 0.05) << "in the preview's shape";
}

TEST_F(Paging, PagesDecodeAtTheScreenSizeNotTheFullSize) {
    grant();
    addPhoto(shadedJpeg(100, 4032, 3024), 1);
    show();
    PreviewControllerCell* cell = cellAt(0);
    ASSERT_TRUE(cell);
    const ui::Image& image = cell->imageView()->zoomView()->image();
    const QImage pixels = image.render();
    // This bound and the next leave a window from 1168 to 2016 pixels. Of the eighths of 4032,
    // only 3/8 = 1512 fits: 2/8 = 1008 is too small and 4/8 = 2016 is not below the limit.
    EXPECT_LT(std::max(image.size().width(), image.size().height()), 4032.0 / 2);
    EXPECT_GT(image.size().width(), 390.0 * 3 - 2) << "sharp at the screen's scale";
    EXPECT_EQ(cell->imageView()->zoomViewSize(), QSizeF(4032, 3024)) << "the zoom table follows the photo";
    EXPECT_LE(controller->imageCache().peakDecodedBytes(), controller->imageCache().budget());
}

TEST_F(Paging, ADragPastHalfAPageTurnsItAndUpdatesTheTitle) {
    grant();
    for (int i = 0; i < 3; ++i)
        addPhoto(shadedJpeg(50 + 50 * i), i);
    show();
    ui::CollectionView* pager = controller->collectionView();
    // The events go to the window, so points on the pager are mapped to window coordinates first.
    const QPoint start = pager->mapTo(window.get(), QPoint(300, 300));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, start);
    // The pointer travels 240 points, more than half of a 390 point page (195), at a slow 20
    // points per 0.2 seconds.
    for (int x = 300; x >= 60; x -= 20) {
        scheduler->advance(dispatch::seconds(0.2));
        QTest::mouseMove(window->windowHandle(), pager->mapTo(window.get(), QPoint(x, 300)));
    }
    // Holding still before the release leaves the distance, not the speed, to decide whether the
    // page turns.
    scheduler->advance(dispatch::seconds(0.3));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {},
                        pager->mapTo(window.get(), QPoint(60, 300)));
    advance(0.5);
    EXPECT_DOUBLE_EQ(pager->contentOffset(), pager->bounds().width());
    EXPECT_EQ(title(), "2 of 3");
}

TEST_F(Paging, ArtefactThePhoneReviewShowingAPage) {
    grant();
    addPhoto(image::test::makeJpeg(800, 600, std::nullopt, 160), 1);
    const Bytes newest = image::test::makeJpeg(600, 800, std::nullopt, 90);
    addPhoto(newest, 2);
    show();
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((artifactDirectory() / "review-phone-page.png").string())));
    ASSERT_EQ(shot.size(), QSize(390, 844));

    // The newest photo, fitted to the page's width and centred on it, black
    // above and below, its pixels where the photo has them.
    PreviewControllerImageView* page = cellAt(0)->imageView();
    // The zoom view's frame lies in scrolled content, so the content offset is taken off before
    // the page's place in the window is added.
    const QPointF origin = QPointF(page->mapTo(window.get(), QPoint(0, 0))) +
                           page->zoomViewFrame().topLeft() - page->contentOffset();
    const QRectF photo(origin, page->zoomViewFrame().size());
    EXPECT_NEAR(photo.width(), page->width(), 1);
    // A 600 × 800 photo fitted to a width of 390 is 390 × 800 / 600 = 520 high.
    EXPECT_NEAR(photo.height(), page->width() * 800.0 / 600.0, 1);
    EXPECT_NEAR(photo.center().y(), page->mapTo(window.get(), page->rect().center()).y(), 1);
    auto dark = [&](QPointF at) {
        const QColor c = shot.pixelColor(at.toPoint());
        return c.red() + c.green() + c.blue() < 30;
    };
    // Six pixels outside the edge keeps the sample clear of pixels blended at the photo's border.
    EXPECT_TRUE(dark({photo.center().x(), photo.top() - 6})) << "black above the photo";
    EXPECT_TRUE(dark({photo.center().x(), photo.bottom() + 6})) << "and below";
    const QImage source = QImage::fromData(newest.data(), static_cast<int>(newest.size()));
    // The points are fractions of the photo, so one pair serves both pictures: (0.1, 0.1) is pixel
    // (60, 80) in the source and 39 right, 52 down from the photo's corner on a 390 wide screen.
    for (const QPointF at :
         {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.5, 0.5), QPointF(0.1, 0.9), QPointF(0.9, 0.9)}) {
        const QColor want = source.pixelColor(int(at.x() * source.width()), int(at.y() * source.height()));
        const QColor got = shot.pixelColor(
            QPointF(photo.left() + at.x() * photo.width(), photo.top() + at.y() * photo.height()).toPoint());
        EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                      std::abs(got.blue() - want.blue()),
                  30)
            << "at " << at.x() << ", " << at.y();
    }

    // The title, and the five items in white but the portrait item, dimmed
    // for a photo without depth.
    EXPECT_EQ(navigation->navigationBar()->titleLabel()->text().toStdString(), "1 of 2");
    // The loop relies on the tags from shareTag to deleteTag being consecutive.
    for (int tag = PreviewController::shareTag; tag <= PreviewController::deleteTag; ++tag) {
        ui::TabBarButton* button = controller->tabBar()->buttonWithTag(tag);
        const QRect area(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        // The brightest pixel stands for the icon's colour, since the rest of the button's area is
        // background.
        int brightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                brightest = std::max(brightest, qGray(shot.pixel(x, y)));
        if (tag == PreviewController::portraitTag)
            EXPECT_LT(brightest, 120) << "dimmed";
        else
            EXPECT_GT(brightest, 220) << "item " << tag;
    }
}

} // namespace
