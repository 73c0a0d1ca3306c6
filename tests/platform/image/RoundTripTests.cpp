// Files written by ImageDestination and read back by ImageSource: JPEG and
// HEIC, with and without depth and matte, in every orientation.

#include "ImageTestSupport.h"

#include "platform/image/Context.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace image {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// Encodes small synthetic pictures to JPEG and HEIC in memory or to a file, decodes the result and
// compares it with what went in. Each round trip runs in one order: create a destination, add the
// image, add any auxiliary maps, finalize, then open the finished bytes as a source. The
// parameterized test covers properties, pixels and maps for 36 combinations. The plain tests take
// grey pictures, file output, concurrent use and bitmaps that borrow padded memory. JPEG and HEIC
// are lossy, so pixels are judged by corner colours and tolerances rather than byte equality.
constexpr int kWidth = 96, kHeight = 64;
// Half the picture in both directions, so a map is stored and read at its own size and keeps the
// picture's 3:2 shape.
constexpr int kAuxWidth = 48, kAuxHeight = 32;
constexpr const char* kTestNamespace = "http://example.com/ns/depthTest/1.0/";

// Several values go in with a form that differs from what must come back: the altitude is signed,
// the GPS time stamp holds a date too, and the pixel dimensions disagree with the bitmap. Changing
// one of them here means changing the matching expectation in WritesAndReadsBack.
Dictionary fullProperties(int orientation) {
    Dictionary exif{
        {kCGImagePropertyExifExposureTime, 0.008},
        {kCGImagePropertyExifFNumber, 1.8},
        {kCGImagePropertyExifISOSpeedRatings, Array{Value(100)}},
        {kCGImagePropertyExifDateTimeOriginal, "2024:05:01 12:34:56"},
        {kCGImagePropertyExifDateTimeDigitized, "2024:05:01 12:34:56"},
        {kCGImagePropertyExifOffsetTimeOriginal, "+02:00"},
        {kCGImagePropertyExifLensModel, "back camera 6.86mm f/1.78 + Wide 0.6x"},
        {kCGImagePropertyExifWhiteBalance, 1},
        {kCGImagePropertyExifFlash, 16},
        {kCGImagePropertyExifSubjectArea, Array{Value(1512), Value(1512), Value(2217), Value(1330)}},
        {kCGImagePropertyExifExposureBiasValue, -0.7},
        {kCGImagePropertyExifLensSpecification, Array{Value(1.5), Value(6.86), Value(1.78), Value(2.8)}},
        {kCGImagePropertyExifVersion, Array{Value(2), Value(3), Value(2)}},
        {kCGImagePropertyExifCustomRendered, 8},
        {kCGImagePropertyExifPixelXDimension, 4032}, // stale: the writer uses the real size
        {kCGImagePropertyExifPixelYDimension, 3024}};
    Dictionary tiff{{kCGImagePropertyTIFFMake, "Merrowfield"},
                    {kCGImagePropertyTIFFModel, "Test Phone 15"},
                    {kCGImagePropertyTIFFSoftware, "Vantorelle v1.0"},
                    {kCGImagePropertyTIFFDateTime, "2024:05:01 12:34:56"},
                    {kCGImagePropertyTIFFCopyright, "© 2024 Ada"},
                    {kCGImagePropertyTIFFOrientation, orientation}};
    // Some numbers are floats on purpose or by habit of the caller, and that rounding sets the
    // tolerance on reading: near 151 neighbouring floats lie about 1.5e-5 apart, so 151.21 can be
    // off by up to 7.6e-6, just inside the 1e-5 allowed.
    Dictionary gps{{kCGImagePropertyGPSLatitude, static_cast<float>(33.86)},
                   {kCGImagePropertyGPSLatitudeRef, "S"},
                   {kCGImagePropertyGPSLongitude, static_cast<float>(151.21)},
                   {kCGImagePropertyGPSLongitudeRef, "E"},
                   {kCGImagePropertyGPSAltitude, static_cast<float>(-12)},
                   {kCGImagePropertyGPSDOP, static_cast<float>(5)},
                   {kCGImagePropertyGPSTimeStamp, "2024:05:01 10:34:56"},
                   {kCGImagePropertyGPSImgDirection, 271.25},
                   {kCGImagePropertyGPSImgDirectionRef, "T"},
                   {kCGImagePropertyGPSSpeed, 1.5},
                   {kCGImagePropertyGPSSpeedRef, "K"},
                   {kCGImagePropertyGPSHPositioningError, 4.5}};
    // The orientation is given twice, here and in the TIFF dictionary, with the same value, and
    // the test expects it back in both places. The compression quality travels in the same
    // dictionary although it steers the encoder.
    return {
        {kCGImagePropertyExifDictionary, exif},
        {kCGImagePropertyTIFFDictionary, tiff},
        {kCGImagePropertyGPSDictionary, gps},
        {kCGImagePropertyMakerAppleDictionary, Dictionary{{"31", 1}, {"8", Array{Value(-0.5), Value(0.25)}}}},
        {kCGImagePropertyOrientation, orientation},
        {kCGImageDestinationLossyCompressionQuality, 0.9}};
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain
// GoogleTest's ASSERT macros, which return void. A failure here is recorded and the partly filled
// metadata is still returned.
Metadata depthXMP() {
    Metadata m;
    EXPECT_TRUE(m.registerNamespace(kTestNamespace, "depthTest"));
    EXPECT_TRUE(m.setValueWithPath("depthTest:Accuracy", "relative"));
    // Set as an integer but read back as text, so the reader's side compares it with "96".
    EXPECT_TRUE(m.setValueWithPath("depthTest:IntrinsicMatrixReferenceWidth", kWidth));
    return m;
}

// One row of the test matrix. The two flags say which maps are written, and the reader must then
// find exactly those.
struct Case {
    const char* type;
    bool depth;
    bool matte;
    // Exif orientation, 1 to 8. From 5 upwards the upright picture has its width and height
    // swapped.
    int orientation;
};

// Builds names such as JPEG_depth_matte_o6. GoogleTest accepts only letters, digits and
// underscores here and needs each name to be unique, so a new field in Case that tells two rows
// apart must show up in the name. The type is compared as a std::string so that characters count,
// not pointer addresses.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.type == std::string(kUTTypeJPEG) ? "JPEG" : "HEIC") + (c.depth ? "_depth" : "") +
           (c.matte ? "_matte" : "") + "_o" + std::to_string(c.orientation);
}

