/*
 * Drives PortraitEditing against a test photo library, with the fixture itself as the host that
 * owns the pages. A typical run adds a page, toggles the panel open, drains the queues so that the
 * preview arrives, picks an aperture, applies or resets, and drains again before looking at the
 * library. The host callbacks record what they are told, and a reload also fetches the asset
 * afresh. A derived fixture swaps in an effect that records its renders, to count them and see
 * which results are dropped. The last test leaves PortraitEditing out and draws the page with the
 * open panel.
 */
#include "MediaBrowser/PortraitEditing.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/TypeIdentifiers.h"
#include "PortraitTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace MediaBrowser {
namespace {

using photos::AssetResourceType;

const std::string ours = "com.vantorelle.test";

// An effect that records the apertures it renders and shows each as an image
// as wide as the aperture's tenths.
class RecordingEffect : public PortraitEffect {
public:
    // The base class still opens the file, so the image and mask are real; only apply() is
    // replaced. The vector is borrowed and must outlive every effect.
    RecordingEffect(const std::filesystem::path& url, bool useMatte, std::vector<double>* renders)
        : PortraitEffect(url, useMatte, QSize(48, 48)), renders_(renders) {}
    QImage apply(double aperture, double) const override {
        renders_->push_back(aperture);
        // Encodes the aperture in the width, so a displayed image tells which render it came from:
        // f/12.4 gives 124 pixels. Rounding matters because the product need not come out at
        // exactly 124.
        QImage image(static_cast<int>(std::lround(aperture * 10)), 1, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }

private:
    std::vector<double>* renders_;
};

// Fixture and host in one: pages_ holds the pages a viewer would show, and changing current_ acts
// as a swipe. Queued work waits for drain(), which lets a test place a swipe or a close between a
// request and its result.
class PortraitFlow : public photos::test::LibraryTest, public PortraitEditingHost {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        panel_ = ui::make<PreviewControllerPortraitView>();
        panel_->setFrame(QRectF(0, 0, 390, 80));
        panel_->setHasDepth(true);
        panel_->setHasMatte(true);
        PortraitEditing::Options options;
        options.formatIdentifier = ours;
        options.previewSize = QSize(48, 48);
        options.serialQueue = dispatch::makeSerialQueue("media-browser-serial-queue");
        options.library = library_;
        // The flag is read only here, so a derived fixture must set it before calling this method.
        // The effects then push into this fixture's renders_.
        if (recordRenders_)
            options.makeEffect = [this](const std::filesystem::path& url, bool useMatte) {
                return std::make_shared<RecordingEffect>(url, useMatte, &renders_);
            };
        editing_ = std::make_unique<PortraitEditing>(panel_, this, options);
    }
    void TearDown() override {
        // The editing object was given the panel and this host, so it goes first, then the panel,
        // and the library last.
        editing_.reset();
        delete panel_;
        LibraryTest::TearDown();
    }

    std::optional<PortraitPage> currentPortraitPage() override {
        if (current_ < 0 || current_ >= static_cast<int>(pages_.size())) return std::nullopt;
        return PortraitPage{current_, pages_[static_cast<std::size_t>(current_)]};
    }
    void displayPortraitPreview(int item, const QImage& image) override {
        displays_.push_back({item, image});
    }
    void reloadPortraitPage(int item) override {
        reloads_.push_back(item);
        // Fetches the asset again by its identifier, so the next opening works on what the library
        // holds after the save or reset.
        pages_[static_cast<std::size_t>(item)] =
            assetWithIdentifier(pages_[static_cast<std::size_t>(item)]->localIdentifier());
    }
    void showDepthControls() override { shows_.push_back(panel_->tag()); }

