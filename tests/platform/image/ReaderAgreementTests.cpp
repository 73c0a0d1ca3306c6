// Every way of reading one file tells the same picture: the header reader
// (what the photo library records), the full reader's properties, its full
// decode and its thumbnails. Files that claim one thing in their headers and
// hold another are read by what decodes, or refused on every path.

#include "ImageTestSupport.h"
#include "SampleFiles.h"

#include "platform/image/ImageHeader.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeifContainer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <cstring>
#include <optional>
#include <string>

namespace image::test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}

/// What the header reader says from the bytes and from the file; the two must agree.
Size headerSize(const std::string& name, const Bytes& bytes) {
    const ImageHeader fromBytes = ImageHeader::read(bytes.data(), bytes.size());
    const ImageHeader fromFile = ImageHeader::readFile(writeArtifact("agreement-" + name, bytes));
    EXPECT_EQ(fromBytes.pixelWidth, fromFile.pixelWidth);
    EXPECT_EQ(fromBytes.pixelHeight, fromFile.pixelHeight);
    return {fromBytes.pixelWidth, fromBytes.pixelHeight};
}

std::optional<long long> integerProperty(const foundation::Dictionary& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::nullopt : it->second.asInteger();
}

Size sizeOf(const std::optional<Bitmap>& b) {
    return b ? Size{b->width(), b->height()} : Size{};
}

// ---- HEIC orientation: boxes, Exif, both, neither ----

struct OrientationCase {
    const char* name;
    std::optional<int> exif;  ///< Exif orientation, when the file has one
    std::optional<int> boxes; ///< irot/imir written for this orientation, when any
    int shown;                ///< the orientation the picture is shown with
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.name;
}

class HeicOrientation : public ::testing::TestWithParam<OrientationCase> {};

// A 96 x 64 picture. The photo library records the header reader's size, the
// review decodes by the full reader: a HEIC that turns only by its Exif (as
// the ProRAW companion does) was recorded unturned beside its own DNG.
TEST_P(HeicOrientation, HeaderAndFullReaderTurnItAlike) {
    const auto& c = GetParam();
    const Bytes file = makeOrientedHeic(96, 64, c.exif, c.boxes);
    auto container = internal::parseHeif(file.data(), file.size(), nullptr);
    ASSERT_TRUE(container);
    ASSERT_EQ(internal::itemOrientation(*container, container->primaryID).has_value(), c.boxes.has_value())
        << "the fixture's irot/imir boxes are what the row says";

    const bool turned = c.shown >= 5;
    const Size shown = turned ? Size{64, 96} : Size{96, 64};
    EXPECT_EQ(headerSize(std::string(c.name) + ".heic", file), shown);

    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    auto p = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(integerProperty(*p, kCGImagePropertyPixelWidth), 96);
    EXPECT_EQ(integerProperty(*p, kCGImagePropertyPixelHeight), 64);
    EXPECT_EQ(integerProperty(*p, kCGImagePropertyOrientation).value_or(1), c.shown);
    EXPECT_EQ(sizeOf(src->createThumbnailAtIndex(0, {0, true}, &error)), shown) << error;
    auto upright = src->imageAtIndex(0, {true}, &error);
    ASSERT_TRUE(upright) << error;
    EXPECT_EQ((Size{static_cast<int>(upright->extent().width), static_cast<int>(upright->extent().height)}),
              shown);
}

