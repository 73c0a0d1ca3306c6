/*
 * Builds small depth and disparity maps, wraps them as depth data and checks what conversion does
 * to type, values and pixel storage. One helper fills a single-row buffer from plain floats and
 * another reads a value back; both pick half or full precision from the buffer's format, so the
 * tests compare ordinary floats. The last test applies the same format check to mattes.
 */
#include "platform/media/DepthData.h"
#include "platform/media/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace media;

namespace {

std::shared_ptr<PixelBuffer> map(PixelFormat f, std::initializer_list<float> values) {
    auto b = PixelBuffer::create(int(values.size()), 1, f);
    // Needed before baseAddress(), which is null on an unlocked buffer.
    PixelBufferLock lock(*b);
    int i = 0;
    for (float v : values) {
        if (isHalfFloat(f))
            static_cast<std::uint16_t*>(b->baseAddress())[i++] = floatToHalf(v);
        else
            static_cast<float*>(b->baseAddress())[i++] = v;
    }
    return b;
}

float sample(const DepthData& d, int x) {
    auto& b = *d.depthDataMap();
    PixelBufferLock lock(b, LockFlags::readOnly);
    if (isHalfFloat(b.pixelFormat()))
        return halfToFloat(static_cast<const std::uint16_t*>(b.baseAddress())[x]);
    return static_cast<const float*>(b.baseAddress())[x];
}

} // namespace

TEST(DepthData, OnlyDepthAndDisparityMapsMakeDepthData) {
    EXPECT_FALSE(DepthData::create(PixelBuffer::create(2, 2, PixelFormat::bgra32)));
    EXPECT_FALSE(DepthData::create(nullptr));
    auto d = DepthData::create(map(PixelFormat::disparityFloat16, {1}), DepthDataAccuracy::relative, false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->depthDataType(), PixelFormat::disparityFloat16);
    EXPECT_FALSE(d->isDepthDataFiltered());
    // Depth and disparity, each in 16 and 32 bits, make four.
    EXPECT_EQ(d->availableDepthDataTypes().size(), 4u);
}

TEST(DepthData, ConversionsBetweenDepthDisparityAndPrecision) {
    struct Case {
        PixelFormat from, to;
        float in, out;
    } cases[] = {
        {PixelFormat::disparityFloat16, PixelFormat::depthFloat16, 0.5f, 2.0f},
        {PixelFormat::disparityFloat32, PixelFormat::depthFloat16, 4.0f, 0.25f},
        {PixelFormat::depthFloat32, PixelFormat::depthFloat16, 1.25f, 1.25f},
        {PixelFormat::depthFloat16, PixelFormat::disparityFloat32, 2.0f, 0.5f},
        {PixelFormat::depthFloat16, PixelFormat::depthFloat32, 3.0f, 3.0f},
    };
    for (auto& c : cases) {
        // Depth and disparity are reciprocals: 0.5 becomes 1 / 0.5 = 2, and 4 becomes 0.25.
        // Between two formats of the same kind just the precision changes. The value is stored
        // twice so that reading index 1 proves the conversion goes beyond the first sample.
        auto d = DepthData::create(map(c.from, {c.in, c.in}), DepthDataAccuracy::relative, true);
        auto r = d->converting(c.to);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->depthDataType(), c.to);
        EXPECT_TRUE(r->isDepthDataFiltered());
        EXPECT_NEAR(sample(*r, 1), c.out, 1e-3) << fourCCString(c.from) << " -> " << fourCCString(c.to);
        EXPECT_NEAR(sample(*d, 1), c.in, 1e-3) << "the original is unchanged";
    }
}

TEST(DepthData, ZeroAndHolesSurviveConversion) {
    auto d = DepthData::create(map(PixelFormat::disparityFloat32, {0.0f, std::nanf("")}));
    auto r = d->converting(PixelFormat::depthFloat16);
    // Zero disparity lies infinitely far away, so 1 / 0 has to arrive as infinity; NaN marks a
    // hole and stays NaN.
    EXPECT_TRUE(std::isinf(sample(*r, 0)));
    EXPECT_TRUE(std::isnan(sample(*r, 1)));
    EXPECT_FALSE(d->converting(PixelFormat::bgra32));
    // Converting to the type it already has shares the same pixel buffer: this compares pointers,
    // not pixels.
    EXPECT_EQ(d->converting(PixelFormat::disparityFloat32)->depthDataMap(), d->depthDataMap());
}

TEST(PortraitEffectsMatte, NeedsAOneByteImage) {
    EXPECT_FALSE(PortraitEffectsMatte::create(PixelBuffer::create(2, 2, PixelFormat::depthFloat16)));
    auto m = PortraitEffectsMatte::create(PixelBuffer::create(2, 2, PixelFormat::oneComponent8));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pixelFormatType(), PixelFormat::oneComponent8);
}
