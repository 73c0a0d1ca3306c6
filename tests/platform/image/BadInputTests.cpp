// Hostile and broken input: truncated files, flipped bits, files that are no
// images, absurd sizes and broken metadata all give an error, never a crash.

#include "ImageTestSupport.h"

#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeifContainer.h"
#include "platform/image/internal/JpegSegments.h"
#include "platform/image/internal/Mpf.h"

#include <gtest/gtest.h>

#include <random>

namespace image {
namespace {

using foundation::Data;

Data validFile(const char* type) {
    auto dst = ImageDestination::createWithData(type, 1);
    foundation::Dictionary props{
        {kCGImagePropertyOrientation, 6},
        {kCGImagePropertyTIFFDictionary, foundation::Dictionary{{kCGImagePropertyTIFFModel, "Model"}}},
        {kCGImagePropertyExifDictionary, foundation::Dictionary{{kCGImagePropertyExifFNumber, 2.0}}},
        {kCGImagePropertyMakerAppleDictionary, foundation::Dictionary{{"31", 1}}}};
    Metadata xmp;
    xmp.setValueWithPath("dc:format", "image");
    EXPECT_TRUE(dst->addImage(test::quadrantBitmap(160, 120), props, &xmp));
    EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::disparity, test::disparityInfo(40, 30)));
    EXPECT_TRUE(dst->addAuxiliaryDataInfo(AuxiliaryDataType::portraitEffectsMatte, test::matteInfo(40, 30)));
    EXPECT_TRUE(dst->finalize());
    return dst->data();
}

// Every accessor of a source made from `bytes`; each failure must say why.
void exercise(const Data& bytes, const SourceOptions& options = {}) {
    std::string error;
    auto src = ImageSource::createWithData(bytes, options, &error);
    if (!src) {
        EXPECT_FALSE(error.empty());
        return;
    }
    src->properties();
    for (std::size_t i = 0; i < std::min<std::size_t>(src->count(), 3); ++i) {
        auto check = [&](bool ok) {
            if (!ok) {
                EXPECT_FALSE(error.empty());
            }
            error.clear();
        };
        check(src->propertiesAtIndex(i, &error).has_value());
        check(src->metadataAtIndex(i, &error).has_value());
        for (AuxiliaryDataType t : {AuxiliaryDataType::disparity, AuxiliaryDataType::depth,
                                    AuxiliaryDataType::portraitEffectsMatte})
            check(src->auxiliaryDataInfoAtIndex(i, t, &error).has_value());
        check(src->createImageAtIndex(i, &error).has_value());
        check(src->createThumbnailAtIndex(i, {24, true}, &error).has_value());
        check(src->auxiliaryImageAtIndex(i, AuxiliaryDataType::disparity, {true}, &error).has_value());
    }
    EXPECT_FALSE(src->propertiesAtIndex(src->count(), &error));
}

class MangledFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(MangledFiles, TruncationsNeverCrash) {
    const Data file = validFile(GetParam());
    std::vector<std::size_t> cuts = {0, 1, 2, 3, 4, 7, 8, 11, 12, 16, 20, 24, 31, 32, 64, 100, 200, 400, 600};
    for (int i = 1; i < 40; ++i)
        cuts.push_back(file.size() * i / 40);
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        exercise(Data(file.begin(), file.begin() + std::min(cut, file.size())));
    }
}