// The corners of the picture seen upright for each orientation (as in ImageTests).
const char* kUpright[9] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};

class RoundTrip : public ::testing::TestWithParam<Case> {};

// Writes one picture with the maps its row asks for, then checks the source from the outside in:
// container, properties, pixels, and last the maps. ASSERT guards the values that later lines
// dereference, while EXPECT lets the remaining checks run.
TEST_P(RoundTrip, WritesAndReadsBack) {
    const Case c = GetParam();
    std::string error;
    auto dst = ImageDestination::createWithData(c.type, 1, &error);
    ASSERT_TRUE(dst) << error;
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(kWidth, kHeight, ColorSpace::displayP3()),
                              fullProperties(c.orientation), nullptr, &error))
        << error;
    // Built even when the row has no depth, because the pixel comparison further down reads the
    // original samples from it.
    AuxiliaryDataInfo disparity = test::disparityInfo(kAuxWidth, kAuxHeight);
    // The metadata has to be attached before the map is handed to the destination, since that call
    // is given the whole description.
    disparity.metadata = depthXMP();
    if (c.depth) {
        ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, disparity, &error)) << error;
    }
    const AuxiliaryDataInfo matte = test::matteInfo(kAuxWidth, kAuxHeight);
    if (c.matte) {
        ASSERT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, matte, &error))
            << error;
    }
    ASSERT_TRUE(dst->finalize(&error)) << error;
    EXPECT_TRUE(dst->warnings().empty());
    // One orientation is enough for files to look at by hand. Six rows have orientation 6: for
    // both formats, no maps, both maps, and depth alone. The index 0 only completes the parameter
    // info, as caseName does not read it.
    if (c.orientation == 6)
        test::writeArtifact(caseName({c, 0}) + (c.type == std::string(kUTTypeJPEG) ? ".jpg" : ".heic"),
                            dst->data());

    auto src = ImageSource::createWithData(dst->data(), {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->type(), c.type);
    EXPECT_EQ(src->count(), 1u);
    // The size is a property of the whole source, not of an image in it, and is expected even when
    // the source was made from memory.
    EXPECT_EQ(*src->properties().at(kCGImagePropertyFileSize).ifInteger(),
              static_cast<std::int64_t>(dst->data().size()));

    auto props = src->propertiesAtIndex(0, &error);
    ASSERT_TRUE(props) << error;
    const Dictionary& p = *props;
    // Width and height describe the stored picture, so they stay 96 x 64 for orientations 5 to 8
    // as well; turning is left to whoever reads the orientation.
    EXPECT_EQ(p.at(kCGImagePropertyPixelWidth).asInteger(), kWidth);
    EXPECT_EQ(p.at(kCGImagePropertyPixelHeight).asInteger(), kHeight);
    EXPECT_EQ(p.at(kCGImagePropertyOrientation).asInteger(), c.orientation);
    // The properties passed in name no profile, so this name can only come from the bitmap's
    // colour space.
    EXPECT_EQ(*p.at(kCGImagePropertyProfileName).ifString(), "Display P3");

    const Dictionary& exif = *p.at(kCGImagePropertyExifDictionary).ifDictionary();
    EXPECT_NEAR(*exif.at(kCGImagePropertyExifExposureTime).asDouble(), 0.008, 1e-9);
    EXPECT_NEAR(*exif.at(kCGImagePropertyExifFNumber).asDouble(), 1.8, 1e-9);
    // Stays an array although it holds a single value; a bare 100 would fail the comparison.
    EXPECT_EQ(exif.at(kCGImagePropertyExifISOSpeedRatings), Value(Array{Value(100)}));
    EXPECT_EQ(*exif.at(kCGImagePropertyExifLensModel).ifString(), "back camera 6.86mm f/1.78 + Wide 0.6x");
    EXPECT_EQ(*exif.at(kCGImagePropertyExifDateTimeOriginal).ifString(), "2024:05:01 12:34:56");
    EXPECT_EQ(*exif.at(kCGImagePropertyExifOffsetTimeOriginal).ifString(), "+02:00");
    EXPECT_EQ(exif.at(kCGImagePropertyExifWhiteBalance).asInteger(), 1);
    EXPECT_EQ(exif.at(kCGImagePropertyExifFlash).asInteger(), 16);
    // The real width, not the 4032 that was passed in.
    EXPECT_EQ(exif.at(kCGImagePropertyExifPixelXDimension).asInteger(), kWidth);
    EXPECT_EQ(exif.at(kCGImagePropertyExifPixelYDimension).asInteger(), kHeight);
    EXPECT_EQ(exif.at(kCGImagePropertyExifSubjectArea),
              Value(Array{Value(1512), Value(1512), Value(2217), Value(1330)}));
    EXPECT_NEAR(*exif.at(kCGImagePropertyExifExposureBiasValue).asDouble(), -0.7, 1e-9);
    EXPECT_EQ(exif.at(kCGImagePropertyExifVersion), Value(Array{Value(2), Value(3), Value(2)}));
    EXPECT_EQ(exif.at(kCGImagePropertyExifCustomRendered).asInteger(), 8);
    EXPECT_EQ(exif.at(kCGImagePropertyExifLensSpecification).ifArray()->size(), 4u);

    const Dictionary& tiff = *p.at(kCGImagePropertyTIFFDictionary).ifDictionary();
    EXPECT_EQ(*tiff.at(kCGImagePropertyTIFFModel).ifString(), "Test Phone 15");
    EXPECT_EQ(*tiff.at(kCGImagePropertyTIFFSoftware).ifString(), "Vantorelle v1.0");
    EXPECT_EQ(*tiff.at(kCGImagePropertyTIFFCopyright).ifString(), "© 2024 Ada");
    EXPECT_EQ(tiff.at(kCGImagePropertyTIFFOrientation).asInteger(), c.orientation);

    const Dictionary& gps = *p.at(kCGImagePropertyGPSDictionary).ifDictionary();
    EXPECT_NEAR(*gps.at(kCGImagePropertyGPSLatitude).asDouble(), 33.86, 1e-5);
    EXPECT_EQ(*gps.at(kCGImagePropertyGPSLatitudeRef).ifString(), "S");
    EXPECT_NEAR(*gps.at(kCGImagePropertyGPSLongitude).asDouble(), 151.21, 1e-5);
    // Exif stores altitude without a sign, so -12 comes back as 12 with a reference of 1, which
    // means below sea level.
    EXPECT_NEAR(*gps.at(kCGImagePropertyGPSAltitude).asDouble(), 12, 1e-6);
    EXPECT_EQ(gps.at(kCGImagePropertyGPSAltitudeRef).asInteger(), 1);
    // The one stamp "2024:05:01 10:34:56" is split on writing: the time stays here and the date
    // moves to the date stamp.
    EXPECT_EQ(*gps.at(kCGImagePropertyGPSTimeStamp).ifString(), "10:34:56");
    EXPECT_EQ(*gps.at(kCGImagePropertyGPSDateStamp).ifString(), "2024:05:01");
    EXPECT_NEAR(*gps.at(kCGImagePropertyGPSImgDirection).asDouble(), 271.25, 1e-9);
    EXPECT_EQ(*gps.at(kCGImagePropertyGPSImgDirectionRef).ifString(), "T");
    EXPECT_NEAR(*gps.at(kCGImagePropertyGPSHPositioningError).asDouble(), 4.5, 1e-9);

    const Dictionary& maker = *p.at(kCGImagePropertyMakerAppleDictionary).ifDictionary();
    EXPECT_EQ(maker.at("31").asInteger(), 1);
    EXPECT_EQ(maker.at("8").ifArray()->size(), 2u);

    // Pixels as stored, and turned upright when asked.
    auto full = src->createImageAtIndex(0, &error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->width(), kWidth);
    // The same corners are expected for every orientation, because this call returns the pixels as
    // stored.
    EXPECT_EQ(test::corners(*full), "RGBW");
    EXPECT_EQ(full->colorSpace(), ColorSpace::displayP3());
    auto thumb = src->createThumbnailAtIndex(0, {32, true}, &error);
    ASSERT_TRUE(thumb) << error;
    EXPECT_EQ(std::max(thumb->width(), thumb->height()), 32);
    // The longer side is cut to 32 and the other follows, about 21 for a 96 x 64 picture.
    // Orientations 5 to 8 lay it on its side, so the width becomes the shorter one.
    EXPECT_EQ(thumb->width() < thumb->height(), c.orientation >= 5);
    // Orientations count from 1, which is why the table's slot 0 is an empty filler.
    EXPECT_EQ(test::corners(*thumb), kUpright[c.orientation]);
    auto upright = src->imageAtIndex(0, {true}, &error);
    ASSERT_TRUE(upright) << error;
    // The upright image must be rendered through a Context into a bitmap before its corners can be
    // sampled.
    EXPECT_EQ(test::corners(*Context().createBitmap(*upright, upright->extent())), kUpright[c.orientation]);

    auto disp = src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::disparity, &error);
    EXPECT_EQ(disp.has_value(), c.depth) << error;
    // A disparity map must not be passed off as a depth map, so this lookup fails even in rows
    // that wrote disparity.
    EXPECT_FALSE(src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::depth));
    if (disp) {
        const Dictionary& d = disp->dataDescription;
        EXPECT_EQ(d.at(kAuxiliaryDataDescriptionWidth).asInteger(), kAuxWidth);
        EXPECT_EQ(d.at(kAuxiliaryDataDescriptionHeight).asInteger(), kAuxHeight);
        // Rows come back packed, 48 samples of 2 bytes making 96, whatever padding the input had.
        EXPECT_EQ(d.at(kAuxiliaryDataDescriptionBytesPerRow).asInteger(), kAuxWidth * 2);
        EXPECT_EQ(d.at(kAuxiliaryDataDescriptionPixelFormat).asInteger(),
                  static_cast<std::int64_t>(PixelFormat::disparity16));
        ASSERT_EQ(disp->data.size(), static_cast<std::size_t>(kAuxWidth * kAuxHeight * 2));
        double worst = 0;
        // The fixture's rows are 112 bytes long: 96 of samples and 16 of padding. This must stay
        // in step with what disparityInfo builds, or the loop compares unrelated samples.
        const std::size_t srcStride = kAuxWidth * 2 + 16;
        for (int y = 0; y < kAuxHeight; ++y)
            for (int x = 0; x < kAuxWidth; ++x) {
                std::uint16_t a, b;
                // The samples are 16-bit halves inside a byte buffer; memcpy reads them without
                // assuming alignment.
                std::memcpy(&a, &disp->data[(y * kAuxWidth + x) * 2], 2);
                std::memcpy(&b, &disparity.data[y * srcStride + x * 2], 2);
                worst = std::max(worst, double(std::fabs(test::fromHalf(a) - test::fromHalf(b))));
            }
        // One 8-bit step over that range is 1.75 / 255, about 0.007, so the limit leaves room for
        // nearly six steps.
        EXPECT_LT(worst, 0.04); // 8-bit steps over 0.25...2.0 plus compression
        ASSERT_TRUE(disp->metadata);
        EXPECT_EQ(disp->metadata->stringValueWithPath("depthTest:Accuracy"), "relative");
        EXPECT_EQ(disp->metadata->stringValueWithPath("depthTest:IntrinsicMatrixReferenceWidth"),
                  std::to_string(kWidth));
        // depthXMP never sets this property, so it must not appear among the caller's metadata.
        EXPECT_FALSE(disp->metadata->stringValueWithPath("vantorelleAux:Minimum"));
        auto map = src->auxiliaryImageAtIndex(0, AuxiliaryDataType::disparity, {true}, &error);
        ASSERT_TRUE(map) << error;
        EXPECT_EQ(map->components(), Image::Components::scalar);
        // The map turns together with the picture: 48 x 32 becomes 32 wide for orientations 5 to
        // 8.
        EXPECT_EQ(map->extent().width, c.orientation >= 5 ? kAuxHeight : kAuxWidth);
    }
    auto m = src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::portraitEffectsMatte, &error);
    EXPECT_EQ(m.has_value(), c.matte) << error;
    if (m) {
        EXPECT_EQ(m->dataDescription.at(kAuxiliaryDataDescriptionPixelFormat).asInteger(),
                  static_cast<std::int64_t>(PixelFormat::oneComponent8));
        ASSERT_EQ(m->data.size(), matte.data.size());
        // Counts samples that are off by more than 40 out of 255. Fewer than one in fifty may be,
        // so a matte of 1536 bytes must have fewer than 30.
        int wrong = 0;
        for (std::size_t i = 0; i < matte.data.size(); ++i)
            wrong += std::abs(int(m->data[i]) - int(matte.data[i])) > 40;
        EXPECT_LT(wrong, static_cast<int>(matte.data.size() / 50)); // edges of the disc may ring
    }
    // With neither map in the file, the failed lookups must have left a reason in the error
    // string.
    if (!disp && !m) {
        EXPECT_FALSE(error.empty());
    }
}

