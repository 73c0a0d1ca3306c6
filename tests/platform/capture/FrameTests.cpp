// The sensor's video frames: every byte of the Y'CbCr and BGRA encodings is
// pinned, over sizes that do and do not fill whole vector groups, both
// ranges, clipping gains and strong noise, after a frame of another
// exposure, through the hand-vectorised loop and through the plain row
// loops alike.

#include "platform/capture/SceneRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace capture;

namespace {

/// Every plane's pixel bytes in order (not the padding after each row).
std::vector<std::uint8_t> pixelBytes(media::PixelBuffer& buffer) {
    std::vector<std::uint8_t> out;
    const std::size_t planes = std::max<std::size_t>(1, buffer.planeCount());
    for (std::size_t p = 0; p < planes; ++p) {
        const bool planar = buffer.planeCount() > 0;
        const auto* base =
            static_cast<const std::uint8_t*>(planar ? buffer.baseAddressOfPlane(p) : buffer.baseAddress());
        const std::size_t stride = planar ? buffer.bytesPerRowOfPlane(p) : buffer.bytesPerRow();
        const std::size_t rows = planar ? buffer.heightOfPlane(p) : buffer.height();
        const std::size_t bytes =
            planar ? std::size_t(buffer.widthOfPlane(p)) * (p == 0 ? 1 : 2) : std::size_t(buffer.width()) * 4;
        for (std::size_t y = 0; y < rows; ++y)
            out.insert(out.end(), base + y * stride, base + y * stride + bytes);
    }
    return out;
}

/// FNV-1a of the bytes.
std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer builds run the hand-written loop too, but their compiled
// loops have no AVX2 copy (and the unoptimised build no multiply-adds at
// all): a product rounded apart from its sum moves a code by one now and
// then. There the two loops agree within one code on every byte, and
// exactly on all but one byte in a thousand.
constexpr bool kLoopsAgreeExactly = false;
#else
constexpr bool kLoopsAgreeExactly = true;
#endif
constexpr double kLooseBytesAtMost = 0.001;

/// The largest difference between two byte runs of the same length, and the share of bytes that differ.
std::pair<int, double> byteDifference(const std::vector<std::uint8_t>& a,
                                      const std::vector<std::uint8_t>& b) {
    int largest = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        largest = std::max(largest, d);
        differing += d != 0;
    }
    if (a.size() != b.size()) largest = 256;
    return {largest, a.empty() ? 0.0 : double(differing) / double(a.size())};
}

} // namespace