    /// A portrait photo added to the library as page `pages_.size()`.
    std::string addPage(const test::PortraitPhoto& photo = {}) {
        // The bytes are kept so a test can compare the library's original with them after an edit.
        // Both vectors grow together, so originals_[i] belongs to pages_[i]. The page index also
        // sets the date, which gives each photo its own.
        originals_.push_back(test::makePortraitPhoto(photo));
        const std::string id =
            addPhoto(photos::test::dateAt(static_cast<double>(pages_.size())), originals_.back());
        pages_.push_back(assetWithIdentifier(id));
        return id;
    }
    /// A portrait photo added as page 0 and saved with an edit at dial
    /// position 5 (f/1.0).
    void addEditedPage() {
        // A fatal assertion ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_EQ(grant(), photos::AuthorizationStatus::authorized);
        addPage();
        editing_->togglePortrait();
        drain();
        panel_->pickerViewDidSelectItem(*panel_->slider(), 5);
        editing_->applyAdjustment();
        drain();
        ASSERT_TRUE(page(0)->hasAdjustments());
    }
    // Asks the library each time, while pages_ holds what was fetched at the last add, reload or
    // direct assignment.
    photos::AssetPtr page(int i) {
        return assetWithIdentifier(pages_[static_cast<std::size_t>(i)]->localIdentifier());
    }

    bool recordRenders_ = false;
    std::vector<double> renders_;
    PreviewControllerPortraitView* panel_ = nullptr;
    std::unique_ptr<PortraitEditing> editing_;
    std::vector<photos::AssetPtr> pages_;
    std::vector<std::vector<std::uint8_t>> originals_;
    int current_ = 0;
    std::vector<std::pair<int, QImage>> displays_;
    std::vector<int> reloads_;
    std::vector<int> shows_;
};

TEST_F(PortraitFlow, ApplySavesAnUprightJpegAndTheSettingsForEveryOrientation) {
    ASSERT_EQ(grant(), photos::AuthorizationStatus::authorized);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        current_ = static_cast<int>(pages_.size());
        addPage({.orientation = o});
        editing_->togglePortrait();
        drain();
        ASSERT_EQ(panel_->tag(), PreviewControllerPortraitView::shownTag);
        EXPECT_DOUBLE_EQ(panel_->aperture(), 4.5);
        ASSERT_FALSE(displays_.empty());
        // The upright 96 by 64 photo fits the 48 by 48 box at half size, whatever the file's
        // orientation.
        EXPECT_EQ(displays_.back().second.size(), QSize(48, 32));
        panel_->pickerViewDidSelectItem(*panel_->slider(), 23); // f/2.8
        panel_->portraitButton()->sendActions(ui::ControlEvent::touchUpInside);
        drain();
        editing_->applyAdjustment();
        drain();
        EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
        ASSERT_FALSE(reloads_.empty());
        EXPECT_EQ(reloads_.back(), current_);

        const photos::AssetPtr asset = page(current_);
        const auto* rendered = asset->resource(AssetResourceType::fullSizePhoto);
        ASSERT_TRUE(rendered);
        ASSERT_TRUE(asset->resource(AssetResourceType::adjustmentData));
        EXPECT_EQ(photos::test::readFile(asset->resource(AssetResourceType::photo)->filePath()),
                  originals_.back());

        std::string error;
        auto source = image::ImageSource::createWithFile(rendered->filePath().string(), {}, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->type(), image::kUTTypeJPEG);
        auto props = *source->propertiesAtIndex(0);
        EXPECT_EQ(props[image::kCGImagePropertyPixelWidth], foundation::Value(96));
        EXPECT_EQ(props[image::kCGImagePropertyPixelHeight], foundation::Value(64));
        // An absent orientation counts as 1. The pixels are already upright, so any other value
        // would make a viewer turn them a second time.
        EXPECT_EQ(props.count(image::kCGImagePropertyOrientation) ? props[image::kCGImagePropertyOrientation]
                                                                  : foundation::Value(1),
                  foundation::Value(1));
        EXPECT_EQ(*props[image::kCGImagePropertyExifDictionary].find(image::kCGImagePropertyExifLensModel),
                  foundation::Value("Test lens 4.2mm f/1.8"));
        EXPECT_EQ(*props[image::kCGImagePropertyTIFFDictionary].find(image::kCGImagePropertyTIFFModel),
                  foundation::Value("Test phone"));
        EXPECT_EQ(*props[image::kCGImagePropertyGPSDictionary].find(image::kCGImagePropertyGPSLatitude),
                  foundation::Value(48.5));
        EXPECT_TRUE(props.count(image::kCGImagePropertyProfileName));
        // The flattened picture must carry neither disparity nor matte; the untouched original
        // keeps them for the next edit.
        for (auto type :
             {image::AuxiliaryDataType::disparity, image::AuxiliaryDataType::portraitEffectsMatte})
            EXPECT_FALSE(source->auxiliaryDataInfoAtIndex(0, type));
        if (o == 6 && photos::test::haveTool("exiftool")) {
            auto out = photos::test::runCommand(
                "exiftool -s -s -s -n -Orientation -ImageWidth -ImageHeight -LensModel '" +
                rendered->filePath().string() + "'");
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, "1\n96\n64\nTest lens 4.2mm f/1.8\n");
        }