// Two formats, eight orientations, with no maps or both, give 32 rows; the single-map rows add
// four. The two loops must not produce the same row twice, as the test names would then collide.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC})
        for (int o = 1; o <= 8; ++o) {
            cases.push_back({type, false, false, o});
            cases.push_back({type, true, true, o});
        }
    // Each map alone.
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        cases.push_back({type, true, false, 6});
        cases.push_back({type, false, true, 3});
    }
    return cases;
}

// The prefix places these under Formats/RoundTrip, apart from the plain RoundTrip tests below,
// which do not use the fixture class.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(allCases()), caseName);

// Covers what the matrix leaves out: metadata attached to the picture itself rather than to a map,
// and a one-channel bitmap with no colour space and no properties.
TEST(RoundTrip, PrimaryXMPAndGreyImages) {
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        Metadata xmp;
        ASSERT_TRUE(xmp.registerNamespace(kTestNamespace, "depthTest"));
        ASSERT_TRUE(xmp.setValueWithPath("depthTest:Note", "primary"));
        std::vector<std::uint8_t> grey(64 * 48, 90);
        auto bitmap = Bitmap::copying(PixelView{64, 48, 64, grey.data(), PixelFormat::oneComponent8},
                                      BitmapLayout::gray8, std::nullopt);
        auto dst = ImageDestination::createWithData(type, 1);
        ASSERT_TRUE(dst->addImage(*bitmap, {}, &xmp));
        std::string error;
        ASSERT_TRUE(dst->finalize(&error)) << error;
        auto src = ImageSource::createWithData(dst->data());
        ASSERT_TRUE(src);
        auto back = src->metadataAtIndex(0, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->stringValueWithPath("depthTest:Note"), "primary");
        auto img = src->createImageAtIndex(0, &error);
        ASSERT_TRUE(img) << error;
        // The picture is flat, so a single sample will do; 3 levels are allowed for lossy coding.
        EXPECT_NEAR(img->data()[0], 90, 3);
        EXPECT_EQ(src->propertiesAtIndex(0)->at(kCGImagePropertyColorModel), Value("Gray"));
    }
}

