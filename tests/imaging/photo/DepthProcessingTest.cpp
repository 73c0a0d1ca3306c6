// The depth map and matte re-rendered like the photo, their auxiliary-data
// records and the depth-blur XMP, checked against a reference transform of
// the map's own samples.

#include "imaging/DepthProcessing.h"
#include "platform/image/ImageProperties.h"
#include "platform/media/HalfFloat.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstring>
#include <regex>

namespace {

// Gathers six bits per character and emits a byte whenever eight are ready. For "QQ==", Q is 16,
// so two of them give 1040 in 12 bits; shifting right by 4 yields 65, the letter A, and the last
// four bits are dropped.
std::string fromBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) break; // padding
        // Bits already emitted are never masked off. They move up and fall out of the unsigned
        // value, which is harmless because only the eight bits just above count are read.
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Every sample tells where it came from: (x mod 32) + 32 × (y mod 32), exact in half floats.
float codedSample(int x, int y) {
    // Values run from 1 to 1024, within the range where a half float holds whole numbers exactly,
    // so the tests can demand a difference of zero. Sample (33, 2) is 1 + 64 + 1 = 66.
    return static_cast<float>((x % 32) + 32 * (y % 32)) + 1.0f;
}

media::DepthDataPtr makeDisparity(int width, int height) {
    auto map = media::PixelBuffer::create(width, height, media::PixelFormat::disparityFloat16);
    media::PixelBufferLock lock(*map);
    // The matrix is a view of the buffer's own memory, so writing to it fills the map. Half floats
    // are stored as their raw 16-bit patterns, hence the uint16_t access.
    cv::Mat m = map->planeMat();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<std::uint16_t>(y, x) = media::floatToHalf(codedSample(x, y));
    return media::DepthData::create(map);
}

// Fills the matte with a pattern that differs between neighbours along both axes, so a wrong turn
// or flip changes the samples. The remainder by 251 keeps values within 0 to 250, which fits a
// byte.
media::PortraitEffectsMattePtr makeMatte(int width, int height) {
    auto buffer = media::PixelBuffer::create(width, height, media::PixelFormat::oneComponent8);
    media::PixelBufferLock lock(*buffer);
    cv::Mat m = buffer->planeMat();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
    return media::PortraitEffectsMatte::create(buffer);
}