        // The next opening continues from the saved settings.
        pages_[static_cast<std::size_t>(current_)] = asset;
        editing_->togglePortrait();
        drain();
        // The aperture comes back with the precision of a float: 2.8f widened to double is about
        // 2.79999995, and a comparison with 2.8 would fail.
        EXPECT_DOUBLE_EQ(panel_->aperture(), static_cast<double>(2.8f));
        EXPECT_TRUE(panel_->useMatte());
        editing_->togglePortrait();
        drain();
    }
}

TEST_F(PortraitFlow, ResetRestoresTheOriginalExactlyAndTheDefaultsReturn) {
    ASSERT_NO_FATAL_FAILURE(addEditedPage());
    editing_->togglePortrait();
    drain();
    EXPECT_DOUBLE_EQ(panel_->aperture(), 1.0);
    editing_->resetAdjustment();
    drain();
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
    const photos::AssetPtr asset = page(0);
    EXPECT_FALSE(asset->hasAdjustments());
    EXPECT_FALSE(asset->resource(AssetResourceType::fullSizePhoto));
    EXPECT_EQ(photos::test::readFile(asset->resource(AssetResourceType::photo)->filePath()), originals_[0]);
    editing_->togglePortrait();
    drain();
    EXPECT_DOUBLE_EQ(panel_->aperture(), 4.5);
    EXPECT_FALSE(panel_->useMatte());
}

// The library's refusal of an edit went unsaid: the panel closed on the
// photo as it was and nothing told why.
TEST_F(PortraitFlow, AnEditTheLibraryRefusesIsSaidAndTheEarlierOneStays) {
    ASSERT_NO_FATAL_FAILURE(addEditedPage());
    const auto earlier =
        photos::test::readFile(page(0)->resource(AssetResourceType::fullSizePhoto)->filePath());
    pages_[0] = page(0);
    editing_->togglePortrait();
    drain();
    panel_->pickerViewDidSelectItem(*panel_->slider(), 40);
    // Nowhere to stage the new files.
    std::filesystem::remove_all(root() / "staging");
    // A plain file where the staging folder belongs makes creating anything below that path fail,
    // so the save breaks down before it can replace the earlier edit.
    photos::test::writeFile(root() / "staging", {1});
    testing::internal::CaptureStderr();
    editing_->applyAdjustment();
    drain();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Cannot save the edit: "), std::string::npos) << console;
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
    const photos::AssetPtr asset = page(0);
    ASSERT_TRUE(asset->resource(AssetResourceType::fullSizePhoto));
    EXPECT_EQ(photos::test::readFile(asset->resource(AssetResourceType::fullSizePhoto)->filePath()), earlier);
    std::filesystem::remove(root() / "staging");
}