TEST(RoundTrip, FileDestinationWritesInPlace) {
    const auto path = test::artifactDir() / "file-destination.jpg";
    // Clears what an earlier run left, so that the size check cannot pass on an old file. A
    // missing file is not an error for remove.
    std::filesystem::remove(path);
    auto dst = ImageDestination::createWithFile(path.string(), kUTTypeJPEG, 1);
    ASSERT_TRUE(dst->addImage(test::quadrantBitmap(32, 32), fullProperties(1)));
    std::string error;
    ASSERT_TRUE(dst->finalize(&error)) << error;
    // The destination keeps the encoded bytes available even when it writes to a path, and both
    // must have the same length.
    EXPECT_EQ(std::filesystem::file_size(path), dst->data().size());
    auto src = ImageSource::createWithFile(path.string(), {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(test::corners(*src->createImageAtIndex(0)), "RGBW");
}

} // namespace
} // namespace image

namespace image {
namespace {

// Photos are written on the capture callback queue while the photo review
// reads others on its own queue.
TEST(RoundTrip, WritersAndReadersOnSeveralThreads) {
    std::vector<std::thread> threads;
    // Workers count complete successes instead of asserting; a round that fails at any step is
    // simply not counted, and the total shows it.
    std::atomic<int> good{0};
    // The thread number is captured by value because the loop goes on changing its own copy. The
    // counter is captured by reference and outlives the workers, which are joined below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 3; ++i) {
                // Neighbouring threads start on different formats and each alternates, so both
                // encoders run side by side: thread 0 goes HEIC, JPEG, HEIC while thread 1 goes
                // JPEG, HEIC, JPEG.
                const char* type = (t + i) % 2 ? kUTTypeJPEG : kUTTypeHEIC;
                auto dst = ImageDestination::createWithData(type, 1);
                AuxiliaryDataInfo disparity = test::disparityInfo(32, 24);
                // Every worker registers the same namespace, so registration is exercised
                // concurrently too.
                disparity.metadata = depthXMP();
                // Each thread writes its own orientation, 1 to 4, so properties leaking from one
                // thread to another would be noticed on reading.
                if (!dst->addImage(test::quadrantBitmap(64, 48), fullProperties(1 + t)) ||
                    !dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, disparity) || !dst->finalize())
                    continue;
                auto src = ImageSource::createWithData(dst->data());
                auto aux =
                    src ? src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::disparity) : std::nullopt;
                if (aux && aux->metadata &&
                    aux->metadata->stringValueWithPath("depthTest:Accuracy") == "relative" &&
                    src->propertiesAtIndex(0)->at(kCGImagePropertyOrientation).asInteger() == 1 + t)
                    ++good;
            }
        });
    // Joining comes before the count is read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& th : threads)
        th.join();
    // Four threads with three rounds each.
    EXPECT_EQ(good, 12);
}

