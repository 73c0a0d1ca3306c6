// PNG files read through the image source: their properties from the header,
// opaque 8-bit pixels, 16-bit grey samples kept as stored, and a refusal by
// pixel count before any row is decoded.

#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/TypeIdentifiers.h"
#include "tests/platform/image/SampleFiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>

namespace image {
namespace {

// A 6 x 4 PNG of libpng's own making: the left half one colour, the right
// half another, each given as 8-bit R, G, B, A (16-bit grey takes R × 256 +
// G as its value).
foundation::Data writePng(std::uint32_t format, const std::array<std::uint8_t, 4>& left,
                          const std::array<std::uint8_t, 4>& right) {
    png_image image;
    // libpng's simplified interface expects the structure zeroed, with its version set, before any
    // other call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 6;
    image.height = 4;
    image.format = format;
    const bool linear = format & PNG_FORMAT_FLAG_LINEAR, palette = format & PNG_FORMAT_FLAG_COLORMAP;
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    // Linear formats take 16-bit samples, the others bytes: colour channels or, with a palette,
    // one index per pixel. Only one of the two vectors gets filled.
    std::vector<std::uint16_t> wide;
    std::vector<std::uint8_t> narrow, colormap;
    if (palette) {
        // Entry 0 is the left colour and entry 1 the right one, three bytes each, since the
        // palette format used here has no alpha.
        image.colormap_entries = 2;
        colormap = {left[0], left[1], left[2], right[0], right[1], right[2]};
    }
    // Columns 0 to 2 take the left colour and 3 to 5 the right. In 16-bit grey, {3, 232} becomes 3
    // × 256 + 232 = 1000. With two channels the second is alpha and so comes from c[3]: {30, 0, 0,
    // 10} gives 30, 10.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const auto& c = x < 3 ? left : right;
            if (palette)
                narrow.push_back(x < 3 ? 0 : 1);
            else if (linear)
                wide.push_back(std::uint16_t(c[0] * 256 + c[1]));
            else
                for (int k = 0; k < channels; ++k)
                    narrow.push_back(channels <= 2 && k == 1 ? c[3] : c[k == 3 ? 3 : k]);
        }
    png_alloc_size_t size = 0;
    const void* pixels = linear ? static_cast<const void*>(wide.data()) : narrow.data();
    const void* map = palette ? colormap.data() : nullptr;
    // The first pass only measures, so that the buffer can be allocated; the second writes into
    // it. Both must get the same arguments. The zeros mean no conversion to 8 bits and rows packed
    // without padding.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, map));
    foundation::Data bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, map));
    // The writing call stores the number of bytes it used in size, so the buffer is trimmed to
    // that.
    bytes.resize(size);
    return bytes;
}

// One kind of PNG with the properties and pixels expected of it. The input colours are R, G, B, A
// as writePng takes them, while the expected pixels follow the bitmap's order, so {200, 40, 10} is
// looked for as {10, 40, 200}.
struct PngCase {
    std::string name;
    std::uint32_t format;
    std::string colorModel;
    int depth;
    bool hasAlpha;
    std::array<std::uint8_t, 4> left, right;
    // The bitmap's bytes expected at the left and right: B, G, R, x or grey.
    std::vector<std::uint8_t> leftPixel, rightPixel;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message instead of its raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

class PngFiles : public testing::TestWithParam<PngCase> {};

TEST_P(PngFiles, ReadWithTheirPropertiesAndOpaquePixels) {
    const PngCase& c = GetParam();
    std::string error;
    auto source = ImageSource::createWithData(writePng(c.format, c.left, c.right), {}, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->type(), kUTTypePNG);
    EXPECT_EQ(source->count(), 1u);
    auto p = source->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->at(kCGImagePropertyPixelWidth), foundation::Value(6));
    EXPECT_EQ(p->at(kCGImagePropertyPixelHeight), foundation::Value(4));
    EXPECT_EQ(p->at(kCGImagePropertyColorModel), foundation::Value(c.colorModel));
    EXPECT_EQ(p->at(kCGImagePropertyDepth), foundation::Value(c.depth));
    EXPECT_EQ(p->at(kCGImagePropertyHasAlpha), foundation::Value(c.hasAlpha));
    EXPECT_EQ(p->count(kCGImagePropertyOrientation), 0u) << "a PNG stores no orientation";

