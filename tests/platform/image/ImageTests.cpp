/*
 * Builds images from generated pixels, turns, crops, scales or converts them, then renders them
 * through a Context and checks extents and bytes. The geometry tests mostly go from quadrantImage
 * through one or two steps to render, whose bitmap is reduced to four corner letters, so a wrong
 * turn or mirror shows as a different string. Extents are y-up rectangles while row 0 of a bitmap
 * is its top row, so a crop starting at y 0 takes the lowest rows. Other tests call
 * Context::render with their own buffers to fix the stride, pixel format, colour space or row
 * order.
 */
#include "ImageTestSupport.h"

#include "platform/image/ColorSpace.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"

#include <gtest/gtest.h>

#include <cstring>

namespace image {
namespace {

using test::corners;

// Dereferences the result without a check, so w and h must be positive: fromPixels refuses a zero
// width.
Image quadrantImage(int w, int h, ColorSpace space = ColorSpace::sRGB()) {
    auto px = test::quadrantPixels(w, h);
    return *Image::fromPixels(PixelView{w, h, static_cast<std::size_t>(w) * 4, px.data(), PixelFormat::bgra8},
                              space);
}

// Renders exactly the image's own extent, so a crop that starts at x 32 still fills its bitmap
// from column 0.
Bitmap render(const Image& img) {
    return *Context().createBitmap(img, img.extent());
}

// One row of the orientation table; the letters are those returned by corners().
struct OrientationCase {
    Orientation orientation;
    const char* corners; // upright result: top-left, top-right, bottom-left, bottom-right
};

class OrientedImage : public ::testing::TestWithParam<OrientationCase> {};

// The stored picture is red | green over blue | white.
TEST_P(OrientedImage, TurnsStoredPixelsUpright) {
    const auto [orientation, expected] = GetParam();
    const Image img = quadrantImage(64, 32).oriented(orientation);
    // Orientations that exchange the axes turn the 64 × 32 picture into 32 × 64; the origin stays
    // at 0, 0 either way.
    const bool swapped = swapsDimensions(orientation);
    EXPECT_EQ(img.extent(), (Rect{0, 0, swapped ? 32.0 : 64.0, swapped ? 64.0 : 32.0}));
    EXPECT_EQ(corners(render(img)), expected);
}

// The eight strings all differ, so no orientation can pass for another. Example: right turns the
// picture clockwise, which brings the stored bottom-left blue to the top left and red to the top
// right, with white and green below: "BRWG".
INSTANTIATE_TEST_SUITE_P(AllEight, OrientedImage,
                         ::testing::Values(OrientationCase{Orientation::up, "RGBW"},
                                           OrientationCase{Orientation::upMirrored, "GRWB"},
                                           OrientationCase{Orientation::down, "WBGR"},
                                           OrientationCase{Orientation::downMirrored, "BWRG"},
                                           OrientationCase{Orientation::leftMirrored, "RBGW"},
                                           OrientationCase{Orientation::right, "BRWG"},
                                           OrientationCase{Orientation::rightMirrored, "WGBR"},
                                           OrientationCase{Orientation::left, "GWRB"}));

// The crop is square, so the turn leaves its size at 60 × 60 and only the origin can go wrong:
// moving the turned image to 0, 0 would fail here.
TEST(Image, OrientationKeepsTheCropOrigin) {
    const Image img = quadrantImage(80, 60).cropped({10, 0, 60, 60}).oriented(Orientation::right);
    EXPECT_EQ(img.extent(), (Rect{10, 0, 60, 60}));
}

// The photo road flips vertically and renders into a texture whose row 0 is
// at the bottom: the two flips cancel, pixel for pixel.
TEST(Image, VerticalFlipRenderedBottomUpIsUpright) {
    const Image upright = quadrantImage(80, 60).cropped({10, 0, 60, 60}).oriented(Orientation::right);
    // Differs from scaled(-1, 1), the reference below, only by the vertical flip. Negative factors
    // mirror about the origin, so both renders are given the image's own extent instead of a
    // rectangle at 0, 0.
    const Image flipped = upright.scaled(-1, -1);
    std::vector<std::uint8_t> a(60 * 60 * 4), b(60 * 60 * 4);
    Context ctx;
    ASSERT_TRUE(ctx.render(upright.scaled(-1, 1), MutablePixelView{60, 60, 240, a.data(), PixelFormat::bgra8},
                           upright.scaled(-1, 1).extent(), std::nullopt));
    // The bottom-up row order undoes the vertical flip in memory, which lets the whole buffers be
    // compared byte for byte.
    ASSERT_TRUE(ctx.render(flipped, MutablePixelView{60, 60, 240, b.data(), PixelFormat::bgra8},
                           flipped.extent(), std::nullopt, nullptr, RowOrder::bottomUp));
    EXPECT_EQ(a, b);
}

TEST(Image, CropAndTranslateSelectPixels) {
    const Image img = quadrantImage(64, 32);
    // The lower-right quadrant in y-up space is x 32...64, y 0...16.
    const Image white = img.cropped({32, 0, 32, 16});
    // A crop keeps its place in the parent's coordinates. Were y counted downwards, the same
    // rectangle would select the green quadrant instead of the white one.
    EXPECT_EQ(white.extent(), (Rect{32, 0, 32, 16}));
    EXPECT_EQ(corners(render(white)), "WWWW");
    // Moving shifts the extent back to the origin without changing which pixels it shows.
    const Image moved = white.translated(-32, 0);
    EXPECT_EQ(moved.extent(), (Rect{0, 0, 32, 16}));
    EXPECT_EQ(corners(render(moved)), "WWWW");
}

TEST(Image, RenderOutsideTheExtentIsZero) {
    const Image img = quadrantImage(8, 8).cropped({0, 0, 4, 4});
    // The 0x55 fill shows that pixels outside the extent are written as zero and not merely left
    // alone.
    std::vector<std::uint8_t> out(8 * 8 * 4, 0x55);
    ASSERT_TRUE(Context().render(img, MutablePixelView{8, 8, 32, out.data(), PixelFormat::bgra8},
                                 {0, 0, 8, 8}, std::nullopt));
    EXPECT_EQ(out[0], 0);                     // top-left lies outside the crop
    // Byte 227 is the alpha of row 7, column 0. The crop covers y 0…4 in y-up space, which is the
    // bottom half of the output.
    EXPECT_EQ(out[(7 * 8 + 0) * 4 + 3], 255); // bottom-left inside
}

TEST(Image, LanczosScalingResizesExtentAndPixels) {
    const Image img = quadrantImage(100, 50).lanczosScaled(0.5);
    EXPECT_EQ(img.extent(), (Rect{0, 0, 50, 25}));
    EXPECT_EQ(corners(render(img)), "RGBW");
    // The second argument stretches the width only: 100 × 0.5 × 2 = 100 wide, 50 × 0.5 = 25 high.
    const Image wide = quadrantImage(100, 50).lanczosScaled(0.5, 2.0);
    EXPECT_EQ(wide.extent(), (Rect{0, 0, 100, 25}));
}

TEST(Image, ScaleByTwoUsesSampling) {
    // Blending between neighbours affects the quadrant borders in the middle; corners() samples
    // well away from them, so the letters stay clear.
    const Image img = quadrantImage(16, 8).scaled(2, 2);
    EXPECT_EQ(img.extent(), (Rect{0, 0, 32, 16}));
    EXPECT_EQ(corners(render(img)), "RGBW");
}

TEST(Image, DisparityRendersBackIntoHalfFloats) {
    const int w = 40, h = 30;
    const AuxiliaryDataInfo info = test::disparityInfo(w, h);
    // Each row holds 40 × 2 bytes of samples and 16 of padding, so the stride is 96. Reading the
    // rows as if they were packed would mix the 0xAB filler into the ramp.
    const std::size_t stride =
        static_cast<std::size_t>(info.dataDescription.at("BytesPerRow").asInteger().value());
    auto img = Image::fromPixels(PixelView{w, h, stride, info.data.data(), PixelFormat::disparity16});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->components(), Image::Components::scalar);
    const Image turned = img->oriented(Orientation::right);
    // Holds 40 × 30 samples, but the turned map is 30 wide and 40 high, hence h as the width and h
    // * 2 as the stride below.
    std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h);
    ASSERT_TRUE(Context().render(turned,
                                 MutablePixelView{h, w, static_cast<std::size_t>(h) * 2,
                                                  reinterpret_cast<std::uint8_t*>(out.data()),
                                                  PixelFormat::disparity16},
                                 turned.extent(), std::nullopt));
    // Turned clockwise, the ramp runs top (0.25) to bottom (2.0).
    EXPECT_NEAR(test::fromHalf(out[0]), 0.25f, 1e-3);
    // Index 39 × 30 = 1170 is the first sample of the last row, which held the right edge before
    // the turn.
    EXPECT_NEAR(test::fromHalf(out[static_cast<std::size_t>(w - 1) * h]), 2.0f, 1e-3);
}