// An adopted bitmap keeps the memory it was given, padded rows and all: the
// writers must follow its stride, and the owner lives as long as the bitmap.
TEST(RoundTrip, AdoptedPaddedPixelsAreWrittenWithoutCopying) {
    constexpr int w = 64, h = 48;
    // 256 bytes of pixels and 36 of padding make 292. A writer that assumed packed rows would
    // drift by 9 pixels on every row.
    constexpr std::size_t stride = w * 4 + 36;
    const auto tight = test::quadrantPixels(w, h);
    auto padded = std::make_shared<std::vector<std::uint8_t>>(stride * h, 0x00);
    for (int y = 0; y < h; ++y) {
        std::memcpy(padded->data() + stride * y, tight.data() + std::size_t(w) * 4 * y, std::size_t(w) * 4);
        std::memset(padded->data() + stride * y + w * 4, 0xFF, stride - w * 4); // white would show
    }
    // Watches the buffer without keeping it alive, so the end of the test can tell when the last
    // owner lets go.
    std::weak_ptr<std::vector<std::uint8_t>> owner = padded;
    // Taken before the shared pointer is moved into the bitmap, as the local one is empty
    // afterwards.
    const std::uint8_t* pixels = padded->data();
    std::string error;
    auto bitmap = Bitmap::adopting(PixelView{w, h, stride, pixels, PixelFormat::bgra8}, std::move(padded),
                                   BitmapLayout::bgrx8, ColorSpace::displayP3(), &error);
    ASSERT_TRUE(bitmap) << error;
    // The same address shows that the pixels were adopted and not copied.
    EXPECT_EQ(bitmap->data(), pixels);
    EXPECT_EQ(bitmap->bytesPerRow(), stride);
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        SCOPED_TRACE(type);
        auto dst = ImageDestination::createWithData(type, 1);
        ASSERT_TRUE(dst->addImage(*bitmap, fullProperties(1)));
        ASSERT_TRUE(dst->finalize(&error)) << error;
        // Hands over the encoded bytes and leaves the destination's own buffer empty, as the next
        // line checks.
        const foundation::Data bytes = dst->takeData();
        EXPECT_TRUE(dst->data().empty());
        auto src = ImageSource::createWithData(bytes);
        ASSERT_TRUE(src);
        auto back = src->createImageAtIndex(0, &error);
        ASSERT_TRUE(back) << error;
        ASSERT_EQ(back->width(), w);
        EXPECT_EQ(test::corners(*back), "RGBW");
        // No padding bled into the right edge.
        EXPECT_EQ(test::colourName(test::meanColour(*back, 0.97, 0.05, 1.0, 0.2)), 'G');
    }
    // Encoding twice must not have released the memory.
    EXPECT_FALSE(owner.expired());
    // The copy shares ownership of the buffer. Dropping the first bitmap therefore frees nothing,
    // and the memory goes only when the copy is overwritten too.
    auto copy = *bitmap;
    bitmap.reset();
    EXPECT_FALSE(owner.expired());
    copy = test::quadrantBitmap(8, 8);
    EXPECT_TRUE(owner.expired());
}