    // Asks for the stored orientation to be applied. There is none, so the picture must stay 6 ×
    // 4.
    ThumbnailOptions turned;
    turned.createWithTransform = true;
    auto bitmap = source->createThumbnailAtIndex(0, turned, &error);
    ASSERT_TRUE(bitmap) << error;
    ASSERT_EQ(bitmap->width(), 6) << "not turned";
    ASSERT_EQ(bitmap->height(), 4);
    const int bytes = bitmap->bitsPerPixel() / 8;
    // Guards the loop below, which indexes the expected pixels by the bitmap's byte count: 4 for
    // colour, 1 for grey.
    ASSERT_EQ(std::size_t(bytes), c.leftPixel.size());
    for (int k = 0; k < bytes; ++k) {
        // Row 2, columns 1 and 4: the middle of each three-column half, clear of the colour edge.
        // The tolerance of 1 allows for rounding.
        EXPECT_NEAR(bitmap->data()[bitmap->bytesPerRow() * 2 + 1 * bytes + k], c.leftPixel[k], 1) << k;
        EXPECT_NEAR(bitmap->data()[bitmap->bytesPerRow() * 2 + 4 * bytes + k], c.rightPixel[k], 1) << k;
    }
}

// The alpha of 0 and 128 in the rgba case must neither darken the colours nor survive: the fourth
// byte is 255. For gray16 the samples 1000 and 4000 shrink to 8 bits as 1000 × 255 / 65535 ≈ 4 and
// 4000 × 255 / 65535 ≈ 16.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngFiles,
    testing::Values(
        PngCase{"rgb",
                PNG_FORMAT_RGB,
                "RGB",
                8,
                false,
                {200, 40, 10, 255},
                {5, 60, 220, 255},
                {10, 40, 200, 255},
                {220, 60, 5, 255}},
        // Alpha is no part of a camera's picture: the pixels come out opaque.
        PngCase{"rgba",
                PNG_FORMAT_RGBA,
                "RGB",
                8,
                true,
                {200, 40, 10, 0},
                {5, 60, 220, 128},
                {10, 40, 200, 255},
                {220, 60, 5, 255}},
        PngCase{"palette",
                PNG_FORMAT_RGB_COLORMAP,
                "RGB",
                8,
                false,
                {200, 40, 10, 255},
                {5, 60, 220, 255},
                {10, 40, 200, 255},
                {220, 60, 5, 255}},
        PngCase{"gray", PNG_FORMAT_GRAY, "Gray", 8, false, {30, 0, 0, 255}, {240, 0, 0, 255}, {30}, {240}},
        PngCase{"grayAlpha", PNG_FORMAT_GA, "Gray", 8, true, {30, 0, 0, 10}, {240, 0, 0, 90}, {30}, {240}},
        PngCase{
            "gray16", PNG_FORMAT_LINEAR_Y, "Gray", 16, false, {3, 232, 0, 0}, {15, 160, 0, 0}, {4}, {16}}),
    [](const testing::TestParamInfo<PngCase>& info) { return info.param.name; });

TEST(PngReader, SixteenBitGreyKeepsItsSamplesAsStored) {
    // 1000 and 4000: millimetres, as a depth map stores them.
    auto source = ImageSource::createWithData(writePng(PNG_FORMAT_LINEAR_Y, {3, 232, 0, 0}, {15, 160, 0, 0}));
    ASSERT_TRUE(source);
    std::string error;
    auto samples = source->createGraySamplesAtIndex(0, &error);
    ASSERT_TRUE(samples) << error;
    EXPECT_EQ(samples->bitsPerSample, 16);
    // 6 × 4 samples with no row padding, so a sample's index is row × 6 + column.
    ASSERT_EQ(samples->values.size(), 24u);
    // Row 2, column 1 in the left half; the next check takes column 4 in the right half. Scaling
    // or a gamma curve would change these numbers.
    EXPECT_EQ(samples->values[6 * 2 + 1], 1000);
    EXPECT_EQ(samples->values[6 * 2 + 4], 4000);

    auto gray8 = ImageSource::createWithData(writePng(PNG_FORMAT_GRAY, {30, 0, 0, 255}, {240, 0, 0, 255}));
    auto narrow = gray8->createGraySamplesAtIndex(0, &error);
    ASSERT_TRUE(narrow) << error;
    EXPECT_EQ(narrow->bitsPerSample, 8);
    // Index 4 is row 0, column 4, in the right half. 8-bit samples keep their range and are not
    // widened to 16 bits.
    EXPECT_EQ(narrow->values[4], 240);

    auto colour = ImageSource::createWithData(writePng(PNG_FORMAT_RGB, {1, 2, 3, 255}, {4, 5, 6, 255}));
    // A colour picture is refused rather than converted to grey.
    EXPECT_FALSE(colour->createGraySamplesAtIndex(0, &error));
    EXPECT_NE(error.find("not a grey image"), std::string::npos) << error;
}