// The source samples as floats, turned, mirrored and cropped the reference way.
cv::Mat referenceTransform(const cv::Mat& source, int orientation, bool mirrored, const cv::Rect& crop) {
    cv::Mat m;
    // Orientations 5 to 8 swap width and height: a 768 × 576 map becomes 576 × 768. A value
    // outside 1 to 8 leaves m empty, and taking the crop from it then fails.
    switch (orientation) {
    case 1:
        m = source.clone();
        break;
    case 2:
        cv::flip(source, m, 1);
        break;
    case 3:
        cv::rotate(source, m, cv::ROTATE_180);
        break;
    case 4:
        cv::flip(source, m, 0);
        break;
    case 5:
        cv::transpose(source, m);
        break;
    case 6:
        cv::rotate(source, m, cv::ROTATE_90_CLOCKWISE);
        break;
    case 7:
        // The flip code -1 reverses both axes, which turns the transpose into a reflection across
        // the other diagonal.
        cv::transpose(source, m), cv::flip(m, m, -1);
        break;
    case 8:
        cv::rotate(source, m, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    // The mirror comes after the turn, so it swaps left and right as seen upright. Done before a
    // quarter turn, it would swap top and bottom instead.
    if (mirrored) cv::flip(m, m, 1);
    // The crop is measured in the turned and mirrored picture and must lie wholly inside it, or
    // OpenCV throws.
    return m(crop).clone();
}

// Rebuilds a matrix from a record's bytes using only the record's own description, so a wrong
// width, height or row length there also shows up as wrong samples. A missing key throws from
// at().
cv::Mat samplesOf(const image::AuxiliaryDataInfo& info, int type) {
    const auto& d = info.dataDescription;
    const int w = static_cast<int>(*d.at(image::kAuxiliaryDataDescriptionWidth).ifInteger());
    const int h = static_cast<int>(*d.at(image::kAuxiliaryDataDescriptionHeight).ifInteger());
    const auto bpr = static_cast<std::size_t>(*d.at(image::kAuxiliaryDataDescriptionBytesPerRow).ifInteger());
    EXPECT_EQ(info.data.size(), bpr * static_cast<std::size_t>(h));
    // OpenCV wants a non-const pointer, but the view is only read. It borrows the record's bytes,
    // so both branches below copy out of it and the result can outlive the record.
    cv::Mat view(h, w, type, const_cast<std::uint8_t*>(info.data.data()), bpr);
    cv::Mat out;
    // Half floats are widened to 32 bits to match the type sourceFloats returns, which cv::norm
    // needs to compare the two, and so that single samples can be read as float.
    if (type == CV_16FC1)
        view.convertTo(out, CV_32F);
    else
        out = view.clone();
    return out;
}

// Gives the map's samples as 32-bit floats in memory of their own, so the result stays valid after
// the read lock is released on return.
cv::Mat sourceFloats(const media::DepthData& depth) {
    media::PixelBuffer& map = *depth.depthDataMap();
    media::PixelBufferLock lock(map, media::LockFlags::readOnly);
    cv::Mat out;
    map.planeMat().convertTo(out, CV_32F);
    return out;
}

} // namespace

TEST(DepthProcessing, DepthMapFollowsOrientationMirrorAndCrop) {
    struct Case {
        const char* name;
        int orientation;
        bool mirrored;
        CropType crop;
        cv::Rect expectedCrop; // in the oriented map
    };
    // The crops are centred. Turned to 576 × 768, a square keeps the width and starts at (768 -
    // 576) / 2 = 96; 16:9 keeps the height, is 768 × 9 / 16 = 432 wide and starts at (576 - 432) /
    // 2 = 72. The 4:3 case already has its shape, so nothing is cut.
    const Case cases[] = {
        {"portrait square crop", 6, false, CropType::crop_1x1, {0, 96, 576, 576}},
        {"portrait 16:9 mirrored", 6, true, CropType::crop_16x9, {72, 0, 432, 768}},
        {"landscape 3:2", 1, false, CropType::crop_3x2, {0, 32, 768, 512}},
        {"upside down whole", 3, false, CropType::unknown, {0, 0, 768, 576}},
        {"left, mirrored, 4:3", 8, true, CropType::crop_4x3, {0, 0, 576, 768}},
        {"transposed 1:1", 5, false, CropType::crop_1x1, {0, 96, 576, 576}},
        {"transversed 16:9", 7, false, CropType::crop_16x9, {72, 0, 432, 768}},
    };
    const auto depth = makeDisparity(768, 576);
    const cv::Mat source = sourceFloats(*depth);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AuxiliaryGeometry geometry{c.orientation, c.mirrored ? -1.0 : 1.0, c.crop};
        // The photo's size does not scale the map: the output keeps the map's own resolution, as
        // the width and height checks below require.
        const auto out = processDepth(depth, geometry, 3024, 4032);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->type, image::AuxiliaryDataType::disparity);
        const auto& d = out->info.dataDescription;
        EXPECT_EQ(*d.at("Width").ifInteger(), c.expectedCrop.width);
        EXPECT_EQ(*d.at("Height").ifInteger(), c.expectedCrop.height);
        EXPECT_EQ(*d.at("PixelFormat").ifInteger(),
                  static_cast<std::int64_t>(media::PixelFormat::disparityFloat16));
        const cv::Mat got = samplesOf(out->info, CV_16FC1);
        const cv::Mat want = referenceTransform(source, c.orientation, c.mirrored, c.expectedCrop);
        // An exact match is possible because turning, mirroring and cropping only move samples and
        // never blend them.
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
    }
}

TEST(DepthProcessing, DepthIsConvertedToHalfFloatDisparity) {
    auto map = media::PixelBuffer::create(64, 48, media::PixelFormat::depthFloat32);
    {
        // The inner scope releases the write lock before the map is handed to processDepth.
        media::PixelBufferLock lock(*map);
        map->planeMat().setTo(cv::Scalar(2.0));
    }
    const auto out =
        processDepth(media::DepthData::create(map), AuxiliaryGeometry{1, 1, CropType::unknown}, 64, 48);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out->info.dataDescription.at("PixelFormat").ifInteger(),
              static_cast<std::int64_t>(media::PixelFormat::disparityFloat16));
    const cv::Mat got = samplesOf(out->info, CV_16FC1);
    EXPECT_NEAR(got.at<float>(10, 10), 0.5, 1e-3); // 1 / 2 m
}