// Adoption is refused without an owner, with a pixel format that does not suit the layout, or with
// rows shorter than their pixels.
TEST(RoundTrip, AdoptionNeedsAnOwnerAndMatchingPixels) {
    std::vector<std::uint8_t> px(16 * 16 * 4, 0);
    // An owner of any type will do; here it has nothing to do with the pixels, which live in the
    // vector above until the test ends.
    auto keep = std::make_shared<int>(0);
    std::string error;
    EXPECT_FALSE(Bitmap::adopting(PixelView{16, 16, 64, px.data(), PixelFormat::bgra8}, nullptr,
                                  BitmapLayout::bgrx8, std::nullopt, &error));
    EXPECT_FALSE(error.empty());
    // The 16-byte stride is right for one-byte pixels, so it is the mismatch of format and layout
    // that is refused.
    EXPECT_FALSE(Bitmap::adopting(PixelView{16, 16, 16, px.data(), PixelFormat::oneComponent8}, keep,
                                  BitmapLayout::bgrx8, std::nullopt));
    // Sixteen pixels of 4 bytes need 64 bytes a row, and only 32 are given.
    EXPECT_FALSE(Bitmap::adopting(PixelView{16, 16, 32, px.data(), PixelFormat::bgra8}, keep,
                                  BitmapLayout::bgrx8, std::nullopt)); // rows too short
    // Padding is fine for grey as well: 20 bytes a row for 16 pixels.
    auto grey = Bitmap::adopting(PixelView{16, 16, 20, px.data(), PixelFormat::oneComponent8}, keep,
                                 BitmapLayout::gray8, ColorSpace::sRGB());
    ASSERT_TRUE(grey);
    EXPECT_FALSE(grey->colorSpace()); // grey bitmaps carry no colour space
}

} // namespace
} // namespace image