TEST_F(PortraitFlow, RefusedInputClosesThePanelAndSavesNothing) {
    ASSERT_EQ(grant(), photos::AuthorizationStatus::authorized);
    addPage();
    editing_->togglePortrait();
    drain();
    // The asset went from the library meanwhile.
    photos::Asset::Fields gone;
    // This asset keeps the real page's resources, so its files can still be read, but under an
    // identifier the library does not know. The refusal therefore comes from the identifier, not
    // from missing files.
    gone.localIdentifier = "gone/L0/001";
    gone.resources = pages_[0]->resources();
    pages_[0] = std::make_shared<photos::Asset>(gone);
    const auto reloadsBefore = reloads_.size();
    const auto displaysBefore = displays_.size();
    editing_->applyAdjustment();
    drain();
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_EQ(reloads_.size(), reloadsBefore) << "the page keeps its preview";
    EXPECT_EQ(displays_.size(), displaysBefore);
}

TEST_F(PortraitFlow, ClosesOtherThanThePortraitItemKeepThePageAndTheEffect) {
    ASSERT_EQ(grant(), photos::AuthorizationStatus::authorized);
    addPage();
    editing_->togglePortrait();
    drain();
    panel_->pickerViewDidSelectItem(*panel_->slider(), 15); // f/2.0
    drain();
    const auto reloadsBefore = reloads_.size();
    // Apply, then at once a favourite (or a share, a delete, a swipe coming to rest).
    editing_->applyAdjustment();
    // Closes before the queued apply has run. The close must hide the panel at once but not cancel
    // the save, and the single reload comes from the save when it finishes.
    editing_->closePanel();
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_EQ(shows_.back(), PreviewControllerPortraitView::hiddenTag);
    EXPECT_EQ(reloads_.size(), reloadsBefore) << "closing alone reloads nothing";
    drain();
    EXPECT_TRUE(page(0)->hasAdjustments()) << "the apply under way still had its effect";
    EXPECT_EQ(reloads_.size(), reloadsBefore + 1) << "the apply's own finish reloads";
}

TEST_F(PortraitFlow, LimitedAccessSavesNothingAndKeepsThePanelOpen) {
    prompt_->setAuthorizationAnswer(photos::AuthorizationStatus::limited);
    ASSERT_EQ(grant(), photos::AuthorizationStatus::limited);
    addPage();
    editing_->togglePortrait();
    drain();
    // Apply and reset are both tried; with limited access neither may change the photo or close
    // the panel.
    editing_->applyAdjustment();
    drain();
    editing_->resetAdjustment();
    drain();
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::shownTag);
    EXPECT_FALSE(page(0)->hasAdjustments());
}

class PortraitRenders : public PortraitFlow {
protected:
    void SetUp() override {
        // Must precede the base SetUp(), which decides there whether to install the recording
        // effect. Two pages are added so that a test can swipe from one to the other.
        recordRenders_ = true;
        PortraitFlow::SetUp();
        ASSERT_EQ(grant(), photos::AuthorizationStatus::authorized);
        addPage();
        addPage();
    }
};

TEST_F(PortraitRenders, ApertureChangesWhileARenderRunsCoalesceAndTheLastIsShown) {
    editing_->togglePortrait(); // its render is held until the queues run
    for (int i = 0; i < 20; ++i)
        panel_->pickerViewDidSelectItem(*panel_->slider(), 100 + i);
    drain();
    // Twenty-one requests may cost two renders at most: the one already waiting from the opening
    // and one for the newest position. Position 119 is 0.5 + 11.9 = f/12.4, so the last image is
    // 124 wide.
    EXPECT_LE(renders_.size(), 2u);
    ASSERT_FALSE(displays_.empty());
    EXPECT_NEAR(renders_.back(), 0.5 + 0.1 * 119, 1e-9);
    EXPECT_EQ(displays_.back().second.width(), 124);
}