TEST(DepthProcessing, DepthCarriesTheDepthBlurDescription) {
    // The photo size passed here reappears as the reference width and height in the order given.
    // Neither the quarter turn nor the 64 × 48 size of the map changes it.
    const auto out =
        processDepth(makeDisparity(64, 48), AuxiliaryGeometry{6, 1, CropType::unknown}, 3024, 4032);
    ASSERT_TRUE(out && out->info.metadata);
    const image::Metadata& xmp = *out->info.metadata;
    EXPECT_EQ(xmp.stringValueWithPath("depthData:IntrinsicMatrixReferenceWidth"), "3024");
    EXPECT_EQ(xmp.stringValueWithPath("depthData:IntrinsicMatrixReferenceHeight"), "4032");
    EXPECT_EQ(xmp.stringValueWithPath("depthBlurEffect:SimulatedAperture"), "4.500000");
    EXPECT_EQ(xmp.namespaceForPrefix("depthBlurEffect"), std::string(kDepthBlurEffectNamespace));
    const auto block = xmp.stringValueWithPath("depthBlurEffect:RenderingParameters");
    ASSERT_TRUE(block);
    // Base64 turns three bytes into four characters, so 428 characters are 107 groups, or 321
    // bytes without padding, the size checked after decoding.
    EXPECT_EQ(block->size(), 428u);
    EXPECT_TRUE(std::regex_match(*block, std::regex("^[A-Za-z0-9+/]+=*$")));
    // The same block for every photo: another map, turned and cropped
    // otherwise, carries it unchanged.
    const auto other =
        processDepth(makeDisparity(32, 24), AuxiliaryGeometry{1, -1, CropType::crop_1x1}, 100, 100);
    ASSERT_TRUE(other && other->info.metadata);
    EXPECT_EQ(other->info.metadata->stringValueWithPath("depthBlurEffect:RenderingParameters"), block);
    // It opens with its tag and version, and its aperture is the one the
    // SimulatedAperture entry names.
    const std::string bytes = fromBase64(*block);
    ASSERT_EQ(bytes.size(), 321u);
    EXPECT_EQ(bytes.substr(0, 4), "VTDB");
    std::uint32_t version = 0;
    float aperture = 0;
    // The version occupies bytes 4 to 7 and the aperture bytes 8 to 11. Copying avoids reading
    // numbers through a misaligned char pointer, and takes them in the machine's own byte order;
    // the size check above keeps both reads inside the string.
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&aperture, bytes.data() + 8, 4);
    EXPECT_EQ(version, 1u);
    EXPECT_FLOAT_EQ(aperture, 4.5f);
    // Survives a round trip through the packet.
    auto reread = image::Metadata::fromXMPData(xmp.xmpData());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->stringValueWithPath("depthBlurEffect:RenderingParameters"), block);
}

TEST(DepthProcessing, MatteFollowsTheGeometryAndGetsNoXmp) {
    const auto matte = makeMatte(200, 150);
    cv::Mat source;
    {
        media::PixelBufferLock lock(*matte->mattingImage(), media::LockFlags::readOnly);
        // The clone must be made while the lock is held, since planeMat only views the buffer. It
        // is the untouched reference for the comparison.
        source = matte->mattingImage()->planeMat().clone();
    }
    const auto out = processPortraitMatte(matte, AuxiliaryGeometry{6, -1, CropType::crop_1x1});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->type, image::AuxiliaryDataType::portraitEffectsMatte);
    EXPECT_FALSE(out->info.metadata);
    const cv::Mat got = samplesOf(out->info, CV_8UC1);
    // The quarter turn makes 200 × 150 into 150 × 200, so the centred square has side 150 and
    // starts at (200 - 150) / 2 = 25. The true here matches the -1 in the geometry above.
    const cv::Mat want = referenceTransform(source, 6, true, {0, 25, 150, 150});
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

TEST(DepthProcessing, NothingWithoutASource) {
    // A null source is an accepted input that gives an empty result, whatever the geometry.
    EXPECT_FALSE(processDepth(nullptr, {}, 10, 10));
    EXPECT_FALSE(processPortraitMatte(nullptr, {}));
}

TEST(DepthProcessing, DepthMarkersOnlyWhereTheirDictionariesAre) {
    using foundation::Dictionary;
    // The Exif dictionary is deliberately empty: its presence alone is enough for the marker to be
    // added, while the maker dictionary already holds another entry.
    Dictionary both{{image::kCGImagePropertyMakerAppleDictionary, Dictionary{{"8", 1}}},
                    {image::kCGImagePropertyExifDictionary, Dictionary{}}};
    addDepthMarkers(both);
    EXPECT_EQ(*both[image::kCGImagePropertyMakerAppleDictionary].find("31"), foundation::Value(1));
    EXPECT_EQ(*both[image::kCGImagePropertyExifDictionary].find(image::kCGImagePropertyExifCustomRendered),
              foundation::Value(8));
    // With neither dictionary present, none may be created, so the orientation stays the only
    // entry.
    Dictionary none{{image::kCGImagePropertyOrientation, 1}};
    addDepthMarkers(none);
    EXPECT_EQ(none.size(), 1u);
}