INSTANTIATE_TEST_SUITE_P(Files, HeicOrientation,
                         ::testing::Values(OrientationCase{"ExifOnlyRight", 6, std::nullopt, 6},
                                           OrientationCase{"ExifOnlyLeft", 8, std::nullopt, 8},
                                           OrientationCase{"ExifOnlyMirrored", 5, std::nullopt, 5},
                                           OrientationCase{"ExifOnlyDown", 3, std::nullopt, 3},
                                           OrientationCase{"BoxesOnly", std::nullopt, 6, 6},
                                           // The boxes turn the picture; the Exif only tells.
                                           OrientationCase{"BoxesOverExifUp", 1, 6, 6},
                                           OrientationCase{"BoxesOverExifRight", 6, 3, 3},
                                           OrientationCase{"Neither", std::nullopt, std::nullopt, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- HEIC spatial extents that are not the stream's picture ----

/// The file with its (one) ispe box saying `width` x `height`.
Bytes withSpatialExtent(Bytes file, std::uint32_t width, std::uint32_t height) {
    int found = 0;
    for (std::size_t i = 4; i + 16 <= file.size(); ++i)
        if (std::memcmp(&file[i], "ispe", 4) == 0) {
            ++found;
            for (int k = 0; k < 4; ++k) {
                file[i + 8 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
                file[i + 12 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
            }
        }
    EXPECT_EQ(found, 1);
    return file;
}

struct ExtentCase {
    const char* name;
    std::uint32_t width, height; ///< what the ispe claims over a 640 x 426 stream
};

void PrintTo(const ExtentCase& c, std::ostream* os) {
    *os << c.name;
}

class HeicSpatialExtent : public ::testing::TestWithParam<ExtentCase> {};

// The decoder makes the stream's picture whatever the ispe claims, so that
// is the size every reader reports (426 rows: the stream's 432 coded rows cut
// to its conformance window).
TEST_P(HeicSpatialExtent, EveryReaderReportsWhatDecodes) {
    const auto& c = GetParam();
    static const Bytes encoded = makeHeic(640, 426);
    const Bytes file = withSpatialExtent(encoded, c.width, c.height);
    const Size stream{640, 426};
    EXPECT_EQ(headerSize(std::string(c.name) + ".heic", file), stream);

    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    auto p = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(integerProperty(*p, kCGImagePropertyPixelWidth), stream.width);
    EXPECT_EQ(integerProperty(*p, kCGImagePropertyPixelHeight), stream.height);
    EXPECT_EQ(sizeOf(src->createImageAtIndex(0, &error)), stream) << error;
    EXPECT_EQ(sizeOf(src->createThumbnailAtIndex(0, {320, true}, &error)), (Size{320, 213})) << error;
}

INSTANTIATE_TEST_SUITE_P(Claims, HeicSpatialExtent,
                         ::testing::Values(ExtentCase{"True", 640, 426}, ExtentCase{"OnePixel", 1, 1},
                                           ExtentCase{"Empty", 0, 0}, ExtentCase{"Larger", 4000, 4000},
                                           // As libheif 1.15 writes it for a turned picture.
                                           ExtentCase{"Turned", 426, 640}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- JPEG thumbnails sized from the stored picture ----

struct ThumbnailCase {
    const char* name;
    int width, height;
    std::optional<int> orientation;
    int maxPixelSize;
    Size expected; ///< upright
};

void PrintTo(const ThumbnailCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegThumbnailSize : public ::testing::TestWithParam<ThumbnailCase> {};

// The decoder reduces by an eighth-step factor and rounds up (600 x 450 at
// 5/8 is 375 x 282); the thumbnail is the stored picture's shape all the same.
TEST_P(JpegThumbnailSize, IsTheStoredPictureScaled) {
    const auto& c = GetParam();
    std::string error;
    auto src = ImageSource::createWithData(makeJpeg(c.width, c.height, c.orientation), {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(sizeOf(src->createThumbnailAtIndex(0, {c.maxPixelSize, true}, &error)), c.expected) << error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegThumbnailSize,
                         ::testing::Values(ThumbnailCase{"FiveEighths", 600, 450, {}, 320, {320, 240}},
                                           ThumbnailCase{"ThreeEighths", 1000, 750, {}, 300, {300, 225}},
                                           ThumbnailCase{"Portrait", 450, 600, {}, 320, {240, 320}},
                                           ThumbnailCase{"TurnedByExif", 600, 450, 6, 320, {240, 320}},
                                           ThumbnailCase{"ExactHalf", 640, 480, {}, 320, {320, 240}},
                                           ThumbnailCase{"NotReduced", 600, 450, {}, 600, {600, 450}},
                                           // 5/8 of 450 rows is 281.25: the decode's 282nd row is left out.
                                           ThumbnailCase{"AtAnEighth", 600, 450, {}, 375, {375, 281}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The review asks for the eighth that covers a page, to be spared a resample:
// the reduced decode is handed on as it is, but for the part-pixel edge its
// rounding up adds.
TEST(JpegThumbnailSize, AtAnEighthIsTheReducedDecodeNotResampled) {
    const Bytes file = makeJpeg(600, 450, std::nullopt, 40);
    tjhandle tj = tjInitDecompress();
    cv::Mat eighth(282, 375, CV_8UC4);
    ASSERT_EQ(tjDecompress2(tj, file.data(), static_cast<unsigned long>(file.size()), eighth.data,
                            eighth.cols, static_cast<int>(eighth.step[0]), eighth.rows, TJPF_BGRA, 0),
              0);
    tjDestroy(tj);
    auto src = ImageSource::createWithData(file);
    ASSERT_TRUE(src);
    auto thumbnail = src->createThumbnailAtIndex(0, {375, true});
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(sizeOf(thumbnail), (Size{375, 281}));
    for (int r = 0; r < thumbnail->height(); ++r)
        ASSERT_EQ(0, std::memcmp(thumbnail->data() + r * thumbnail->bytesPerRow(), eighth.ptr(r), 375u * 4))
            << "row " << r;
}

// ---- JPEGs whose header claims more picture than their data holds ----

struct ClaimCase {
    const char* name;
    int width, height;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegClaimingMore : public ::testing::TestWithParam<ClaimCase> {};

// Its rows beyond the data came out flat grey and were taken as a picture
// (by the review, and by --scene): each decode path refuses it and says why.
TEST_P(JpegClaimingMore, IsRefusedOnEveryDecodePath) {
    const auto& c = GetParam();
    const Bytes file = makeClaimingJpeg(c.width, c.height);
    ASSERT_FALSE(file.empty()) << "no frame header";
    writeArtifact(std::string("claiming-") + c.name + ".jpg", file);
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << "the header is sound: " << error;
    const auto why = AnyOf(HasSubstr("premature end of data segment"), HasSubstr("too large to decode"));

    error.clear();
    EXPECT_FALSE(src->createImageAtIndex(0, &error));
    EXPECT_THAT(error, why);
    for (int maxPixelSize : {0, 64, 320, 1024}) {
        SCOPED_TRACE("thumbnail of " + std::to_string(maxPixelSize));
        error.clear();
        EXPECT_FALSE(src->createThumbnailAtIndex(0, {maxPixelSize, true}, &error));
        EXPECT_THAT(error, why);
    }
    // Small enough to decode at some size: the reason is the missing data.
    error.clear();
    EXPECT_FALSE(src->createThumbnailAtIndex(0, {320, false}, &error));
    EXPECT_THAT(error, HasSubstr("Corrupt JPEG data: premature end of data segment"));
}

INSTANTIATE_TEST_SUITE_P(Claims, JpegClaimingMore,
                         ::testing::Values(ClaimCase{"Huge", 30000, 30000}, ClaimCase{"Large", 2000, 2000},
                                           ClaimCase{"Modest", 640, 480}, ClaimCase{"OneRowMore", 64, 72}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace image::test