TEST_F(PortraitRenders, APreviewFinishingAfterASwipeLandsNowhere) {
    editing_->togglePortrait();
    // The swipe comes before the preview for page 0 is delivered, so the result no longer belongs
    // to the current page and is dropped.
    current_ = 1;
    drain();
    EXPECT_TRUE(displays_.empty());
    current_ = 0;
    // The same with the page unchanged: here closing the panel is what makes the waiting result
    // unwanted.
    editing_->apertureChanged();
    editing_->closePanel();
    drain();
    EXPECT_TRUE(displays_.empty());
}

TEST_F(PortraitRenders, AnotherPhotosEffectIsNotSaved) {
    editing_->togglePortrait();
    drain();
    // The effect was loaded for page 0. Applying on page 1 must neither save page 0's picture
    // there nor write to page 0 out of sight.
    current_ = 1;
    editing_->applyAdjustment();
    drain();
    EXPECT_FALSE(page(0)->hasAdjustments());
    EXPECT_FALSE(page(1)->hasAdjustments());
    EXPECT_EQ(panel_->tag(), PreviewControllerPortraitView::hiddenTag);
}

TEST(PortraitArtefact, TheReviewPageWithTheDepthPanelOpen) {
    const auto file = test::privateFolder() / "review-artefact.jpg";
    test::writeBytes(file, test::makePortraitPhoto({.width = 390, .height = 520}));
    PortraitEffect effect(file, false, QSize(390, 520));
    ASSERT_TRUE(effect.hasImage());
    auto* panel = ui::make<PreviewControllerPortraitView>();
    panel->setFrame(QRectF(0, 0, 390, 80));
    panel->setHasDepth(true);
    panel->setAperture(1.4);
    panel->updateTints();
    // No event loop runs here, so layout is asked for by hand, the panel first because it places
    // the slider.
    panel->layoutSubviews();
    panel->slider()->layoutSubviews();
    QImage screen(390, 844, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter p(&screen);
    const QImage preview = effect.apply(1.4);
    p.drawImage(QPointF(0, 100), preview);
    // Stacked from the bottom: 844 less 34, 49 and 80 puts the panel's top at 681, below the
    // photo, which spans 100 to 620.
    const double panelTop = 844 - 34 - 49 - 80;
    p.drawImage(QPointF(0, panelTop), panel->grab().toImage());
    p.fillRect(QRectF(0, 844 - 34 - 49, 390, 49), QColor(20, 20, 20));
    p.end();
    EXPECT_TRUE(
        screen.save(QString::fromStdString((test::artifactDirectory() / "review-depth-panel.png").string())));
    // The page shows the photo at the preview's aperture: the far checkerboard
    // blurred, the subject sharp; the panel below it with the depth mask red.
    ASSERT_EQ(preview.size(), QSize(390, 520));
    const cv::Mat scene = test::portraitScene(390, 520);
    const QImage original =
        QImage(scene.data, scene.cols, scene.rows, static_cast<int>(scene.step[0]), QImage::Format_RGB32)
            .copy();
    // Both areas are in the photo's coordinates; on the screen they lie 100 lower, hence the
    // translation in the checks.
    const QRect background(4, 4, 70, 60), subject(175, 266, 40, 40);
    EXPECT_LT(test::greySpread(screen, background.translated(0, 100)),
              0.6 * test::greySpread(original, background));
    EXPECT_GT(test::greySpread(screen, subject.translated(0, 100)),
              0.8 * test::greySpread(original, subject));
    const QRect depthButton(panel->depthButton()->mapTo(panel, QPoint(0, 0)) + QPoint(0, int(panelTop)),
                            panel->depthButton()->size());
    EXPECT_GT(test::shareOf(screen, depthButton,
                            [](QColor c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; }),
              0.03);
    delete panel;
}

} // namespace
} // namespace MediaBrowser