TEST_P(MangledFiles, FlippedBitsNeverCrash) {
    const Data file = validFile(GetParam());
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<std::size_t> anywhere(0, file.size() - 1);
    // Headers and metadata live in the first kilobytes: aim most flips there.
    std::uniform_int_distribution<std::size_t> early(0, std::min<std::size_t>(file.size() - 1, 4096));
    for (int round = 0; round < 250; ++round) {
        Data mangled = file;
        const int flips = 1 + round % 8;
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = round % 3 == 0 ? anywhere(rng) : early(rng);
            mangled[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        exercise(mangled);
    }
}

TEST_P(MangledFiles, OverwrittenRunsNeverCrash) {
    const Data file = validFile(GetParam());
    std::mt19937 rng(7);
    for (int round = 0; round < 120; ++round) {
        Data mangled = file;
        const std::size_t at = rng() % std::min<std::size_t>(file.size(), 3000);
        const std::size_t n = 1 + rng() % 8;
        const std::uint8_t fill = round % 2 ? 0xFF : 0x00;
        for (std::size_t k = at; k < std::min(file.size(), at + n); ++k)
            mangled[k] = fill;
        SCOPED_TRACE("round " + std::to_string(round));
        exercise(mangled);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MangledFiles, ::testing::Values(kUTTypeJPEG, kUTTypeHEIC),
                         [](const auto& info) {
                             return std::string(info.param == std::string(kUTTypeJPEG) ? "JPEG" : "HEIC");
                         });

TEST(BadInput, NotAnImage) {
    std::string error;
    EXPECT_FALSE(ImageSource::createWithData(Data{}, {}, &error));
    EXPECT_FALSE(error.empty());
    const std::string text = "this is a text file, not a picture";
    EXPECT_FALSE(ImageSource::createWithData(Data(text.begin(), text.end()), {}, &error));
    EXPECT_NE(error.find("not an image"), std::string::npos);
    EXPECT_FALSE(ImageSource::createWithFile("/no/such/file.jpg", {}, &error));
    EXPECT_NE(error.find("/no/such/file.jpg"), std::string::npos);
    EXPECT_FALSE(ImageSource::createWithFile("/tmp", {}, &error));
}

TEST(BadInput, HugeImagesAreRefusedBeforeDecoding) {
    // A real JPEG whose frame header claims 60000 × 60000 pixels.
    Data file = validFile(kUTTypeJPEG);
    std::vector<internal::JpegSegment> segments;
    ASSERT_TRUE(internal::parseJpegSegments(file.data(), file.size(), segments, nullptr));
    for (const auto& s : segments)
        if (s.marker == 0xC0) {
            std::uint8_t* p = file.data() + (s.payload - file.data());
            p[1] = 60000 >> 8, p[2] = 60000 & 0xff, p[3] = 60000 >> 8, p[4] = 60000 & 0xff;
        }
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->propertiesAtIndex(0)->at(kCGImagePropertyPixelWidth).asInteger(), 60000);
    EXPECT_FALSE(src->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // A thumbnail is decoded at a fraction of the size and stays within the cap.
    error.clear();
    src->createThumbnailAtIndex(0, {256, true}, &error);

    // The caps are the caller's to choose.
    SourceOptions tight;
    tight.maxPixelCount = 1000;
    for (const char* type : {kUTTypeJPEG, kUTTypeHEIC}) {
        auto small = ImageSource::createWithData(validFile(type), tight, &error);
        ASSERT_TRUE(small);
        EXPECT_TRUE(small->propertiesAtIndex(0));
        EXPECT_FALSE(small->createImageAtIndex(0, &error));
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
    }
    SourceOptions tinyFiles;
    tinyFiles.maxFileSize = 100;
    EXPECT_FALSE(ImageSource::createWithData(validFile(kUTTypeJPEG), tinyFiles, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
}

TEST(BadInput, BrokenExifIsAnErrorButPixelsStillDecode) {
    Data file = validFile(kUTTypeJPEG);
    std::vector<internal::JpegSegment> segments;
    ASSERT_TRUE(internal::parseJpegSegments(file.data(), file.size(), segments, nullptr));
    for (const auto& s : segments)
        if (s.marker == 0xE1 && internal::hasSignature(s, "Exif\0\0", 6)) {
            std::uint8_t* p = file.data() + (s.payload - file.data()) + 6;
            std::memcpy(p, "XX\0\0", 4); // no TIFF byte order
        }
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_FALSE(src->propertiesAtIndex(0, &error));
    EXPECT_NE(error.find("EXIF"), std::string::npos);
    EXPECT_TRUE(src->createImageAtIndex(0));
}

TEST(BadInput, MpfIndexPointingOutsideTheFile) {
    Data file = validFile(kUTTypeJPEG);
    std::vector<internal::JpegSegment> segments;
    ASSERT_TRUE(internal::parseJpegSegments(file.data(), file.size(), segments, nullptr));
    for (const auto& s : segments)
        if (s.marker == 0xE2 && internal::hasSignature(s, "MPF\0", 4)) {
            auto entries = internal::parseMpf(s.payload, s.size);
            ASSERT_TRUE(entries);
            (*entries)[1].offset = 0xfffffff0u;
            (*entries)[2].size = 0xfffffff0u;
            const Data patched = internal::mpfPayload(*entries);
            std::memcpy(file.data() + (s.payload - file.data()), patched.data(), patched.size());
        }
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    ASSERT_TRUE(src);
    EXPECT_FALSE(src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::disparity, &error));
    EXPECT_FALSE(src->auxiliaryDataInfoAtIndex(0, AuxiliaryDataType::portraitEffectsMatte, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(src->createImageAtIndex(0));
}

// libheif sizes an overlay's canvas from the item's data, not from its
// spatial extent; such items are not handed to it.
TEST(BadInput, HeifOverlayIsNotDecoded) {
    Data file = validFile(kUTTypeHEIC);
    const std::string bytes(file.begin(), file.end());
    const auto at = bytes.find("hvc1", bytes.find("infe"));
    ASSERT_NE(at, std::string::npos);
    std::memcpy(file.data() + at, "iovl", 4);
    std::string error;
    auto src = ImageSource::createWithData(file, {}, &error);
    if (!src) return; // refused outright: as good
    EXPECT_FALSE(src->createImageAtIndex(0, &error));
    EXPECT_NE(error.find("not decoded"), std::string::npos) << error;
}

TEST(BadInput, HeifBoxReaderRejectsWhatDoesNotAddUp) {
    const Data file = validFile(kUTTypeHEIC);
    ASSERT_TRUE(internal::parseHeif(file.data(), file.size(), nullptr));
    std::mt19937 rng(99);
    int rejected = 0;
    for (int round = 0; round < 2000; ++round) {
        Data mangled = file;
        const std::size_t at = rng() % std::min<std::size_t>(file.size(), 1200); // the meta box
        mangled[at] = static_cast<std::uint8_t>(rng());
        std::string error;
        auto c = internal::parseHeif(mangled.data(), mangled.size(), &error);
        if (!c) {
            ++rejected;
            EXPECT_FALSE(error.empty());
        } else {
            // Whatever parses must be writable again.
            internal::writeHeif(*c, nullptr);
        }
    }
    EXPECT_GT(rejected, 0);
}

} // namespace
} // namespace image