TEST(PngReader, ASizeBeyondThePixelLimitIsRefusedBeforeAnyRowIsDecoded) {
    // A few dozen bytes whose header asks for 20000 x 15000 pixels.
    std::string error;
    // Opening the source and reading its properties both succeed, because the limit of pixels
    // applies to decoding only.
    auto source = ImageSource::createWithData(test::makePng(20000, 15000), {}, &error);
    ASSERT_TRUE(source) << error;
    auto p = source->propertiesAtIndex(0, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->at(kCGImagePropertyPixelWidth), foundation::Value(20000));
    EXPECT_EQ(p->at(kCGImagePropertyPixelHeight), foundation::Value(15000));
    // All three ways to pixels must refuse the 300 million: the image here, then the thumbnail and
    // the grey samples.
    EXPECT_FALSE(source->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("too large to decode (20000 × 15000)"), std::string::npos) << error;
    EXPECT_FALSE(source->createThumbnailAtIndex(0, {}, &error));
    EXPECT_FALSE(source->createGraySamplesAtIndex(0, &error));

    // The limit is the caller's.
    SourceOptions small;
    // The picture has 6 × 4 = 24 pixels, so 23 is one too few, while 24 below just suffices: the
    // limit itself is allowed.
    small.maxPixelCount = 23;
    auto limited =
        ImageSource::createWithData(writePng(PNG_FORMAT_RGB, {1, 2, 3, 255}, {4, 5, 6, 255}), small);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->createImageAtIndex(0, &error));
    small.maxPixelCount = 24;
    limited = ImageSource::createWithData(writePng(PNG_FORMAT_RGB, {1, 2, 3, 255}, {4, 5, 6, 255}), small);
    EXPECT_TRUE(limited->createImageAtIndex(0, &error)) << error;
}

TEST(PngReader, DamagedFilesGiveAnErrorAndNoPixels) {
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes together, so the
    // 30 bytes kept below end inside the header's checksum.
    const foundation::Data whole = writePng(PNG_FORMAT_RGB, {200, 40, 10, 255}, {5, 60, 220, 255});
    std::string error;
    // Cut inside the header: no source at all.
    EXPECT_FALSE(
        ImageSource::createWithData(foundation::Data(whole.begin(), whole.begin() + 30), {}, &error));
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;
    // Cut inside the pixel data, or with the data scrambled: the header reads, the pixels do not.
    foundation::Data cut(whole.begin(), whole.end() - 20);
    // The cut copy above lacks its last 20 bytes: the 12 of the end chunk, the 4 of the data
    // chunk's checksum and the last 4 of the compressed data. This second copy keeps its full
    // length.
    foundation::Data scrambled = whole;
    const std::string text(whole.begin(), whole.end());
    // The data chunk is found by its type name, and its content starts 4 bytes further on. The
    // assertion stops the test if the name is missing, as the loop start would then be
    // meaningless.
    const std::size_t idat = text.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Stops 16 bytes before the end, which leaves the data chunk's checksum (4) and the end chunk
    // (12) intact. The chunks can still be walked, but the data no longer matches its checksum.
    for (std::size_t i = idat + 4; i < scrambled.size() - 16; ++i)
        scrambled[i] ^= 0x5A;
    for (const foundation::Data& damaged : {cut, scrambled}) {
        auto source = ImageSource::createWithData(damaged, {}, &error);
        ASSERT_TRUE(source) << error;
        // The properties come from the header, which both damaged copies still have whole.
        EXPECT_TRUE(source->propertiesAtIndex(0, &error));
        // Cleared so that the text checked below can only come from the failed decoding.
        error.clear();
        EXPECT_FALSE(source->createImageAtIndex(0, &error));
        EXPECT_NE(error.find("cannot decode the PNG image"), std::string::npos) << error;
    }
}

} // namespace
} // namespace image