TEST(Image, MatteRendersIntoOneComponentBuffer) {
    const AuxiliaryDataInfo info = test::matteInfo(20, 10);
    auto img = Image::fromPixels(PixelView{20, 10, 20, info.data.data(), PixelFormat::oneComponent8});
    ASSERT_TRUE(img);
    std::vector<std::uint8_t> out(200);
    ASSERT_TRUE(Context().render(*img, MutablePixelView{20, 10, 20, out.data(), PixelFormat::oneComponent8},
                                 img->extent(), std::nullopt));
    // Exact equality: a matte goes through as plain numbers, with no colour conversion or rounding
    // to shift 250 or 5.
    EXPECT_EQ(out, info.data);
}

TEST(Image, ColourIsConvertedToDisplayP3ButNotToDeviceRGB) {
    // One opaque pixel in B, G, R, A order, so index 2 is red and index 1 green in the checks
    // below.
    std::vector<std::uint8_t> red = {0, 0, 255, 255};
    auto img = Image::fromPixels(PixelView{1, 1, 4, red.data(), PixelFormat::bgra8}, ColorSpace::sRGB());
    std::vector<std::uint8_t> p3(4), device(4);
    ASSERT_TRUE(Context().render(*img, MutablePixelView{1, 1, 4, p3.data(), PixelFormat::bgra8}, {0, 0, 1, 1},
                                 ColorSpace::displayP3()));
    ASSERT_TRUE(Context().render(*img, MutablePixelView{1, 1, 4, device.data(), PixelFormat::bgra8},
                                 {0, 0, 1, 1}, ColorSpace::deviceRGB()));
    // sRGB red lies inside the P3 gamut: less red, some green.
    EXPECT_LT(p3[2], 245);
    EXPECT_GT(p3[1], 20);
    EXPECT_EQ(p3[3], 255);
    // Device RGB as the target leaves the bytes exactly as they were.
    EXPECT_EQ(device, red);
}

