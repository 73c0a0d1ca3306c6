// DNG files read for their pictures and capture data: the largest embedded
// preview (never the sensor data), turned by its orientation, and the TIFF
// model through Exiv2; a DNG without any preview is refused.

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/platform/image/DngSample.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/platform/image/SampleFiles.h"

#include <gtest/gtest.h>

namespace image {
namespace {

TEST(DngReader, ShowsTheLargestPreviewUprightWithTheCameraModel) {
    auto source = ImageSource::createWithData(test::makeDngWithPreview(60, 40, 200, 40, 10, 6));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), kUTTypeRawImage);
    auto properties = source->propertiesAtIndex(0);
    ASSERT_TRUE(properties);
    const auto* tiff = properties->at(kCGImagePropertyTIFFDictionary).ifDictionary();
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->at(kCGImagePropertyTIFFModel), foundation::Value("Vantorelle RAW"));
    EXPECT_EQ(properties->at(kCGImagePropertyPixelWidth), foundation::Value(60));

    ThumbnailOptions options;
    options.maxPixelSize = 30;
    options.createWithTransform = true;
    auto thumbnail = source->createThumbnailAtIndex(0, options);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 20) << "turned a quarter by orientation 6";
    EXPECT_EQ(thumbnail->height(), 30);
    const std::uint8_t* p = thumbnail->data() + thumbnail->bytesPerRow() * 10 + 10 * 4;
    EXPECT_NEAR(p[2], 200, 3); // red
    EXPECT_NEAR(p[1], 40, 3);
    EXPECT_NEAR(p[0], 10, 3);
}

// A DNG preview comes out as the same picture in a JPEG does, for every
// orientation: stored pixels as they are, and turned once when asked.
class DngPreviewOrientation : public testing::TestWithParam<int> {};

TEST_P(DngPreviewOrientation, MatchesTheJpegPath) {
    const int orientation = GetParam(), w = 64, h = 48;
    const auto bgra = test::quadrantPixels(w, h);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    auto dng = ImageSource::createWithData(test::makeDngWithPreview(w, h, rgb, orientation));
    ASSERT_TRUE(dng);

    auto dst = ImageDestination::createWithData(kUTTypeJPEG, 1);
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(w, h), {{kCGImagePropertyOrientation, orientation}}));
    ASSERT_TRUE(dst->finalize());
    auto jpeg = ImageSource::createWithData(dst->takeData());
    ASSERT_TRUE(jpeg);

    EXPECT_EQ(dng->propertiesAtIndex(0)->at(kCGImagePropertyOrientation).asInteger(), orientation);
    EXPECT_EQ(test::corners(*dng->createImageAtIndex(0)), "RGBW");
    const std::string upright = test::corners(*jpeg->createThumbnailAtIndex(0, {32, true}));
    auto thumbnail = dng->createThumbnailAtIndex(0, {32, true});
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width() < thumbnail->height(), orientation >= 5);
    EXPECT_EQ(test::corners(*thumbnail), upright);
}

INSTANTIATE_TEST_SUITE_P(AllEight, DngPreviewOrientation, testing::Range(1, 9));

TEST(DngReader, ADngWithoutAPreviewIsRefused) {
    std::string error;
    EXPECT_FALSE(ImageSource::createWithData(test::makeDng(64, 48), {}, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace image
