/*
 * Covers the value types that travel with a frame: rational times, half floats and the sample that
 * ties an image to its times. Times are compared by the instant they name, not by their fields,
 * and an invalid time spreads through arithmetic. Half floats are checked bit by bit, then in bulk
 * over padded rows.
 */
#include "platform/media/HalfFloat.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace media;

TEST(MediaTime, MakeWithSecondsRoundsToTheTimescale) {
    EXPECT_EQ(MediaTime::makeWithSeconds(0.1, 600).value, 60);
    // 1000000000 / 3000 is 333333.33, which rounds to 333333.
    EXPECT_EQ(MediaTime::makeWithSeconds(1.0 / 3000, 1000000000).value, 333333);
    EXPECT_EQ(MediaTime::makeWithSeconds(-0.25, 4).value, -1);
    EXPECT_FALSE(MediaTime::makeWithSeconds(std::nan(""), 600).isValid());
    EXPECT_FALSE(MediaTime::makeWithSeconds(1, 0).isValid());
    EXPECT_DOUBLE_EQ(MediaTime(1, 60).seconds(), 1.0 / 60);
    // An invalid time reads as 0 seconds, the same as a real zero, so callers have to ask
    // isValid() to tell them apart.
    EXPECT_EQ(MediaTime::invalid().seconds(), 0.0);
}

TEST(MediaTime, ArithmeticAndComparisonAcrossTimescales) {
    MediaTime a(1, 30), b(20, 600);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(MediaTime(60, 600) - MediaTime(0, 1) == MediaTime(1, 10));
    EXPECT_TRUE(MediaTime(1, 3) + MediaTime(1, 6) == MediaTime(1, 2));
    // Both values are 1, so the timescales must enter the comparison.
    EXPECT_TRUE(MediaTime(1, 1000000000) < MediaTime(1, 600));
    EXPECT_FALSE(MediaTime(2, 600) < MediaTime(1, 300));
    EXPECT_FALSE((a + MediaTime::invalid()).isValid());
    // An invalid time is neither before nor after a valid one, and equals just another invalid
    // one.
    EXPECT_FALSE(MediaTime::invalid() < a);
    EXPECT_FALSE(a < MediaTime::invalid());
    EXPECT_TRUE(MediaTime::invalid() == MediaTime::invalid());
    EXPECT_FALSE(a == MediaTime::invalid());
}

TEST(HalfFloat, KnownValuesConvertExactly) {
    struct Case {
        float f;
        std::uint16_t h;
    } cases[] = {{0.0f, 0x0000},
                 {-0.0f, 0x8000},
                 {1.0f, 0x3c00},
                 {-2.0f, 0xc000},
                 {65504.0f, 0x7bff},
                 {0.5f, 0x3800},
                 {6.1035156e-05f, 0x0400}, // smallest normal
                 {5.9604645e-08f, 0x0001}, // smallest subnormal
                 {std::numeric_limits<float>::infinity(), 0x7c00}};
    for (auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
        EXPECT_EQ(halfToFloat(c.h), c.f) << c.h;
    }
}

TEST(HalfFloat, RoundsToNearestEvenAndOverflowsToInfinity) {
    // Just above 1 the half floats are 1/1024 apart, so 1/2048 lies exactly between two of them.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), 0x3c00);         // halfway, even stays
    EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048), 0x3c02);         // halfway, rounds up to even
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048 + 1e-6f), 0x3c01); // just above halfway
    // 65504 is the largest finite half and the next step would be 65536; 65520 is midway and goes
    // to infinity.
    EXPECT_EQ(floatToHalf(65520.0f), 0x7c00);                   // rounds past the largest
    EXPECT_EQ(floatToHalf(1e-9f), 0x0000);
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
    // With 11 significant bits the rounding error is at most 1/2048 of the value, inside the
    // 1/1000 allowed.
    for (float v : {0.3f, 1.2f, 4.5f, 0.01f, 1234.5f})
        EXPECT_NEAR(halfToFloat(floatToHalf(v)), v, v / 1000) << v;
}

TEST(HalfFloat, PlanarConversionRespectsRowBytes) {
    // 3 x 2 samples in rows padded to 16 bytes; the padding must stay untouched.
    std::uint16_t src[2][8] = {};
    float dst[2][8];
    // A known byte pattern shows later whether the padding was written to.
    std::memset(dst, 0x7f, sizeof dst);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src[y][x] = floatToHalf(float(y * 10 + x));
    // The two strides differ, 16 bytes for the halves and 32 for the floats, so each side must
    // step by its own. Sample (2, 1) was filled as 1 * 10 + 2 = 12.
    convertPlanar16FToPlanarF(src, sizeof src[0], dst, sizeof dst[0], 3, 2);
    EXPECT_EQ(dst[1][2], 12.0f);
    EXPECT_EQ(dst[0][1], 1.0f);
    float untouched;
    std::memset(&untouched, 0x7f, 4);
    EXPECT_EQ(std::memcmp(&dst[0][3], &untouched, 4), 0);
    std::uint16_t back[2][8] = {};
    convertPlanarFToPlanar16F(dst, sizeof dst[0], back, sizeof back[0], 3, 2);
    EXPECT_EQ(back[1][2], src[1][2]);
}

TEST(SampleBuffer, CarriesItsImageTimesAndReadiness) {
    auto image = PixelBuffer::create(4, 4, PixelFormat::bgra32);
    auto s = SampleBuffer::create(image, MediaTime(20, 600), MediaTime(20, 600), false);
    EXPECT_EQ(s->imageBuffer(), image);
    EXPECT_TRUE(s->presentationTimeStamp() == MediaTime(1, 30));
    EXPECT_FALSE(s->isDataReady());
    s->setDataReady(true);
    EXPECT_TRUE(s->isDataReady());
    // A sample without an image is still created; it is the image that is null.
    EXPECT_FALSE(SampleBuffer::create(nullptr, MediaTime::zero())->imageBuffer());
}