TEST(SensorFrame, EncodesEveryByteAsPinnedThroughEitherLoop) {
    struct Case {
        int width, height;
        double zoom;
        float lensPosition, scale, gains[3], noiseFloor, noiseSlope;
        const float* ccm;
        std::uint64_t seed;
        std::uint64_t full, video, bgra;
    };
    const float camera[9] = {1.2857143f,  -0.1428571f, -0.1428571f, -0.1428571f, 1.2857143f,
                             -0.1428571f, -0.1428571f, -0.1428571f, 1.2857143f};
    const float strong[9] = {1.6f, -0.45f, -0.15f, -0.25f, 1.4f, -0.15f, 0.05f, -0.6f, 1.55f};
    const Case cases[] = {
        // W a whole number of vector groups; as the camera exposes
        {192,
         144,
         1,
         1,
         0.02f,
         {1.4f, 1.0f, 1.9f},
         0.0004f,
         0.003f,
         camera,
         7,
         0xf9384d8c6819fd83ull,
         0xf2bcf5fde95f356full,
         0xed4db1b298bbcff5ull},
        // eight columns past the last group; overexposed, gains above one clip
        {200,
         150,
         2,
         0.5f,
         0.08f,
         {2.4f, 1.0f, 0.7f},
         0.0f,
         0.0f,
         strong,
         11,
         0x8dfa6bac8819ce37ull,
         0x1d9a3b84fa63d788ull,
         0xc50a49d2771676f8ull},
        // an odd number of blocks across, fourteen columns past the last group;
        // dark, very strong noise
        {334,
         250,
         1,
         0.9f,
         0.004f,
         {1.2f, 1.0f, 3.0f},
         0.01f,
         0.05f,
         strong,
         12345,
         0x7bed344b0060afa8ull,
         0x0cb8285db72595edull,
         0xf48c1c511aefac9dull},
        // the viewfinder's own size, as the camera exposes and brighter
        {1920,
         1440,
         1,
         0.8f,
         0.0194f,
         {1.398f, 1.0f, 1.89f},
         0.000417f,
         0.00278f,
         camera,
         99,
         0xb125d14acd5e28fbull,
         0x39bc783785f564afull,
         0xfa39957a301351b8ull},
        {1920,
         1440,
         1.5,
         0.6f,
         0.035f,
         {2.0f, 1.0f, 1.5f},
         0.002f,
         0.01f,
         strong,
         5,
         0x765f338d15f418c7ull,
         0xbe9d908b5762eeb2ull,
         0x210406583280af05ull},
    };
    // The pinned bytes are those of the row loops' AVX2 copies, multiply-adds
    // included. Builds without those copies (under the sanitizers) and
    // processors without AVX2 compare the two loops with each other only.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const bool pinned = __builtin_cpu_supports("x86-64-v3");
#else
    const bool pinned = false;
#endif
#if defined(__x86_64__)
    // The sanitizer builds run it too: it is the viewfinder's own loop.
    if (__builtin_cpu_supports("x86-64-v3")) {
        EXPECT_TRUE(hasVectorFrameLoop());
    }
#endif
    const auto scene = Scene::standard(DevicePosition::back);
    for (const Case& c : cases) {
        SceneRenderer renderer(c.width, c.height, Optics{});
        renderer.prepare(*scene, {c.lensPosition, c.zoom, 0});
        ExposureParams e;
        e.scale = c.scale;
        for (int i = 0; i < 3; ++i)
            e.gains[i] = c.gains[i];
        e.noiseFloor = c.noiseFloor;
        e.noiseSlope = c.noiseSlope;
        std::copy(c.ccm, c.ccm + 9, e.ccm);
        e.seed = c.seed;
        // A frame of another exposure first: what it worked out must not be
        // taken for this one's.
        {
            ExposureParams other = e;
            other.scale *= 1.5f;
            other.gains[2] *= 0.9f;
            other.noiseFloor += 0.001f;
            auto buffer =
                media::PixelBuffer::create(c.width, c.height, media::PixelFormat::yuv420BiPlanarFullRange);
            ASSERT_TRUE(buffer);
            media::PixelBufferLock lock(*buffer);
            renderer.encodeYCbCr(*buffer, other, false);
        }
        std::uint64_t got[2][3];
        std::vector<std::uint8_t> bytes[2][3];
        for (int loop = 0; loop < 2; ++loop) {
            useVectorFrameLoop(loop == 0);
            const media::PixelFormat formats[3] = {media::PixelFormat::yuv420BiPlanarFullRange,
                                                   media::PixelFormat::yuv420BiPlanarVideoRange,
                                                   media::PixelFormat::bgra32};
            for (int f = 0; f < 3; ++f) {
                auto buffer = media::PixelBuffer::create(c.width, c.height, formats[f]);
                ASSERT_TRUE(buffer);
                media::PixelBufferLock lock(*buffer);
                if (f < 2)
                    renderer.encodeYCbCr(*buffer, e, f == 1);
                else
                    renderer.encodeBGRA(*buffer, e);
                bytes[loop][f] = pixelBytes(*buffer);
                got[loop][f] = fingerprint(bytes[loop][f]);
            }
        }
        const char* names[3] = {"full range", "video range", "BGRA"};
        const std::uint64_t expected[3] = {c.full, c.video, c.bgra};
        for (int f = 0; f < 3; ++f) {
            // BGRA has no hand-written loop: the same loops make it both times.
            if (kLoopsAgreeExactly || f == 2) {
                EXPECT_EQ(got[0][f], got[1][f]) << c.width << " x " << c.height << ", " << names[f];
            } else {
                const auto [largest, share] = byteDifference(bytes[0][f], bytes[1][f]);
                EXPECT_LE(largest, 1) << c.width << " x " << c.height << ", " << names[f];
                EXPECT_LE(share, kLooseBytesAtMost) << c.width << " x " << c.height << ", " << names[f];
            }
            if (pinned) {
                EXPECT_EQ(got[0][f], expected[f]) << c.width << " x " << c.height << ", " << names[f];
            }
        }
    }
    useVectorFrameLoop(true);
}
