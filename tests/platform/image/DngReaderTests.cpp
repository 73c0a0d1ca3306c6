// DNG files read for their pictures and capture data: the largest embedded
// preview (never the sensor data), turned by its orientation, and the TIFF
// model through Exiv2; a DNG without any preview is refused.

#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/platform/image/DngSample.h"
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

TEST(DngReader, ADngWithoutAPreviewIsRefused) {
    std::string error;
    EXPECT_FALSE(ImageSource::createWithData(test::makeDng(64, 48), {}, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace image
