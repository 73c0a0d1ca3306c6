// The review's page decodes: upright at the page's size, shared by everyone
// who asks for a page while its decode is on the way.

#include "MediaBrowser/PageImageCache.h"
#include "platform/dispatch/Scheduler.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/platform/image/SampleFiles.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PageImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantorelle-pages-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    dispatch::ScopedManualScheduler scheduler_;
    fs::path folder_;
};

TEST_F(PageImageCacheTest, APageIsDecodedUprightAtAnEighthCoveringItsSizeAndOpaque) {
    // Stored 800 × 600, turned a quarter by orientation 6: a 600 × 800 page.
    const fs::path file = write("turned.jpg", image::test::makeJpeg(800, 600, 6, 90));
    const QImage page = PageImageCache::decode(file, 280);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.size(), QSize(225, 300)) << "3/8 is the smallest eighth covering 280";
    EXPECT_EQ(page.format(), QImage::Format_ARGB32_Premultiplied) << "drawn as it is";
    for (QPoint p : {QPoint(0, 0), QPoint(224, 299), QPoint(112, 150)})
        EXPECT_EQ(qAlpha(page.pixel(p)), 255);
    EXPECT_NEAR(qBlue(page.pixel(112, 150)), 90, 4) << "the sample's blue shade";
    // Stored red runs left to right, so after the turn it runs top to bottom.
    EXPECT_LT(qRed(page.pixel(112, 10)), 40);
    EXPECT_GT(qRed(page.pixel(112, 290)), 215);
    EXPECT_EQ(PageImageCache::decode(file, 0).size(), QSize(600, 800)) << "0: full size";
}

TEST_F(PageImageCacheTest, LoadsWhileADecodeIsOnTheWayWaitForItInsteadOfDecodingAgain) {
    const fs::path file = write("page.jpg", image::test::makeJpeg(800, 600, std::nullopt, 40));
    PageImageCache cache(dispatch::makeSerialQueue("pages"));
    std::vector<QImage> got;
    auto keep = [&](const QImage& image) { got.push_back(image); };
    cache.load(file, 300, {}); // a neighbour decoded ahead
    cache.load(file, 300, keep);
    cache.load(file, 200, keep); // the decode on the way covers a smaller size too
    cache.load(file, 700, keep); // but not a larger one
    EXPECT_TRUE(got.empty()) << "nothing decoded on the calling queue";
    scheduler_->runUntilIdle();
    EXPECT_EQ(cache.decodeCount(), 2);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].cacheKey(), got[1].cacheKey()) << "one picture for both";
    EXPECT_EQ(got[0].width(), 300);
    EXPECT_EQ(got[2].width(), 700);
    cache.load(file, 300, keep);
    EXPECT_EQ(got.size(), 4u) << "served from the cache at once";
    EXPECT_EQ(cache.decodeCount(), 2);
}

} // namespace

// The page of a wide-colour photo shows it in its own colours: a known sRGB
// colour stored in Display P3 is drawn at its sRGB value.
TEST(PageImageDecode, AWideColourPhotoIsShownInItsOwnColours) {
    const std::uint8_t patch[3] = {40, 170, 220}; // B, G, R
    for (const char* type : {image::kUTTypeJPEG, image::kUTTypeHEIC}) {
        SCOPED_TRACE(type);
        auto destination = image::ImageDestination::createWithData(type, 1);
        destination->addImage(image::test::wideColourPatch(patch, 64, 48),
                              {{image::kCGImageDestinationLossyCompressionQuality, 1.0}});
        ASSERT_TRUE(destination->finalize());
        const auto file = testfolders::makeTemporaryFolder("vantorelle-page") / "wide.jpg";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(destination->data().data()),
                   static_cast<std::streamsize>(destination->data().size()));
        const QImage page = PageImageCache::decode(file, 64);
        ASSERT_FALSE(page.isNull());
        const QRgb pixel = page.pixel(32, 24);
        EXPECT_NEAR(qBlue(pixel), patch[0], 4);
        EXPECT_NEAR(qGreen(pixel), patch[1], 4);
        EXPECT_NEAR(qRed(pixel), patch[2], 4);
        std::filesystem::remove_all(file.parent_path());
    }
}