TEST(Image, BiPlanarYCbCrBecomesRGB) {
    // 2×2 white in full range, 2×2 mid grey in video range.
    std::vector<std::uint8_t> y = {255, 255, 255, 255}, c = {128, 128};
    // The chroma plane holds one Cb, Cr pair for the four luma samples; 128 in both means no
    // colour, so luma alone sets the result.
    auto full =
        Image::fromPixels(PixelView{2, 2, 2, y.data(), PixelFormat::ycbcr420BiPlanarFullRange, c.data(), 2});
    ASSERT_TRUE(full);
    auto bmp = Context().createBitmap(*full, full->extent());
    EXPECT_EQ(bmp->data()[0], 255);
    EXPECT_EQ(bmp->data()[2], 255);
    std::vector<std::uint8_t> v = {126, 126, 126, 126};
    auto video =
        Image::fromPixels(PixelView{2, 2, 2, v.data(), PixelFormat::ycbcr420BiPlanarVideoRange, c.data(), 2});
    auto vb = Context().createBitmap(*video, video->extent());
    // Video range runs from 16 to 235: (126 − 16) × 255 / 219 is about 128.
    EXPECT_NEAR(vb->data()[1], 128, 1);
}

TEST(Image, InvalidBuffersAreRefused) {
    std::vector<std::uint8_t> px(16);
    std::string error;
    // Four BGRA pixels need 16 bytes a row, so a stride of 8 is too short. The next two calls have
    // no width and no chroma plane.
    EXPECT_FALSE(Image::fromPixels(PixelView{4, 4, 8, px.data(), PixelFormat::bgra8}, std::nullopt, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Image::fromPixels(PixelView{0, 4, 16, px.data(), PixelFormat::bgra8}));
    EXPECT_FALSE(Image::fromPixels(PixelView{2, 2, 2, px.data(), PixelFormat::ycbcr420BiPlanarFullRange}));
}

TEST(Image, JpegRepresentationCarriesTheProfile) {
    auto jpeg = Context().jpegRepresentation(quadrantImage(32, 16), ColorSpace::displayP3());
    ASSERT_TRUE(jpeg);
    auto source = ImageSource::createWithData(*jpeg);
    ASSERT_TRUE(source);
    auto props = source->propertiesAtIndex(0);
    ASSERT_TRUE(props);
    // The picture was made in sRGB, so this name can only come from the colour space asked for
    // when encoding.
    EXPECT_EQ(*props->at(kCGImagePropertyProfileName).ifString(), "Display P3");
}

TEST(ColorSpace, ProfilesAreNamedAndReadBack) {
    EXPECT_EQ(ColorSpace::sRGB().name(), "sRGB IEC61966-2.1");
    EXPECT_EQ(ColorSpace::displayP3().name(), "Display P3");
    EXPECT_EQ(iccProfileDescription(ColorSpace::displayP3().iccProfile()), "Display P3");
    EXPECT_EQ(iccProfileDescription(ColorSpace::sRGB().iccProfile()), "sRGB IEC61966-2.1");
    // Device RGB has the sRGB profile when one is asked for.
    EXPECT_EQ(iccProfileDescription(ColorSpace::deviceRGB().iccProfile()), "sRGB IEC61966-2.1");
    // Equality after the round trip means a profile read from a file can be recognised as Display
    // P3.
    auto back = ColorSpace::fromICCProfile(ColorSpace::displayP3().iccProfile());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ColorSpace::displayP3());
    // 300 bytes are more than the 128 of an ICC header, so the content has to be rejected and not
    // just the length.
    EXPECT_FALSE(ColorSpace::fromICCProfile(std::vector<std::uint8_t>(300, 7)));
}

} // namespace
} // namespace image
